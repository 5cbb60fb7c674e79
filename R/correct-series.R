# Corrections for publication bias for many series in one call: the
# exported correct_series(), its checks, and the long data frame of
# results. The regression corrections (PET, PEESE, PET-PEESE) are in
# R/correct-regression-tests.R, trim and fill in R/correct-trimfill.R, and
# the step-function selection model in R/correct-selection.R.

correct_methods <- c("PET", "PEESE", "PET-PEESE", "TF", "3PSM")

# The controls: rma()'s, for the fits inside trim and fill and the fit
# without selection that the selection model starts from and tests
# against, and the selection model's own. A promise, as both tables come
# from files collated after this one.
delayedAssign("correct_controls", c(pool_controls, selection_controls))

# Why a correction fails, or what it notes, each once, as the result's
# `problem` gives it (with those of pool_series(), fit_problems, for the
# fits of rma() inside trim and fill).
correct_problems <- c(
  few_studies = "fewer than 3 studies",
  constant_vi = "variances all alike",
  perfect = "perfect fit: se 0",
  one_study = "one study",
  no_k0 = "no estimate of k0",
  trimmed_all = "every study trimmed",
  tf_not_converged = "trim and fill not converged"
)

# The columns of each method beyond those every fit has, with the value
# of each where a row is another method's.
correct_columns <- list(
  "PET" = list(egger_statistic = NA_real_, egger_pval = NA_real_),
  "PEESE" = list(egger_statistic = NA_real_, egger_pval = NA_real_),
  "PET-PEESE" = list(egger_statistic = NA_real_, egger_pval = NA_real_,
                     chosen = NA_character_),
  "TF" = list(k0 = NA_integer_, side = NA_character_),
  "3PSM" = list(logLik = NA_real_)
)

