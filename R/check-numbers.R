# Checks of vectors of numbers, each rule once: their type, their length
# against another argument's, and their values (non-negative, whole
# counts, events within their arm, study numbers), and of single whole
# numbers. Each raises korvu's argument error (R/conditions.R) naming the
# argument and the first offending element, reported against the caller's
# call. With `column`, the vector is that column of the data frame `arg`,
# and offenders are rows.
#
# Every check takes the value first, then its options as named flags after
# `...`, then `arg` (the argument's name, by default the expression given
# as `x`) and `call`, as rlang's standalone checks do. The cheap test comes
# first; the report is built only on failure. The checks take a pass or
# two over their input with R's vectorised primitives; those that test
# every element allocate logical vectors of the input's size.

# The largest count korvu stores as an integer: an arm's size or events,
# a result's rows, and the most rows a participant matrix can have.
max_count <- .Machine$integer.max

# The expression given for the argument `x` of the check that calls this
# in its defaults, as a string: "n_control" for check_numbers(n_control).
caller_arg <- function(x) {
  deparse1(eval(call("substitute", substitute(x)), parent.frame()))
}

# The checks' options come after `...`, so that they are always named; one
# given by position would otherwise be lost there.
check_dots_empty <- function(...) {
  if (...length() > 0L) {
    stop("korvu's checks take their options by name", call. = FALSE)
  }
}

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
# something else). Logical vectors count with `allow_logical` (their values
# as 0 and 1), and, with `allow_na_logical`, a logical vector of NAs alone,
# as R reads a bare `NA` (so that the user reads what is wrong with the
# value rather than with its type). The one test of a numeric type.
is_numbers <- function(x, ..., allow_logical = FALSE,
                       allow_na_logical = FALSE) {
  (is.double(x) || is.integer(x) ||
     is.logical(x) && (allow_logical || allow_na_logical && all(is.na(x)))) &&
    !is.object(x)
}

# Numbers, or with `allow_logical` logical values too (the distances'
# vectors). `what` completes "a numeric vector ..." ("of arm sizes"); a
# column, which a data frame can hold as a matrix, must be a vector.
check_numbers <- function(x, ..., allow_logical = FALSE,
                          allow_na_logical = TRUE, what = NULL,
                          column = NULL, arg = caller_arg(x),
                          call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!is_numbers(x, allow_logical = allow_logical,
                  allow_na_logical = allow_na_logical) ||
        !is.null(column) && !is.null(dim(x))) {
    abort_argument(
      sprintf("%s must be a numeric%s vector%s, not %s.",
              subject(arg, column),
              if (allow_logical) " or logical" else "",
              if (is.null(what)) "" else paste0(" of ", what),
              describe_type(x)),
      arg, call
    )
  }
}

# `x` must have `n` elements, the length of the argument `n_arg`.
check_same_length <- function(x, n, ..., n_arg, arg = caller_arg(x),
                              call = sys.call(-1L)) {
  check_dots_empty(...)
  if (length(x) != n) {
    abort_argument(
      sprintf("`%s` must have the same length as `%s` (%s), not %s.",
              arg, n_arg, format_count(n), format_count(length(x))),
      arg, call
    )
  }
}

# --- single whole numbers ---------------------------------------------------

# Whether `x` is a single whole number from `min` to `max`.
is_number_whole <- function(x, min, max) {
  is_numbers(x) && length(x) == 1L && isTRUE(x >= min && x <= max) &&
    x == trunc(x)
}

# `x` must be a single whole number from `min` to `max` (or, with
# `allow_null`, NULL).
check_number_whole <- function(x, ..., min, max, allow_null = FALSE,
                               arg = caller_arg(x), call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!(is_number_whole(x, min, max) || allow_null && is.null(x))) {
    abort_argument(
      sprintf("`%s` must be %sa single whole number from %s to %s, not %s.",
              arg, if (allow_null) "NULL or " else "", format_count(min),
              format_count(max), describe_single(x)),
      arg, call
    )
  }
}

# `x` must be a single number above `min` and below `max` (a probability
# strictly between 0 and 1, say).
check_number_between <- function(x, ..., min, max, arg = caller_arg(x),
                                 call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!(is_numbers(x) && length(x) == 1L && isTRUE(x > min && x < max))) {
    abort_argument(
      sprintf("`%s` must be a single number above %s and below %s, not %s.",
              arg, format_value(min), format_value(max), describe_single(x)),
      arg, call
    )
  }
}

# --- rules of values ----------------------------------------------------------

