#' @details
#' The functions, by what they do. What korvu is for, and when to simulate
#' participants and when arms, are in `vignette("korvu")`.
#'
#' Participants, one row each:
#' - [simulate_binary_studies()] and [simulate_cont_studies()] simulate
#'   individual participant data for a series of two-arm studies, with a
#'   binary or a normally distributed outcome;
#' - [summarise_binary_studies()] and [summarise_cont_studies()] give each
#'   study's arms and effect size (`yi`, `vi`), as `metafor::escalc()` does;
#' - [ipd_data_frame()] makes a data frame for one-stage models, the study
#'   a factor.
#'
#' Arms, one or many series per call:
#' - [simulate_binary_summaries()] and [simulate_cont_summaries()] draw
#'   each arm's events, or mean and standard deviation, from their exact
#'   distribution and return the summaries, for one series or for
#'   `replicates`;
#' - [summary_matrix()] lays a column of the summaries out as a replicates
#'   x studies matrix, an ABC `sumstat`;
#' - [binary_effect_sizes()] and [cont_effect_sizes()] summarise published
#'   figures by the same code, so observed and simulated studies match;
#' - [arm_data_frame()] gives one row per arm, for aggregated one-stage
#'   models.
#'
#' Pooling, the analysis step of a simulation study:
#' - [pool_series()] fits a random-effects or common-effect meta-analysis
#'   to every series at once, as `metafor::rma()` would one by one, and
#'   returns one row per series and method, for rsimsum.
#'
#' Distances, to compare simulated with observed summaries:
#' - [dist_euclidean()] and [dist_weighted_euclidean()] between two
#'   vectors, bit for bit the same on every machine;
#' - [dist_euclidean_rows()] and [dist_weighted_euclidean_rows()] from each
#'   row of a matrix (such as the abc package's `sumstat`) to a vector.
#'
#' Errors are conditions of class `korvu_error` ([korvu-conditions]). All
#' random draws come from R's random number generator, so `set.seed()`
#' reproduces them, and parallel streams (for example
#' `future.apply::future_lapply(..., future.seed = TRUE)`) give the same
#' results on any number of workers.
#' @keywords internal
"_PACKAGE"

#' @useDynLib korvu, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats pchisq pnorm pt qnorm qt rbinom rchisq rnorm
NULL
