#' Conditions that korvu signals
#'
#' korvu's own errors are R conditions with classes, so that code can catch
#' them by class rather than by message:
#'
#' - `korvu_error`: the parent class of every error that korvu's R functions
#'   raise. Catch it with `tryCatch(..., korvu_error = function(e) ...)`.
#' - `korvu_error_argument` (below `korvu_error`): an argument that an
#'   exported function refuses before any computation or draw. Its field
#'   `arg` holds the name of the argument, or the names of the arguments
#'   whose combination is refused (for example `p_control` and
#'   `log_odds_ratio`); `message` says what is wrong and shows the first
#'   offending element, and `call` is the call of the exported function.
#'
#' Their class vectors end with `"error"` and `"condition"`, as for any R
#' error.
#'
#' korvu's own warnings are classed likewise, their class vectors ending
#' with `"warning"` and `"condition"`:
#'
#' - `korvu_warning`: the parent class of every warning that korvu's R
#'   functions issue. `suppressWarnings(..., classes = "korvu_warning")` or
#'   `withCallingHandlers(..., korvu_warning = ...)` singles them out.
#' - `korvu_warning_short` (below `korvu_warning`): [select_studies()]
#'   kept replicates with fewer published studies than `k` asked for, or
#'   without any; `message` says how many, and `call` is the call of
#'   [select_studies()]. The column `short` of its result flags them. Muffle
#'   it with `withCallingHandlers(..., korvu_warning_short = function(w)
#'   invokeRestart("muffleWarning"))`.
#' - `korvu_warning_impossible` (below `korvu_warning`):
#'   [simulate_binary_summaries()] with `impossible = "na"` met studies
#'   whose treatment probability falls outside \[0, 1\], and simulated them
#'   without draws; `message` counts them and shows the first.
#' - `korvu_warning_ratio` (below `korvu_warning`): a summary of
#'   continuous outcomes with the measure `"ROM"` met studies whose arms'
#'   means differ in sign, whose log ratio of means does not exist; their
#'   `yi` and `vi` are `NA` (as `metafor::escalc()` gives them, with R's
#'   warning "NaNs produced" instead), and `message` counts them and shows
#'   the first.
#' - `korvu_warning_fits` (below `korvu_warning`): [pool_series()] fitted
#'   series that failed or whose result is incomplete, which it reports in
#'   one warning rather than one per fit. Its field `problems` is an
#'   integer vector of the number of such fits, named by their reason as
#'   the result's column `problem` gives it; `call` is the call of
#'   [pool_series()]. [fit_series()] issues it too, for the series whose
#'   fit raised an error or a warning, or that had no studies: `problems`
#'   is then named by their kind, `"error"`, `"warning"` or
#'   `"no studies"`.
#'
#' Errors that arise inside the compiled routines are R's own (for example
#' when memory runs out) or carry the class of the C++ exception, followed
#' by `"C++Error"`, `"error"` and `"condition"`. A routine that reads past
#' the end of a vector (which the exported functions never let happen)
#' issues the warning "subscript out of bounds (index i >= vector size n)".
#'
#' @name korvu-conditions
#' @examples
#' err <- tryCatch(simulate_binary_studies(10, 10, 1.5, 0),
#'                 korvu_error = function(e) e)
#' class(err)
#' err$arg
#' conditionMessage(err)
NULL

# Raises korvu's error for a refused argument (or combination of
# arguments), reported against `call`, the exported function's call.
abort_argument <- function(message, arg, call) {
  stop(structure(
    class = c("korvu_error_argument", "korvu_error", "error", "condition"),
    list(message = message, call = call, arg = arg)
  ))
}

# Issues korvu's warning of class `class` (below `korvu_warning`), reported
# against `call`, the exported function's call; `...` are its fields.
warn_condition <- function(message, class, call, ...) {
  warning(structure(
    class = c(class, "korvu_warning", "warning", "condition"),
    list(message = message, call = call, ...)
  ))
}

# --- the wording of messages --------------------------------------------------

# "a" or "an" before a word.
with_article <- function(word) {
  paste(if (grepl("^[aeiou]", word)) "an" else "a", word)
}

# What `x` is, for "must be ..., not <what>": "NULL", "a list", "a double
# vector", "an integer matrix", "a logical array", "an object of class
# <factor>".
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
    with_article(paste(type, if (is.matrix(x)) {
      "matrix"
    } else if (is.array(x)) {
      "array"
    } else {
      "vector"
    }))
  )
}

# The shape of a matrix or array: "a 13 x 1 matrix", "a 2 x 2 x 2 array".
describe_shape <- function(x) {
  d <- dim(x)
  sprintf("a %s %s", paste(format_count(d), collapse = " x "),
          if (length(d) == 2L) "matrix" else "array")
}

# A length or count as a whole number, also beyond the integer range (the
# length of a long vector is a double).
format_count <- function(n) sprintf("%.0f", as.double(n))

# A value with as many digits as it takes to tell it from its neighbours
# (1.0000000000000002, not 1), but no more (2.5, not 2.5000000000000000).
format_value <- function(x) {
  for (digits in 1:17) {
    shown <- format(x, digits = digits)
    if (is.na(x) || identical(as.numeric(shown), as.numeric(x))) break
  }
  shown
}

# "`a`", "`a` and `b`", "`a`, `b` and `c`" (or "or").
and_list <- function(x, conjunction = "and") {
  if (length(x) == 1L) {
    return(x)
  }
  paste(paste(x[-length(x)], collapse = ", "), conjunction, x[[length(x)]])
}

# Where element `i` of `x` is: "element 2", or "row 3, column 2" of a
# matrix.
place_of <- function(x, i) {
  if (!is.matrix(x)) {
    return(paste("element", format_count(i)))
  }
  rows <- nrow(x)
  sprintf("row %s, column %s", format_count((i - 1) %% rows + 1),
          format_count((i - 1) %/% rows + 1))
}

# The first place where `bad` is TRUE and what the vectors in `...` hold
# there: "element 2 is 2.5", "row 3, column 1 is -1", "study 2 has 0 and
# Inf". `unit` names the place: "element" (or a matrix's row and column,
# from the first vector's shape), "row", or a function of the index.
first_offender <- function(bad, ..., unit = "element") {
  i <- which(bad)[[1L]]
  values <- vapply(list(...), function(x) format_value(x[[i]]), "")
  place <- if (is.function(unit)) {
    unit(i)
  } else if (unit == "element") {
    place_of(..1, i)
  } else {
    paste(unit, format_count(i))
  }
  sprintf("%s %s %s", place, if (length(values) == 1L) "is" else "has",
          and_list(values))
}

# What `x` is, for "must be a single ..., not <what>": the value itself when
# it is one string or number ("\"SMD\"", "-1", "NA"), its type and length when
# it is a vector of another length ("a character vector of length 2").
describe_single <- function(x) {
  if (is.null(x) || !is.atomic(x) || is.object(x) || !is.null(dim(x))) {
    return(describe_type(x))
  }
  if (length(x) != 1L) {
    return(sprintf("%s of length %s", describe_type(x),
                   format_count(length(x))))
  }
  if (is.character(x)) {
    return(encodeString(x, quote = "\""))
  }
  if (is.double(x) || is.integer(x)) {
    return(format_value(x))
  }
  if (is.logical(x)) {
    return(as.character(x))
  }
  describe_type(x)
}
