#' Simulate two-arm studies with a binary outcome
#'
#' Simulates individual participant data for a series of two-arm studies:
#' one 0/1 outcome per participant, drawn with R's binomial generator. The
#' treatment effect is given on one of three scales, as exactly one of
#' `log_odds_ratio`, `log_risk_ratio` and `risk_difference`; the treatment
#' arm's event probability follows from the control arm's (see "Treatment
#' probability").
#'
#' Every draw comes from R's random number generator, one [stats::rbinom()]
#' draw per participant in row order, so `set.seed()` reproduces the result
#' exactly and the outcomes equal those of `rbinom(1, 1, p)` called in the
#' same order. Parallel streams such as `RNGkind("L'Ecuyer-CMRG")` work as
#' for any R code.
#'
#' @section Treatment probability: With a log odds ratio, the treatment
#'   arm's probability is the control one shifted on the logit scale,
#'   `plogis(qlogis(p_control) + log_odds_ratio)`, computed by the compiled
#'   simulator as
#'   `1 / (exp(-(log(p / ((1 - p) + 1e-10)) + log_odds_ratio)) + 1)`. The
#'   `1e-10` keeps the odds finite when `p_control = 1`; as a consequence,
#'   even a log odds ratio of 0 gives a treatment probability slightly below
#'   the control one (by at most about `1e-10`).
#'
#'   With a log risk ratio it is `p_control * exp(log_risk_ratio)`, and with
#'   a risk difference `p_control + risk_difference`, exactly: the compiled
#'   simulator takes a log odds ratio, so korvu hands it each study's
#'   treatment arm as a control arm of its own, with this probability, and
#'   renumbers the rows. The draws are those described above, in the same
#'   order. A treatment probability outside \[0, 1\] (or none, as from a
#'   `p_control` of 0 and a `log_odds_ratio` of `Inf`) is refused, naming
#'   the first study concerned; it is never clipped.
#'
#' @section Shapes of the arguments: `n_control`, `n_treatment`,
#'   `p_control` and the effect each hold one value per study, or a single
#'   value for every study; the longest sets the number of studies. A matrix
#'   counts as one row per series (of [simulate_binary_summaries()]'s
#'   replicates) and one column per study, so here only a matrix of one row
#'   is accepted; any other matrix or array is refused, naming its
#'   dimensions, rather than read in an order the user did not mean.
#'
#' @param n_control,n_treatment Arm sizes: whole, non-negative numbers up to
#'   `.Machine$integer.max`, one per study (or one for every study). All the
#'   arms together must fit the rows of one matrix, `.Machine$integer.max`.
#' @param p_control Event probability of each study's control arm, in
#'   \[0, 1\].
#' @param log_odds_ratio Treatment effect of each study as a log odds ratio
#'   (not `NA`; `Inf` and `-Inf` give probabilities 1 and 0).
#' @param log_risk_ratio Treatment effect of each study as a log risk ratio
#'   (not `NA`).
#' @param risk_difference Treatment effect of each study as a risk
#'   difference (not `NA`).
#' @return A double matrix with one row per participant and the columns
#'   `study` (the study's number, from 1), `arm` (0 control, 1 treatment)
#'   and `outcome` (0 or 1). Rows run study by study, each study's control
#'   participants before its treatment participants. Zero-length arm sizes
#'   (no studies) give a 0 x 3 matrix.
#' @seealso [simulate_cont_studies()], [summarise_binary_studies()],
#'   [simulate_binary_summaries()] for the arms alone.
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
#'
#' # A risk ratio of 0.8 instead
#' simulate_binary_studies(c(3, 2), c(2, 4), 0.3, log_risk_ratio = log(0.8))
#' @export
simulate_binary_studies <- function(n_control, n_treatment, p_control,
                                    log_odds_ratio = NULL,
                                    log_risk_ratio = NULL,
                                    risk_difference = NULL) {
  scale <- effect_scale(log_odds_ratio, log_risk_ratio, risk_difference)
  p <- binary_parameters(n_control, n_treatment, p_control,
                         switch(scale, log_odds_ratio = log_odds_ratio,
                                log_risk_ratio = log_risk_ratio,
                                risk_difference = risk_difference),
                         scale)
  k <- p$k
  check_participants(p$n_control, p$n_treatment, k)
  if (scale == "log_odds_ratio") {
    # The routine reads one element per study.
    n_control <- p$n_control
    n_treatment <- p$n_treatment
    p_control <- p$p_control
    effect <- p$effect
    if (length(n_control) != k) n_control <- rep_len(n_control, k)
    if (length(n_treatment) != k) n_treatment <- rep_len(n_treatment, k)
    if (length(p_control) != k) p_control <- rep_len(p_control, k)
    if (length(effect) != k) effect <- rep_len(effect, k)
    studies <- .Call(`_korvu_simulate_binary_studies`, n_control,
                     n_treatment, p_control, effect)
  } else {
    studies <- arms_as_studies(p$n_control, p$n_treatment, p$p_control,
                               p$p_treatment, k)
  }
  # The routine's matrix is referenced from here alone: naming its columns
  # changes it in place, without a copy.
  dimnames(studies) <- list(NULL, ipd_names)
  studies
}

