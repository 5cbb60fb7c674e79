# Effect sizes of two-arm studies from their arms' counts, or means and
# standard deviations: the formulas and zero-cell rules of
# metafor::escalc() for these measures, operation for operation, so that
# the results are the same numbers. The summaries of participant data, the
# arm-level simulators and the effect sizes of published figures
# (R/summary-published.R, which documents the formulas) all build their
# result here, so observed and simulated values come from one path.

# --- the data frames ----------------------------------------------------------

# The summary of binary studies: their numbers, counts, and effect sizes
# (`effect`, computed here unless given); `replicate`, each study's series,
# when there are several. The arm sizes may be given once per series (of
# length 1 or k, when they are the same in every replicate), and are
# repeated to one per study.
binary_summary <- function(study, events_control, n_control,
                           events_treatment, n_treatment, measure, add, to,
                           drop00, replicate = NULL, replicates = 1L,
                           effect = NULL) {
  # Repeated first: arithmetic on vectors of one length is faster than on
  # recycled ones.
  rows <- length(study)
  if (length(n_control) != rows) n_control <- rep_len(n_control, rows)
  if (length(n_treatment) != rows) n_treatment <- rep_len(n_treatment, rows)
  if (is.null(effect)) {
    effect <- binary_effect(events_treatment, n_treatment, events_control,
                            n_control, measure, add, to, drop00, replicate,
                            replicates)
  }
  columns <- list(study = study,
                  events_control = events_control, n_control = n_control,
                  events_treatment = events_treatment,
                  n_treatment = n_treatment, yi = effect$yi, vi = effect$vi)
  if (!is.null(replicate)) columns <- c(list(replicate = replicate), columns)
  new_summary(columns)
}

# The summary of studies with a normally distributed outcome, likewise;
# `call`, the exported function's, for the warning on log ratios of means
# that do not exist.
cont_summary <- function(study, mean_control, sd_control, n_control,
                         mean_treatment, sd_treatment, n_treatment, measure,
                         replicate = NULL, effect = NULL,
                         call = sys.call(-1L)) {
  rows <- length(study)
  if (length(n_control) != rows) n_control <- rep_len(n_control, rows)
  if (length(n_treatment) != rows) n_treatment <- rep_len(n_treatment, rows)
  if (is.null(effect)) {
    effect <- cont_effect(mean_treatment, sd_treatment, n_treatment,
                          mean_control, sd_control, n_control, measure)
  }
  if (measure == "ROM") {
    warn_opposite_means(mean_control, mean_treatment, study, replicate, call)
  }
  columns <- list(study = study,
                  mean_control = mean_control, sd_control = sd_control,
                  n_control = n_control,
                  mean_treatment = mean_treatment,
                  sd_treatment = sd_treatment, n_treatment = n_treatment,
                  yi = effect$yi, vi = effect$vi)
  if (!is.null(replicate)) columns <- c(list(replicate = replicate), columns)
  new_summary(columns)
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
      # The tables with a zero cell (a count that is NA does not count).
      zero <- which(pmin(ai, bi, ci, di, na.rm = TRUE) == 0)
      if (length(zero) > 0L) {
        added <- TRUE
        step <- if (to == "only0") {
          NULL
        } else if (is.null(replicate)) {
          add
        } else {
          add * (tabulate(replicate[zero], replicates) > 0L)[replicate]
        }
      }
    }
    if (added && is.null(step)) {
      # Only to the tables with a zero cell: the others keep their counts,
      # as adding 0 would leave them.
      ai <- as.double(ai)
      bi <- as.double(bi)
      ci <- as.double(ci)
      di <- as.double(di)
      ai[zero] <- ai[zero] + add
      bi[zero] <- bi[zero] + add
      ci[zero] <- ci[zero] + add
      di[zero] <- di[zero] + add
    } else if (added) {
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

# Mean difference, standardised mean difference or log ratio of means of
# arm 1 (treatment) against arm 2 (control).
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
  } else if (measure == "ROM") {
    # The log of a negative ratio is NaN, as in escalc(), but without R's
    # warning.
    ratio <- m1i / m2i
    negative <- !is.na(ratio) & ratio < 0
    if (any(negative)) ratio[negative] <- NaN
    yi <- log(ratio)
    vi <- sd1i^2 / (n1i * m1i^2) + sd2i^2 / (n2i * m2i^2)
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

# One warning for the studies whose arms' means differ in sign, whose log
# ratio of means does not exist: escalc() gives them NA with R's warning
# "NaNs produced", korvu NA with this count of them. `study` and
# `replicate` (NULL for one series) place the first one.
warn_opposite_means <- function(mean_control, mean_treatment, study,
                                replicate, call) {
  opposite <- mean_control * mean_treatment < 0
  if (!any(opposite, na.rm = TRUE)) {
    return(invisible())
  }
  opposite[is.na(opposite)] <- FALSE
  n <- length(opposite)
  first <- which(opposite)[[1L]]
  place <- sprintf("study %s", format_value(study[[first]]))
  if (!is.null(replicate)) {
    place <- sprintf("replicate %s, %s", format_value(replicate[[first]]),
                     place)
  }
  warn_condition(
    sprintf(paste0("The arms' means differ in sign in %s of %s studies ",
                   "(%s: control %s, treatment %s): their log ratio of ",
                   "means does not exist, and their `yi` and `vi` are NA."),
            format_count(sum(opposite)), format_count(n), place,
            format_value(mean_control[[first]]),
            format_value(mean_treatment[[first]])),
    "korvu_warning_ratio", call
  )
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
