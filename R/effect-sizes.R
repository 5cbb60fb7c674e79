# Effect sizes of two-arm studies from their arms' counts, or means and
# standard deviations: the formulas and zero-cell rules of
# metafor::escalc() for these measures, operation for operation, so that
# the results are the same numbers. The summaries of participant data, the
# arm-level simulators and the effect sizes of published figures all build
# their result here, so observed and simulated values come from one path.

#' Effect sizes of two-arm studies from published counts
#'
#' Computes each study's effect size and its sampling variance from the
#' events and participants of its control and treatment arm, as published
#' in 2 x 2 tables: the log odds ratio, the log risk ratio or the risk
#' difference. The values are those of `metafor::escalc()` for the same
#' counts and the same `add`, `to` and `drop00`, computed by the same code
#' as [summarise_binary_studies()] and [simulate_binary_summaries()], so
#' observed and simulated studies are summarised alike.
#'
#' @inheritSection summarise_binary_studies Effect sizes
#' @param events_control,n_control,events_treatment,n_treatment Events and
#'   participants of each study's arms: vectors of one length (one element
#'   per study) of whole, non-negative numbers, or `NA`. An arm cannot have
#'   more events than participants.
#' @inheritParams summarise_binary_studies
#' @return The data frame that [summarise_binary_studies()] returns, with
#'   one row per study, `study` numbering them from 1, and the counts as
#'   integers. An `NA` count makes the study's `yi` and `vi` `NA`.
#' @seealso [cont_effect_sizes()], [summarise_binary_studies()] for
#'   participant data, [arm_data_frame()] for one row per arm.
#' @examples
#' # Three published trials, one with no events in its treatment arm
#' observed <- binary_effect_sizes(
#'   events_control = c(12, 5, 20), n_control = c(100, 60, 150),
#'   events_treatment = c(6, 0, 14), n_treatment = c(98, 61, 148)
#' )
#' observed
#'
#' if (requireNamespace("metafor", quietly = TRUE)) {
#'   metafor::rma(yi, vi, data = observed)
#' }
#' @export
binary_effect_sizes <- function(events_control, n_control, events_treatment,
                                n_treatment, measure = "OR", add = 1 / 2,
                                to = "only0", drop00 = FALSE) {
  check_binary_options(measure, add, to, drop00)
  k <- length(events_control)
  counts <- list(events_control = events_control, n_control = n_control,
                 events_treatment = events_treatment,
                 n_treatment = n_treatment)
  for (arg in names(counts)) {
    x <- counts[[arg]]
    check_sizes(x, arg, if (startsWith(arg, "n_")) "arm sizes" else
      "event counts", published = TRUE)
    check_same_length(x, arg, k, "events_control")
    counts[[arg]] <- as.integer(x)
  }
  check_at_most(counts$events_control, counts$n_control,
                c("events_control", "n_control"))
  check_at_most(counts$events_treatment, counts$n_treatment,
                c("events_treatment", "n_treatment"))
  binary_summary(as.double(seq_len(k)), counts$events_control,
                 counts$n_control, counts$events_treatment,
                 counts$n_treatment, measure, add, to, drop00)
}

#' Effect sizes of two-arm studies from published means and SDs
#'
#' Computes each study's effect size and its sampling variance from the
#' mean, standard deviation and size of its control and treatment arm, as
#' published: the mean difference or the standardised mean difference
#' (Hedges' g). The values are those of `metafor::escalc()` for the same
#' figures, computed by the same code as [summarise_cont_studies()] and
#' [simulate_cont_summaries()].
#'
#' @inheritSection summarise_cont_studies Effect sizes
#' @param mean_control,sd_control,n_control Each study's control arm: its
#'   mean, standard deviation and size.
#' @param mean_treatment,sd_treatment,n_treatment Each study's treatment
#'   arm, likewise. All six are vectors of one length (one element per
#'   study). Means are numbers, standard deviations non-negative numbers and
#'   sizes whole, non-negative numbers; any of them may be `NA`.
#' @inheritParams summarise_cont_studies
#' @return The data frame that [summarise_cont_studies()] returns, with one
#'   row per study, `study` numbering them from 1, and the sizes as
#'   integers. An `NA` makes the study's `yi` and `vi` `NA`.
#' @seealso [binary_effect_sizes()], [summarise_cont_studies()] for
#'   participant data, [arm_data_frame()] for one row per arm.
#' @examples
#' cont_effect_sizes(
#'   mean_control = c(140.2, 138.5), sd_control = c(18.1, 20.4),
#'   n_control = c(45, 60), mean_treatment = c(133.9, 135.1),
#'   sd_treatment = c(17.5, 19.8), n_treatment = c(44, 62),
#'   measure = "SMD"
#' )
#' @export
cont_effect_sizes <- function(mean_control, sd_control, n_control,
                              mean_treatment, sd_treatment, n_treatment,
                              measure = "MD") {
  check_cont_options(measure)
  k <- length(mean_control)
  arms <- list(mean_control = mean_control, sd_control = sd_control,
               n_control = n_control, mean_treatment = mean_treatment,
               sd_treatment = sd_treatment, n_treatment = n_treatment)
  for (arg in names(arms)) {
    x <- arms[[arg]]
    if (startsWith(arg, "n_")) {
      check_sizes(x, arg, published = TRUE)
      x <- as.integer(x)
    } else {
      check_numbers(x, arg)
      if (startsWith(arg, "sd_")) check_non_negative(x, arg)
      x <- as.double(x)
    }
    check_same_length(x, arg, k, "mean_control")
    arms[[arg]] <- x
  }
  cont_summary(as.double(seq_len(k)), arms$mean_control, arms$sd_control,
               arms$n_control, arms$mean_treatment, arms$sd_treatment,
               arms$n_treatment, measure)
}

