# Checks of vectors of numbers, each rule once: their type, their length
# against another argument's, and their values (non-negative, whole
# counts, events within their arm, study numbers), and of single whole
# numbers. Each raises korvu's argument error (R/conditions.R) naming the
# argument and the first offending element, reported against the caller's
# call. With `column`, the vector is that column of the data frame `arg`,
# and offenders are rows.
# The checks take a pass or two over their input with R's vectorised
# primitives; those that test every element allocate logical vectors of the
# input's size.

# The largest count korvu stores as an integer: an arm's size or events,
# a result's rows, and the most rows a participant matrix can have.
max_count <- .Machine$integer.max

# What a message calls the vector checked: "`x`", or "`s` column `yi`".
subject <- function(arg, column = NULL) {
  if (is.null(column)) {
    sprintf("`%s`", arg)
  } else {
    sprintf("`%s` column `%s`", arg, column)
  }
}

# The first offender among the elements, or the rows of a column.
offender <- function(bad, x, column = NULL) {
  first_offender(bad, x, unit = if (is.null(column)) "element" else "row")
}

# Whether `x` holds plain numbers: a double or integer vector, matrix or
# array that is no object (a factor or a Date holds numbers that stand for
# something else). Logical vectors, by `logical`: "no"; "na", a logical
# vector of NAs alone, as R reads a bare `NA` (so that the user reads what
# is wrong with the value rather than with its type); or "yes", logical
# values counting as 0 and 1. The one test of a numeric type.
is_numbers <- function(x, logical = "no") {
  (is.double(x) || is.integer(x) ||
     is.logical(x) && (logical == "yes" || logical == "na" && all(is.na(x)))) &&
    !is.object(x)
}

# Numbers, or with `logical = "yes"` logical values too (the distances'
# vectors). `what` completes "a numeric vector ..." ("of arm sizes"); a
# column, which a data frame can hold as a matrix, must be a vector.
check_numbers <- function(x, arg, logical = "na", what = NULL, column = NULL,
                          call = sys.call(-1L)) {
  if (!is_numbers(x, logical) || !is.null(column) && !is.null(dim(x))) {
    abort_argument(
      sprintf("%s must be a numeric%s vector%s, not %s.",
              subject(arg, column),
              if (logical == "yes") " or logical" else "",
              if (is.null(what)) "" else paste0(" of ", what),
              describe_type(x)),
      arg, call
    )
  }
}

check_same_length <- function(x, arg, n, n_arg, call = sys.call(-1L)) {
  if (length(x) != n) {
    abort_argument(
      sprintf("`%s` must have the same length as `%s` (%s), not %s.",
              arg, n_arg, format_count(n), format_count(length(x))),
      arg, call
    )
  }
}

# --- single whole numbers ---------------------------------------------------

# Whether `x` is a single whole number from `lower` to `upper`.
is_whole_number <- function(x, lower, upper) {
  is_numbers(x) && length(x) == 1L && isTRUE(x >= lower && x <= upper) &&
    x == trunc(x)
}

# `x`, the argument `arg`, must be a single whole number from `lower` to
# `upper` (or, where `null`, NULL).
check_whole_number <- function(x, arg, lower, upper, null = FALSE,
                               call = sys.call(-1L)) {
  if (!(is_whole_number(x, lower, upper) || null && is.null(x))) {
    abort_argument(
      sprintf("`%s` must be %sa single whole number from %s to %s, not %s.",
              arg, if (null) "NULL or " else "", format_count(lower),
              format_count(upper), describe_single(x)),
      arg, call
    )
  }
}

# --- rules of values ----------------------------------------------------------

# A rule of values: every element lies in [lower, upper] (and is whole,
# where `whole`), or, where `na`, is NA (NaN counts as NA); `text`
# completes "`arg` must ...". Its two tests below read it.
value_rule <- function(lower, upper, text, whole = FALSE, na = FALSE) {
  list(lower = lower, upper = upper, whole = whole, na = na, text = text)
}

# The test that every element of the vectors named in `xs` (a list of
# symbols) follows `rule`, as an expression of whole-vector passes: the
# minimum and maximum allocate nothing (and are NA when an element is),
# and take all the vectors at once. The one test of a rule, which
# follows() evaluates and from which the simulators' fast tests are built
# (R/simulate-parameters.R).
rule_test <- function(xs, rule) {
  if (rule$whole && length(xs) > 1L) {
    # Whole numbers are tested with one trunc() of all the vectors.
    return(bquote({
      values <- c(..(xs))
      .(rule_test(list(quote(values)), rule))
    }, splice = TRUE))
  }
  test <- if (rule$lower == -Inf && rule$upper == Inf) {
    tests <- lapply(xs, function(x) bquote(!anyNA(.(x))))
    Reduce(function(a, b) bquote(.(a) && .(b)), tests)
  } else {
    bquote(!is.na(lowest <- min(..(xs))) && lowest >= .(rule$lower) &&
             max(..(xs)) <= .(rule$upper), splice = TRUE)
  }
  if (rule$whole) {
    for (x in xs) test <- bquote(.(test) && all(.(x) == trunc(.(x))))
  }
  test
}

