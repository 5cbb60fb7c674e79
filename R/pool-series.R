# Pooling many series of studies in one call: the exported pool_series(),
# the pooled estimate and its test for each tau^2 (R/pool-tau2.R), and the
# long data frame of results; R/pool-checks.R checks its arguments.

#' Pool many series of studies in one call
#'
#' Fits a random-effects (or common-effect) meta-analysis to every series
#' of studies at once: each replicate of a simulation study, or each draw of
#' an ABC run, as [simulate_binary_summaries()] and
#' [simulate_cont_summaries()] give them with `replicates`. The numbers are
#' those of `metafor::rma()` for the same effect sizes, method, test and
#' controls, computed for all series together in vectorised R rather than
#' one call per series; a fit that fails becomes a row with its reason, and
#' the call goes on.
#'
#' @section Methods and tests: `method` names estimators of the
#'   between-study variance tau^2, as `metafor::rma()` does: `"REML"`
#'   (restricted maximum likelihood, the default), `"ML"` (maximum
#'   likelihood), `"EB"` (empirical Bayes), which these three find by
#'   Fisher scoring; `"PM"` (Paule-Mandel), by Brent's root search (R's
#'   `uniroot()`); `"DL"` (DerSimonian-Laird), `"HE"` (Hedges), `"SJ"`
#'   (Sidik-Jonkman), `"HS"` (Hunter-Schmidt) and `"HSk"` (its
#'   small-sample variant), in closed form; and `"EE"` (a common-effect
#'   model, tau^2 = 0), also accepted as `"FE"` and `"CE"`. Every estimate
#'   is truncated at `tau2.min` (0), as in `rma()`.
#'
#'   `test` chooses the test of the pooled estimate and its interval:
#'   `"z"` (Wald, normal quantiles), `"t"` (Wald, t quantiles with k - 1
#'   degrees of freedom) or `"knha"` (Hartung-Knapp-Sidik-Jonkman: the
#'   variance rescaled by the weighted residual spread, t quantiles).
#'
#'   Both may be vectors: every method is fitted with every test, since
#'   tau^2 does not depend on the test. (In `rma()`, a `method` vector is a
#'   list of fallbacks, the next tried when one fails; here every method is
#'   fitted, and a failure is a row with its reason.) A simulation study
#'   comparing DL, REML and Hartung-Knapp fits `method = c("DL", "REML")`,
#'   `test = c("z", "knha")` and keeps the three fits it compares, or
#'   calls `pool_series()` twice.
#'
#' @section Agreement with metafor: Every output agrees with
#'   `metafor::rma()`'s to rounding error, for every method and test, and a
#'   fit fails exactly where `rma()` stops:
#'   `vignette("validation", package = "korvu")` shows the differences, and
#'   how `pool_series()` follows `rma()`'s algorithms.
#'
#'   Whether Fisher scoring (`"ML"`, `"REML"`, `"EB"`) converges can rest
#'   on the last bits of its steps, where the spacing of doubles at tau^2
#'   nears `threshold` (tau^2 near 1e10 under the default 1e-5, as with
#'   effects of order 1e5 to 1e6, such as costs) or a `threshold` is near
#'   the rounding of a step. `rma()` forms each step from matrix products,
#'   which round otherwise than sums over a series' studies; such a series
#'   is scored again in `rma()`'s own arithmetic, modelled operation by
#'   operation as R's default matrix products make it with the reference
#'   BLAS, and stops where `rma()` stops, at its tau^2. With another BLAS
#'   (OpenBLAS, MKL, Accelerate) or under `options(matprod = "internal")`,
#'   `rma()`'s decisions at that level are its own: such a fit that fails
#'   gives the problem `"not converged (rounding)"` (`rma()` may converge
#'   there), and one that converges may fail in `rma()`. So it is too for
#'   weights 1 / (vi + tau^2) outside about 1e-308 to 1e292.
#'
#'   With moderators, the outputs agree likewise, to 1e-10 (R^2 as
#'   100 (tau2_0 - tau2) / tau2_0 carries the rounding of tau2_0, the fit
#'   without moderators, times 100 / tau2_0: to 1e-13 of that where tau2_0
#'   is near 0), with every method and test, and fits fail or drop
#'   moderators where `rma()` does. Their sums are formed otherwise than
#'   `rma()`'s matrix products and not scored again in its arithmetic: at
#'   the scales where Fisher scoring's decisions rest on rounding (see
#'   above), a fit with moderators may converge where `rma()`'s does not,
#'   or the other way round.
#'
#' @section Where pool_series() differs from rma(): On purpose:
#'   - A series of one study under `test = "t"` or `"knha"`: `rma()`
#'     switches to the z test, with a warning, so that a study of
#'     Hartung-Knapp intervals would silently count normal ones.
#'     `pool_series()` keeps the test and gives what it can: t quantiles
#'     with 0 degrees of freedom do not exist, so the p-value and interval
#'     are `NA`, and under `"knha"` so are the standard error and
#'     statistic (the rescaling factor is 0 / 0); `problem` says
#'     `"one study: no t test"`. The estimate (the study's effect), tau^2
#'     (0, or `tau2.min`), Q (0) and the other outputs are `rma()`'s. Under
#'     `"z"` a series of one study is fitted as by `rma()`.
#'   - A fit that fails does not stop the call (see "Failed fits").
#'   - A Paule-Mandel search that uses up `maxiter` steps, for which
#'     `uniroot()` inside `rma()` only warns, keeps the values `rma()`
#'     gives, with `converged` `FALSE` and the problem
#'     `"root search not converged"`.
#'   - `rma()` drops a study whose `vi` is `NA` with a warning, and sets a
#'     negative `vi` to 0 with a warning; `pool_series()` refuses both, and
#'     infinite values, with an error naming the place: they are faults of
#'     the input. An `NA` effect marks an absent study, whatever its
#'     variance.
#'   - The controls are fewer (see `control`), their names must be given
#'     in full, `tau2.min` cannot be negative, and `tau2.init` cannot be
#'     below it (where `rma()` would halve its first step for ever).
#'   - `level` must be above 50% (see `level`).
#'
#' @section Meta-regression: With `mods`, every series is fitted with an
#'   intercept and the moderators, as `rma(yi, vi, mods = ...)` fits it,
#'   by the same estimators of the residual tau^2 and the same tests:
#'   `mods` is an `R x k` matrix like `yi` (one moderator, its term named
#'   `"mods"`), a numeric vector like a vector `yi`, or a list of such
#'   matrices or vectors named by their terms; or, where `yi` is a summary,
#'   a one-sided formula over its columns, such as `~ sqrt(vi)` (the
#'   regression test of funnel asymmetry) or `~ n_control + n_treatment`,
#'   whose terms `model.matrix()` names as `rma()` does (`"sqrt(vi)"`). A
#'   formula of the columns (numbers, logical values or factors) with
#'   arithmetic and elementwise functions (`log()`, `sqrt()`, `I()`, ...)
#'   is evaluated once over the summary's rows, which gives each series
#'   what it gives alone; any other (`scale()`, `poly()`, a character
#'   column, whose levels depend on the rows) series by series.
#'
#'   The result has one row per series, fit and term, with the column
#'   `term` (`"intrcpt"` first): the coefficients, their tests and
#'   intervals (`df` = k - p under `"t"` and `"knha"`, p the coefficients
#'   the series estimates), and on each of a fit's rows the residual
#'   `tau2`, `I2` and `H2` (from the typical variance (k - p) / tr(P), as
#'   `rma()`), `R2` (the share of tau^2 the moderators account for, from
#'   the same method's fit without them, at least 0; for a common-effect
#'   fit, the adjusted R^2 of the weighted least-squares fit, as `rma()`
#'   gives it), `Q` and `Q_pval` (the residual heterogeneity, `rma()`'s QE
#'   and QEp, with k - p degrees of freedom) and `QM`, `QM_pval` (the
#'   omnibus test of the moderators: a chi-square under `"z"`, an F with
#'   the moderators and k - p degrees of freedom under `"t"` and
#'   `"knha"`). There are no prediction intervals or intervals of tau^2
#'   with moderators.
#'
#'   As in `rma()`: a study whose moderator is `NA` is left out of its
#'   series' fit (`k` counts those fitted), with the problem
#'   `"studies with NA moderators dropped"`; a moderator that a series
#'   cannot tell from the intercept and the moderators before it (constant
#'   in the series, or a combination of the others, to `lm()`'s tolerance)
#'   is dropped from that series, its rows `NA`, with the problem
#'   `"redundant moderators dropped"`; and a fit fails, `NA` with its
#'   reason, where `rma()` stops: `"fewer studies than coefficients"`
#'   (fewer than p + 1 studies, p for a common effect, p counting the
#'   moderators kept; a series of one study keeps none and is fitted as
#'   without moderators), `"design not of full rank"` (an eigenvalue of
#'   X'X of 1e-7 or less, which also comes of moderators on a tiny scale)
#'   and the reasons of "Failed fits". One warning counts them all.
#'
#' @section Intervals: The prediction interval is that of `predict()` on
#'   an `rma()` fit: the estimate plus or minus the quantile of the
#'   interval of the pooled effect (normal under `"z"`, t with k - 1
#'   degrees of freedom under `"t"` and `"knha"`) times
#'   `sqrt(se^2 + tau2)`. `predict()` gives a common-effect fit (`"EE"`)
#'   none, and neither does `pool_series()`: its `pi_lb` and `pi_ub` are
#'   `NA`. A series of one study has one under `"z"` (its interval, tau^2
#'   being 0) and none under the t tests.
#'
#'   With `tau2_ci = TRUE`, the interval of tau^2 is `confint()`'s default
#'   for an `rma()` fit, the Q-profile interval: the values of tau^2 at
#'   which the generalised Q statistic, the weighted residual sum of
#'   squares at the weights 1 / (vi + tau^2), meets the chi-square
#'   quantiles of k - 1 degrees of freedom at the error rate of `level`.
#'   Each bound is searched for as `confint()` searches (`uniroot()`'s
#'   steps, its tolerance `.Machine$double.eps^0.25` and its 1,000 steps),
#'   between `tau2.min` where it is given in `control` (else 0) and
#'   `tau2.max` where it is given (else the largest of 100, ten times the
#'   estimate and ten times that lower end). Where `confint()` gives a
#'   bound at an end of that interval, `pool_series()` gives the same and
#'   says so in `problem`: `"tau2 CI: both bounds below tau2.min"` (Q is
#'   below both quantiles already at the lower end: the interval is the
#'   null set there), `"tau2 CI: lower bound below tau2.min"` (with a
#'   `tau2.min` above 0), `"tau2 CI: upper bound above tau2.max"` and
#'   `"tau2 CI: both bounds above tau2.max"`; `"tau2 CI: bound search not
#'   converged"` where a search used up its steps. A series of one study,
#'   and one with a variance of 0, which `confint()` refuses, have no
#'   interval, with the problem `"tau2 CI: none for one study"` or
#'   `"tau2 CI: none with a vi of 0"`; a common-effect fit, which has no
#'   tau^2 to estimate, and a failed fit have none, without a problem of
#'   the interval's. The interval's problem follows the fit's own, where it
#'   has one, after `"; "`. The interval depends on the method through the
#'   estimate alone (in the default `tau2.max`).
#'
#' @section Rejection rates and rsimsum: `rsimsum::simsum(fits,
#'   estvarname = "estimate", se = "se", methodvar = c("method", "test"),
#'   ci.limits = c("ci_lb", "ci_ub"), true = ...)` gives each fit's bias,
#'   empirical and model-based standard errors, and the coverage of its
#'   own intervals, with their Monte Carlo standard errors. (With
#'   `methodvar = "method"` alone, rsimsum would take the fits of one
#'   method with different tests as replicates of one method.) Its power,
#'   though, is not the rejection rate of the tests fitted here: rsimsum
#'   tests `estimate / se` against normal quantiles whatever the test, and
#'   `ci.limits` do not enter it, so the rates of `"t"` and `"knha"` come
#'   out wrong without a warning (in a trial, a Hartung-Knapp type I error
#'   of 0.079 where its own p-values gave 0.048). Take a test's rejection
#'   rate from its own p-values, `pval`, with its Monte Carlo standard
#'   error `sqrt(rate * (1 - rate) / n)` over the `n` replicates, as the
#'   last example does; `df` gives the t quantiles where another interval
#'   is wanted.
#'
#' @section Failed fits: A fit that `rma()` would refuse with an error is
#'   a row whose outputs are all `NA`, `converged` `FALSE`, and `problem`
#'   its reason:
#'   - `"no studies"`: the series has no study (every effect is `NA`);
#'   - `"a vi of 0"`: `"DL"`, `"PM"`, `"HS"` and `"HSk"` divide by the
#'     variances, and a study has a variance of 0;
#'   - `"division by zero"`: a weight 1 / (vi + tau^2) is infinite (a
#'     variance of 0 where tau^2 is 0);
#'   - `"not converged"`: Fisher scoring (`"ML"`, `"REML"`, `"EB"`) did not
#'     converge within `maxiter` iterations;
#'   - `"not converged (rounding)"`: so too, but whether it converges rests
#'     on rounding that this R's matrix products do otherwise than the
#'     reference BLAS's (see "Agreement with metafor"), so that `rma()` may
#'     converge;
#'   - `"tau2.max too low"`: Q exceeds its expectation k - 1 even at
#'     `tau2.max`, so the Paule-Mandel estimate lies above it;
#'   - `"not finite"`: sums over the series overflow (effects or variances
#'     beyond about 1e150, or variances below about 1e-150), where `rma()`
#'     stops too, in its matrix algebra (or, for ML and REML, may halve
#'     its steps for ever).
#'
#'   One warning of class `korvu_warning_fits` ([korvu-conditions]) counts
#'   the rows with a problem by reason. Leaving failed fits out of a
#'   simulation study silently favours the methods that fail on the hard
#'   series: count them, as the recipes vignette does.
#'
#' @section Speed: One call costs a few full passes over the `R x k`
#'   matrices per iteration of the slowest series, a small fraction of a
#'   loop of `rma()` calls (the figures are in the Benchmarks article on
#'   korvu's site). Memory is a small multiple of the two matrices. A
#'   series scored again in `rma()`'s arithmetic (see "Agreement with
#'   metafor") costs about 2 k times as much per iteration: under the
#'   default controls none of log odds ratios or the like is, but some at
#'   effects of order 1e4 are, nearly every one at effects of 1e5 or more,
#'   and many with a `threshold` of 1e-12 or from a `tau2.init` far above
#'   the estimates.
#'
#' @param yi The series: a summary with the columns `study`, `yi` and `vi`
#'   (such as [simulate_binary_summaries()] and the other summaries of
#'   korvu return, or a plain data frame with those columns: see
#'   [korvu_summary]), with a `replicate` column for several series (one
#'   fit per replicate; [summary_matrix()] lays it out, and its rules
#'   apply); or an `R x k` numeric matrix of effect sizes, one row per
#'   series, `NA` where a series has fewer studies; or a numeric vector,
#'   one series. A study whose effect is `NA` (or `NaN`) is absent.
#' @param vi The sampling variances of the effects in `yi`, of the same
#'   shape (a matrix of the same dimensions, or a vector of the same
#'   length); not given when `yi` is a data frame. Beside every effect
#'   that is not `NA` a variance must be a finite number of at least 0.
#' @param method The estimators of tau^2 to fit, one or more of `"REML"`,
#'   `"ML"`, `"EB"`, `"PM"`, `"DL"`, `"HE"`, `"SJ"`, `"HS"`, `"HSk"` and
#'   `"EE"` (or `"FE"`, `"CE"`), without repeats (see "Methods and
#'   tests").
#' @param test The tests to fit each method with, one or more of `"z"`,
#'   `"t"` and `"knha"`.
#' @param level The confidence level of the intervals, as `rma()` reads it:
#'   a percentage of at least 1 and below 100 (95), or a proportion above
#'   0.5 and below 1 (0.95). (`rma()` would read a number of 0.5 or less as
#'   the error rate: refused here.)
#' @param control A list of `rma()`'s controls, by their full names:
#'   `threshold` (Fisher scoring stops when a step changes tau^2 by at
#'   most this; 1e-5), `maxiter` (the most iterations of Fisher scoring and
#'   steps of the root search; 100), `stepadj` (a factor on each scoring
#'   step; 1), `tau2.init` (the starting value of Fisher scoring, and of
#'   `"SJ"`), `tau2.min` (the least tau^2, at least 0; 0), `tau2.max` (the
#'   upper end of the Paule-Mandel search) and `tol` (the tolerance of the
#'   root search, and of the comparison with the likelihood at tau^2 = 0;
#'   `.Machine$double.eps^0.25`).
#' @param mods `NULL` (the default) for no moderators; or the moderators
#'   of a meta-regression (see "Meta-regression"): an `R x k` numeric
#'   matrix like `yi`'s, a vector like a vector `yi`, a list of them named
#'   by their terms, or, where `yi` is a summary, a one-sided formula over
#'   its columns. A moderator is finite or `NA`.
#' @param tau2_ci `TRUE` to add the Q-profile interval of tau^2 of each
#'   fit, `tau2_lb` and `tau2_ub` (see "Intervals"); `FALSE` (the default)
#'   leaves it out. Not with `mods`.
#' @return A data frame with one row per series and fit (method and test),
#'   the fits in the order of `method`, then `test`, each with all series
#'   in order: the long form of rsimsum (see "Rejection rates and
#'   rsimsum" for what to take from it). Its columns:
#'   - `replicate`: the series' replicate number, from the `replicate`
#'     column of a data frame, or from the row names of a matrix where
#'     they are distinct whole, positive numbers (as [summary_matrix()]
#'     names the rows), else the row's number (absent for a data frame
#'     without one, and for vectors);
#'   - `method`, `test`: the fit, as given;
#'   - `k`: the number of studies of the series (those whose effect is not
#'     `NA`), an integer;
#'   - `estimate`, `se`: the pooled effect and its standard error;
#'   - `statistic`, `pval`: the test statistic (z or t) and its two-sided
#'     p-value;
#'   - `df`: the degrees of freedom of the t distribution that `pval` and
#'     the interval come from, k - 1, under `"t"` and `"knha"`; `NA` under
#'     `"z"` (as `rma()`'s `ddf`), for a series of one study and for a
#'     failed fit;
#'   - `ci_lb`, `ci_ub`: the bounds of the interval;
#'   - `pi_lb`, `pi_ub`: the bounds of the prediction interval of a new
#'     study's true effect, as `predict(rma())` gives them (see
#'     "Intervals"; `NA` for a common-effect fit);
#'   - `tau2_lb`, `tau2_ub` (with `tau2_ci = TRUE`): the bounds of the
#'     Q-profile interval of tau^2, as `confint(rma())` gives them (see
#'     "Intervals");
#'   - `tau2`: the estimate of tau^2 (0 for `"EE"`);
#'   - `I2` (a percentage), `H2`: as `rma()` computes them from tau^2 (from
#'     Q for `"EE"`);
#'   - `Q`, `Q_pval`: Cochran's Q and its p-value (`NA`, as in `rma()`,
#'     where a variance is 0, and for failed fits);
#'   - `converged`: `FALSE` for a failed fit or a search that did not
#'     converge;
#'   - `problem`: `NA`, or why the fit failed or is incomplete (see "Failed
#'     fits" and "Where pool_series() differs from rma()").
#' @seealso [simulate_binary_summaries()] for the series,
#'   [summary_matrix()], [korvu-conditions] for the warning.
#' @examples
#' # 1,000 replicates of a random-effects meta-analysis of 10 studies
#' set.seed(1)
#' replicates <- 1000
#' k <- 10
#' s <- simulate_binary_summaries(
#'   n_control = 100, n_treatment = 100, p_control = 0.2,
#'   log_odds_ratio = matrix(rnorm(replicates * k, log(0.7), 0.3),
#'                           replicates, k),
#'   replicates = replicates
#' )
#' fits <- pool_series(s, method = c("DL", "REML"), test = c("z", "knha"))
#' head(fits)
#'
#' # Coverage of log(0.7) by each fit
#' covered <- fits$ci_lb <= log(0.7) & log(0.7) <= fits$ci_ub
#' tapply(covered, paste(fits$method, fits$test), mean)
#'
#' # Each test's rate of rejecting log(0.7), from its own p-values, with
#' # the Monte Carlo standard error
#' z <- (fits$estimate - log(0.7)) / fits$se
#' p <- ifelse(fits$test == "z", 2 * pnorm(-abs(z)), 2 * pt(-abs(z), fits$df))
#' rate <- tapply(p < 0.05, paste(fits$method, fits$test), mean)
#' cbind(rate, mcse = sqrt(rate * (1 - rate) / replicates))
#'
#' # The same fit as metafor's, for one series
#' one <- s[s$replicate == 1, ]
#' pool_series(one$yi, one$vi, method = "REML")
#' if (requireNamespace("metafor", quietly = TRUE)) {
#'   metafor::rma(one$yi, one$vi, method = "REML")
#' }
#'
#' # Series of different lengths: NA marks an absent study
#' yi <- rbind(c(0.1, 0.4, -0.2), c(0.3, NA, NA))
#' vi <- rbind(c(0.05, 0.08, 0.1), c(0.04, NA, NA))
#' pool_series(yi, vi, method = "DL")
#'
#' # A moderator, dose, tested over replicates: the rejection rate of its
#' # slope by the Knapp-Hartung test and by the z test, with no effect of
#' # dose
#' s$dose <- rep(c(1, 2, 5, 10, 20), length.out = nrow(s))
#' slopes <- pool_series(s, method = "REML", test = c("z", "knha"),
#'                       mods = ~ dose)
#' slopes <- slopes[slopes$term == "dose", ]
#' tapply(slopes$pval < 0.05, slopes$test, mean)
#' @export
pool_series <- function(yi, vi = NULL, method = "REML", test = "z",
                        level = 95, control = list(), mods = NULL,
                        tau2_ci = FALSE) {
  call <- sys.call()
  series <- series_input(yi, vi, call)
  check_choice(method, pool_methods, multiple = TRUE, call = call)
  check_choice(test, pool_tests, multiple = TRUE, call = call)
  alpha <- check_level(level, call)
  con <- check_control(control, call = call)
  terms <- moderator_terms(mods, series, call)
  check_flag(tau2_ci, call = call)
  if (!is.null(terms)) {
    if (tau2_ci) {
      abort_argument(
        paste("`tau2_ci` must be FALSE with `mods`: the interval of tau^2",
              "is given for fits without moderators."),
        "tau2_ci", call
      )
    }
    return(pool_regression(series, terms, method, test, alpha, con, call))
  }
  s <- pooling_layout(series$yi, series$vi)
  heterogeneity <- cochran_q(s)
  fits <- list()
  for (m in method) {
    fit <- estimate_tau2(s, m, con)
    interval <- if (tau2_ci) {
      tau2_interval(s, fit$tau2, m, names(control), con, alpha)
    }
    fits <- c(fits, pooled_fits(s, fit, heterogeneity, m, test, alpha,
                                interval))
  }
  result <- fits_data_frame(fits, series$replicate, s$k)
  warn_problems(result$problem, call)
  result
}

