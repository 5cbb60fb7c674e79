# Data frames for one-stage models: participant rows and arm rows in the
# shape that lme4 and other modelling functions expect, with the study as a
# factor.

#' Participant data as a data frame for one-stage models
#'
#' Turns participant data, such as the matrix that
#' [simulate_binary_studies()] or [simulate_cont_studies()] returns, into a
#' data frame with the study as a factor, ready for a one-stage model, for
#' example `lme4::glmer(outcome ~ 0 + study + arm + (0 + arm | study),
#' family = binomial, data = ipd_data_frame(ipd))`. (`as.data.frame()`
#' keeps the study numeric, so that `0 + study` would fit a slope instead of
#' one intercept per study.)
#'
#' @param ipd Individual participant data that the summaries accept: a
#'   numeric matrix or a data frame with the columns `study` (whole,
#'   positive study numbers), `arm` (0 or 1) and `outcome`.
#' @return A data frame with one row per participant, in the order of
#'   `ipd`, and the columns `study` (a factor whose levels are the study
#'   numbers in increasing order), `arm` (an integer, 0 control and 1
#'   treatment) and `outcome` (as in `ipd`).
#' @seealso [arm_data_frame()] for one row per arm, which fits the same
#'   models faster for a binary outcome.
#' @examples
#' set.seed(1)
#' ipd <- simulate_binary_studies(c(30, 40), c(30, 40), 0.3, log(0.6))
#' d <- ipd_data_frame(ipd)
#' str(d)
#' @export
ipd_data_frame <- function(ipd) {
  arms <- ipd_arms(ipd, binary = FALSE)
  new_data_frame(list(
    study = new_factor(row_studies(arms), arms$study),
    arm = as.integer(arms$arm_column),
    outcome = arms$outcome
  ))
}

#' Study summaries as one row per arm
#'
#' Turns a summary from korvu, with one row per study, into one row per
#' arm, the shape of an aggregated one-stage model: for a binary outcome,
#' `lme4::glmer(cbind(events, n - events) ~ 0 + study + arm +
#' (0 + arm | study), family = binomial, data = arm_data_frame(s))` gives
#' the estimates of the participant-level model, much faster.
#'
#' @param s A summary from [summarise_binary_studies()],
#'   [summarise_cont_studies()], [simulate_binary_summaries()],
#'   [simulate_cont_summaries()], [binary_effect_sizes()] or
#'   [cont_effect_sizes()].
#' @return A data frame with two rows per study, its control arm first, and
#'   the columns `study` (a factor whose levels are the study numbers in
#'   increasing order), `arm` (an integer, 0 control and 1 treatment), and
#'   `events` and `n` (integers) for a binary outcome, or `mean`, `sd` and
#'   `n` for a normally distributed one. A summary with several replicates
#'   gives a first column `replicate`, so that
#'   `split(arm_data_frame(s), ~ replicate)` gives each replicate's rows.
#'
#'   Each study may appear once (once in each replicate): a summary that
#'   repeats a study, as `rbind()` of two summaries numbered from 1 does, is
#'   refused rather than merged into fewer studies; renumber the studies
#'   first. Study numbers must be whole and positive, counts whole and
#'   within their arm, standard deviations non-negative.
#' @section Likelihoods of arm and participant rows: A binomial model of
#'   the arm rows and the Bernoulli model of the participant rows
#'   ([ipd_data_frame()]) have the same likelihood up to a constant: the
#'   binomial coefficients of the arms, which no parameter touches. Fitted
#'   to the same studies, they give the same estimates, standard errors
#'   and likelihood-ratio tests (which compare two models fitted to the
#'   same rows), to the optimiser's precision; but `logLik()`, `AIC()`,
#'   `BIC()` and `deviance()` differ: the arm rows' log-likelihood is
#'   higher by `sum(lchoose(n, events))` over the arm rows. Compare such
#'   figures only between models fitted to rows of the same kind.
#' @seealso [ipd_data_frame()] for one row per participant.
#' @examples
#' s <- binary_effect_sizes(c(12, 5), c(100, 60), c(6, 2), c(98, 61))
#' arm_data_frame(s)
#' @export
arm_data_frame <- function(s) {
  checked <- check_summary(s, arms = TRUE)
  values <- checked$values
  study <- checked$study
  replicate <- checked$replicate
  k <- length(study)
  ids <- sort(unique(study))
  columns <- list(
    replicate = if (!is.null(replicate)) rep(replicate, each = 2L),
    study = new_factor(rep(match(study, ids), each = 2L), ids),
    arm = rep_len(0:1, 2L * k)
  )
  for (value in values) {
    x <- as.vector(rbind(.subset2(s, paste0(value, "_control")),
                         .subset2(s, paste0(value, "_treatment"))))
    columns[[value]] <- if (value %in% c("events", "n")) {
      as.integer(x)
    } else {
      as.double(x)
    }
  }
  new_data_frame(columns[!vapply(columns, is.null, NA)])
}

# A factor from its integer codes and the study numbers its levels name,
# written out in full (100000, not 1e+05).
new_factor <- function(codes, values) {
  structure(codes, levels = format_count(values), class = "factor")
}

# A data frame from a named list of columns of equal length, without the
# checks and copies of data.frame(); `class` as for a subclass of it.
new_data_frame <- function(columns, class = "data.frame") {
  n <- length(columns[[1L]])
  attributes(columns) <- list(
    names = names(columns), class = class,
    row.names = if (n > 0L) c(NA_integer_, -n) else integer()
  )
  columns
}