# A rule of values: every element lies in [min, max] (and is whole, where
# `whole`), or, where `allow_na`, is NA (NaN counts as NA); `text`
# completes "`arg` must ...". Its two tests below read it.
value_rule <- function(min, max, text, ..., whole = FALSE,
                       allow_na = FALSE) {
  check_dots_empty(...)
  list(min = min, max = max, whole = whole, allow_na = allow_na,
       text = text)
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
  test <- if (rule$min == -Inf && rule$max == Inf) {
    tests <- lapply(xs, function(x) bquote(!anyNA(.(x))))
    Reduce(function(a, b) bquote(.(a) && .(b)), tests)
  } else {
    bquote(!is.na(lowest <- min(..(xs))) && lowest >= .(rule$min) &&
             max(..(xs)) <= .(rule$max), splice = TRUE)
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
  if (rule$allow_na && anyNA(x)) x <- x[!is.na(x)]
  if (length(x) == 0L) {
    return(TRUE)
  }
  key <- sprintf("%a %a %d", rule$min, rule$max, rule$whole)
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
check_rule <- function(x, rule, ..., column = NULL, arg = caller_arg(x),
                       call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!follows(x, rule)) {
    ok <- !is.na(x) & x >= rule$min & x <= rule$max &
      (!rule$whole | x == trunc(x))
    if (rule$allow_na) ok <- ok | is.na(x)
    abort_argument(
      sprintf("%s must %s; %s.", subject(arg, column), rule$text,
              offender(!ok, x, column)),
      arg, call
    )
  }
}

# Whole, non-negative counts that fit an integer: arm sizes or, with
# `what = "event counts"`, events; with `allow_na`, NA too (published
# figures, and the counts of a summary).
count_rule <- function(what = "arm sizes", ..., allow_na = FALSE) {
  check_dots_empty(...)
  value_rule(0, max_count,
             sprintf("hold whole, non-negative %s up to %s", what,
                     format_count(max_count)),
             whole = TRUE, allow_na = allow_na)
}

# Counts, checked: their type, then their values.
check_counts <- function(x, ..., what = "arm sizes", allow_na = FALSE,
                         column = NULL, arg = caller_arg(x),
                         call = sys.call(-1L)) {
  check_dots_empty(...)
  check_numbers(x, what = what, column = column, arg = arg, call = call)
  check_rule(x, count_rule(what, allow_na = allow_na), column = column,
             arg = arg, call = call)
}

check_non_negative <- function(x, ..., column = NULL, arg = caller_arg(x),
                               call = sys.call(-1L)) {
  check_dots_empty(...)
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

# Events that cannot exceed the participants of their arm: `names` names
# the two arguments or, with `frame`, the two columns of the data frame
# argument `frame`. The error names the events first.
check_at_most <- function(events, n, ..., names, frame = NULL,
                          call = sys.call(-1L)) {
  check_dots_empty(...)
  bad <- events > n
  if (any(bad, na.rm = TRUE)) {
    columns <- !is.null(frame)
    abort_argument(
      sprintf("%s must not exceed %s; %s.",
              if (columns) subject(frame, names[[1L]]) else
                subject(names[[1L]]),
              if (columns) sprintf("column `%s`", names[[2L]]) else
                subject(names[[2L]]),
              first_offender(!is.na(bad) & bad, events, n,
                             unit = if (columns) "row" else "study")),
      if (columns) frame else names, call
    )
  }
}

# Study numbers (or, with `what = "replicate"`, replicate numbers): whole,
# positive and finite.
number_rule <- function(what = "study") {
  value_rule(1, .Machine$double.xmax,
             sprintf("hold whole, positive %s numbers", what), whole = TRUE)
}

# Study (or replicate) numbers: a numeric vector of whole, positive, finite
# numbers, which, unless `allow_repeats`, are distinct.
check_study_numbers <- function(x, ..., column = NULL, allow_repeats = FALSE,
                                what = "study", arg = caller_arg(x),
                                call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!is_numbers(x) || !is.null(dim(x))) {
    abort_argument(
      sprintf("%s must be a numeric vector of %s numbers, not %s.",
              subject(arg, column), what, describe_type(x)),
      arg, call
    )
  }
  check_rule(x, number_rule(what), column = column, arg = arg, call = call)
  if (!allow_repeats && anyDuplicated(x)) {
    abort_argument(
      sprintf("%s must not repeat a %s; %s.", subject(arg, column), what,
              offender(duplicated(x), x, column)),
      arg, call
    )
  }
}

# The `columns` (names) of the data frame `x` must each have one element per
# row: a data frame made with structure() can hold columns of other lengths
# than its row count, which R would recycle.
check_column_lengths <- function(x, columns = names(x), ...,
                                 arg = caller_arg(x), call = sys.call(-1L)) {
  check_dots_empty(...)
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