# The fits with the moderators' `terms` (moderator_terms()): the studies
# whose moderators are all there, each series' design, and one fit per
# method and test, with the tau^2 of the same method without moderators
# for R^2.
pool_regression <- function(series, terms, method, test, alpha, con, call) {
  design <- moderator_design(series$yi, terms)
  yi <- series$yi
  yi[!design$present] <- NA_real_
  s <- pooling_layout(yi, series$vi)
  heterogeneity <- regression_heterogeneity(s, design)
  fits <- list()
  for (m in method) {
    fit <- estimate_tau2(s, m, con, design)
    reference <- if (!m %in% c("EE", "FE", "CE")) {
      estimate_tau2(s, m, con)$tau2
    }
    fits <- c(fits, regression_fits(s, design, fit, heterogeneity, m, test,
                                    alpha, reference))
  }
  result <- regression_data_frame(fits, series$replicate, s$k, design$terms)
  warn_problems(result$problem[result$term == design$terms[[1L]]], call)
  result
}

# --- the fits -----------------------------------------------------------------

# Cochran's Q of each row (its studies' heterogeneity at the weights
# 1 / vi), its p-value, and the typical within-study variance that I^2 and
# H^2 compare tau^2 with. rma() gives Q = 0 and p = 1 for one study.
cochran_q <- function(s) {
  k <- s$k
  df <- k - 1
  df[k < 2L] <- NA
  q <- pmax(0, s$q0)
  q_pval <- pchisq(q, df, lower.tail = FALSE)
  one <- k == 1L
  q[one] <- 0
  q_pval[one] <- 1
  list(q = q, q_pval = q_pval, typical = df / (s$sw0 - s$sw2_sw0))
}

