# Effect sizes of two-arm studies from their arms' counts, or means and
# standard deviations: the formulas and zero-cell rules of
# metafor::escalc() for these measures, operation for operation, so that
# the results are the same numbers, and their documentation, which the
# summaries and the arm-level simulators inherit. The summaries of
# participant data, the arm-level simulators and the effect sizes of
# published figures all build their result here, so observed and simulated
# values come from one path.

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
#' @section Effect sizes: With `a` and `c` the events and `n1` and `n2` the
#'   participants of the treatment and control arm, `b = n1 - a` and
#'   `d = n2 - c`:
#'   - `"OR"`: `yi = log(p1 / (1 - p1)) - log(p2 / (1 - p2))` with
#'     `p1 = a / n1` and `p2 = c / n2`, `vi = 1/a + 1/b + 1/c + 1/d`;
#'   - `"RR"`: `yi = log(p1) - log(p2)`, `vi = 1/a - 1/n1 + 1/c - 1/n2`;
#'   - `"RD"`: `yi = p1 - p2`,
#'     `vi = p1 * (1 - p1) / n1 + p2 * (1 - p2) / n2`.
#'
#'   The counts `a`, `b`, `c` and `d` in these formulas, and `n1 = a + b`
#'   and `n2 = c + d`, are corrected for zero cells, for every measure:
#'   `to = "only0"` adds `add` to the four cells of each study that has a
#'   zero cell (an arm without participants has two), `"all"` to those of
#'   every study, `"if0all"` to those of every study of the series when at
#'   least one of its studies has a zero cell, and `"none"` adds nothing.
#'   With `drop00 = TRUE`, a study without events in either arm, or with
#'   only events in both, gets `NA`.
#'
#'   A study without participants in either arm gets `NA`: nothing was
#'   observed, so it has no effect size to pool. (`metafor::escalc()` would
#'   give it the effect size of a table of four cells of `add`.) Neither it
#'   nor a study that `drop00` drops counts as a study with a zero cell for
#'   `"if0all"`. A count that is `NA` makes the study's `yi` and `vi` `NA`,
#'   and a `yi` or `vi` that comes out infinite or `NaN` (a division by zero
#'   when nothing was added) makes both `NA`, as in `metafor::escalc()`.
#'
#' @param events_control,n_control,events_treatment,n_treatment Events and
#'   participants of each study's arms: vectors of one length (one element
#'   per study) of whole, non-negative numbers up to
#'   `.Machine$integer.max`, or `NA`. An arm cannot have more events than
#'   participants.
#' @param measure The effect size: `"OR"` (log odds ratio), `"RR"` (log
#'   risk ratio) or `"RD"` (risk difference).
#' @param add The number added to the cells of a 2 x 2 table that `to`
#'   corrects: a single finite, non-negative number.
#' @param to Which tables are corrected: `"only0"`, `"all"`, `"if0all"` or
#'   `"none"`.
#' @param drop00 `TRUE` to give `NA` for studies with no events in either
#'   arm, or only events in both; `FALSE` (the default) to keep them.
#' @return A data frame with one row per study, `study` numbering them from
#'   1, and the columns `study`, `events_control`, `n_control`,
#'   `events_treatment`, `n_treatment` (integer counts), `yi` and `vi`:
#'   what [summarise_binary_studies()] returns.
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
  counts <- published_figures(
    list(events_control = events_control, n_control = n_control,
         events_treatment = events_treatment, n_treatment = n_treatment),
    c("event counts", "arm sizes", "event counts", "arm sizes")
  )
  check_at_most(counts$events_control, counts$n_control,
                c("events_control", "n_control"))
  check_at_most(counts$events_treatment, counts$n_treatment,
                c("events_treatment", "n_treatment"))
  binary_summary(as.double(seq_along(counts$n_control)),
                 counts$events_control, counts$n_control,
                 counts$events_treatment, counts$n_treatment, measure, add,
                 to, drop00)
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
#' @section Effect sizes: With `m1`, `sd1`, `n1` the treatment arm's mean,
#'   standard deviation and size and `m2`, `sd2`, `n2` the control arm's:
#'   - `"MD"`: `yi = m1 - m2`, `vi = sd1^2 / n1 + sd2^2 / n2`;
#'   - `"SMD"`: `yi = J * (m1 - m2) / s`, with the pooled standard deviation
#'     `s = sqrt(((n1 - 1) * sd1^2 + (n2 - 1) * sd2^2) / m)`,
#'     `m = n1 + n2 - 2` and the exact bias correction
#'     `J = exp(lgamma(m / 2) - log(sqrt(m / 2)) - lgamma((m - 1) / 2))`
#'     (undefined, so `NA`, below two degrees of freedom);
#'     `vi = 1/n1 + 1/n2 + yi^2 / (2 * (n1 + n2))`, the large-sample
#'     variance.
#'
#'   `yi` and `vi` are computed each from what its formula uses, as in
#'   `metafor::escalc()`, and are `NA` when one of those figures is `NA`:
#'   for `"MD"`, `yi` needs the two means and `vi` the two standard
#'   deviations and sizes; for `"SMD"`, `yi` needs all six figures and `vi`
#'   the sizes and `yi`. So an arm with one participant, whose standard
#'   deviation is `NA`, gives an `"MD"` study a `yi` without a `vi`. A figure
#'   that is `NaN` counts as `NA`. An arm without participants (which
#'   `metafor::escalc()` refuses) makes the study's `yi` and `vi` `NA`, and
#'   so does a `yi` or `vi` that comes out infinite or `NaN` (for `"SMD"`,
#'   arms whose outcomes are all equal).
#'
#' @param mean_control,sd_control,n_control Each study's control arm: its
#'   mean, standard deviation and size.
#' @param mean_treatment,sd_treatment,n_treatment Each study's treatment
#'   arm, likewise. All six are vectors of one length (one element per
#'   study). Means are numbers, standard deviations non-negative numbers and
#'   sizes whole, non-negative numbers up to `.Machine$integer.max`; any of
#'   them may be `NA`.
#' @param measure The effect size: `"MD"` (mean difference) or `"SMD"`
#'   (standardised mean difference, Hedges' g).
#' @return A data frame with one row per study, `study` numbering them from
#'   1, and the columns `study`, `mean_control`, `sd_control`, `n_control`
#'   (an integer count), `mean_treatment`, `sd_treatment`, `n_treatment`,
#'   `yi` and `vi`: what [summarise_cont_studies()] returns.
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
  arms <- published_figures(
    list(mean_control = mean_control, sd_control = sd_control,
         n_control = n_control, mean_treatment = mean_treatment,
         sd_treatment = sd_treatment, n_treatment = n_treatment),
    c("means", "standard deviations", "arm sizes", "means",
      "standard deviations", "arm sizes")
  )
  cont_summary(as.double(seq_along(arms$n_control)), arms$mean_control,
               arms$sd_control, arms$n_control, arms$mean_treatment,
               arms$sd_treatment, arms$n_treatment, measure)
}

