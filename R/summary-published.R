# Effect sizes from published figures: the counts of 2 x 2 tables, or the
# means, standard deviations and sizes of the arms, checked and summarised
# by the formulas of R/summary-effect-sizes.R. Their help pages document the
# formulas, which the summaries and the arm-level simulators inherit.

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
#'   `vignette("validation", package = "korvu")` compares these effect sizes
#'   with `metafor::escalc()`'s for every measure and zero-cell rule.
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
                names = c("events_control", "n_control"))
  check_at_most(counts$events_treatment, counts$n_treatment,
                names = c("events_treatment", "n_treatment"))
  binary_summary(as.double(seq_along(counts$n_control)),
                 counts$events_control, counts$n_control,
                 counts$events_treatment, counts$n_treatment, measure, add,
                 to, drop00)
}

#' Effect sizes of two-arm studies from published means and SDs
#'
#' Computes each study's effect size and its sampling variance from the
#' mean, standard deviation and size of its control and treatment arm, as
#' published: the mean difference, the standardised mean difference
#' (Hedges' g) or the log ratio of means. The values are those of
#' `metafor::escalc()` for the same figures, computed by the same code as
#' [summarise_cont_studies()] and [simulate_cont_summaries()].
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
#'     variance;
#'   - `"ROM"`: `yi = log(m1 / m2)`,
#'     `vi = sd1^2 / (n1 * m1^2) + sd2^2 / (n2 * m2^2)`, the large-sample
#'     variance. Means of opposite signs have no log ratio: such a study's
#'     `yi` and `vi` are `NA`, as are those of a study with a mean of 0;
#'     two negative means have a positive ratio, and an effect size (all as
#'     in `metafor::escalc()`). Where `escalc()` warns of each such
#'     study's `NaN` with R's "NaNs produced", one warning of class
#'     `korvu_warning_ratio` ([korvu-conditions]) counts them and shows the
#'     first.
#'
#'   `yi` and `vi` are computed each from what its formula uses, as in
#'   `metafor::escalc()`, and are `NA` when one of those figures is `NA`:
#'   for `"MD"`, `yi` needs the two means and `vi` the two standard
#'   deviations and sizes; for `"SMD"`, `yi` needs all six figures and `vi`
#'   the sizes and `yi`; for `"ROM"`, `yi` needs the two means and `vi` all
#'   six figures. So an arm with one participant, whose standard
#'   deviation is `NA`, gives an `"MD"` study a `yi` without a `vi`. A figure
#'   that is `NaN` counts as `NA`. An arm without participants (which
#'   `metafor::escalc()` refuses) makes the study's `yi` and `vi` `NA`, and
#'   so does a `yi` or `vi` that comes out infinite or `NaN` (for `"SMD"`,
#'   arms whose outcomes are all equal).
#'
#'   `vignette("validation", package = "korvu")` compares these effect sizes
#'   with `metafor::escalc()`'s for every measure.
#'
#' @param mean_control,sd_control,n_control Each study's control arm: its
#'   mean, standard deviation and size.
#' @param mean_treatment,sd_treatment,n_treatment Each study's treatment
#'   arm, likewise. All six are vectors of one length (one element per
#'   study). Means are numbers, standard deviations non-negative numbers and
#'   sizes whole, non-negative numbers up to `.Machine$integer.max`; any of
#'   them may be `NA`.
#' @param measure The effect size: `"MD"` (mean difference), `"SMD"`
#'   (standardised mean difference, Hedges' g) or `"ROM"` (log ratio of
#'   means).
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
# one series: R/check-per-study.R). Returns them as plain vectors: the counts as
# integers, the others as doubles.
published_figures <- function(figures, what, call = sys.call(-1L)) {
  first <- names(figures)[[1L]]
  k <- study_count(figures[1L], 1L)
  if (is.na(k) && is.null(dim(figures[[1L]]))) k <- length(figures[[1L]])
  for (i in seq_along(figures)) {
    arg <- names(figures)[[i]]
    x <- figures[[i]]
    if (what[[i]] %in% c("event counts", "arm sizes")) {
      check_counts(x, what = what[[i]], allow_na = TRUE, arg = arg,
                   call = call)
      check_per_study_shape(x, k, allow_single = FALSE, k_arg = first,
                            arg = arg, call = call)
      figures[[i]] <- as.integer(x)
    } else {
      check_numbers(x, arg = arg, call = call)
      check_per_study_shape(x, k, allow_single = FALSE, k_arg = first,
                            arg = arg, call = call)
      if (what[[i]] == "standard deviations") {
        check_non_negative(x, arg = arg, call = call)
      }
      figures[[i]] <- as.double(x)
    }
  }
  figures
}
