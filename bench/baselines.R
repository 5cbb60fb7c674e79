# What korvu is compared with, written in R: what a user would write
# instead of korvu's functions, and the steps that the questions time.
# Sourced by bench/measure.R into the environment the question files run
# under.

# The treatment arm's event probability from the control arm's and the log
# odds ratio: korvu's formula (treatment_probability() in
# R/simulate-parameters.R), which its simulators compute one rounded
# operation at a time in this order. The one copy in bench/ (floor.cpp
# writes the same in C++).
p_treatment <- function(p_control, log_odds_ratio) {
  1 / (exp(-(log(p_control / ((1 - p_control) + 1e-10)) + log_odds_ratio)) +
         1)
}

# --- simulators ---------------------------------------------------------------

# What a user would write instead of simulate_binary_studies(): the same
# matrix, the same random stream (rbinom draws element by element in order),
# with rep(), one vectorised rbinom() and cbind().
sim_binary_r <- function(n_control, n_treatment, p_control, log_odds_ratio) {
  k <- length(n_control)
  sizes <- c(rbind(n_control, n_treatment))
  study <- rep(rep(seq_len(k), each = 2L), sizes)
  arm <- rep(rep(c(0, 1), k), sizes)
  p <- c(rbind(p_control, p_treatment(p_control, log_odds_ratio)))
  outcome <- rbinom(length(study), 1L, rep(p, sizes))
  cbind(study = study, arm = arm, outcome = outcome)
}

# The same for simulate_cont_studies(), with one vectorised rnorm().
sim_cont_r <- function(n_control, n_treatment, mean_control, sd_control,
                       sd_treatment, mean_difference) {
  k <- length(n_control)
  sizes <- c(rbind(n_control, n_treatment))
  study <- rep(rep(seq_len(k), each = 2L), sizes)
  arm <- rep(rep(c(0, 1), k), sizes)
  outcome <- rnorm(length(study),
                   rep(c(rbind(mean_control, mean_difference + mean_control)),
                       sizes),
                   rep(c(rbind(sd_control, sd_treatment)), sizes))
  cbind(study = study, arm = arm, outcome = outcome)
}

# --- per-study summaries ------------------------------------------------------

# The 2 x 2 tables' log odds ratios and variances, operation for operation
# as summarise_binary_studies() computes them (1/2 added to every cell of a
# table with a zero cell), from events `a` of `n1` (treatment) and `c` of
# `n2` (control).
log_odds_ratio_r <- function(a, n1, c, n2) {
  b <- n1 - a
  d <- n2 - c
  zero <- a == 0 | b == 0 | c == 0 | d == 0
  a[zero] <- a[zero] + 0.5
  b[zero] <- b[zero] + 0.5
  c[zero] <- c[zero] + 0.5
  d[zero] <- d[zero] + 0.5
  p1 <- a / (a + b)
  p2 <- c / (c + d)
  list(yi = log(p1 / (1 - p1)) - log(p2 / (1 - p2)),
       vi = 1 / a + 1 / b + 1 / c + 1 / d)
}

# summarise_binary_studies() counting with tapply() instead: events and arm
# sizes by study and arm, then the same formula.
summary_tapply_binary <- function(ipd) {
  by <- list(ipd[, "study"], ipd[, "arm"])
  events <- tapply(ipd[, "outcome"], by, sum)
  n <- tapply(ipd[, "outcome"], by, length)
  effect <- log_odds_ratio_r(events[, "1"], n[, "1"], events[, "0"], n[, "0"])
  data.frame(study = as.numeric(rownames(n)),
             events_control = as.integer(events[, "0"]),
             n_control = as.integer(n[, "0"]),
             events_treatment = as.integer(events[, "1"]),
             n_treatment = as.integer(n[, "1"]),
             yi = unname(effect$yi), vi = unname(effect$vi))
}

