#' @details
#' The functions, by what they do. What korvu is for, when to simulate
#' participants and when arms, and worked examples are in korvu's
#' vignettes, listed under "Guides" below.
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
#'   to every series at once, as `metafor::rma()` would one by one, with
#'   prediction intervals, Q-profile intervals of tau^2 or a
#'   meta-regression on moderators, and returns one row per series and
#'   method (and term), for rsimsum;
#' - [fit_series()] calls any fit of one series (a correction for
#'   publication bias, a model of your own) on every series, on one core,
#'   all cores or a cluster, each series on its own random number stream,
#'   and returns one row per series with the errors and warnings of the
#'   fits caught.
#'
#' Publication bias:
#' - [select_studies()] publishes each candidate study of a summary with a
#'   probability that depends on its one-sided p-value (a step function, as
#'   `metafor::selmodel()` fits it) or on any rule of it, and keeps every
#'   published study or the first `k` of each replicate;
#' - [correct_series()] corrects every series for it at once: PET, PEESE
#'   and PET-PEESE as `lm()` fits them, trim and fill as
#'   `metafor::trimfill()` runs it, one row per series and method.
#'
#' Distances, to compare simulated with observed summaries:
#' - [dist_euclidean()] and [dist_weighted_euclidean()] between two
#'   vectors, bit for bit the same on every machine;
#' - [dist_euclidean_rows()] and [dist_weighted_euclidean_rows()] from each
#'   row of a matrix (such as the abc package's `sumstat`) to a vector.
#'
#' Replicates in parallel, on one machine or a cluster:
#' - [replicate_streams()] gives each replicate its own random number
#'   stream from one seed, so that every replicate draws the same numbers
#'   wherever it runs, and again when it is resumed.
#'
#' Errors are conditions of class `korvu_error`, and warnings of class
#' `korvu_warning` ([korvu-conditions]).
#'
#' @section Guides:
#' - `vignette("korvu")`: what korvu is for, participants or arms, what
#'   `yi` and `vi` are, and one-stage models;
#' - `vignette("recipes", package = "korvu")`: a simulation study of
#'   random-effects methods, one of corrections for publication bias, and
#'   ABC for a random-effects model;
#' - `vignette("scaling-out", package = "korvu")`: the same replicates on
#'   one core, all cores or a cluster, and resuming a study;
#' - `vignette("validation", package = "korvu")`: pooling, effect sizes and
#'   publication bias against metafor's `rma()`, `escalc()` and
#'   `selmodel()`, computed as the vignette is built.
#'
#' An install from CRAN or from a source tarball holds them. Where
#' `vignette()` does not find them (korvu installed with `R CMD INSTALL .`
#' from a checkout of its sources, which builds no vignettes), build the
#' tarball with `R CMD build .` in the checkout and install it with
#' `R CMD INSTALL korvu_*.tar.gz`; or read them in the sources, as
#' `vignettes/*.Rmd`, or on korvu's site, which also has the Benchmarks
#' article: the timings of korvu against its baselines.
#' @keywords internal
"_PACKAGE"

#' @useDynLib korvu, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats dnorm pchisq pf pnorm pt qchisq qnorm qt rbinom rchisq
#'   rnorm runif
NULL