# Published figures (a named list) of the kinds in `what`: counts ("event
# counts", "arm sizes"), means or standard deviations, checked, with one
# element per study as the first sets it (a matrix of one row counting as
# one series: R/per-study.R). Returns them as plain vectors: the counts as
# integers, the others as doubles.
published_figures <- function(figures, what, call = sys.call(-1L)) {
  first <- names(figures)[[1L]]
  k <- study_count(figures[1L], 1L)
  if (is.na(k) && is.null(dim(figures[[1L]]))) k <- length(figures[[1L]])
  for (i in seq_along(figures)) {
    arg <- names(figures)[[i]]
    x <- figures[[i]]
    if (what[[i]] %in% c("event counts", "arm sizes")) {
      check_counts(x, arg, what[[i]], published = TRUE, call = call)
      per_study_shape(x, arg, k, single = FALSE, k_arg = first, call = call)
      figures[[i]] <- as.integer(x)
    } else {
      check_numbers(x, arg, call = call)
      per_study_shape(x, arg, k, single = FALSE, k_arg = first, call = call)
      if (what[[i]] == "standard deviations") {
        check_non_negative(x, arg, call = call)
      }
      figures[[i]] <- as.double(x)
    }
  }
  figures
}

# --- the data frames ----------------------------------------------------------