# summarise_cont_studies() with tapply(): mean(), sd() and length() by study
# and arm, then the mean difference and its variance.
summary_tapply_cont <- function(ipd) {
  by <- list(ipd[, "study"], ipd[, "arm"])
  m <- tapply(ipd[, "outcome"], by, mean)
  s <- tapply(ipd[, "outcome"], by, sd)
  n <- tapply(ipd[, "outcome"], by, length)
  data.frame(study = as.numeric(rownames(n)),
             mean_control = unname(m[, "0"]), sd_control = unname(s[, "0"]),
             n_control = as.integer(n[, "0"]),
             mean_treatment = unname(m[, "1"]),
             sd_treatment = unname(s[, "1"]),
             n_treatment = as.integer(n[, "1"]),
             yi = unname(m[, "1"] - m[, "0"]),
             vi = unname(s[, "1"]^2 / n[, "1"] + s[, "0"]^2 / n[, "0"]))
}

# The count-level step written by hand: each arm's events in one rbinom()
# over the arms (the call simulate_binary_summaries() makes), then the log
# odds ratios and variances written out. It checks nothing.
binary_counts_r <- function(n_control, n_treatment, p_control,
                            log_odds_ratio) {
  events <- rbinom(2L * length(n_control),
                   size = as.vector(rbind(n_control, n_treatment)),
                   prob = as.vector(rbind(p_control,
                                          p_treatment(p_control,
                                                      log_odds_ratio))))
  log_odds_ratio_r(events[c(FALSE, TRUE)], n_treatment,
                   events[c(TRUE, FALSE)], n_control)
}

# --- the ABC step -------------------------------------------------------------

# One rejection-ABC step with korvu: simulate the studies at log odds ratio
# `theta`, summarise them, and measure the weighted distance of their log
# odds ratios to the observed ones.
abc_step_korvu <- function(theta, n_control, n_treatment, p_control,
                           observed, weights) {
  ipd <- simulate_binary_studies(n_control, n_treatment, p_control, theta)
  s <- summarise_binary_studies(ipd)
  dist_weighted_euclidean(s$yi, observed, weights)
}

# The same step with the summaries simulated directly, arm by arm.
abc_step_summaries <- function(theta, n_control, n_treatment, p_control,
                               observed, weights) {
  s <- simulate_binary_summaries(n_control, n_treatment, p_control, theta)
  dist_weighted_euclidean(s$yi, observed, weights)
}

# The participant-level step in plain R, over the same participants and
# the same draws: one rbinom() over the probabilities repeated arm by arm,
# rowsum() for the events (`arm_of_row`, fixed for a run, numbers the arms
# control first), the log odds ratios and the distance written out.
abc_step_r <- function(theta, n_control, n_treatment, p_control, sizes,
                       arm_of_row, observed, weights) {
  p <- c(rbind(p_control, p_treatment(p_control, theta)))
  outcome <- rbinom(sum(sizes), 1L, rep(p, sizes))
  events <- rowsum(outcome, arm_of_row, reorder = FALSE)
  effect <- log_odds_ratio_r(events[c(FALSE, TRUE)], n_treatment,
                             events[c(TRUE, FALSE)], n_control)
  sqrt(sum(weights * (effect$yi - observed)^2) / (sum(weights) + 1e-10))
}

# --- replicates ---------------------------------------------------------------

# The events of R replicates of k studies, in one rbinom() over their 2 k R
# arms in korvu's order: replicate by replicate, study by study, each
# study's control arm before its treatment arm. `n_control` and
# `n_treatment` hold the k studies' arm sizes, `p_control` their control
# probabilities (k of them, or one), `log_odds_ratio` the log odds ratios
# study by study within each replicate (a k x R matrix; for one replicate,
# k values, or one if `p_control` has k).
replicate_events_r <- function(n_control, n_treatment, p_control,
                               log_odds_ratio) {
  p <- c(rbind(p_control, c(p_treatment(p_control, log_odds_ratio))))
  rbinom(length(p), size = c(rbind(n_control, n_treatment)), prob = p)
}

