# Studies simulated at the level of their arms: each arm's event count, or
# its mean and standard deviation, drawn from its exact distribution
# instead of one row per participant. The same parameters, checks and
# summaries as the participant-level simulators, for work that needs no
# participant rows (two-stage pooling, ABC on study summaries).

#' Simulate the summaries of two-arm studies with a binary outcome
#'
#' Simulates each study's event counts directly, one binomial draw per arm,
#' and returns its summary: what [simulate_binary_studies()] followed by
#' [summarise_binary_studies()] gives, with the same distribution, without
#' simulating the participants. The sum of `n` independent 0/1 outcomes
#' with probability `p` is binomial with size `n` and probability `p`, so
#' the two routes agree in distribution (not draw for draw: they use the
#' random stream differently). Use it for two-stage meta-analysis and ABC
#' on study summaries; simulate participants when the analysis needs their
#' rows.
#'
#' @section Draws: After the checks, exactly one call,
#'   `rbinom(2 * k, size = as.vector(rbind(n_control, n_treatment)),
#'   prob = as.vector(rbind(p_control, p_treatment)))`, draws the events of
#'   the `k` studies' arms, study by study and each study's control arm
#'   before its treatment arm (the participant simulator's order). The
#'   parameters are recycled to `k` first, and `p_treatment` is computed as
#'   [simulate_binary_studies()] computes it. So `set.seed()` reproduces the
#'   result, and that call reproduces it by hand.
#'
#' @inheritParams simulate_binary_studies
#' @inheritParams summarise_binary_studies
#' @return The data frame that [summarise_binary_studies()] returns, with
#'   exactly one row per study (`study` numbering them from 1), studies
#'   without participants included: their arms have 0 events out of 0, and
#'   their `yi` and `vi` are what the effect-size rules give for an empty
#'   table (with the default `to = "only0"`, 1/2 in every cell).
#' @seealso [simulate_binary_studies()] for participants,
#'   [binary_effect_sizes()] for observed counts, [arm_data_frame()].
#' @examples
#' set.seed(1)
#' s <- simulate_binary_summaries(
#'   n_control = c(40, 60, 25), n_treatment = c(40, 55, 30),
#'   p_control = 0.2, log_odds_ratio = log(1.5)
#' )
#' s
#'
#' # The same events, by hand
#' p_treatment <- 1 / (exp(-(log(0.2 / ((1 - 0.2) + 1e-10)) + log(1.5))) + 1)
#' set.seed(1)
#' rbinom(6, size = c(40, 40, 60, 55, 25, 30), prob = c(0.2, p_treatment))
#' @export
simulate_binary_summaries <- function(n_control, n_treatment, p_control,
                                      log_odds_ratio, measure = "OR",
                                      add = 1 / 2, to = "only0",
                                      drop00 = FALSE) {
  parameters <- binary_parameters(n_control, n_treatment, p_control,
                                  log_odds_ratio)
  # The defaults need no check: in an ABC loop this call is the whole step.
  if (!(missing(measure) && missing(add) && missing(to) && missing(drop00))) {
    check_binary_options(measure, add, to, drop00)
  }
  p_control <- parameters$p_control
  # As the participant simulator computes it, one operation at a time.
  p_treatment <- 1 / (exp(-(log(p_control / ((1 - p_control) + 1e-10)) +
                              parameters$log_odds_ratio)) + 1)
  k <- length(n_control)
  # c(rbind()) is as.vector(rbind()), with a step less.
  events <- stats::rbinom(2L * k, size = c(rbind(n_control, n_treatment)),
                          prob = c(rbind(p_control, p_treatment)))
  control <- seq.int(1L, by = 2L, length.out = k)
  binary_summary(as.double(seq_len(k)), events[control],
                 as.integer(n_control), events[control + 1L],
                 as.integer(n_treatment), measure, add, to, drop00)
}

#' Simulate the summaries of two-arm studies with a normally distributed
#' outcome
#'
#' Simulates each arm's mean and standard deviation directly from their
#' exact joint distribution for `n` independent normal outcomes, and returns
#' each study's summary: what [simulate_cont_studies()] followed by
#' [summarise_cont_studies()] gives, with the same distribution, without
#' simulating the participants. The mean of `n` outcomes with mean `mu` and
#' standard deviation `sigma` is normal with standard deviation
#' `sigma / sqrt(n)`; their variance is `sigma^2 * X / (n - 1)`, with `X`
#' chi-squared with `n - 1` degrees of freedom and independent of the mean.
#'
#' @section Draws: After the checks, the arms are taken study by study,
#'   each study's control arm before its treatment arm, with the treatment
#'   arm's mean `mean_difference + mean_control` as in
#'   [simulate_cont_studies()]. Exactly two calls draw:
#'   `rnorm(a, mean, sd / sqrt(n))` over the `a` arms with at least one
#'   participant, then `rchisq(b, df = n - 1)` over the `b` arms with at
#'   least two, each in that order; an arm's standard deviation is
#'   `sqrt(sd^2 * x / (n - 1))`. So `set.seed()` reproduces the result, and
#'   those calls reproduce it by hand. An arm of one participant gets a
#'   mean and an `NA` standard deviation, an empty arm a `NaN` mean and an
#'   `NA` standard deviation, as [summarise_cont_studies()] gives them.
#'
#' @inheritParams simulate_cont_studies
#' @inheritParams summarise_cont_studies
#' @return The data frame that [summarise_cont_studies()] returns, with
#'   exactly one row per study (`study` numbering them from 1).
#' @seealso [simulate_cont_studies()] for participants,
#'   [cont_effect_sizes()] for observed means and standard deviations.
#' @examples
#' set.seed(1)
#' simulate_cont_summaries(
#'   n_control = c(20, 35, 50), n_treatment = c(20, 30, 50),
#'   mean_control = 10, sd_control = 2, sd_treatment = 2.5,
#'   mean_difference = 1
#' )
#'
#' # A true standardised mean difference of 0.5: equal standard deviations
#' # and a mean difference of 0.5 of them
#' simulate_cont_summaries(rep(50, 4), rep(50, 4), 0, 2, 2, 0.5 * 2,
#'                         measure = "SMD")
#' @export
simulate_cont_summaries <- function(n_control, n_treatment, mean_control,
                                    sd_control, sd_treatment,
                                    mean_difference, measure = "MD") {
  parameters <- cont_parameters(n_control, n_treatment, mean_control,
                                sd_control, sd_treatment, mean_difference)
  check_cont_options(measure)
  k <- length(n_control)
  mean_control <- parameters$mean_control
  n <- c(rbind(n_control, n_treatment))
  mu <- c(rbind(mean_control, parameters$mean_difference + mean_control))
  sigma <- c(rbind(parameters$sd_control, parameters$sd_treatment))
  drawn <- n > 0
  means <- rep.int(NaN, 2L * k)
  means[drawn] <- stats::rnorm(sum(drawn), mu[drawn],
                               sigma[drawn] / sqrt(n[drawn]))
  spread <- n > 1
  sds <- rep.int(NA_real_, 2L * k)
  df <- n[spread] - 1
  sds[spread] <- sqrt(sigma[spread]^2 * stats::rchisq(sum(spread), df) / df)
  control <- seq.int(1L, by = 2L, length.out = k)
  treatment <- control + 1L
  cont_summary(as.double(seq_len(k)), means[control], sds[control],
               as.integer(n_control), means[treatment], sds[treatment],
               as.integer(n_treatment), measure)
}