# The summary of binary studies: their numbers, counts, and effect sizes;
# `replicate`, each study's series, when there are several. The arm sizes
# may be given once per series (of length 1 or k, when they are the same in
# every replicate), and are repeated to one per study.
binary_summary <- function(study, events_control, n_control,
                           events_treatment, n_treatment, measure, add, to,
                           drop00, replicate = NULL, replicates = 1L) {
  # Repeated first: arithmetic on vectors of one length is faster than on
  # recycled ones.
  rows <- length(study)
  if (length(n_control) != rows) n_control <- rep_len(n_control, rows)
  if (length(n_treatment) != rows) n_treatment <- rep_len(n_treatment, rows)
  effect <- binary_effect(events_treatment, n_treatment, events_control,
                          n_control, measure, add, to, drop00, replicate,
                          replicates)
  columns <- list(study = study,
                  events_control = events_control, n_control = n_control,
                  events_treatment = events_treatment,
                  n_treatment = n_treatment, yi = effect$yi, vi = effect$vi)
  if (!is.null(replicate)) columns <- c(list(replicate = replicate), columns)
  new_data_frame(columns)
}

# The summary of studies with a normally distributed outcome.
cont_summary <- function(study, mean_control, sd_control, n_control,
                         mean_treatment, sd_treatment, n_treatment, measure,
                         replicate = NULL) {
  effect <- cont_effect(mean_treatment, sd_treatment, n_treatment,
                        mean_control, sd_control, n_control, measure)
  columns <- list(study = study,
                  mean_control = mean_control, sd_control = sd_control,
                  n_control = n_control,
                  mean_treatment = mean_treatment,
                  sd_treatment = sd_treatment, n_treatment = n_treatment,
                  yi = effect$yi, vi = effect$vi)
  if (!is.null(replicate)) columns <- c(list(replicate = replicate), columns)
  new_data_frame(columns)
}

# --- the formulas -------------------------------------------------------------

# Log odds ratio, log risk ratio or risk difference of `ai` events out of
# `n1i` (treatment) against `ci` out of `n2i` (control), with escalc()'s
# names for the cells. `replicate`, each study's series (1 to
# `replicates`), or NULL for one series, scopes the "if0all" rule.
binary_effect <- function(ai, n1i, ci, n2i, measure, add, to, drop00,
                          replicate = NULL, replicates = 1L) {
  if (length(ai) == 0L) {
    return(list(yi = numeric(), vi = numeric()))
  }
  bi <- n1i - ai
  di <- n2i - ci
  # No participants at all, or (with drop00) no events in either arm or
  # only events in both: no table at all. An NA in `drop` (a count is NA)
  # leaves the counts as they are, NA. A minimum is NA when any count is.
  dropped <- FALSE
  if (drop00 || is.na(smallest <- min(n1i, n2i)) || smallest == 0L) {
    drop <- n1i == 0L & n2i == 0L
    if (drop00) drop <- drop | (ai == 0L & ci == 0L) | (bi == 0L & di == 0L)
    dropped <- any(drop, na.rm = TRUE)
  }
  if (dropped) {
    ai[drop] <- NA
    bi[drop] <- NA
    ci[drop] <- NA
    di[drop] <- NA
  }
  # Whether any cell is zero or NA: then each table is looked at.
  cells <- !is.na(smallest <- min(ai, bi, ci, di)) && smallest > 0L
  added <- FALSE
  if (to != "none") {
    # A double, so that integer counts do not overflow when it is added.
    add <- as.double(add)
    if (to == "all") {
      step <- add
      added <- TRUE
    } else if (!cells) {
      # A zero cell (a count that is NA does not count).
      zero <- !(ai & bi & ci & di)
      if (anyNA(zero)) zero[is.na(zero)] <- FALSE
      # Adding 0 to a count leaves it as it is.
      if (any(zero)) {
        added <- TRUE
        step <- if (to == "only0") {
          add * zero
        } else if (is.null(replicate)) {
          add
        } else {
          add * (tabulate(replicate[zero], replicates) > 0L)[replicate]
        }
      }
    }
    if (added) {
      ai <- ai + step
      bi <- bi + step
      ci <- ci + step
      di <- di + step
    }
  }
  # The arm sizes from the cells, as escalc() takes them; when nothing was
  # added and every cell is a positive count, they are the sizes given.
  if (added || !cells) {
    n1i <- ai + bi
    n2i <- ci + di
  }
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
  # A sum is finite only when every term is; a sum that overflows merely
  # takes the longer way.
  if (is.finite(sum(yi, vi))) list(yi = yi, vi = vi) else
    non_finite_to_na(yi, vi)
}

