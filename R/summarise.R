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
#'   every study, `"if0all"` to those of every study when at least one study
#'   has a zero cell, and `"none"` adds nothing. With `drop00 = TRUE`, a
#'   study without events in either arm, or with only events in both, gets
#'   `NA`; such a study does not count as a study with a zero cell for
#'   `"if0all"`. A `yi` or `vi` that comes out infinite or `NaN` (a
#'   division by zero when nothing was added) makes both `NA`.
#'
#' @param ipd Individual participant data: a numeric matrix or a data frame
#'   with the numeric columns `study` (whole, positive study numbers), `arm`
#'   (0 control, 1 treatment) and `outcome` (0, 1 or `NA`), such as the
#'   matrix [simulate_binary_studies()] returns. Rows may come in any order
#'   (korvu's own order, study by study, is the fastest); other columns are
#'   ignored.
#' @param measure The effect size: `"OR"` (log odds ratio), `"RR"` (log
#'   risk ratio) or `"RD"` (risk difference).
#' @param add The number added to the cells of a 2 x 2 table that `to`
#'   corrects: a single finite, non-negative number.
#' @param to Which tables are corrected: `"only0"`, `"all"`, `"if0all"` or
#'   `"none"`.
#' @param drop00 `TRUE` to give `NA` for studies with no events in either
#'   arm, or only events in both; `FALSE` (the default) to keep them.
#' @return A data frame with one row per study present in `ipd` (a study
#'   with a single arm present included, its other arm counted as empty),
#'   in increasing study order, and the columns `study`, `events_control`,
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
                                     to = "only0", drop00 = FALSE) {
  # Arguments left at their defaults, or set to plain valid values, are
  # recognised with primitives alone; anything else goes through the checks.
  if (!(is.character(measure) && length(measure) == 1L &&
          (identical(measure, "OR") || identical(measure, "RR") ||
             identical(measure, "RD")) &&
          is.double(add) && length(add) == 1L && !is.object(add) &&
          is.finite(add) && add >= 0 &&
          is.character(to) && length(to) == 1L &&
          (identical(to, "only0") || identical(to, "all") ||
             identical(to, "if0all") || identical(to, "none")) &&
          is.logical(drop00) && length(drop00) == 1L && !is.na(drop00))) {
    check_choice(measure, "measure", c("OR", "RR", "RD"))
    check_add(add, "add")
    check_choice(to, "to", c("only0", "all", "if0all", "none"))
    check_flag(drop00, "drop00")
  }
  arms <- ipd_arms(ipd, binary = TRUE)
  events <- arms$events
  control <- arms$control
  treatment <- control + 1L
  n_control <- arms$n[control]
  n_treatment <- arms$n[treatment]
  events_control <- events[control]
  events_treatment <- events[treatment]
  effect <- binary_effect(events_treatment, n_treatment, events_control,
                          n_control, measure, add, to, drop00)
  new_summary(list(
    study = arms$study,
    events_control = events_control, n_control = n_control,
    events_treatment = events_treatment, n_treatment = n_treatment,
    yi = effect$yi, vi = effect$vi
  ))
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
#' @section Effect sizes: With `m1`, `sd1`, `n1` the treatment arm's mean,
#'   standard deviation and size and `m2`, `sd2`, `n2` the control arm's:
#'   - `"MD"`: `yi = m1 - m2`, `vi = sd1^2 / n1 + sd2^2 / n2`;
#'   - `"SMD"`: `yi = J * (m1 - m2) / s`, with the pooled standard deviation
#'     `s = sqrt(((n1 - 1) * sd1^2 + (n2 - 1) * sd2^2) / m)`,
#'     `m = n1 + n2 - 2` and the exact bias correction
#'     `J = exp(lgamma(m / 2) - log(sqrt(m / 2)) - lgamma((m - 1) / 2))`;
#'     `vi = 1/n1 + 1/n2 + yi^2 / (2 * (n1 + n2))`, the large-sample
#'     variance.
#'
#'   An arm with one participant has an `NA` standard deviation, so its
#'   study's `vi` (and, for `"SMD"`, `yi`) is `NA`. An arm without
#'   participants (which `metafor::escalc()` refuses) makes the study's `yi`
#'   and `vi` `NA`. A `yi` or `vi` that comes out infinite or `NaN` (for
#'   `"SMD"`, arms whose outcomes are all equal) makes both `NA`.
#'
#' @param ipd Individual participant data: a numeric matrix or a data frame
#'   with the numeric columns `study` (whole, positive study numbers), `arm`
#'   (0 control, 1 treatment) and `outcome`, such as the matrix
#'   [simulate_cont_studies()] returns. Rows may come in any order (korvu's
#'   own order, study by study, is the fastest); other columns are ignored.
#' @param measure The effect size: `"MD"` (mean difference) or `"SMD"`
#'   (standardised mean difference, Hedges' g).
#' @return A data frame with one row per study present in `ipd` (a study
#'   with a single arm present included, its other arm counted as empty),
#'   in increasing study order, and the columns `study`, `mean_control`,
#'   `sd_control`, `n_control` (an integer count), `mean_treatment`,
#'   `sd_treatment`, `n_treatment`, `yi` and `vi`. Means and standard
#'   deviations are those of [mean()] and [stats::sd()] on each arm's
#'   outcomes (an empty arm's mean is `NaN`, its standard deviation `NA`),
#'   computed in two passes: the mean, then the squared deviations from it.
#'   An `NA` or `NaN` outcome makes its arm's mean and standard deviation
#'   `NA`, and the study's `yi` and `vi` `NA`. No random numbers are drawn.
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
summarise_cont_studies <- function(ipd, measure = "MD") {
  if (!(is.character(measure) && length(measure) == 1L &&
          (identical(measure, "MD") || identical(measure, "SMD")))) {
    check_choice(measure, "measure", c("MD", "SMD"))
  }
  arms <- ipd_arms(ipd, binary = FALSE)
  key <- arms$key
  outcome <- arms$outcome
  n <- arms$n
  moments <- arm_moments(outcome, arms, arm_layout(arms))
  means <- moments$means
  sds <- sqrt(moments$squares / (n - 1L))
  sds[n < 2L] <- NA_real_
  if (anyNA(outcome)) {
    missing <- tabulate(key[is.na(outcome)], arms$bins) > 0L
    means[missing] <- NA_real_
    sds[missing] <- NA_real_
  }
  control <- arms$control
  treatment <- control + 1L
  mean_control <- means[control]
  sd_control <- sds[control]
  n_control <- n[control]
  mean_treatment <- means[treatment]
  sd_treatment <- sds[treatment]
  n_treatment <- n[treatment]
  effect <- cont_effect(mean_treatment, sd_treatment, n_treatment,
                        mean_control, sd_control, n_control, measure)
  new_summary(list(
    study = arms$study,
    mean_control = mean_control, sd_control = sd_control,
    n_control = n_control,
    mean_treatment = mean_treatment, sd_treatment = sd_treatment,
    n_treatment = n_treatment,
    yi = effect$yi, vi = effect$vi
  ))
}

# --- effect sizes -------------------------------------------------------------
# The formulas and rules of metafor::escalc() for these measures, operation
# for operation, so that the results are the same numbers.

# Log odds ratio, log risk ratio or risk difference of a (events) out of n1
# (treatment) against c out of n2 (control).
binary_effect <- function(a, n1, c, n2, measure, add, to, drop00) {
  b <- n1 - a
  d <- n2 - c
  if (drop00) {
    # No events in either arm, or only events in both: no table at all.
    # An NA in `drop` (a count is NA) leaves the counts as they are.
    drop <- (a == 0L & c == 0L) | (b == 0L & d == 0L)
    if (any(drop, na.rm = TRUE)) {
      a[drop] <- NA
      b[drop] <- NA
      c[drop] <- NA
      d[drop] <- NA
    }
  }
  if (to != "none") {
    if (to == "all") {
      step <- add
    } else {
      # A zero cell (a count that is NA does not count).
      zero <- !(a & b & c & d)
      if (anyNA(zero)) zero[is.na(zero)] <- FALSE
      # Adding 0 to a count leaves it as it is.
      step <- if (to == "only0") add * zero else if (any(zero)) add else 0
    }
    a <- a + step
    b <- b + step
    c <- c + step
    d <- d + step
  }
  n1 <- a + b
  n2 <- c + d
  p1 <- a / n1
  p2 <- c / n2
  if (measure == "OR") {
    yi <- log(p1 / (1 - p1)) - log(p2 / (1 - p2))
    vi <- 1 / a + 1 / b + 1 / c + 1 / d
  } else if (measure == "RR") {
    yi <- log(p1) - log(p2)
    vi <- 1 / a - 1 / n1 + 1 / c - 1 / n2
  } else {
    yi <- p1 - p2
    vi <- p1 * (1 - p1) / n1 + p2 * (1 - p2) / n2
  }
  undefined(yi, vi)
}

# Mean difference or standardised mean difference of arm 1 (treatment)
# against arm 2 (control).
cont_effect <- function(m1, sd1, n1, m2, sd2, n2, measure) {
  if (measure == "MD") {
    yi <- m1 - m2
    vi <- sd1^2 / n1 + sd2^2 / n2
  } else {
    m <- n1 + n2 - 2
    sdp <- sqrt(((n1 - 1) * sd1^2 + (n2 - 1) * sd2^2) / m)
    # The exact correction, undefined below two degrees of freedom.
    ok <- m > 1
    j <- rep_len(NA_real_, length(m))
    j[ok] <- exp(lgamma(m[ok] / 2) - log(sqrt(m[ok] / 2)) -
                   lgamma((m[ok] - 1) / 2))
    yi <- j * ((m1 - m2) / sdp)
    vi <- 1 / n1 + 1 / n2 + yi^2 / (2 * (n1 + n2))
  }
  # An empty arm has no estimate at all.
  empty <- n1 == 0L | n2 == 0L
  if (any(empty)) {
    yi[empty] <- NA_real_
    vi[empty] <- NA_real_
  }
  undefined(yi, vi)
}

# An infinite or NaN yi or vi makes both NA.
undefined <- function(yi, vi) {
  if (!(all(is.finite(yi)) && all(is.finite(vi)))) {
    bad <- is.infinite(yi) | is.infinite(vi) | is.nan(yi) | is.nan(vi)
    yi[bad] <- NA_real_
    vi[bad] <- NA_real_
  }
  list(yi = yi, vi = vi)
}

# A data frame from a list of columns of equal length, without the checks
# and copies of data.frame().
new_summary <- function(columns) {
  n <- length(columns[[1L]])
  attributes(columns) <- list(
    names = names(columns), class = "data.frame",
    row.names = if (n > 0L) c(NA_integer_, -n) else integer()
  )
  columns
}

# --- participants to arms -----------------------------------------------------

ipd_names <- c("study", "arm", "outcome")

# Checks `ipd` and numbers its arms. Each row's arm gets a "bin", 2 * s for
# the control arm and 2 * s + 1 for the treatment arm of study s (the study
# number itself when numbers are dense, otherwise the study's rank), so that
# tabulate() counts arms; bin 1 stays empty. Returns a list of
# - `key`: each row's bin (an integer vector);
# - `bins`: the number of bins, `n`: the participants in each (integer);
# - `study`: the numbers of the studies present, in increasing order, and
#   `control`: their control arm's bin (the treatment arm's is next);
# - `events` (binary outcomes only): the events in each bin;
# - `outcome`: the outcome column.
ipd_arms <- function(ipd, binary, call = sys.call(-1L)) {
  if (is.double(ipd) && is.matrix(ipd) && !is.object(ipd) &&
        identical(dimnames(ipd)[[2L]], ipd_names)) {
    study <- ipd[, 1L]
    arm <- ipd[, 2L]
    outcome <- ipd[, 3L]
  } else {
    columns <- ipd_columns(ipd, call)
    study <- columns[[1L]]
    arm <- columns[[2L]]
    outcome <- columns[[3L]]
  }
  arms <- korvu_arms(study, arm, outcome, binary)
  if (is.null(arms)) arms <- checked_arms(study, arm, outcome, binary, call)
  arms$outcome <- outcome
  arms
}

# Recognises korvu's own layout with primitives alone and numbers its arms,
# or returns NULL: double columns, studies numbered from 1 up to the last
# row's study and in non-decreasing order, arms 0 and 1, and for a binary
# outcome only 0 and 1. Anything else, valid or not, goes to checked_arms().
korvu_arms <- function(study, arm, outcome, binary) {
  rows <- length(study)
  if (rows == 0L || !(is.double(study) && is.double(arm) &&
                        is.double(outcome))) {
    return(NULL)
  }
  # Sorted study numbers lie between the first and the last. (x - 1) * x is
  # 0 for x = 0 and x = 1 only: negative between them, positive elsewhere,
  # and NaN for NA and NaN.
  last <- study[[rows]]
  if (!isTRUE(study[[1L]] >= 1 && last <= rows && last == trunc(last)) ||
        !isFALSE(is.unsorted(study))) {
    return(NULL)
  }
  zero <- (arm - 1) * arm
  if (!isTRUE(min(zero) == 0 && max(zero) == 0)) {
    return(NULL)
  }
  bins <- as.integer(last + last + 1)
  key <- as.integer(study + study + arm)
  n <- tabulate(key, bins)
  if (binary) {
    event <- outcome == 1
    if (!isTRUE(sum(event) + sum(outcome == 0) == rows)) {
      return(NULL)
    }
    events <- tabulate(key[event], bins)
  }
  # Each present study's block of rows, from the counts: when the study
  # column, which is in non-decreasing order, holds the study's number at
  # both ends of its block, it holds it throughout. The numbers are then
  # whole, the keys exact and the counts right.
  control <- seq.int(2L, bins, by = 2L)
  size <- n[control] + n[control + 1L]
  ends <- cumsum(size)
  ids <- seq_len(last)
  if (!all(size > 0L)) {
    present <- size > 0L
    control <- control[present]
    size <- size[present]
    ends <- ends[present]
    ids <- ids[present]
  }
  if (!(all(study[ends] == ids) && all(study[ends - size + 1L] == ids))) {
    return(NULL)
  }
  arms <- list(key = key, bins = bins, n = n, study = as.double(ids),
               control = control)
  if (binary) arms$events <- events
  arms
}

# Numbers the arms of rows in any order, after checking every value;
# refuses invalid values, naming the first row that has one.
checked_arms <- function(study, arm, outcome, binary, call) {
  rows <- length(study)
  if (rows > 0L && (anyNA(study) || min(study) < 1 || !(max(study) < Inf) ||
                      (is.double(study) && any(study != trunc(study))))) {
    abort_row(study, "study", "hold whole, positive study numbers",
              is.na(study) | study < 1 | is.infinite(study) |
                study != trunc(study), call)
  }
  if (anyNA(arm) || any(arm != 0 & arm != 1)) {
    abort_row(arm, "arm", "be 0 (control) or 1 (treatment)",
              is.na(arm) | (arm != 0 & arm != 1), call)
  }
  if (binary && any(outcome != 0 & outcome != 1, na.rm = TRUE)) {
    abort_row(outcome, "outcome", "be 0, 1 or NA",
              !is.na(outcome) & outcome != 0 & outcome != 1, call)
  }
  last <- if (rows > 0L) max(study) else 0
  if (last <= rows) {
    # Dense numbers: each number up to the largest has its bins, and those
    # of numbers that do not occur stay empty.
    ids <- seq_len(last)
    key <- as.integer(2 * study + arm)
  } else {
    ids <- sort(unique(study))
    key <- as.integer(2 * match(study, ids) + arm)
  }
  bins <- 2L * length(ids) + 1L
  n <- tabulate(key, bins)
  control <- seq.int(2L, length.out = length(ids), by = 2L)
  present <- n[control] + n[control + 1L] > 0L
  ids <- ids[present]
  arms <- list(key = key, bins = bins, n = n,
               study = if (is.double(study)) as.double(ids) else ids,
               control = control[present])
  if (binary) {
    events <- tabulate(key[outcome == 1], bins)
    if (anyNA(outcome)) {
      events[tabulate(key[is.na(outcome)], bins) > 0L] <- NA_integer_
    }
    arms$events <- events
  }
  arms
}

# The columns `study`, `arm` and `outcome` of a matrix or data frame, checked
# to be numeric.
ipd_columns <- function(ipd, call) {
  if (is.matrix(ipd) && !is.object(ipd)) {
    names <- colnames(ipd)
  } else if (is.data.frame(ipd)) {
    names <- names(ipd)
  } else {
    abort_argument(
      sprintf(paste0("`ipd` must be a matrix or data frame with the columns ",
                     "`study`, `arm` and `outcome`, not %s."),
              describe_type(ipd)),
      "ipd", call
    )
  }
  at <- match(ipd_names, names)
  if (anyNA(at)) {
    absent <- paste0("`", ipd_names[is.na(at)], "`")
    abort_argument(
      sprintf(paste0("`ipd` must have the columns `study`, `arm` and ",
                     "`outcome`; %s %s missing."),
              and_list(absent), if (length(absent) == 1L) "is" else "are"),
      "ipd", call
    )
  }
  if (is.matrix(ipd)) {
    if (!(is.double(ipd) || is.integer(ipd))) {
      abort_argument(
        sprintf("`ipd` must be a numeric matrix, not a %s matrix.",
                typeof(ipd)),
        "ipd", call
      )
    }
    return(list(ipd[, at[[1L]]], ipd[, at[[2L]]], ipd[, at[[3L]]]))
  }
  columns <- list(.subset2(ipd, at[[1L]]), .subset2(ipd, at[[2L]]),
                  .subset2(ipd, at[[3L]]))
  for (i in 1:3) {
    x <- columns[[i]]
    if (!(is.double(x) || is.integer(x)) || is.object(x) ||
          !is.null(dim(x))) {
      abort_argument(
        sprintf("`ipd` column `%s` must be numeric, not %s.", ipd_names[[i]],
                if (is.null(dim(x))) describe_type(x) else "a matrix"),
        "ipd", call
      )
    }
  }
  columns
}

# Raises the error for the first row of column `column` for which `bad` is
# TRUE, as "`ipd` column `arm` must be ...; row 3 is 2."
abort_row <- function(x, column, rule, bad, call) {
  i <- which(bad)[[1L]]
  abort_argument(
    sprintf("`ipd` column `%s` must %s; row %d is %s.", column, rule, i,
            format_value(x[[i]])),
    "ipd", call
  )
}

# "`a`", "`a` and `b`", "`a`, `b` and `c`" (or "or").
and_list <- function(x, conjunction = "and") {
  if (length(x) == 1L) {
    return(x)
  }
  paste(paste(x[-length(x)], collapse = ", "), conjunction, x[[length(x)]])
}

# The padded layout of korvu's own row order: with the keys in
# non-decreasing order and arms of similar sizes, the outcomes fit a matrix
# with one column per bin, `height` rows, NA below each arm's outcomes.
# `cell` holds, for each cell of that matrix, the row of `ipd` it takes (NA
# for padding). NULL when the rows are out of order or the padding would
# outweigh the outcomes.
arm_layout <- function(arms) {
  n <- arms$n
  bins <- arms$bins
  rows <- length(arms$key)
  height <- max(n)
  size <- height * bins
  if (size > 2 * rows + 64 || is.unsorted(arms$key)) {
    return(NULL)
  }
  cell <- rep.int(NA_integer_, size)
  cell[seq_len(rows) +
         rep.int((seq_len(bins) - 1L) * height - (cumsum(n) - n), n)] <-
    seq_len(rows)
  list(cell = cell, height = height)
}

# Each arm's mean and sum of squared deviations from it, in two passes: the
# mean, then the deviations. The sum of the deviations corrects the mean for
# the rounding of the first pass, and its square divided by n corrects the
# sum of squares likewise (tiny next to it unless the outcomes are all
# nearly equal, when both are tiny). In the padded layout .colSums() adds in
# long double, leaving out the padding; otherwise rowsum() adds in double.
# NA outcomes leave their arm's results meaningless (the caller sets them).
arm_moments <- function(outcome, arms, layout) {
  n <- arms$n
  bins <- arms$bins
  if (is.null(layout)) {
    key <- arms$key
    held <- n > 0L
    sum_by_arm <- function(x) {
      sums <- numeric(bins)
      sums[held] <- rowsum(x, key, reorder = TRUE)
      sums
    }
    centre <- sum_by_arm(outcome) / n
    deviation <- outcome - centre[key]
    shift <- sum_by_arm(deviation)
    squares <- sum_by_arm(deviation * deviation)
  } else {
    height <- layout$height
    padded <- outcome[layout$cell]
    centre <- .colMeans(padded, height, bins, na.rm = TRUE)
    deviation <- padded - rep(centre, each = height)
    shift <- .colSums(deviation, height, bins, na.rm = TRUE)
    squares <- .colSums(deviation * deviation, height, bins, na.rm = TRUE)
  }
  means <- centre + shift / n
  squares <- squares - shift * shift / n
  squares[squares < 0] <- 0
  # An infinite outcome: the mean is the sum's (Inf, -Inf or NaN) and the
  # deviations are not defined, as for mean() and var().
  infinite <- is.infinite(centre) | (is.nan(centre) & n > 0L)
  if (any(infinite)) {
    means[infinite] <- centre[infinite]
    squares[infinite] <- NaN
  }
  list(means = means, squares = squares)
}

# --- argument checks ----------------------------------------------------------

check_choice <- function(x, arg, choices, call = sys.call(-1L)) {
  if (!(is.character(x) && length(x) == 1L && !is.na(x) &&
          any(x == choices))) {
    abort_argument(
      sprintf("`%s` must be one of %s, not %s.", arg,
              and_list(sprintf("\"%s\"", choices), "or"),
              if (is.character(x) && length(x) == 1L) {
                encodeString(x, quote = "\"")
              } else {
                describe_type(x)
              }),
      arg, call
    )
  }
}

check_add <- function(x, arg, call = sys.call(-1L)) {
  if (!((is.double(x) || is.integer(x)) && !is.object(x) &&
          length(x) == 1L && is.finite(x) && x >= 0)) {
    abort_argument(
      sprintf("`%s` must be a single finite, non-negative number.", arg),
      arg, call
    )
  }
}

check_flag <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.logical(x) && length(x) == 1L && !is.na(x))) {
    abort_argument(sprintf("`%s` must be TRUE or FALSE.", arg), arg, call)
  }
}