# The log odds ratios and their variances from events in that order, as a
# user writes them (cells a, b: treatment events and non-events; c, d: the
# control arm's): 1/2 added to every cell of a table with a zero cell, and
# one log of the cross-product ratio, where korvu takes the difference of
# two logs, so that the two agree to rounding, not bit for bit.
lean_log_odds_ratios_r <- function(events, n_control, n_treatment) {
  a <- events[c(FALSE, TRUE)]
  c <- events[c(TRUE, FALSE)]
  b <- n_treatment - a
  d <- n_control - c
  h <- 0.5 * !(a & b & c & d)
  a <- a + h
  b <- b + h
  c <- c + h
  d <- d + h
  list(yi = log((a * d) / (b * c)), vi = 1 / a + 1 / b + 1 / c + 1 / d)
}

# The step by hand for R replicates at once, given the R x k matrix of log
# odds ratios that korvu's replicates take: the treatment probabilities,
# one rbinom() over all 2 k R arms, the lean formulas, and the R x k
# matrices of log odds ratios and variances (rows replicates, columns
# studies).
replicates_r <- function(n_control, n_treatment, p_control, log_odds_ratio) {
  events <- replicate_events_r(n_control, n_treatment, p_control,
                               t(log_odds_ratio))
  e <- lean_log_odds_ratios_r(events, n_control, n_treatment)
  r <- nrow(log_odds_ratio)
  list(yi = matrix(e$yi, r, byrow = TRUE), vi = matrix(e$vi, r, byrow = TRUE))
}

# korvu's route for the same step, which the questions time against
# replicates_r(): one simulate_binary_summaries() call with `replicates`,
# then summary_matrix() for the R x k matrices of yi and vi.
replicates_korvu <- function(n_control, n_treatment, p_control,
                             log_odds_ratio, replicates) {
  s <- simulate_binary_summaries(n_control, n_treatment, p_control,
                                 log_odds_ratio = log_odds_ratio,
                                 replicates = replicates)
  list(yi = summary_matrix(s, "yi"), vi = summary_matrix(s, "vi"))
}

# The same draws one at a time, as a loop written without replicates: for
# each log odds ratio in `theta` (one per draw, the same in every study),
# one rbinom() over the 2 k arms and the lean formulas, into a row of each
# matrix. It draws the events of replicates_r() on matrix(theta, R, k).
per_draw_r <- function(n_control, n_treatment, p_control, theta) {
  yi <- vi <- matrix(0, length(theta), length(n_control))
  for (r in seq_along(theta)) {
    e <- lean_log_odds_ratios_r(
      replicate_events_r(n_control, n_treatment, p_control, theta[[r]]),
      n_control, n_treatment
    )
    yi[r, ] <- e$yi
    vi[r, ] <- e$vi
  }
  list(yi = yi, vi = vi)
}

# The loop with korvu: one simulate_binary_summaries() call per draw.
per_draw_korvu <- function(n_control, n_treatment, p_control, theta) {
  yi <- vi <- matrix(0, length(theta), length(n_control))
  for (r in seq_along(theta)) {
    s <- simulate_binary_summaries(n_control, n_treatment, p_control,
                                   theta[[r]])
    yi[r, ] <- s$yi
    vi[r, ] <- s$vi
  }
  list(yi = yi, vi = vi)
}

# --- distances ----------------------------------------------------------------

# dist_weighted_euclidean() called on each row of `x`, as one would
# without dist_weighted_euclidean_rows().
dist_per_row <- function(x, y, w) {
  out <- numeric(nrow(x))
  for (i in seq_len(nrow(x))) out[[i]] <- dist_weighted_euclidean(x[i, ], y, w)
  out
}

