#' Simulate two-arm studies with a binary outcome
#'
#' Simulates individual participant data for a series of two-arm studies:
#' one 0/1 outcome per participant, drawn with R's binomial generator. The
#' treatment arm's event probability is the control probability shifted by
#' the log odds ratio on the logit scale,
#' `plogis(qlogis(p_control) + log_odds_ratio)`, computed as
#' `1 / (exp(-(log(p / ((1 - p) + 1e-10)) + log_odds_ratio)) + 1)`. The
#' `1e-10` keeps the odds finite when `p_control = 1`; as a consequence,
#' even a log odds ratio of 0 gives a treatment probability slightly below
#' the control one (by at most about `1e-10`).
#'
#' Every draw comes from R's random number generator, one [stats::rbinom()]
#' draw per participant in row order, so `set.seed()` reproduces the result
#' exactly and the outcomes equal those of `rbinom(1, 1, p)` called in the
#' same order. Parallel streams such as `RNGkind("L'Ecuyer-CMRG")` work as
#' for any R code.
#'
#' @param n_control,n_treatment Arm sizes: whole, non-negative, finite
#'   numbers, one per study. `n_treatment` has the length of `n_control`.
#' @param p_control Event probability of each study's control arm, in
#'   \[0, 1\]: one per study, or a single value for every study.
#' @param log_odds_ratio Treatment effect of each study as a log odds ratio
#'   (not `NA`; `Inf` and `-Inf` give probabilities 1 and 0, except that
#'   `Inf` with a `p_control` of 0 is refused, as it gives no probability):
#'   one per study, or a single value for every study.
#' @return A double matrix with one row per participant and the columns
#'   `study` (the study's number, from 1), `arm` (0 control, 1 treatment)
#'   and `outcome` (0 or 1). Rows run study by study, each study's control
#'   participants before its treatment participants. Zero-length arm sizes
#'   (no studies) give a 0 x 3 matrix.
#' @seealso [simulate_cont_studies()], [summarise_binary_studies()]
#' @examples
#' set.seed(1)
#' ipd <- simulate_binary_studies(
#'   n_control = c(3, 2), n_treatment = c(2, 4),
#'   p_control = 0.3, log_odds_ratio = log(2)
#' )
#' ipd
#'
#' # Events, participants and log odds ratio per study
#' summarise_binary_studies(ipd)
#' @export
simulate_binary_studies <- function(n_control, n_treatment, p_control,
                                    log_odds_ratio) {
  parameters <- binary_parameters(n_control, n_treatment, p_control,
                                  log_odds_ratio)
  studies <- .Call(`_korvu_simulate_binary_studies`,
                   n_control, n_treatment, parameters$p_control,
                   parameters$log_odds_ratio)
  # The routine's matrix is referenced from here alone: naming its columns
  # changes it in place, without a copy.
  dimnames(studies) <- list(NULL, ipd_names)
  studies
}

#' Simulate two-arm studies with a normally distributed outcome
#'
#' Simulates individual participant data for a series of two-arm studies:
#' one normal outcome per participant, drawn with R's normal generator. The
#' control arm's outcomes have mean `mean_control` and standard deviation
#' `sd_control`; the treatment arm's have mean
#' `mean_control + mean_difference` and standard deviation `sd_treatment`.
#'
#' Every draw comes from R's random number generator, one [stats::rnorm()]
#' draw per participant in row order, so `set.seed()` reproduces the result
#' exactly and the outcomes equal those of `rnorm(1, mean, sd)` called in
#' the same order. Parallel streams such as `RNGkind("L'Ecuyer-CMRG")` work
#' as for any R code.
#'
#' @inheritParams simulate_binary_studies
#' @param mean_control Mean outcome of each study's control arm (finite).
#' @param sd_control,sd_treatment Standard deviation of the outcome in each
#'   study's control and treatment arm (finite, non-negative).
#' @param mean_difference Treatment effect of each study: the treatment
#'   arm's mean minus the control arm's (finite, and finite when added to
#'   `mean_control`).
#' @details Each of `mean_control`, `sd_control`, `sd_treatment` and
#'   `mean_difference` has one element per study, or a single value for
#'   every study.
#' @return A double matrix with one row per participant and the columns
#'   `study` (the study's number, from 1), `arm` (0 control, 1 treatment)
#'   and `outcome`. Rows run study by study, each study's control
#'   participants before its treatment participants. Zero-length arm sizes
#'   (no studies) give a 0 x 3 matrix.
#' @seealso [simulate_binary_studies()], [summarise_cont_studies()]
#' @examples
#' set.seed(1)
#' ipd <- simulate_cont_studies(
#'   n_control = c(3, 2), n_treatment = c(2, 4),
#'   mean_control = 10, sd_control = 2, sd_treatment = 2,
#'   mean_difference = c(1, 1.5)
#' )
#' ipd
#'
#' # Means, standard deviations and mean difference per study
#' summarise_cont_studies(ipd)
#' @export
simulate_cont_studies <- function(n_control, n_treatment, mean_control,
                                  sd_control, sd_treatment, mean_difference) {
  parameters <- cont_parameters(n_control, n_treatment, mean_control,
                                sd_control, sd_treatment, mean_difference)
  studies <- .Call(`_korvu_simulate_cont_studies`,
                   n_control, n_treatment, parameters$mean_control,
                   parameters$sd_control, parameters$sd_treatment,
                   parameters$mean_difference)
  dimnames(studies) <- list(NULL, ipd_names)
  studies
}
