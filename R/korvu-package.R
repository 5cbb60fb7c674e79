#' @keywords internal
"_PACKAGE"

#' @useDynLib korvu, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL
