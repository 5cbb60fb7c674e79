#' @details
#' korvu provides the inner loop of simulation studies of meta-analysis
#' methods and of approximate Bayesian computation (ABC):
#'
#' - [simulate_binary_studies()] and [simulate_cont_studies()] simulate
#'   individual participant data for a series of two-arm studies, with a
#'   binary or a normally distributed outcome;
#' - [dist_euclidean()] and [dist_weighted_euclidean()] measure the distance
#'   between two vectors of summaries, for example simulated and observed
#'   per-study estimates.
#'
#' All random draws come from R's random number generator, so `set.seed()`
#' reproduces them, and parallel streams (for example
#' `future.apply::future_lapply(..., future.seed = TRUE)`) give the same
#' results on any number of workers. `vignette("korvu")` walks through a
#' simulation, per-study summaries, a rejection ABC example and running
#' replicates in parallel.
#' @keywords internal
"_PACKAGE"

#' @useDynLib korvu, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL
