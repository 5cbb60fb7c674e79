# Argument checks shared by the exported functions. Each raises an error of
# class "korvu_error_argument" (R/conditions.R) that names the argument and
# reports the caller's call. They allocate nothing of the input's size on
# the success path, so that checking stays cheap next to the computation.

# The most rows a result matrix can have, and so the most studies and the
# most participants a call can simulate.
max_rows <- .Machine$integer.max

# The columns of a simulated matrix.
column_names <- list(NULL, c("study", "arm", "outcome"))

describe_type <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.object(x)) {
    return(sprintf("an object of class <%s>", class(x)[[1L]]))
  }
  type <- typeof(x)
  switch(type,
    list = "a list",
    closure = ,
    builtin = ,
    special = "a function",
    environment = "an environment",
    sprintf(if (grepl("^[aeiou]", type)) "an %s vector" else "a %s vector",
            type)
  )
}

check_numeric <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || is.logical(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric or logical vector, not %s.",
              arg, describe_type(x)),
      arg, call
    )
  }
}

# A length or count as a whole number, also beyond the integer range (the
# length of a long vector is a double).
format_count <- function(n) sprintf("%.0f", as.double(n))

check_same_length <- function(x, arg, n, n_arg, call = sys.call(-1L)) {
  if (length(x) != n) {
    abort_argument(
      sprintf("`%s` must have the same length as `%s` (%s), not %s.",
              arg, n_arg, format_count(n), format_count(length(x))),
      arg, call
    )
  }
}

check_non_negative <- function(x, arg, call = sys.call(-1L)) {
  # min() allocates nothing; only when it meets an NA does a second pass
  # look for a negative among the other elements.
  if (length(x) == 0L) {
    return(invisible())
  }
  lowest <- min(x)
  if (isTRUE(lowest < 0) ||
        (is.na(lowest) && any(x < 0, na.rm = TRUE))) {
    abort_argument(sprintf("`%s` must not be negative.", arg), arg, call)
  }
}

# A value with as many digits as it takes to tell it from its neighbours
# (1.0000000000000002, not 1), but no more (2.5, not 2.5000000000000000).
format_value <- function(x) {
  for (digits in 7:17) {
    shown <- format(x, digits = digits)
    if (is.na(x) || identical(as.numeric(shown), as.numeric(x))) break
  }
  shown
}

# Reports the first element for which `bad` is TRUE, as "element 2 is 2.5".
first_offender <- function(x, bad) {
  i <- which(bad)[[1L]]
  sprintf("element %d is %s", i, format_value(x[[i]]))
}

# A logical vector of NAs alone stands for missing numbers: R reads a bare
# `NA` as logical. It is checked as such, so that the user reads what is
# wrong with the value rather than with its type.
all_na_logical <- function(x) is.logical(x) && all(is.na(x))

check_sizes <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || all_na_logical(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric vector of arm sizes, not %s.",
              arg, describe_type(x)),
      arg, call
    )
  }
  if (length(x) > max_rows) {
    abort_argument(
      sprintf("`%s` must have at most %s elements, not %s.",
              arg, format_count(max_rows), format_count(length(x))),
      arg, call
    )
  }
  if (length(x) == 0L) {
    return(invisible())
  }
  if (anyNA(x) || !(min(x) >= 0 && max(x) < Inf) ||
        (is.double(x) && any(x != trunc(x)))) {
    bad <- is.na(x) | x < 0 | is.infinite(x) | x != trunc(x)
    abort_argument(
      sprintf("`%s` must hold whole, non-negative, finite arm sizes; %s.",
              arg, first_offender(x, bad)),
      arg, call
    )
  }
}

check_total <- function(n_control, n_treatment, call = sys.call(-1L)) {
  # Integer sums could overflow when added as integers: add doubles.
  total <- as.double(sum(n_control)) + as.double(sum(n_treatment))
  if (total > max_rows) {
    abort_argument(
      sprintf(paste0(
        "The arm sizes add up to %s participants, more than a result ",
        "matrix can hold (%s rows)."
      ), format_count(total), format_count(max_rows)),
      "n_control", call
    )
  }
}

# A per-study parameter: numeric, of length 1 (recycled to every study) or
# one element per study. `valid` is a predicate on the whole vector and
# `rule` completes "`arg` must ..." for its error. Returns the parameter at
# one element per study.
per_study <- function(x, arg, n, valid, rule, call = sys.call(-1L)) {
  if (all_na_logical(x)) x <- as.double(x)
  if (!(is.double(x) || is.integer(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric vector, not %s.",
              arg, describe_type(x)),
      arg, call
    )
  }
  k <- length(x)
  if (k != n && k != 1L) {
    abort_argument(
      sprintf("`%s` must have length 1 or one element per study (%s), not %s.",
              arg, format_count(n), format_count(k)),
      arg, call
    )
  }
  if (!valid(x)) {
    bad <- !vapply(x, valid, logical(1L))
    abort_argument(
      sprintf("`%s` must %s; %s.", arg, rule, first_offender(x, bad)),
      arg, call
    )
  }
  if (k == n) x else rep_len(x, n)
}

is_probability <- function(x) !anyNA(x) && all(x >= 0 & x <= 1)
is_not_na <- function(x) !anyNA(x)
is_finite <- function(x) all(is.finite(x))
is_finite_non_negative <- function(x) all(is.finite(x) & x >= 0)

# The treatment arm's probability and mean follow from two parameters each;
# a pair for which they are undefined or infinite is refused, naming both
# and the first study concerned. `bad` is TRUE for such studies.
check_pair <- function(bad, x, y, args, result, call = sys.call(-1L)) {
  if (any(bad)) {
    i <- which(bad)[[1L]]
    abort_argument(
      sprintf("`%s` and `%s` must give %s; study %d has %s and %s.",
              args[[1L]], args[[2L]], result, i, format_value(x[[i]]),
              format_value(y[[i]])),
      args, call
    )
  }
}