#' Correct many series of studies for publication bias in one call
#'
#' Fits corrections for publication bias to every series of studies at
#' once, as [pool_series()] pools them: the regression corrections PET,
#' PEESE and PET-PEESE, trim and fill, and the three-parameter selection
#' model. The numbers are those of `lm()` and of `metafor::trimfill()` and
#' `metafor::selmodel()` on `metafor::rma()` fits, computed for all series
#' together in vectorised R; a fit that fails becomes a row with its
#' reason, and the call goes on.
#'
#' @section PET, PEESE and PET-PEESE: `"PET"` (precision-effect test) is
#'   the weighted least-squares regression of the effects on their
#'   standard errors, `lm(yi ~ sqrt(vi), weights = 1 / vi)`, and its
#'   estimate is the intercept, the effect of a study of infinite
#'   precision; `"PEESE"` (precision-effect estimate with standard error)
#'   regresses on the variances, `lm(yi ~ vi, weights = 1 / vi)`. The
#'   intercept's `se`, t `statistic`, two-sided `pval` and interval at
#'   `level` are those of `summary()` and `confint()` of that fit, with
#'   k - 2 degrees of freedom. The slope's t test is in `egger_statistic`
#'   and `egger_pval`: on PET's rows (and PET-PEESE's), Egger's regression
#'   test of funnel asymmetry (the FAT), as `metafor::regtest(model =
#'   "lm")` gives it; on PEESE's, the test of the slope of `vi`. `tau2` is
#'   `NA`: the model has a multiplicative residual variance, not tau^2.
#'
#'   `"PET-PEESE"` is the conditional estimator of Stanley and
#'   Doucouliagos (2014): PEESE's fit where PET's intercept differs from 0
#'   by its two-sided t test at `pet_alpha` (`pval < pet_alpha`), else
#'   PET's; `chosen` says which. The default 0.10 is a one-tailed test at
#'   5% in the direction of the estimate, as Stanley and Doucouliagos test
#'   H0: beta0 <= 0 against a positive effect. Variants in use test at a
#'   two-sided 5% (`pet_alpha = 0.05`) or one-tailed against one sign
#'   only; the latter is PET's `statistic` and `pval` (halve the p-value of
#'   an estimate of the expected sign) applied to the PET and PEESE rows.
#'
#'   A series with fewer than 3 studies fails (`"fewer than 3 studies"`),
#'   as does one with a variance of 0 (`"a vi of 0"`: an infinite weight,
#'   where `lm()` stops) and one whose predictor does not vary to
#'   `lm()`'s tolerance (`"variances all alike"`: `lm()` drops the slope
#'   and its intercept is the weighted mean). Where the residuals are 0
#'   but for rounding (the effects lie on a line), `lm()` gives standard
#'   errors of that rounding, about 1e-17, which mean nothing: here they
#'   are 0, the statistic infinite, the p-value 0 and the interval the
#'   estimate alone, with the problem `"perfect fit: se 0"`.
#'
#'   The sums are centred on weighted means before products are formed,
#'   and the fits agree with `lm()`'s QR decomposition to about 1e-12 on
#'   series such as [simulate_binary_summaries()] gives (relative where
#'   values exceed 1; the tests ask for 1e-10).
#'
#' @section Trim and fill: `"TF"` is `metafor::trimfill(rma(yi, vi, method
#'   = tau2_method))`, with its algorithm: where `side` is `NULL`, the side
#'   is that of the regression test `rma(yi, vi, mods = sqrt(vi), method =
#'   tau2_method)`: studies are missing on the left unless its slope is
#'   negative. On that side, rounds of trimming the `k0` most extreme
#'   studies, pooling the rest by `tau2_method` and estimating `k0` from
#'   the signed ranks of every study about that estimate (ties ranked in
#'   sorted order, and `k0` rounded by `round()` and at least 0), until
#'   `k0` repeats, within 100 rounds; then the `k0` studies mirrored about
#'   the last estimate are added and the filled series is pooled. The
#'   result's `estimate`, `se`, `statistic`, `pval`, interval and `tau2` are
#'   those of that fit (of the series itself where `k0` is 0) under the z
#'   test; `k` counts the studies observed, `k0` those filled, and `side`
#'   the side filled.
#'
#'   `estimator` is trimfill()'s: `"L0"` (its default), `"R0"` or `"Q0"`.
#'   `control` reaches every fit inside trim and fill, as
#'   `trimfill(rma(..., control = control), control = control)` passes it
#'   (trimfill() itself fits its rounds with rma()'s default controls
#'   unless they are passed to it), and so does `level` (trimfill() fits
#'   the filled series at 95% unless `level` is passed to it).
#'
#'   A series fails where trimfill() stops: with one study (`"one
#'   study"`); where a fit inside it fails (the reasons of [pool_series()],
#'   after `"side: "` for the regression test, which also fails with
#'   `"side: variances all alike"` where `sqrt(vi)` is redundant and with
#'   `"side: fewer studies than coefficients"` for 2 studies under any
#'   method but `"EE"`); where `k0` has no value (`"no estimate of k0"`:
#'   under `"R0"` with no study below the estimate, under `"Q0"` with a
#'   negative square root); where a round would trim every study
#'   (`"every study trimmed"`, as `k0` can reach `k` in a series of 2);
#'   and where `k0` does not settle within 100
#'   rounds (`"trim and fill not converged"`).
#'
#'   Under selection the default side is often wrong: the slope of the
#'   regression test is noisy, so that trim and fill adds studies on the
#'   side where none are missing, and moves the estimate further from the
#'   truth. In simulations of 2,000 series of log odds ratios without an
#'   effect (20 to 200 participants per arm, the first 10 or 30 published
#'   studies of each series after `select_studies(s, weights = c(1, w),
#'   steps = c(0.025, 1))`, which publishes every significant positive
#'   effect and a share `w` of the others, so that studies are missing on
#'   the left), the default filled the right side in 48% to 49% of series
#'   with `w = 0.1` and heterogeneity (tau = 0.2), in 30% to 40% with
#'   `w = 0.1` and none, and in 17% to 28% with `w = 0.02`. Give `side`
#'   where the direction of selection is known.
#'
#' @section Selection model: `"3PSM"` is the step-function selection model
#'   of Vevea and Hedges, fitted by maximum likelihood as
#'   `metafor::selmodel(rma(yi, vi, method = "ML"), type = "stepfun", steps
#'   = steps)` fits it: each study's one-sided p-value, `pnorm(yi /
#'   sqrt(vi), lower.tail = FALSE)`, falls in one of the intervals `[0,
#'   steps[1]]`, `(steps[1], steps[2]]`, ..., `(steps[J - 1], 1]`; the
#'   interval's weight multiplies the study's normal density under the
#'   random-effects model, and is 1 for the first interval, so that the
#'   weights `delta_2`, ..., `delta_J` are relative to it. The default
#'   `steps = c(0.025, 1)` is the three-parameter model; `c(0.025, 0.5, 1)`
#'   the four-parameter one. The estimates maximise the same likelihood
#'   (with the normal constant, in `logLik`), within the same bounds (tau^2
#'   at least 0, each weight above 0 and at most `control$delta.max`, 100).
#'   `LRT` and `LRT_pval` test the weights against the ML fit without
#'   selection (with the same `control`), with J - 1 degrees of freedom.
#'   The standard error of the estimate comes from the observed information
#'   in (mu, tau^2, delta), the scale of `selmodel()`'s Hessian, and its
#'   test and interval are Wald ones with normal quantiles. All series are
#'   fitted together by a projected Newton ascent with analytic
#'   derivatives, from the ML fit without selection and weights of 1; it
#'   stops where the gain that Newton's step still expects is below
#'   `control$selection.tol` (1e-10), or fails after `control$maxiter`
#'   steps (100).
#'
#'   Where the fit differs from `selmodel()`, on purpose:
#'   - An interval that holds no study's p-value leaves the likelihood
#'     without a finite maximum: its weight runs off to 0 or to its bound.
#'     Such a fit fails, `NA` with the problem naming the first empty
#'     interval, such as `"no study with a p-value in [0, 0.025]"`.
#'     `selmodel()` stops with an error there, except for the first
#'     interval: with no study at p <= `steps[1]` (most series without an
#'     effect and without selection, at k = 10) it returns without a
#'     warning a fit whose weight is near its bound (50 to 100 in the
#'     tests), which means nothing.
#'   - The optimum is Newton's, at least as high as `selmodel()`'s, whose
#'     quasi-Newton search often stops 1e-6 to 1e-4 below it in
#'     log-likelihood, or does not converge where this fit does. Where both
#'     reach it, the estimates and tau^2 agree to 1e-4, the weights to 1e-3
#'     and the standard errors to 1e-3 relative.
#'   - Where tau^2 is 0, the estimate lies on the bound, and the
#'     information is that of mu and the weights, tau^2 held at 0
#'     (`selmodel()`'s numerical Hessian amounts to the same where its
#'     tau^2 is below about 1e-6).
#'
#'   Failed fits: `"no studies"`; `"a vi of 0"` (the likelihood has no
#'   bound as tau^2 goes to 0); `"fewer studies than parameters"` (fewer
#'   than J + 1, as `selmodel()` asks); the empty interval, above; `"not
#'   converged"`. Where the information is not positive definite
#'   (`selmodel()` then warns that it cannot invert its Hessian) the
#'   estimate, tau^2, weights and LRT are kept, and the standard error,
#'   test and interval are `NA`, with the problem `"singular Hessian: no
#'   standard error"`. Where the ML fit without selection fails, the fit
#'   starts from tau^2 = 0 and has no LRT (`"no LRT: the fit without
#'   selection failed"`).
#'
#' @section Agreement with lm() and metafor: The tests compare with
#'   metafor 3.8.1 and R's `lm()`: PET and PEESE with `lm()`, `summary()`
#'   and `confint()`, trim and fill with `trimfill(rma())` on the
#'   estimate, standard error, interval, p-value, tau^2, `k0` and `side`,
#'   each to 1e-10 (relative beyond 1), on simulated series with and
#'   without selection and with absent studies; trim and fill fails exactly
#'   where `trimfill()` stops. The selection model is compared with
#'   `selmodel()` as "Selection model" says: a log-likelihood at least
#'   `selmodel()`'s less 1e-6 wherever it converges; where the two are
#'   within 1e-9, the estimate and tau^2 within 1e-4, the weights within
#'   1e-3, and the standard error within 1e-3 relative.
#'
#'   Where two studies lie exactly as far from a round's estimate of trim
#'   and fill, their ranks, and so `k0`, can rest on the last bit of that
#'   estimate, which korvu sums otherwise than `rma()`.
#'
#' @section Failed fits: A fit that fails is a row whose outputs are all
#'   `NA`, `converged` `FALSE`, and `problem` its reason (see each method);
#'   one warning of class `korvu_warning_fits` ([korvu-conditions]) counts
#'   the rows with a problem by reason.
#'
#' @section Speed: No series is fitted by a loop of its own: PET and PEESE
#'   take a few passes over the `R x k` matrices, and trim and fill a few
#'   fits per round of the series that have not settled. The figures
#'   against loops of `lm()` and `trimfill(rma())` are in the Benchmarks
#'   article on korvu's site.
#'
#' @references Stanley, T. D., & Doucouliagos, H. (2014). Meta-regression
#'   approximations to reduce publication selection bias. *Research
#'   Synthesis Methods*, 5(1), 60-78.
#'
#'   Vevea, J. L., & Hedges, L. V. (1995). A general linear model for
#'   estimating effect size in the presence of publication bias.
#'   *Psychometrika*, 60(3), 419-435.
#'
#'   Duval, S., & Tweedie, R. (2000). Trim and fill: A simple
#'   funnel-plot-based method of testing and adjusting for publication
#'   bias in meta-analysis. *Biometrics*, 56(2), 455-463.
#'
#' @inheritParams pool_series
#' @param method The corrections to fit, one or more of `"PET"`,
#'   `"PEESE"`, `"PET-PEESE"`, `"TF"` (trim and fill) and `"3PSM"` (the
#'   three-parameter selection model), without repeats; no default.
#' @param steps The upper bounds of the one-sided p-value intervals of the
#'   selection model (`"3PSM"`): increasing numbers in (0, 1], the last 1;
#'   `c(0.025, 1)` (the default) gives the three-parameter model.
#' @param tau2_method The estimator of tau^2 of trim and fill's fits, one
#'   of [pool_series()]'s methods; `"REML"` (the default, as in `rma()`).
#' @param estimator Trim and fill's estimator of the number of missing
#'   studies: `"L0"` (the default), `"R0"` or `"Q0"`.
#' @param side The side of the funnel plot on which trim and fill adds
#'   studies, `"left"` or `"right"`; `NULL` (the default) for
#'   `trimfill()`'s rule (see "Trim and fill").
#' @param pet_alpha The level of PET's two-sided test of its intercept
#'   above which PET-PEESE takes PET's estimate: a number above 0 and below
#'   1; 0.10 (see "PET, PEESE and PET-PEESE").
#' @param control A list of controls: `rma()`'s, as for [pool_series()],
#'   for trim and fill's fits and for the ML fit without selection that
#'   the selection model starts from and tests against (`maxiter` also
#'   bounds the selection model's Newton steps); and the selection
#'   model's own, `selection.tol` (1e-10) and `delta.max` (100; see
#'   "Selection model").
#' @return A data frame with one row per series and method, the methods in
#'   the order of `method`, each with all series in order (the long form of
#'   rsimsum, `methodvar = "method"`). Its columns:
#'   - `replicate`: the series' replicate number, as in [pool_series()]
#'     (absent for a data frame without one, and for vectors);
#'   - `method`: the correction;
#'   - `k`: the number of studies of the series, an integer;
#'   - `estimate`, `se`, `statistic`, `pval`, `ci_lb`, `ci_ub`: the
#'     corrected effect, its standard error, test (t for PET and PEESE, z
#'     for trim and fill), two-sided p-value and interval;
#'   - `tau2`: the estimate of tau^2 (`NA` for PET and PEESE);
#'   - `converged`: `FALSE` for a failed fit;
#'   - `problem`: `NA`, or why the fit failed or what it notes;
#'   - with PET, PEESE or PET-PEESE, `egger_statistic` and `egger_pval`:
#'     the slope's t test;
#'   - with PET-PEESE, `chosen`: `"PET"` or `"PEESE"`;
#'   - with TF, `k0` (an integer) and `side` (`"left"` or `"right"`);
#'   - with 3PSM, `logLik`, `delta_2`, ..., `LRT` and `LRT_pval`.
#'
#'   A method's own columns are `NA` on the other methods' rows.
#' @seealso [pool_series()] for the uncorrected fits, [select_studies()]
#'   to simulate publication bias.
#' @examples
#' # 200 replicates of 20 candidate studies without an effect, of which
#' # every significant one and a fifth of the others are published
#' set.seed(2)
#' s <- simulate_binary_summaries(
#'   n_control = 50, n_treatment = 50, p_control = 0.3,
#'   log_odds_ratio = matrix(rnorm(200 * 20, 0, 0.2), 200, 20),
#'   replicates = 200
#' )
#' published <- select_studies(s, weights = c(1, 0.2), steps = c(0.025, 1))
#' fits <- correct_series(published, method = c("PET", "PET-PEESE", "TF"))
#' head(fits)
#' # The mean of each estimate: the truth is 0
#' tapply(fits$estimate, fits$method, mean, na.rm = TRUE)
#' table(fits$side)
#'
#' # The same as lm() and metafor's trimfill(), for one series
#' one <- published[published$replicate == 1, ]
#' correct_series(one$yi, one$vi, method = c("PET", "TF"))
#' summary(lm(yi ~ sqrt(vi), weights = 1 / vi, data = one))$coefficients
#' if (requireNamespace("metafor", quietly = TRUE)) {
#'   metafor::trimfill(metafor::rma(one$yi, one$vi))
#' }
#' @export
correct_series <- function(yi, vi = NULL, method, level = 95,
                           steps = c(0.025, 1), tau2_method = "REML",
                           estimator = "L0", side = NULL, pet_alpha = 0.10,
                           control = list()) {
  call <- sys.call()
  series <- series_input(yi, vi, call)
  if (missing(method)) {
    abort_argument(
      sprintf("`method` must be given: one or more of %s.",
              and_list(sprintf("\"%s\"", correct_methods))),
      "method", call
    )
  }
  check_choice(method, correct_methods, multiple = TRUE, call = call)
  alpha <- check_level(level, call)
  check_steps(steps, call)
  if ("3PSM" %in% method && length(steps) < 2L) {
    abort_argument(
      paste("`steps` must hold a bound below 1 for the selection model:",
            "with one interval of p-values it has no weight to estimate."),
      "steps", call
    )
  }
  check_choice(tau2_method, pool_methods, call = call)
  check_choice(estimator, trimfill_estimators, call = call)
  if (!is.null(side)) check_choice(side, c("left", "right"), call = call)
  check_number_between(pet_alpha, min = 0, max = 1, call = call)
  con <- check_control(control, correct_controls, call = call)
  yi <- series$yi
  vi <- series$vi
  fits <- list()
  regression <- list()
  # PET-PEESE is made of the two fits, each fitted once.
  regression_fit <- function(predictor) {
    if (is.null(regression[[predictor]])) {
      regression[[predictor]] <<- regression_correction(yi, vi, predictor,
                                                        alpha)
    }
    regression[[predictor]]
  }
  for (m in method) {
    fits[[m]] <- switch(m,
      "PET" = regression_fit("sqrt"),
      "PEESE" = regression_fit("vi"),
      "PET-PEESE" = pet_peese(regression_fit("sqrt"), regression_fit("vi"),
                              pet_alpha),
      "TF" = trimfill_fits(yi, vi, tau2_method, estimator, side, con, alpha),
      "3PSM" = weight_columns(selection_fits(yi, vi, steps, alpha, con))
    )
  }
  k <- as.integer(rowSums(!is.na(yi)))
  result <- corrections_data_frame(fits, series$replicate, k, steps)
  warn_problems(result$problem, call)
  result
}

