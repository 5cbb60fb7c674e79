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
#'   figures are in the Benchmarks article on korvu's site),
#'   and several times less per series than a loop of one-series calls,
#'   whose every call has a fixed cost. A loop is the better choice only
#'   when each series' parameters depend on the results of the previous
#'   ones (sequential designs, ABC with adaptive proposals), or when `R`
#'   series would not fit in memory at once: then call it on batches of
#'   replicates.
#'
#' @section Draws: After the checks, the events of all arms are those that
#'   one call, `rbinom(2 * k * R, size, prob)`, draws: replicate by
#'   replicate, study by study, and each study's control arm before its
#'   treatment arm (the participant simulator's order), `size` and `prob`
#'   being the arm sizes and event probabilities in that order, and the
#'   treatment probability computed as [simulate_binary_studies()] computes
#'   it. So `set.seed()` reproduces the result, that call reproduces it by
#'   hand, and `R` replicates in one call give the same events as `R`
#'   successive one-series calls from the same seed: the call makes exactly
#'   that one `rbinom()` call. (A large call computes the effect sizes in
#'   blocks of replicates, one after the other, so that their temporary
#'   vectors stay small beside its result.) With `impossible = "na"`, the
#'   arms of a study without a valid treatment probability are left out of
#'   that call: the others draw what `rbinom()` over their arms alone, in
#'   the same order, draws.
#'
#' @inheritSection simulate_binary_studies Treatment probability
#' @inheritParams simulate_binary_studies
#' @inheritParams binary_effect_sizes
#' @param measure The effect size: `NULL` (the default) for the measure of
#'   the effect's scale, `"OR"` (log odds ratio) with `log_odds_ratio`,
#'   `"RR"` (log risk ratio) with `log_risk_ratio` and `"RD"` (risk
#'   difference) with `risk_difference`; or one of the three, which wins
#'   over the scale (log odds ratios of studies simulated on the risk-ratio
#'   scale, say).
#' @param impossible What a study whose treatment probability falls outside
#'   \[0, 1\] (see "Treatment probability") gets: `"error"` (the default)
#'   refuses the call, naming the first such study, before any draw;
#'   `"na"` lets a call of many replicates go on: such a study is
#'   simulated without draws, its events, `yi` and `vi` are `NA` (its arm
#'   sizes are kept), and one warning (of class
#'   `korvu_warning_impossible`, see [korvu-conditions]) counts them. The
#'   other studies draw as they would without it: see "Draws".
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
                                      log_odds_ratio = NULL, measure = NULL,
                                      add = 1 / 2, to = "only0",
                                      drop00 = FALSE, log_risk_ratio = NULL,
                                      risk_difference = NULL,
                                      replicates = 1, impossible = "error") {
  # A log odds ratio alone, the ABC step's case, is told without a call.
  scale <- if (is.null(log_risk_ratio) && is.null(risk_difference) &&
                 !is.null(log_odds_ratio)) {
    "log_odds_ratio"
  } else {
    effect_scale(log_odds_ratio, log_risk_ratio, risk_difference)
  }
  if (!missing(impossible)) {
    check_choice(impossible, c("error", "na"))
  }
  p <- binary_parameters(n_control, n_treatment, p_control,
                         switch(scale, log_odds_ratio = log_odds_ratio,
                                log_risk_ratio = log_risk_ratio,
                                risk_difference = risk_difference),
                         scale, replicates, takes_replicates = TRUE,
                         impossible = impossible)
  # The defaults need no check: in an ABC loop this call is the whole step.
  # The measure follows the effect's scale unless it is given.
  given <- !(is.null(measure) && missing(add) && missing(to) &&
               missing(drop00))
  if (is.null(measure)) measure <- scale_measures[[scale]]
  if (given) check_binary_options(measure, add, to, drop00)
  if (is.null(p$p_treatment)) {
    p$p_treatment <- treatment_probability(p$p_control, p$effect, scale)
  }
  k <- p$k
  replicates <- as.integer(replicates)
  rows <- k * replicates
  n_control <- as.integer(p$n_control)
  n_treatment <- as.integer(p$n_treatment)
  # Every arm's events, in draw order, from one rbinom() call: the arms'
  # sizes and probabilities are the rows of 2 x n matrices read column by
  # column, and rbinom() recycles those that are the same in every
  # replicate (or every study).
  events <- if (anyNA(p$p_treatment)) {
    draw_possible(rows, n_control, n_treatment, p$p_control, p$p_treatment)
  } else {
    rbinom(2 * rows, rbind(n_control, n_treatment),
           rbind(p$p_control, p$p_treatment))
  }
  p <- NULL
  control <- seq.int(1L, by = 2L, length.out = rows)
  events_control <- events[control]
  events_treatment <- events[control + 1L]
  events <- control <- NULL
  # The effect sizes of `count` replicates, whose events and arm sizes are
  # `b`'s (sizes that are the same in every replicate are recycled). Many
  # replicates are taken in blocks, so that the effect sizes' temporaries
  # stay small beside the result.
  effect <- by_blocks(function(b, count) {
    binary_effect(
      b$events_treatment, b$n_treatment, b$events_control, b$n_control,
      measure, add, to, drop00,
      if (to == "if0all" && count > 1L) {
        rep.int(seq_len(count), rep.int(k, count))
      },
      count
    )
  }, list(events_control = events_control, n_control = n_control,
          events_treatment = events_treatment, n_treatment = n_treatment),
  k, replicates)
  binary_summary(
    rep.int(as.double(seq_len(k)), replicates), events_control, n_control,
    events_treatment, n_treatment, measure, add, to, drop00,
    if (replicates > 1L) rep.int(seq_len(replicates), rep.int(k, replicates)),
    replicates, effect
  )
}