# The fits of `method` with each test of `tests` at every row's tau^2
# (`fit`, from estimate_tau2()): the pooled estimate, its test and
# interval, and the heterogeneity statistics, each fit a list of the
# result's columns.
pooled_fits <- function(s, fit, heterogeneity, method, tests, alpha,
                        interval = NULL) {
  k <- s$k
  tau2 <- fit$tau2
  problem <- fit$problem
  converged <- fit$converged
  fail <- function(rows, reason) {
    problem[rows] <<- reason
    converged[rows] <<- FALSE
    tau2[rows] <<- NA_real_
  }
  fail(!is.na(tau2) & infinite_weight(s$v_min, tau2),
       fit_problems[["division"]])
  w <- 1 / (s$v + tau2)
  sw <- rowSums(w)
  estimate <- rowSums(w * s$y) / sw
  vb <- 1 / sw
  # Sums that overflow, here or in Q, leave no fit (rma() stops there).
  fail(!is.na(tau2) & !(is.finite(estimate) & is.finite(vb) &
                          (is.finite(heterogeneity$q) | !(s$v_min > 0))),
       fit_problems[["not_finite"]])
  estimate[is.na(tau2)] <- NA_real_
  vb[is.na(tau2)] <- NA_real_
  # A fit that failed here has no interval of tau^2 either.
  if (!is.null(interval)) {
    gone <- is.na(tau2)
    interval$lb[gone] <- interval$ub[gone] <- NA_real_
    interval$problem[gone] <- NA_character_
  }
  df <- k - 1
  df[k < 2L] <- NA
  one <- k == 1L & !is.na(tau2)
  # Q and the statistics built on it exist where every variance is
  # positive (and I^2 is 0 and H^2 1 for one study).
  q <- heterogeneity$q
  q_pval <- heterogeneity$q_pval
  common <- method %in% c("EE", "FE", "CE")
  if (common) {
    i2 <- pmax(0, 100 * (q - df) / q)
    h2 <- q / df
  } else {
    typical <- heterogeneity$typical
    i2 <- 100 * tau2 / (typical + tau2)
    h2 <- tau2 / typical + 1
  }
  i2[one] <- 0
  h2[one] <- 1
  no_q <- is.na(tau2) | !(s$v_min > 0)
  q[no_q] <- NA_real_
  q_pval[no_q] <- NA_real_
  i2[no_q] <- NA_real_
  h2[no_q] <- NA_real_
  lapply(tests, function(test) {
    row_problem <- problem
    se <- if (test == "knha") {
      rss <- rowSums(w * (s$y - estimate)^2)
      sqrt(ifelse(rss <= .Machine$double.eps, 0, rss / df) * vb)
    } else {
      sqrt(vb)
    }
    statistic <- estimate / se
    if (test == "z") {
      test_df <- rep_len(NA_real_, length(k))
      pval <- 2 * pnorm(abs(statistic), lower.tail = FALSE)
      crit <- qnorm(alpha / 2, lower.tail = FALSE)
    } else {
      test_df <- df
      test_df[is.na(tau2)] <- NA_real_
      pval <- 2 * pt(abs(statistic), df, lower.tail = FALSE)
      # One quantile per number of studies.
      dfs <- unique(df)
      crit <- qt(alpha / 2, dfs, lower.tail = FALSE)[match(df, dfs)]
      if (any(one)) {
        row_problem[one] <- fit_problems[["one_study"]]
        if (test == "knha") statistic[one] <- se[one] <- NA_real_
      }
    }
    # The prediction interval of predict(rma()): the same quantile, and the
    # pooled estimate's variance plus tau^2; none for a common effect.
    spread <- if (common) NA_real_ else crit * sqrt(se^2 + tau2)
    list(method = method, test = test, estimate = estimate, se = se,
         statistic = statistic, df = test_df, pval = pval,
         ci_lb = estimate - crit * se, ci_ub = estimate + crit * se,
         pi_lb = estimate - spread, pi_ub = estimate + spread,
         tau2 = tau2, I2 = i2, H2 = h2,
         tau2_lb = interval$lb, tau2_ub = interval$ub,
         Q = q, Q_pval = q_pval, converged = converged,
         problem = joined_problems(row_problem, interval$problem))
  })
}

