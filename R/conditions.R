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