# The events of `size` studies in draw order, as simulate_binary_summaries()
# draws them, where the studies whose treatment probability is NA (outside
# [0, 1], with `impossible = "na"`) draw nothing: their arms' events are
# NA, and the others' are those of one rbinom() call over their arms.
draw_possible <- function(size, n_control, n_treatment, p_control,
                          p_treatment) {
  arms <- 2 * size
  drawn <- rep(!is.na(rep_len(p_treatment, size)), each = 2L)
  size <- rep_len(c(rbind(n_control, n_treatment)), arms)
  prob <- rep_len(c(rbind(p_control, p_treatment)), arms)
  events <- rep.int(NA_integer_, arms)
  events[drawn] <- rbinom(sum(drawn), size[drawn], prob[drawn])
  events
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
#'   The draws are those of two calls: `rnorm(a, mean, sd / sqrt(n))` over
#'   the `a` arms with at least one participant, then
#'   `rchisq(b, df = n - 1)` over the `b` arms with at least two, each in
#'   that order (a large call draws them in blocks of replicates, all the
#'   means before any standard deviation, which draws the same numbers). An
#'   arm's standard deviation is `sd * sqrt(x / (n - 1))`, which is finite
#'   for every finite `sd` (the square root of `sd^2 * x / (n - 1)` would
#'   overflow above about `1.3e154`; the effect sizes' variances, which
#'   square the standard deviations, still do, and are then `NA`). So
#'   `set.seed()` reproduces the result, and those calls reproduce it by
#'   hand. (Several replicates in one call are therefore not drawn as a loop
#'   of one-series calls would draw them: all the means come first.) An arm
#'   of one participant gets a mean and an `NA` standard deviation, an empty
#'   arm a `NaN` mean and an `NA` standard deviation, as
#'   [summarise_cont_studies()] gives them.
#'
#' @inheritSection simulate_cont_studies Standardised mean difference
#' @inheritParams simulate_cont_studies
#' @inheritParams simulate_binary_summaries
#' @inheritParams cont_effect_sizes
#' @param measure The effect size: `"MD"` (mean difference, the default),
#'   `"SMD"` (standardised mean difference, Hedges' g) or `"ROM"` (log
#'   ratio of means).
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
                       sd_treatment, mean_difference, replicates,
                       takes_replicates = TRUE)
  check_cont_options(measure)
  k <- p$k
  replicates <- as.integer(replicates)
  # The arms of `count` replicates, in draw order, of the per-study values
  # `control` and `treatment`.
  arms <- function(control, treatment, count) {
    rep_len(c(rbind(control, treatment)), 2L * k * count)
  }
  # The means (phase 1) and then the standard deviations and effect sizes
  # (phase 2, from the means in `b`) of `count` replicates, or all of it
  # (phase 0).
  block <- function(b, count, phase = 0L) {
    n <- arms(b$n_control, b$n_treatment, count)
    sd <- arms(b$sd_control, b$sd_treatment, count)
    control <- seq.int(1L, by = 2L, length.out = k * count)
    treatment <- control + 1L
    if (phase < 2L) {
      drawn <- n > 0
      means <- rep.int(NaN, length(n))
      means[drawn] <- rnorm(sum(drawn),
                            arms(b$mean_control, b$mean_treatment,
                                 count)[drawn],
                            sd[drawn] / sqrt(n[drawn]))
      means <- list(mean_control = means[control],
                    mean_treatment = means[treatment])
      if (phase == 1L) {
        return(means)
      }
    } else {
      means <- b[c("mean_control", "mean_treatment")]
    }
    spread <- n > 1
    sds <- rep.int(NA_real_, length(n))
    df <- n[spread] - 1
    # The square root first, so that every finite SD gives a finite one.
    sds[spread] <- sd[spread] * sqrt(rchisq(sum(spread), df) / df)
    sds <- list(sd_control = sds[control], sd_treatment = sds[treatment])
    effect <- cont_effect(means$mean_treatment, sds$sd_treatment,
                          n[treatment], means$mean_control, sds$sd_control,
                          n[control], measure)
    c(if (phase == 0L) means, sds, effect)
  }
  drawn <- if (replicates == 1L) block(p, 1L) else
    by_blocks(block, p, k, replicates, phases = 2L)
  cont_summary(
    rep.int(as.double(seq_len(k)), replicates), drawn$mean_control,
    drawn$sd_control,
    as.integer(p$n_control), drawn$mean_treatment, drawn$sd_treatment,
    as.integer(p$n_treatment), measure,
    if (replicates > 1L) rep.int(seq_len(replicates), rep.int(k, replicates)),
    drawn
  )
}