# The selection model's fit as the result's columns: the weights of the
# intervals after the first as `delta_2`, ...
weight_columns <- function(fit) {
  delta <- fit$delta
  for (j in seq_len(ncol(delta))) {
    fit[[paste0("delta_", j + 1L)]] <- delta[, j]
  }
  fit$delta <- NULL
  fit
}

# The fits (a list named by method, each a list of the result's columns)
# as one data frame: one row per series and method, the methods in order,
# each with every series in order; each method's own columns after those
# every fit has, `NA` on the other methods' rows.
corrections_data_frame <- function(fits, replicate, k, steps) {
  n <- length(k)
  methods <- names(fits)
  extra <- list()
  for (m in methods) {
    own <- correct_columns[[m]]
    if (m == "3PSM") {
      deltas <- rep_len(list(NA_real_), length(steps) - 1L)
      names(deltas) <- paste0("delta_", seq_along(deltas) + 1L)
      own <- c(own, deltas, list(LRT = NA_real_, LRT_pval = NA_real_))
    }
    extra[names(own)] <- own
  }
  # Egger's columns before PET-PEESE's choice, whichever method came first.
  extra <- extra[order(match(names(extra), c("egger_statistic",
                                             "egger_pval", "chosen")))]
  out <- list()
  if (!is.null(replicate)) out$replicate <- rep.int(replicate, length(fits))
  out$method <- rep(methods, each = n)
  out$k <- rep.int(k, length(fits))
  columns <- list(estimate = NA_real_, se = NA_real_, statistic = NA_real_,
                  pval = NA_real_, ci_lb = NA_real_, ci_ub = NA_real_,
                  tau2 = NA_real_, converged = NA, problem = NA_character_)
  columns <- c(columns, extra)
  for (column in names(columns)) {
    empty <- columns[[column]]
    out[[column]] <- unlist(lapply(fits, function(fit) {
      x <- fit[[column]]
      if (is.null(x)) rep_len(empty, n) else as.vector(x, typeof(empty))
    }), use.names = FALSE)
  }
  new_data_frame(out)
}