# The fits as one data frame: one row per series and fit, the fits in the
# order of `method`, then of `test`, each with every series in order.
fits_data_frame <- function(fits, replicate, k) {
  n <- length(k)
  columns <- c("estimate", "se", "statistic", "df", "pval", "ci_lb",
               "ci_ub", "pi_lb", "pi_ub", "tau2",
               if (!is.null(fits[[1L]]$tau2_lb)) c("tau2_lb", "tau2_ub"),
               "I2", "H2", "Q", "Q_pval")
  out <- list()
  if (!is.null(replicate)) out$replicate <- rep.int(replicate, length(fits))
  out$method <- rep(vapply(fits, `[[`, "", "method"), each = n)
  out$test <- rep(vapply(fits, `[[`, "", "test"), each = n)
  out$k <- rep.int(k, length(fits))
  for (column in columns) {
    out[[column]] <- as.double(unlist(lapply(fits, `[[`, column)))
  }
  out$converged <- as.logical(unlist(lapply(fits, `[[`, "converged")))
  out$problem <- as.character(unlist(lapply(fits, `[[`, "problem")))
  new_data_frame(out)
}

# A fit's problems, its own and those of an interval computed for it
# (`more`, NULL or NA where there is none), joined by "; ".
joined_problems <- function(problem, more) {
  if (is.null(more)) {
    return(problem)
  }
  both <- !is.na(problem) & !is.na(more)
  problem[both] <- paste(problem[both], more[both], sep = "; ")
  alone <- is.na(problem) & !is.na(more)
  problem[alone] <- more[alone]
  problem
}

# One warning for all fits that have a problem, with their count by
# reason.
warn_problems <- function(problem, call) {
  bad <- !is.na(problem)
  if (!any(bad)) {
    return(invisible())
  }
  counts <- table(problem[bad])
  counts <- counts[order(-counts, names(counts))]
  warn_condition(
    sprintf("%s of %s fits have a problem (%s); see the column `problem`.",
            format_count(sum(counts)), format_count(length(problem)),
            paste(sprintf("%s: %s", names(counts),
                          format_count(counts)), collapse = ", ")),
    "korvu_warning_fits", call,
    problems = stats::setNames(as.integer(counts), names(counts))
  )
}