# --- blocks of replicates -----------------------------------------------------

# The rows of a result that a block of replicates fills: about this many,
# so that the temporaries of a call stay small beside its result.
block_rows <- 65536L

# Runs `block(b, count)`, which simulates `count` whole replicates from
# their parameters `b` (the list `parameters`, each in series order, of
# length 1, k or one per row of the result, taken at the replicates' rows),
# and returns a list of columns, one element per row. A result of one
# block (or of one replicate) takes one call; a larger one is simulated
# block by block, in order, each block's columns filling its rows of
# columns allocated once. Each block draws after the one before, so the
# draws are those of one call over all the rows. A block that draws twice
# (`phases = 2`) is run by phases, `block(b, count, phase)`: the first
# phase over every block, then the second, with the first phase's columns
# among its parameters, so that every first draw comes before any second.
by_blocks <- function(block, parameters, k, replicates, phases = 1L) {
  m <- k * replicates
  if (replicates == 1L || m <= block_rows) {
    return(block(parameters, replicates))
  }
  per <- max(1L, block_rows %/% k)
  fill <- function(phase, parameters) {
    columns <- NULL
    for (first in seq.int(1L, replicates, by = per)) {
      count <- min(per, replicates - first + 1L)
      rows <- seq.int((first - 1L) * k + 1L, length.out = count * k)
      b <- lapply(parameters, function(x) if (length(x) > k) x[rows] else x)
      values <- if (phases == 1L) block(b, count) else block(b, count, phase)
      if (is.null(columns)) {
        columns <- lapply(values, function(x) vector(typeof(x), m))
      }
      for (name in names(values)) columns[[name]][rows] <- values[[name]]
    }
    columns
  }
  if (phases == 1L) {
    return(fill(1L, parameters))
  }
  first <- fill(1L, parameters)
  # The first phase's columns take the place of parameters of the same
  # name (the drawn means of the true ones) in the second.
  parameters[names(first)] <- first
  c(first, fill(2L, parameters))
}