# --- the data frames ----------------------------------------------------------

# The summary of binary studies: their numbers, counts, and effect sizes.
binary_summary <- function(study, events_control, n_control,
                           events_treatment, n_treatment, measure, add, to,
                           drop00) {
  effect <- binary_effect(events_treatment, n_treatment, events_control,
                          n_control, measure, add, to, drop00)
  new_data_frame(list(
    study = study,
    events_control = events_control, n_control = n_control,
    events_treatment = events_treatment, n_treatment = n_treatment,
    yi = effect$yi, vi = effect$vi
  ))
}

# The summary of studies with a normally distributed outcome.
cont_summary <- function(study, mean_control, sd_control, n_control,
                         mean_treatment, sd_treatment, n_treatment, measure) {
  effect <- cont_effect(mean_treatment, sd_treatment, n_treatment,
                        mean_control, sd_control, n_control, measure)
  new_data_frame(list(
    study = study,
    mean_control = mean_control, sd_control = sd_control,
    n_control = n_control,
    mean_treatment = mean_treatment, sd_treatment = sd_treatment,
    n_treatment = n_treatment,
    yi = effect$yi, vi = effect$vi
  ))
}

# --- the formulas -------------------------------------------------------------

# Log odds ratio, log risk ratio or risk difference of `ai` events out of
# `n1i` (treatment) against `ci` out of `n2i` (control), with escalc()'s
# names for the cells.
binary_effect <- function(ai, n1i, ci, n2i, measure, add, to, drop00) {
  bi <- n1i - ai
  di <- n2i - ci
  if (drop00) {
    # No events in either arm, or only events in both: no table at all.
    # An NA in `drop` (a count is NA) leaves the counts as they are.
    drop <- (ai == 0L & ci == 0L) | (bi == 0L & di == 0L)
    if (any(drop, na.rm = TRUE)) {
      ai[drop] <- NA
      bi[drop] <- NA
      ci[drop] <- NA
      di[drop] <- NA
    }
  }
  if (to != "none") {
    # A double, so that integer counts do not overflow when it is added.
    add <- as.double(add)
    if (to == "all") {
      step <- add
    } else {
      # A zero cell (a count that is NA does not count).
      zero <- !(ai & bi & ci & di)
      if (anyNA(zero)) zero[is.na(zero)] <- FALSE
      # Adding 0 to a count leaves it as it is.
      step <- if (!any(zero)) 0 else if (to == "only0") add * zero else add
    }
    if (!identical(step, 0)) {
      ai <- ai + step
      bi <- bi + step
      ci <- ci + step
      di <- di + step
    }
  }
  n1i <- ai + bi
  n2i <- ci + di
  p1 <- ai / n1i
  p2 <- ci / n2i
  if (measure == "OR") {
    yi <- log(p1 / (1 - p1)) - log(p2 / (1 - p2))
    vi <- 1 / ai + 1 / bi + 1 / ci + 1 / di
  } else if (measure == "RR") {
    yi <- log(p1) - log(p2)
    vi <- 1 / ai - 1 / n1i + 1 / ci - 1 / n2i
  } else {
    yi <- p1 - p2
    vi <- p1 * (1 - p1) / n1i + p2 * (1 - p2) / n2i
  }
  non_finite_to_na(yi, vi)
}

# Mean difference or standardised mean difference of arm 1 (treatment)
# against arm 2 (control).
cont_effect <- function(m1i, sd1i, n1i, m2i, sd2i, n2i, measure) {
  if (measure == "MD") {
    yi <- m1i - m2i
    vi <- sd1i^2 / n1i + sd2i^2 / n2i
  } else {
    m <- n1i + n2i - 2
    sdp <- sqrt(((n1i - 1) * sd1i^2 + (n2i - 1) * sd2i^2) / m)
    # The exact correction, undefined below two degrees of freedom.
    ok <- !is.na(m) & m > 1
    j <- rep_len(NA_real_, length(m))
    j[ok] <- exp(lgamma(m[ok] / 2) - log(sqrt(m[ok] / 2)) -
                   lgamma((m[ok] - 1) / 2))
    yi <- j * ((m1i - m2i) / sdp)
    vi <- 1 / n1i + 1 / n2i + yi^2 / (2 * (n1i + n2i))
  }
  # An empty arm has no estimate at all.
  empty <- n1i == 0L | n2i == 0L
  if (any(empty, na.rm = TRUE)) {
    empty[is.na(empty)] <- FALSE
    yi[empty] <- NA_real_
    vi[empty] <- NA_real_
  }
  non_finite_to_na(yi, vi)
}

# Makes both `yi` and `vi` NA wherever either is infinite or NaN, as
# escalc() leaves no such value.
non_finite_to_na <- function(yi, vi) {
  if (!(all(is.finite(yi)) && all(is.finite(vi)))) {
    bad <- is.infinite(yi) | is.infinite(vi) | is.nan(yi) | is.nan(vi)
    yi[bad] <- NA_real_
    vi[bad] <- NA_real_
  }
  list(yi = yi, vi = vi)
}