# Mean difference or standardised mean difference of arm 1 (treatment)
# against arm 2 (control).
cont_effect <- function(m1i, sd1i, n1i, m2i, sd2i, n2i, measure) {
  # A NaN figure counts as NA, which escalc()'s rules carry element by
  # element; a NaN would make both yi and vi NA below.
  if (anyNA(m1i)) m1i[is.nan(m1i)] <- NA_real_
  if (anyNA(m2i)) m2i[is.nan(m2i)] <- NA_real_
  if (anyNA(sd1i)) sd1i[is.nan(sd1i)] <- NA_real_
  if (anyNA(sd2i)) sd2i[is.nan(sd2i)] <- NA_real_
  # Doubles, so that sizes up to the integer limit do not overflow when
  # added.
  n1i <- as.double(n1i)
  n2i <- as.double(n2i)
  if (measure == "MD") {
    yi <- m1i - m2i
    vi <- sd1i^2 / n1i + sd2i^2 / n2i
  } else {
    m <- n1i + n2i - 2
    sdp <- sqrt(((n1i - 1) * sd1i^2 + (n2i - 1) * sd2i^2) / m)
    # The exact correction, undefined below two degrees of freedom (at
    # one, lgamma(0) is infinite: escalc() gives NA there too).
    ok <- !is.na(m) & m > 1
    j <- rep_len(NA_real_, length(m))
    j[ok] <- exp(lgamma(m[ok] / 2) - log(sqrt(m[ok] / 2)) -
                   lgamma((m[ok] - 1) / 2))
    yi <- j * ((m1i - m2i) / sdp)
    vi <- 1 / n1i + 1 / n2i + yi^2 / (2 * (n1i + n2i))
  }
  # An empty arm has no estimate at all.
  empty <- n1i == 0 | n2i == 0
  if (any(empty, na.rm = TRUE)) {
    empty[is.na(empty)] <- FALSE
    yi[empty] <- NA_real_
    vi[empty] <- NA_real_
  }
  non_finite_to_na(yi, vi)
}

# Makes both `yi` and `vi` NA wherever either is infinite or NaN, as
# escalc() leaves no such value. (An NA alone stays where it is.)
non_finite_to_na <- function(yi, vi) {
  if (!(all(is.finite(yi)) && all(is.finite(vi)))) {
    bad <- is.infinite(yi) | is.infinite(vi) | is.nan(yi) | is.nan(vi)
    yi[bad] <- NA_real_
    vi[bad] <- NA_real_
  }
  list(yi = yi, vi = vi)
}