# Whether every element of `x` follows `rule`, by the rule's test made a
# function once per rule (its bounds, exactly, and wholeness): building it
# costs about a hundred times what running it on a dozen elements does,
# and the checks make their rules anew on every call.
follows <- function(x, rule) {
  if (rule$na && anyNA(x)) x <- x[!is.na(x)]
  if (length(x) == 0L) {
    return(TRUE)
  }
  key <- sprintf("%a %a %d", rule$lower, rule$upper, rule$whole)
  test <- rule_functions[[key]]
  if (is.null(test)) {
    test <- function(x) NULL
    body(test) <- rule_test(list(quote(x)), rule)
    environment(test) <- baseenv()
    assign(key, test, envir = rule_functions)
  }
  test(x)
}
rule_functions <- new.env(parent = emptyenv())

# Refuses `x` unless every element follows `rule`, naming the first that
# does not.
check_rule <- function(x, arg, rule, column = NULL, call = sys.call(-1L)) {
  if (!follows(x, rule)) {
    ok <- !is.na(x) & x >= rule$lower & x <= rule$upper &
      (!rule$whole | x == trunc(x))
    if (rule$na) ok <- ok | is.na(x)
    abort_argument(
      sprintf("%s must %s; %s.", subject(arg, column), rule$text,
              offender(!ok, x, column)),
      arg, call
    )
  }
}

# Whole, non-negative counts that fit an integer: arm sizes or, with
# `what = "event counts"`, events. Published figures (`published = TRUE`)
# may be NA.
count_rule <- function(what = "arm sizes", published = FALSE) {
  value_rule(0, max_count,
             sprintf("hold whole, non-negative %s up to %s", what,
                     format_count(max_count)),
             whole = TRUE, na = published)
}

# Counts, checked: their type, then their values.
check_counts <- function(x, arg, what = "arm sizes", published = FALSE,
                         column = NULL, call = sys.call(-1L)) {
  check_numbers(x, arg, what = what, column = column, call = call)
  check_rule(x, arg, count_rule(what, published), column, call)
}

check_non_negative <- function(x, arg, column = NULL, call = sys.call(-1L)) {
  # min() allocates nothing; only when it meets an NA does a second pass
  # look for a negative among the other elements.
  if (length(x) == 0L) {
    return(invisible())
  }
  lowest <- min(x)
  if (isTRUE(lowest < 0) ||
        (is.na(lowest) && any(x < 0, na.rm = TRUE))) {
    abort_argument(
      sprintf("%s must not be negative; %s.", subject(arg, column),
              offender(!is.na(x) & x < 0, x, column)),
      arg, call
    )
  }
}

# Events that cannot exceed the participants of their arm: `args` names
# the two arguments, or with `arg` the two columns of the data frame `arg`.
check_at_most <- function(events, n, args, arg = NULL, call = sys.call(-1L)) {
  bad <- events > n
  if (any(bad, na.rm = TRUE)) {
    first <- if (is.null(arg)) subject(args[[1L]]) else subject(arg, args[[1L]])
    abort_argument(
      sprintf("%s must not exceed %s; %s.", first,
              if (is.null(arg)) subject(args[[2L]]) else
                sprintf("column `%s`", args[[2L]]),
              first_offender(!is.na(bad) & bad, events, n,
                             unit = if (is.null(arg)) "study" else "row")),
      if (is.null(arg)) args else arg, call
    )
  }
}

# Study numbers (or, with `what = "replicate"`, replicate numbers): whole,
# positive and finite, and, unless `repeats` is TRUE, distinct.
number_rule <- function(what = "study") {
  value_rule(1, .Machine$double.xmax,
             sprintf("hold whole, positive %s numbers", what), whole = TRUE)
}

check_study_numbers <- function(x, arg, column = NULL, repeats = FALSE,
                                what = "study", call = sys.call(-1L)) {
  if (!is_numbers(x) || !is.null(dim(x))) {
    abort_argument(
      sprintf("%s must be a numeric vector of %s numbers, not %s.",
              subject(arg, column), what, describe_type(x)),
      arg, call
    )
  }
  check_rule(x, arg, number_rule(what), column, call)
  if (!repeats && anyDuplicated(x)) {
    abort_argument(
      sprintf("%s must not repeat a study; %s.", subject(arg, column),
              offender(duplicated(x), x, column)),
      arg, call
    )
  }
}

# The `columns` (names) of the data frame `x`, the argument `arg`, must
# each have one element per row: a data frame made with structure() can
# hold columns of other lengths than its row count, which R would recycle.
check_column_lengths <- function(x, columns, arg, call = sys.call(-1L)) {
  rows <- .row_names_info(x, 2L)
  lengths <- lengths(.subset(x, columns))
  if (any(lengths != rows)) {
    i <- which(lengths != rows)[[1L]]
    abort_argument(
      sprintf("%s must have one element per row (%s), not %s.",
              subject(arg, columns[[i]]), format_count(rows),
              format_count(lengths[[i]])),
      arg, call
    )
  }
}
