# Studies simulated at the level of their arms: each arm's event count, or
# its mean and standard deviation, drawn from its exact distribution
# instead of one row per participant, for one series of studies or many
# (`replicates`) in one call. The same parameters, checks and summaries as
# the participant-level simulators, for work that needs no participant
# rows: two-stage pooling, simulation studies, ABC on study summaries.

#' Simulate the summaries of two-arm studies with a binary outcome
#'
#' Simulates each study's event counts directly, one binomial draw per arm,
#' and returns its summary: what [simulate_binary_studies()] followed by
#' [summarise_binary_studies()] gives, with the same distribution, without
#' simulating the participants. The sum of `n` independent 0/1 outcomes
#' with probability `p` is binomial with size `n` and probability `p`, so
#' the two routes agree in distribution (not draw for draw: they use the
#' random stream differently). With `replicates`, one call simulates many
#' series of studies: the replicates of a simulation study, or the draws of
#' an ABC run, each with its own parameters.
#'
#' @section Replicates: With `replicates = R`, every per-study argument
#'   (arm sizes included) is a single value, a vector with one value per
#'   study (the same in every replicate), or an `R x k` matrix with one row
#'   per replicate and one column per study, such as the study effects of a
#'   random-effects model, `matrix(rnorm(R * k, mu, tau), R, k)`, or one
#'   prior draw per replicate, `matrix(prior, R, k)`. A matrix of other
#'   dimensions is refused, naming them. The result has a first column
#'   `replicate`, and its rows run replicate by replicate, then study by
#'   study, `k` rows per replicate (studies without participants included);
#'   [summary_matrix()] turns a column of it into the `R x k` matrix of an
#'   ABC `sumstat`, and `split(s, s$replicate)` into one data frame per
#'   replicate. With `replicates = 1` (the default) the result is one
#'   series, without a `replicate` column. The zero-cell rule
#'   `to = "if0all"` applies to each replicate on its own.
#'
#'   One call costs about what a hand-written vectorised step costs (the
#'   figures are in korvu's benchmarks, `bench/README.md` in its sources),
#'   and several times less per series than a loop of one-series calls,
#'   whose every call has a fixed cost. A loop is the better choice only
#'   when each series' parameters depend on the results of the previous
#'   ones (sequential designs, ABC with adaptive proposals), or when `R`
#'   series would not fit in memory at once: then call it on batches of
#'   replicates.
#'
#' @section Draws: After the checks, exactly one call,
#'   `rbinom(2 * k * R, size, prob)`, draws the events of all arms: replicate
#'   by replicate, study by study, and each study's control arm before its
#'   treatment arm (the participant simulator's order), `size` and `prob`
#'   being the arm sizes and event probabilities in that order, and the
#'   treatment probability computed as [simulate_binary_studies()] computes
#'   it. So `set.seed()` reproduces the result, that call reproduces it by
#'   hand, and `R` replicates in one call give the same events as `R`
#'   successive one-series calls from the same seed.
#'
#' @inheritSection simulate_binary_studies Treatment probability
#' @inheritParams simulate_binary_studies
#' @inheritParams binary_effect_sizes
#' @param replicates The number of series to simulate, `R`: a whole number
#'   from 1 (see "Replicates").
#' @param n_control,n_treatment Arm sizes: whole, non-negative numbers up to
#'   `.Machine$integer.max`, one per study (or one for every study, or an
#'   `R x k` matrix).
#' @return The data frame that [summarise_binary_studies()] returns, with
#'   exactly one row per study and replicate (`study` numbering the studies
#'   from 1 in each replicate), studies without participants included: their
#'   arms have 0 events out of 0, and their `yi` and `vi` are `NA`. With
#'   several replicates, a first column `replicate` numbers them from 1.
#' @seealso [simulate_binary_studies()] for participants,
#'   [binary_effect_sizes()] for observed counts, [summary_matrix()],
#'   [arm_data_frame()].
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
#'
#' # A random-effects simulation study: 100 replicates of the 3 studies
#' effects <- matrix(rnorm(100 * 3, log(1.5), 0.2), 100, 3)
#' s <- simulate_binary_summaries(c(40, 60, 25), c(40, 55, 30), 0.2,
#'                                log_odds_ratio = effects,
#'                                replicates = 100)
#' head(s)
#' dim(summary_matrix(s, "yi"))
#'
#' # Risk ratios
#' simulate_binary_summaries(c(40, 60, 25), c(40, 55, 30), 0.2,
#'                           log_risk_ratio = log(0.8), measure = "RR")
#' @export
simulate_binary_summaries <- function(n_control, n_treatment, p_control,
                                      log_odds_ratio = NULL, measure = "OR",
                                      add = 1 / 2, to = "only0",
                                      drop00 = FALSE, log_risk_ratio = NULL,
                                      risk_difference = NULL,
                                      replicates = 1) {
  scale <- effect_scale(log_odds_ratio, log_risk_ratio, risk_difference)
  p <- binary_parameters(n_control, n_treatment, p_control,
                         switch(scale, log_odds_ratio = log_odds_ratio,
                                log_risk_ratio = log_risk_ratio,
                                risk_difference = risk_difference),
                         scale, replicates)
  # The defaults need no check: in an ABC loop this call is the whole step.
  if (!(missing(measure) && missing(add) && missing(to) && missing(drop00))) {
    check_binary_options(measure, add, to, drop00)
  }
  k <- p$k
  replicates <- as.integer(replicates)
  m <- k * replicates
  # The arms' sizes and probabilities in draw order, the rows of 2 x n
  # matrices read column by column; rbinom() recycles those that are the
  # same in every replicate (or every study).
  p_treatment <- p$p_treatment
  if (is.null(p_treatment)) {
    p_treatment <- treatment_probability(p$p_control, p$effect, scale)
  }
  events <- rbinom(2 * m, rbind(p$n_control, p$n_treatment),
                   rbind(p$p_control, p_treatment))
  control <- seq.int(1L, by = 2L, length.out = m)
  binary_summary(
    if (replicates == 1L) as.double(seq_len(k)) else
      rep_len(as.double(seq_len(k)), m),
    events[control], as.integer(p$n_control),
    events[control + 1L], as.integer(p$n_treatment),
    measure, add, to, drop00,
    if (replicates > 1L) rep.int(seq_len(replicates), rep.int(k, replicates)),
    replicates
  )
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
#' With `replicates`, one call simulates many series of studies, as
#' [simulate_binary_summaries()] does.
#'
#' @section Replicates: `replicates` and the shapes of the arguments are
#'   those of [simulate_binary_summaries()]: every per-study argument is a
#'   single value, a vector with one value per study, or an `R x k` matrix,
#'   and the result has a first column `replicate` when `R` is more than 1.
#'
#' @section Draws: After the checks, the arms are taken replicate by
#'   replicate, study by study, each study's control arm before its
#'   treatment arm, with the treatment arm's mean
#'   `mean_difference + mean_control` as in [simulate_cont_studies()].
#'   Exactly two calls draw: `rnorm(a, mean, sd / sqrt(n))` over the `a`
#'   arms with at least one participant, then `rchisq(b, df = n - 1)` over
#'   the `b` arms with at least two, each in that order; an arm's standard
#'   deviation is `sd * sqrt(x / (n - 1))`, which is finite for every
#'   finite `sd` (the square root of `sd^2 * x / (n - 1)` would overflow
#'   above about `1.3e154`; the effect sizes' variances, which square the
#'   standard deviations, still do, and are then `NA`). So `set.seed()`
#'   reproduces the result, and those calls reproduce it by hand. (Several
#'   replicates in one call are therefore not drawn as a loop of one-series
#'   calls would draw them: all the means come first.) An arm of one
#'   participant gets a mean and an `NA` standard deviation, an empty arm a
#'   `NaN` mean and an `NA` standard deviation, as
#'   [summarise_cont_studies()] gives them.
#'
#' @inheritSection simulate_cont_studies Standardised mean difference
#' @inheritParams simulate_cont_studies
#' @inheritParams simulate_binary_summaries
#' @inheritParams cont_effect_sizes
#' @return The data frame that [summarise_cont_studies()] returns, with
#'   exactly one row per study and replicate (`study` numbering the studies
#'   from 1 in each replicate), and a first column `replicate` when there
#'   are several.
#' @seealso [simulate_cont_studies()] for participants,
#'   [cont_effect_sizes()] for observed means and standard deviations,
#'   [summary_matrix()].
#' @examples
#' set.seed(1)
#' simulate_cont_summaries(
#'   n_control = c(20, 35, 50), n_treatment = c(20, 30, 50),
#'   mean_control = 10, sd_control = 2, sd_treatment = 2.5,
#'   mean_difference = 1
#' )
#'
#' # A true standardised mean difference of 0.5: equal standard deviations
#' # and a mean difference of 0.5 of them, 200 replicates of 4 studies
#' s <- simulate_cont_summaries(rep(50, 4), rep(50, 4), 0, 2, 2, 0.5 * 2,
#'                              measure = "SMD", replicates = 200)
#' mean(s$yi)
#' @export
simulate_cont_summaries <- function(n_control, n_treatment, mean_control,
                                    sd_control, sd_treatment,
                                    mean_difference, measure = "MD",
                                    replicates = 1) {
  p <- cont_parameters(n_control, n_treatment, mean_control, sd_control,
                       sd_treatment, mean_difference, replicates)
  check_cont_options(measure)
  k <- p$k
  replicates <- as.integer(replicates)
  m <- k * replicates
  arms <- 2 * m
  n <- rep_len(interleave(p$n_control, p$n_treatment), arms)
  mu <- rep_len(interleave(p$mean_control, p$mean_treatment), arms)
  sigma <- rep_len(interleave(p$sd_control, p$sd_treatment), arms)
  drawn <- n > 0
  means <- rep.int(NaN, arms)
  means[drawn] <- rnorm(sum(drawn), mu[drawn],
                               sigma[drawn] / sqrt(n[drawn]))
  spread <- n > 1
  sds <- rep.int(NA_real_, arms)
  df <- n[spread] - 1
  # The square root first, so that every finite SD gives a finite one.
  sds[spread] <- sigma[spread] * sqrt(rchisq(sum(spread), df) / df)
  control <- seq.int(1L, by = 2L, length.out = m)
  treatment <- control + 1L
  cont_summary(
    study = rep_len(as.double(seq_len(k)), m),
    mean_control = means[control], sd_control = sds[control],
    n_control = rep_len(as.integer(p$n_control), m),
    mean_treatment = means[treatment], sd_treatment = sds[treatment],
    n_treatment = rep_len(as.integer(p$n_treatment), m),
    measure = measure,
    replicate = if (replicates > 1L) rep(seq_len(replicates), each = k)
  )
}

# The values of two per-study vectors in series order (of length 1, k or
# k * R), interleaved arm by arm: x[1], y[1], x[2], y[2], ... The shorter is
# recycled to the longer's length.
interleave <- function(x, y) as.vector(rbind(x, y))
