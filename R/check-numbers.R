# Checks of vectors of numbers, each rule once: their type, their length
# against another argument's, and their values (non-negative, whole
# counts, events within their arm, study numbers). Each raises korvu's
# argument error (R/conditions.R) naming the argument and the first
# offending element, reported against the caller's call. With `column`, the
# vector is that column of the data frame `arg`, and offenders are rows.
# The checks take a pass or two over their input with R's vectorised
# primitives; those that test every element allocate logical vectors of the
# input's size.

# The largest count korvu stores as an integer: an arm's size or events,
# and the most rows a participant matrix can have.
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

# A logical vector of NAs alone stands for missing numbers: R reads a bare
# `NA` as logical. It is checked as such, so that the user reads what is
# wrong with the value rather than with its type.
all_na_logical <- function(x) is.logical(x) && all(is.na(x))

# Numbers whose logical values count as 0 and 1 (the distances' vectors).
check_numeric_or_logical <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || is.logical(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric or logical vector, not %s.",
              arg, describe_type(x)),
      arg, call
    )
  }
}

# Numbers of any value, NA included (a logical NA among them).
check_numeric_or_na <- function(x, arg, column = NULL, call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || all_na_logical(x)) ||
        is.object(x) || !is.null(column) && !is.null(dim(x))) {
    abort_argument(
      sprintf("%s must be a numeric vector, not %s.", subject(arg, column),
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

# Whole, non-negative counts that fit an integer: arm sizes or, with
# `what = "event counts"`, events. Published figures (`published = TRUE`)
# may be NA. The type is checked first, then the values.
check_sizes <- function(x, arg, what = "arm sizes", published = FALSE,
                        column = NULL, call = sys.call(-1L)) {
  check_sizes_type(x, arg, what, column, call)
  check_sizes_values(x, arg, what, published, column, call)
}

check_sizes_type <- function(x, arg, what = "arm sizes", column = NULL,
                             call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || all_na_logical(x)) ||
        is.object(x) || !is.null(column) && !is.null(dim(x))) {
    abort_argument(
      sprintf("%s must be a numeric vector of %s, not %s.",
              subject(arg, column), what, describe_type(x)),
      arg, call
    )
  }
}

check_sizes_values <- function(x, arg, what = "arm sizes", published = FALSE,
                               column = NULL, call = sys.call(-1L)) {
  if (length(x) == 0L || (published && all(is.na(x)))) {
    return(invisible())
  }
  if ((!published && anyNA(x)) ||
        !(min(x, na.rm = TRUE) >= 0 && max(x, na.rm = TRUE) <= max_count) ||
        (is.double(x) && any(x != trunc(x), na.rm = TRUE))) {
    bad <- x < 0 | x > max_count | x != trunc(x)
    bad <- if (published) !is.na(bad) & bad else is.na(x) | bad
    abort_argument(
      sprintf("%s must hold whole, non-negative %s up to %s; %s.",
              subject(arg, column), what, format_count(max_count),
              offender(bad, x, column)),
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
check_study_numbers <- function(x, arg, column = NULL, repeats = FALSE,
                                what = "study", call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x)) || is.object(x) || !is.null(dim(x))) {
    abort_argument(
      sprintf("%s must be a numeric vector of %s numbers, not %s.",
              subject(arg, column), what, describe_type(x)),
      arg, call
    )
  }
  if (length(x) > 0L &&
        (anyNA(x) || min(x) < 1 || !(max(x) < Inf) ||
           (is.double(x) && any(x != trunc(x))))) {
    bad <- is.na(x) | x < 1 | is.infinite(x) | x != trunc(x)
    abort_argument(
      sprintf("%s must hold whole, positive %s numbers; %s.",
              subject(arg, column), what, offender(bad, x, column)),
      arg, call
    )
  }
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