# Each arm drawn as the control arm of a study of its own, with its own
# probability, so that the treatment arms get exactly theirs (the routine
# derives a treatment probability from a log odds ratio). The rows come
# in the same order, with the same draws; their study and arm are then set
# from the sizes.
arms_as_studies <- function(n_control, n_treatment, p_control, p_treatment,
                            k) {
  sizes <- c(rbind(rep_len(n_control, k), rep_len(n_treatment, k)))
  studies <- .Call(`_korvu_simulate_binary_studies`, sizes,
                   numeric(2L * k),
                   c(rbind(rep_len(p_control, k), rep_len(p_treatment, k))),
                   numeric(2L * k))
  studies[, 1L] <- rep.int(rep(seq_len(k), each = 2L), sizes)
  studies[, 2L] <- rep.int(rep.int(c(0, 1), k), sizes)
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
#' @details Each argument has one element per study, or a single value for
#'   every study, as in [simulate_binary_studies()] (see its "Shapes of the
#'   arguments").
#' @section Standardised mean difference: The standardised mean difference
#'   that `measure = "SMD"` estimates (Hedges' g) divides the mean difference
#'   by the pooled standard deviation of the two arms,
#'   `sqrt(((n_treatment - 1) * sd_treatment^2 + (n_control - 1) *
#'   sd_control^2) / (n_treatment + n_control - 2))`, which estimates the
#'   same expression of the true standard deviations. To simulate a true
#'   standardised mean difference `delta`, set `mean_difference` to `delta`
#'   times that expression of `sd_control` and `sd_treatment`: with equal
#'   standard deviations `sigma`, simply `delta * sigma`. With unequal ones
#'   it depends on the arm sizes (for equal arms it is
#'   `sqrt((sd_control^2 + sd_treatment^2) / 2)`), so compute it per study.
#'   This holds at both levels, participants and arms.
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
#'
#' # A true standardised mean difference of 0.5, with unequal SDs
#' n_control <- c(30, 60)
#' n_treatment <- c(30, 40)
#' pooled <- sqrt(((n_treatment - 1) * 3^2 + (n_control - 1) * 2^2) /
#'                  (n_treatment + n_control - 2))
#' ipd <- simulate_cont_studies(n_control, n_treatment, 10, 2, 3,
#'                              0.5 * pooled)
#' @export
simulate_cont_studies <- function(n_control, n_treatment, mean_control,
                                  sd_control, sd_treatment, mean_difference) {
  p <- cont_parameters(n_control, n_treatment, mean_control, sd_control,
                       sd_treatment, mean_difference)
  k <- p$k
  check_participants(p$n_control, p$n_treatment, k)
  # The routine reads one element per study, and adds mean_difference to
  # mean_control itself.
  n_control <- p$n_control
  n_treatment <- p$n_treatment
  mean_control <- p$mean_control
  sd_control <- p$sd_control
  sd_treatment <- p$sd_treatment
  mean_difference <- p$mean_difference
  if (length(n_control) != k) n_control <- rep_len(n_control, k)
  if (length(n_treatment) != k) n_treatment <- rep_len(n_treatment, k)
  if (length(mean_control) != k) mean_control <- rep_len(mean_control, k)
  if (length(sd_control) != k) sd_control <- rep_len(sd_control, k)
  if (length(sd_treatment) != k) sd_treatment <- rep_len(sd_treatment, k)
  if (length(mean_difference) != k) {
    mean_difference <- rep_len(mean_difference, k)
  }
  studies <- .Call(`_korvu_simulate_cont_studies`, n_control, n_treatment,
                   mean_control, sd_control, sd_treatment, mean_difference)
  dimnames(studies) <- list(NULL, ipd_names)
  studies
}

# The participants of all arms must fit the rows of one result matrix: the
# participant level's limit. The sizes are in series order, of length 1 or
# k.
check_participants <- function(n_control, n_treatment, k,
                               call = sys.call(-1L)) {
  # Each arm size counted once per study, added as doubles.
  total <- if (k == 0L) 0 else sum(n_control) * (k / length(n_control)) +
    sum(n_treatment) * (k / length(n_treatment))
  if (total > max_count) {
    abort_argument(
      sprintf(paste0(
        "The arm sizes add up to %s participants, more than a result ",
        "matrix can hold (%s rows)."
      ), format_count(total), format_count(max_count)),
      c("n_control", "n_treatment"), call
    )
  }
}