# Evaluates `code` in a session without a random number state (no
# .Random.seed, as before the generator's first use), then puts the state
# back as it was.
without_seed <- function(code) {
  seed <- get(".Random.seed", envir = globalenv())
  rm(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", seed, envir = globalenv()))
  code
}

# --- publication bias ---------------------------------------------------------

# select_studies() written by hand for a summary in korvu's layout of
# replicates (replicates 1 to R, `candidates` rows each), as a user who
# knows that layout writes it: the p-values, the step function's weights,
# one runif() over the rows, each replicate's running count of published
# studies from one cumsum(), its first `k`, and the columns that
# select_studies() adds. It checks nothing, and has no row for a
# replicate that publishes no study.
select_r <- function(s, weights, steps, k, candidates) {
  p <- pnorm(s$yi / sqrt(s$vi), lower.tail = FALSE)
  w <- weights[findInterval(p, steps, left.open = TRUE) + 1L]
  published <- runif(length(p)) < w & !is.na(p)
  r <- length(p) %/% candidates
  total <- cumsum(published)
  rank <- total - rep(c(0L, total[seq_len(r - 1L) * candidates]),
                      each = candidates)
  rows <- which(published & rank <= k)
  replicate <- s$replicate
  count <- tabulate(replicate[rows], r)
  kth <- which(published & rank == k)
  examined <- rep(as.integer(candidates), r)
  examined[replicate[kth]] <- kth - (replicate[kth] - 1L) * candidates
  out <- s[rows, ]
  row.names(out) <- NULL
  out$study <- as.double(sequence(count))
  out$candidate <- s$study[rows]
  out$candidates <- rep(examined, count)
  out$short <- rep(count < k, count)
  out
}

# --- pooling ------------------------------------------------------------------

# What a user writes without pool_series(): a loop of metafor::rma() over
# the rows of `yi` and `vi`, one fit per series, each fit's estimate,
# standard error, interval and tau^2 (NA where rma() stops) in a row of a
# matrix; with `predict`, and predict()'s prediction interval.
rma_loop <- function(yi, vi, method, test = "z", predict = FALSE) {
  columns <- c("estimate", "se", "ci_lb", "ci_ub", "tau2",
               if (predict) c("pi_lb", "pi_ub"))
  out <- matrix(NA_real_, nrow(yi), length(columns),
                dimnames = list(NULL, columns))
  for (i in seq_len(nrow(yi))) {
    fit <- tryCatch(metafor::rma(yi[i, ], vi[i, ], method = method,
                                 test = test),
                    error = function(e) NULL)
    if (!is.null(fit)) {
      values <- c(fit$b[[1L]], fit$se, fit$ci.lb, fit$ci.ub, fit$tau2)
      if (predict) {
        p <- metafor::predict.rma(fit)
        values <- c(values, p$pi.lb, p$pi.ub)
      }
      out[i, ] <- values
    }
  }
  out
}

# A loop of metafor::rma(mods = ) with the one moderator `x` (R x k), one
# call per series: each coefficient's estimate, standard error and
# interval, and tau^2, as a matrix of one row per series, the intercept's
# columns then the moderator's.
rma_regression_loop <- function(yi, vi, x, method) {
  out <- matrix(NA_real_, nrow(yi), 7L)
  for (i in seq_len(nrow(yi))) {
    fit <- tryCatch(metafor::rma(yi[i, ], vi[i, ], mods = x[i, ],
                                 method = method),
                    error = function(e) NULL)
    if (!is.null(fit)) {
      out[i, ] <- c(fit$b[, 1L], fit$se, fit$ci.lb, fit$tau2)
    }
  }
  out
}

# A loop of metafor::rma() and confint(), one pair of calls per series:
# the Q-profile interval of tau^2, as a matrix of one row per series.
rma_confint_loop <- function(yi, vi, method) {
  out <- matrix(NA_real_, nrow(yi), 2L)
  for (i in seq_len(nrow(yi))) {
    fit <- tryCatch(metafor::rma(yi[i, ], vi[i, ], method = method),
                    error = function(e) NULL)
    if (!is.null(fit)) {
      ci <- suppressWarnings(stats::confint(fit))
      out[i, ] <- ci$random["tau^2", c("ci.lb", "ci.ub")]
    }
  }
  out
}

# The simulations of a study (study_inputs_pool()): one
# simulate_binary_summaries() call per condition.
simulate_study <- function(parameters, replicates) {
  lapply(parameters, function(p) {
    simulate_binary_summaries(p$n, p$n, p$p_control,
                              log_odds_ratio = p$log_odds_ratio,
                              replicates = replicates)
  })
}

# The study's fits that the recipes vignette compares: DL, REML, and REML
# with the Hartung-Knapp test.
study_fits <- list(DL = c("DL", "z"), REML = c("REML", "z"),
                   HK = c("REML", "knha"))

# Those fits by a loop of rma() over the first `rows` series of each
# condition's summaries `sims`.
study_rma_loop <- function(sims, rows) {
  lapply(sims, function(s) {
    yi <- summary_matrix(s, "yi")[seq_len(rows), , drop = FALSE]
    vi <- summary_matrix(s, "vi")[seq_len(rows), , drop = FALSE]
    lapply(study_fits, function(fit) rma_loop(yi, vi, fit[[1L]], fit[[2L]]))
  })
}

# pool_series()'s columns that rma_loop() gives, for the fits `fit`
# (method and test) of the series `rows`.
pool_columns <- function(fits, fit, rows, predict = FALSE) {
  chosen <- fits[fits$method == fit[[1L]] & fits$test == fit[[2L]], ]
  as.matrix(chosen[rows, c("estimate", "se", "ci_lb", "ci_ub", "tau2",
                           if (predict) c("pi_lb", "pi_ub"))])
}

# --- corrections for publication bias ----------------------------------------

# What a user writes without correct_series(): a loop over the rows of `yi`
# and `vi` (R x k, NA where a study is absent), one series at a time, its
# present studies alone. Each returns a matrix of one row per series, NA
# where the fit stops.

# PET-PEESE: summary() of the two lm() fits, PET's (on the standard
# errors) and PEESE's (on the variances), and PEESE's intercept where
# PET's differs from 0 by its t test at `pet_alpha`, else PET's: the
# estimate, its standard error and which fit was taken (`peese`, 1 for
# PEESE).
pet_peese_loop <- function(yi, vi, pet_alpha = 0.10) {
  out <- matrix(NA_real_, nrow(yi), 3L,
                dimnames = list(NULL, c("estimate", "se", "peese")))
  for (i in seq_len(nrow(yi))) {
    on <- !is.na(yi[i, ])
    y <- yi[i, on]
    v <- vi[i, on]
    pet <- summary(stats::lm(y ~ sqrt(v), weights = 1 / v))$coefficients
    peese <- summary(stats::lm(y ~ v, weights = 1 / v))$coefficients
    fit <- if (pet[1L, 4L] < pet_alpha) peese else pet
    out[i, ] <- c(fit[1L, 1:2], pet[1L, 4L] < pet_alpha)
  }
  out
}

# Trim and fill, metafor::trimfill() of an rma() fit by REML: the
# estimate, its standard error, tau^2 and k0.
trimfill_loop <- function(yi, vi) {
  out <- matrix(NA_real_, nrow(yi), 4L,
                dimnames = list(NULL, c("estimate", "se", "tau2", "k0")))
  for (i in seq_len(nrow(yi))) {
    on <- !is.na(yi[i, ])
    fit <- tryCatch(metafor::trimfill(metafor::rma(yi[i, on], vi[i, on])),
                    error = function(e) NULL)
    if (!is.null(fit)) out[i, ] <- c(fit$b[[1L]], fit$se, fit$tau2, fit$k0)
  }
  out
}

# The three-parameter selection model, metafor::selmodel() of an rma() fit
# by ML, with its step at a one-sided p-value of 0.025: the estimate, its
# standard error, tau^2, the weight of the second interval and the
# log-likelihood; NA where selmodel() stops (no convergence). Its
# warnings (a Hessian it cannot invert, an interval without studies) are
# the loop's to ignore, as they do not stop it.
selmodel_loop <- function(yi, vi, steps = c(0.025, 1)) {
  out <- matrix(NA_real_, nrow(yi), 5L, dimnames = list(NULL, c(
    "estimate", "se", "tau2", "delta_2", "logLik"
  )))
  for (i in seq_len(nrow(yi))) {
    on <- !is.na(yi[i, ])
    fit <- tryCatch(suppressWarnings(metafor::selmodel(
      metafor::rma(yi[i, on], vi[i, on], method = "ML"),
      type = "stepfun", steps = steps
    )), error = function(e) NULL)
    if (!is.null(fit)) {
      out[i, ] <- c(fit$beta[[1L]], fit$se, fit$tau2, fit$delta[[2L]],
                    fit$ll)
    }
  }
  out
}
