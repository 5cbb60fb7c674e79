#' Summarise simulated two-arm studies with a binary outcome
#'
#' Counts the events and participants of each study's control and treatment
#' arm in individual participant data, and computes each study's effect size
#' and its sampling variance: the log odds ratio, the log risk ratio or the
#' risk difference of the treatment arm against the control arm. The values
#' are those of `metafor::escalc()` for the same counts and the same `add`,
#' `to` and `drop00`, zero-cell corrections included, so the result can be
#' pooled directly, e.g. with `metafor::rma(yi, vi, data = s)`, or compared
#' with observed estimates in an ABC loop.
#'
#' @inheritSection binary_effect_sizes Effect sizes
#'
#' @param ipd Individual participant data: a numeric matrix or a data frame
#'   with the numeric columns `study` (whole, positive study numbers), `arm`
#'   (0 control, 1 treatment) and `outcome` (0, 1 or `NA`), such as the
#'   matrix [simulate_binary_studies()] returns. Rows may come in any order
#'   and give the same result (korvu's own order, study by study, is the
#'   fastest); other columns are ignored.
#' @inheritParams binary_effect_sizes
#' @param studies `NULL` (the default) for one row per study present in
#'   `ipd`, in increasing order; or the study numbers to report on, in the
#'   order wanted, so that every summary of a series has the same rows
#'   (as the rows of an ABC `sumstat` matrix need): a study absent from
#'   `ipd` gets arms of 0 participants and an `NA` effect size (see
#'   "Effect sizes"), and a study in `ipd` that is not listed is refused.
#' @return A data frame with one row per study present in `ipd` (a study
#'   with a single arm present included, its other arm counted as empty),
#'   in increasing study order, or one per element of `studies`, and the
#'   columns `study`, `events_control`,
#'   `n_control`, `events_treatment`, `n_treatment` (integer counts), `yi`
#'   and `vi`. An `NA` outcome makes its arm's events `NA`, and the study's
#'   `yi` and `vi` `NA`. No random numbers are drawn.
#' @seealso [summarise_cont_studies()] for normally distributed outcomes,
#'   [dist_weighted_euclidean()] to compare the estimates with observed
#'   ones.
#' @examples
#' set.seed(1)
#' ipd <- simulate_binary_studies(
#'   n_control = c(40, 60, 25), n_treatment = c(40, 55, 30),
#'   p_control = 0.2, log_odds_ratio = log(1.5)
#' )
#' s <- summarise_binary_studies(ipd)
#' s
#'
#' # Risk differences, adding 1/2 to every cell of every study
#' summarise_binary_studies(ipd, measure = "RD", to = "all")
#'
#' # Any data frame with the three columns, in any row order
#' summarise_binary_studies(data.frame(
#'   study = c(2, 2, 1, 1, 1, 2), arm = c(1, 0, 0, 1, 1, 0),
#'   outcome = c(1, 0, 0, 1, 0, 0)
#' ))
#'
#' if (requireNamespace("metafor", quietly = TRUE)) {
#'   metafor::rma(yi, vi, data = s)
#' }
#' @export
summarise_binary_studies <- function(ipd, measure = "OR", add = 1 / 2,
                                     to = "only0", drop00 = FALSE,
                                     studies = NULL) {
  check_binary_options(measure, add, to, drop00)
  arms <- ipd_arms(ipd, binary = TRUE)
  columns <- arms[c("events_control", "n_control", "events_treatment",
                    "n_treatment")]
  study <- arms$study
  if (!is.null(studies)) {
    check_studies(studies, study)
    columns <- align_studies(columns, study, studies, empty = 0L)
    study <- as.vector(studies)
  }
  binary_summary(study, columns$events_control, columns$n_control,
                 columns$events_treatment, columns$n_treatment, measure, add,
                 to, drop00)
}

#' Summarise simulated two-arm studies with a normally distributed outcome
#'
#' Computes the mean, standard deviation and number of participants of
#' each study's control and treatment arm in individual participant data,
#' and each study's effect size and its sampling variance: the mean
#' difference or the standardised mean difference (Hedges' g) of the
#' treatment arm against the control arm. The values are those of
#' `metafor::escalc()` for the same summaries, so the result can be pooled
#' directly, e.g. with `metafor::rma(yi, vi, data = s)`, or compared with
#' observed estimates in an ABC loop.
#'
#' @inheritSection cont_effect_sizes Effect sizes
#'
#' @param ipd Individual participant data: a numeric matrix or a data frame
#'   with the numeric columns `study` (whole, positive study numbers), `arm`
#'   (0 control, 1 treatment) and `outcome`, such as the matrix
#'   [simulate_cont_studies()] returns. Rows may come in any order and give
#'   the same bits (korvu's own order, study by study, is the fastest);
#'   other columns are ignored.
#' @inheritParams cont_effect_sizes
#' @inheritParams summarise_binary_studies
#' @return A data frame with one row per study present in `ipd` (a study
#'   with a single arm present included, its other arm counted as empty),
#'   in increasing study order, or one per element of `studies`, and the
#'   columns `study`, `mean_control`, `sd_control`, `n_control` (an integer
#'   count), `mean_treatment`, `sd_treatment`, `n_treatment`, `yi` and
#'   `vi`. An empty arm's mean is `NaN` and its standard deviation `NA`, as
#'   [mean()] and [stats::sd()] give; an `NA` or `NaN` outcome makes its
#'   arm's mean and standard deviation `NA`, and the study's `yi` and `vi`
#'   `NA`. No random numbers are drawn.
#' @section Accuracy: Each arm's outcomes are added in extended precision
#'   (R's long double): the mean is their sum divided by their number, and
#'   the standard deviation comes from the sum of the squared deviations
#'   from that mean, corrected by the square of the deviations' sum divided
#'   by the number of outcomes (so that it is as accurate as if the mean were
#'   exact). Each mean lies within half a unit in the last place of the
#'   exact mean, plus `2^-64` times the sum of the outcomes' absolute
#'   values, the error of an extended-precision sum: it is the correctly
#'   rounded mean unless the outcomes are far larger than their mean. The
#'   standard deviations lie within a few units in the last place of the
#'   exact ones. korvu's tests check these bounds against exact values.
#'   They rest on R's long double being wider than double, as on x86-64;
#'   where it is not, they widen, and outcomes near the largest double can
#'   overflow. The outcomes of each arm are added in one order, by value,
#'   whatever the order of the rows: the same rows in any order give the
#'   same bits.
#' @seealso [summarise_binary_studies()] for binary outcomes,
#'   [dist_weighted_euclidean()] to compare the estimates with observed
#'   ones.
#' @examples
#' set.seed(1)
#' ipd <- simulate_cont_studies(
#'   n_control = c(20, 35, 50), n_treatment = c(20, 30, 50),
#'   mean_control = 10, sd_control = 2, sd_treatment = 2.5,
#'   mean_difference = 1
#' )
#' s <- summarise_cont_studies(ipd)
#' s
#'
#' # Hedges' g
#' summarise_cont_studies(ipd, measure = "SMD")[, c("study", "yi", "vi")]
#'
#' if (requireNamespace("metafor", quietly = TRUE)) {
#'   metafor::rma(yi, vi, data = s)
#' }
#' @export
summarise_cont_studies <- function(ipd, measure = "MD", studies = NULL) {
  check_cont_options(measure)
  arms <- ipd_arms(ipd, binary = FALSE)
  moments <- arm_moments(arms)
  columns <- list(mean_control = moments$mean_control,
                  sd_control = moments$sd_control,
                  n_control = arms$n_control,
                  mean_treatment = moments$mean_treatment,
                  sd_treatment = moments$sd_treatment,
                  n_treatment = arms$n_treatment)
  study <- arms$study
  if (!is.null(studies)) {
    check_studies(studies, study)
    columns <- align_studies(columns, study, studies,
                             empty = list(NaN, NA_real_, 0L))
    study <- as.vector(studies)
  }
  cont_summary(study, columns$mean_control, columns$sd_control,
               columns$n_control, columns$mean_treatment,
               columns$sd_treatment, columns$n_treatment, measure)
}

# The per-study `columns` of the studies `present` in the data, rearranged
# to one element per study of `studies` (which check_studies() passed), in
# its order; a study absent from the data gets the values of an empty
# study, `empty` (recycled over the columns).
align_studies <- function(columns, present, studies, empty) {
  at <- match(studies, present)
  absent <- is.na(at)
  empty <- rep_len(empty, length(columns))
  for (i in seq_along(columns)) {
    x <- columns[[i]][at]
    if (any(absent)) x[absent] <- empty[[i]]
    columns[[i]] <- x
  }
  columns
}

# The study numbers to report on, `studies`: a numeric vector of whole,
# positive, finite and distinct numbers, listing every study `present` in
# the data, so that nothing is dropped.
check_studies <- function(studies, present, call = sys.call(-1L)) {
  check_study_numbers(studies, call = call)
  listed <- match(present, studies)
  if (anyNA(listed)) {
    abort_argument(
      sprintf("`studies` must list every study in `ipd`; study %s is not.",
              format_value(present[[which(is.na(listed))[[1L]]]])),
      "studies", call
    )
  }
}
