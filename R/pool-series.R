# Pooling many series of studies in one call: the exported pool_series(),
# its arguments' checks, the pooled estimate and its test for each tau^2
# (R/pool-tau2.R), and the long data frame of results.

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
#' @section Agreement with metafor: korvu's tests compare every method
#'   with every test against a loop of `metafor::rma()` (metafor 3.8.1) on
#'   thousands of random series: 1 to 50 studies, tau^2 from 0 to 10,
#'   studies with large variances beside small ones (as zero cells give),
#'   equal variances, equal effects (Q = 0), absent studies, and controls
#'   that make fits fail. Each output of a fit that `rma()` also completes
#'   agrees to within 1e-10 (absolute; the differences are rounding
#'   errors, of order 1e-15 relative to the value), and `rma()` stops with
#'   an error exactly where the result holds a failed fit, for the reason
#'   it gives. Series on other scales (effects of order 1e-8 or 1e3,
#'   variances of order 1e-160) agree to 1e-12 relative to each value, and
#'   at larger scales to about 5e-15 of the variances (at effects of order
#'   1e4 and variances of 1e7, tau^2 to 4e-8). Where the variances of one
#'   series span many orders of magnitude (`rma()` warns from a ratio of
#'   1e7), or a variance is 0 and tau^2 near 0, both lose precision, and
#'   their numbers may differ in more than the last digits.
#'
#'   Matching `rma()` to that precision means running its algorithms, not
#'   merely solving the same equations: the estimate at which Fisher
#'   scoring stops, within its `threshold`, or at which the root search
#'   stops, within its `tol` (about 1e-4), differs from the exact solution
#'   by up to those tolerances, and `pool_series()` stops where `rma()`
#'   stops. It follows `rma()` in the starting values (Hedges' estimate,
#'   at least 0 and `tau2.min`, or `tau2.init`), in halving a step that
#'   would go below `tau2.min`, in counting iterations, in setting an ML or
#'   REML estimate to 0 when the likelihood at 0 is higher by more than
#'   `tol`, in the interval of the Paule-Mandel search (`tau2.min` to
#'   `tau2.max`, by default the larger of 100 and 10 times the squared
#'   median absolute deviation of the effects), in the centring of the
#'   effects, and in giving the Hartung-Knapp variance a factor of 0 when
#'   the weighted residual sum of squares is at most `.Machine$double.eps`.
#'
#'   Whether Fisher scoring (`"ML"`, `"REML"`, `"EB"`) converges can rest
#'   on the last bits of its steps: where the spacing of doubles at tau^2
#'   (2.2e-16 times tau^2) nears `threshold` (under the default 1e-5, as
#'   tau^2 and the variances near 1e10 to 1e11: effects of order 1e5 to
#'   1e6, as costs may be), a step changes tau^2 by a multiple of that
#'   spacing or not at all, and converges or never does; and with a
#'   `threshold` near the rounding of a step (1e-12 with tau^2 in the
#'   thousands), a change may fall on either side of it. `rma()` forms
#'   each step from the matrices P = W - W X (X'WX)^-1 X'W, with the
#'   inverse from `qr.solve()`, and `P %*% P`, whose products round
#'   otherwise than sums over each series' studies. `pool_series()` scores
#'   every series in such sums and bounds how far each step, and tau^2
#'   after it, may lie from `rma()`'s. A series where a decision fell
#'   within that bound and deciding it the other way could end otherwise
#'   (a change against `threshold`, a step against `tau2.min`, Hedges'
#'   start against 0, the likelihood against that at tau^2 = 0), or whose
#'   tau^2 may lie further than 1e-10 of tau^2 plus the typical variance
#'   from `rma()`'s (as from a `tau2.init` far above it), is scored again
#'   in `rma()`'s own arithmetic: its matrix algebra for a model without
#'   moderators (P, `P %*% P`, the traces and quadratic forms, LINPACK's QR
#'   decomposition, Hedges' start and the log-likelihoods), modelled
#'   operation by operation as R's default matrix products make it with
#'   the reference BLAS. Those fits stop where `rma()` stops, for its
#'   reason, at its tau^2 to the bit. In korvu's checks (300 series of 8
#'   studies per method at effects of order 1e4 to 1e7, thousands of
#'   random series with a `threshold` of 1e-12 or a `tau2.init` of 1e6)
#'   every decision agrees with `rma()`'s, where row sums alone stopped
#'   otherwise 3 in 10 fits at effects of order 1e6 and variances of 1e11
#'   (costs, say), 1 in 25 at effects 30 times the random series' with a
#'   `threshold` of 1e-12, and, on three studies of 1e10, 2e10 and 3e10
#'   with variances of 1, 2 and 3, converged under REML and failed under
#'   ML, the other way round from `rma()`. From a `tau2.init` of 1e6, where
#'   row sums alone left tau^2 up to 9e-11 and I^2 up to 1.5e-7 from
#'   `rma()`'s, they agree to 1.4e-14 and 6e-14.
#'
#'   What cannot be matched: with another BLAS (OpenBLAS, MKL, Accelerate)
#'   or under `options(matprod = "internal")`, `rma()`'s products sum in
#'   another order or in long double, and its decisions at the level of
#'   rounding are its own. `pool_series()` then still takes those of the
#'   reference BLAS's arithmetic, and gives such a fit that fails the
#'   problem `"not converged (rounding)"` (`rma()` may converge); a fit
#'   that converges there may fail in `rma()`. The numbers of fits that
#'   both complete agree as above. The same holds for a series whose
#'   weights 1 / (vi + tau^2) leave the range where the model holds (about
#'   1e-308 to 1e292, where the BLAS's norm scales its sums), or whose
#'   sums overflow in the model.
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
#'   loop of `rma()` calls (the figures are in korvu's benchmarks,
#'   `bench/README.md` in its sources). Memory is a small multiple of the
#'   two matrices. A series scored again in `rma()`'s arithmetic (see
#'   "Agreement with metafor") costs about 2 k times as much per
#'   iteration, a loop over the pairs of its studies: under the default
#'   controls no series of log odds ratios or the like, but 1 in 10 at
#'   effects of order 1e4, and at effects of 1e5 or more nearly every one
#'   whose tau^2 is not 0 (REML on 10,000 series of 20 studies: 0.6 s at
#'   1e4, 8 s at 1e6, where more than a quarter fail to converge within
#'   `maxiter`, against 0.1 s and 0.2 s in row sums alone); 1 in 7 with a
#'   `threshold` of 1e-12, and most from a `tau2.init` far above the
#'   estimates.
#'
#' @param yi The series: a summary data frame with the columns `yi` and
#'   `vi` (such as [simulate_binary_summaries()] and the other summaries
#'   of korvu return), with a `replicate` column for several series (one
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
#' @return A data frame with one row per series and fit (method and test),
#'   the fits in the order of `method`, then `test`, each with all series
#'   in order, ready for `rsimsum::simsum(estvarname = "estimate",
#'   se = "se", methodvar = c("method", "test"), ci.limits = c("ci_lb",
#'   "ci_ub"))`. (With `methodvar = "method"` alone, rsimsum would take the
#'   fits of one method with different tests as replicates of one method.)
#'   Its columns:
#'   - `replicate`: the series' replicate number, from the `replicate`
#'     column of a data frame or the row of a matrix (absent for a data
#'     frame without one, and for vectors);
#'   - `method`, `test`: the fit, as given;
#'   - `k`: the number of studies of the series (those whose effect is not
#'     `NA`), an integer;
#'   - `estimate`, `se`: the pooled effect and its standard error;
#'   - `statistic`, `pval`: the test statistic (z or t) and its two-sided
#'     p-value;
#'   - `ci_lb`, `ci_ub`: the bounds of the interval;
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
#' @export
pool_series <- function(yi, vi = NULL, method = "REML", test = "z",
                        level = 95, control = list()) {
  call <- sys.call()
  series <- series_input(yi, vi, call)
  check_choices(method, "method", pool_methods, call)
  check_choices(test, "test", pool_tests, call)
  alpha <- check_level(level, call)
  con <- check_control(control, call)
  s <- pooling_layout(series$yi, series$vi)
  heterogeneity <- cochran_q(s)
  fits <- list()
  for (m in method) {
    fits <- c(fits, pooled_fits(s, estimate_tau2(s, m, con), heterogeneity,
                                m, test, alpha))
  }
  result <- fits_data_frame(fits, series$replicate, s$k)
  warn_problems(result$problem, call)
  result
}

# --- the arguments ------------------------------------------------------------

pool_methods <- c("EE", "FE", "CE", "DL", "HE", "SJ", "ML", "REML", "EB",
                  "PM", "HS", "HSk")
pool_tests <- c("z", "t", "knha")

# The series as two R x k matrices, NA where a study is absent, and their
# replicate numbers (NULL for one series given as vectors or by a summary
# without replicates): from a summary data frame (`yi`, with `vi` NULL),
# two matrices or two vectors.
series_input <- function(yi, vi, call) {
  if (is.data.frame(yi)) {
    return(summary_series(yi, vi, call))
  }
  if (!is_numbers(yi, "na") || (!is.null(dim(yi)) && length(dim(yi)) != 2L)) {
    abort_argument(
      sprintf(paste("`yi` must be a summary data frame, or a numeric",
                    "matrix or vector, not %s."),
              if (is.null(dim(yi)) || is.object(yi)) describe_type(yi) else
                describe_shape(yi)),
      "yi", call
    )
  }
  if (!is_numbers(vi, "na")) {
    abort_argument(
      sprintf("`vi` must be a numeric %s like `yi`, not %s.",
              if (is.matrix(yi)) "matrix" else "vector", describe_type(vi)),
      "vi", call
    )
  }
  if (is.matrix(yi)) {
    if (!identical(dim(vi), dim(yi))) {
      abort_argument(
        sprintf("`vi` must be %s like `yi`, not %s.", describe_shape(yi),
                if (is.null(dim(vi))) describe_type(vi) else
                  describe_shape(vi)),
        "vi", call
      )
    }
  } else if (!is.null(dim(vi))) {
    abort_argument(
      sprintf("`vi` must be a vector like `yi`, not %s.", describe_shape(vi)),
      "vi", call
    )
  } else {
    check_same_length(vi, "vi", length(yi), "yi", call)
  }
  check_series_values(yi, vi, "yi", "vi", call = call)
  list(yi = double_matrix(yi), vi = double_matrix(vi),
       replicate = if (is.matrix(yi)) seq_len(nrow(yi)))
}

# `x` as a double matrix, one row for a vector; a double matrix is taken as
# it is (names that it carries into the sums are dropped with the
# result's columns).
double_matrix <- function(x) {
  if (!is.matrix(x)) {
    return(matrix(as.double(x), 1L, length(x)))
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# The series of a summary data frame: its `yi` and `vi` columns checked, then
# laid out by summary_matrix(), whose refusals are reported as this call's
# and this argument's.
summary_series <- function(s, vi, call) {
  if (!is.null(vi)) {
    abort_argument(
      paste("`vi` must not be given when `yi` is a data frame: its column",
            "`vi` holds the variances."),
      "vi", call
    )
  }
  if (!all(c("yi", "vi") %in% names(s))) {
    abort_argument(
      sprintf(paste("`yi` must be a summary with the columns `yi` and `vi`,",
                    "not a data frame with %s."),
              if (length(s) == 0L) "no columns" else
                sprintf("the columns %s", and_list(paste0("`", names(s),
                                                          "`")))),
      "yi", call
    )
  }
  study <- summary_studies(s, "yi", call)
  replicate <- .subset2(s, "replicate")
  check_column_lengths(s, c("replicate"[!is.null(replicate)], "study",
                            "yi", "vi"), "yi", call)
  yi <- .subset2(s, "yi")
  vi <- .subset2(s, "vi")
  check_numbers(yi, "yi", column = "yi", call = call)
  check_numbers(vi, "yi", column = "vi", call = call)
  check_series_values(yi, vi, "yi", "yi", columns = TRUE, call = call)
  layout <- series_layout(replicate, study, "yi", call)
  list(yi = double_matrix(laid_out(yi, layout, "yi")),
       vi = double_matrix(laid_out(vi, layout, "vi")),
       replicate = layout$ids)
}

# The values of a series: effects finite or NA (NA, or NaN, marks an
# absent study), and beside each effect a variance that is finite and not
# negative. `arg_yi` and `arg_vi` name the two arguments, or with `columns`
# the data frame `arg_yi` whose columns `yi` and `vi` they are.
check_series_values <- function(yi, vi, arg_yi, arg_vi, columns = FALSE,
                                call = sys.call(-1L)) {
  # The common case, plain values, with primitives that allocate nothing.
  if (suppressWarnings(min(yi, na.rm = TRUE) > -Inf &&
                         max(yi, na.rm = TRUE) < Inf) &&
        !anyNA(vi) && suppressWarnings(min(vi) >= 0 && max(vi) < Inf)) {
    return(invisible())
  }
  what <- function(arg, column) {
    if (columns) subject(arg, column) else subject(arg)
  }
  place <- function(bad, x) {
    first_offender(bad, x, unit = if (columns) "row" else "element")
  }
  if (any(is.infinite(yi))) {
    abort_argument(
      sprintf("%s must be finite or NA; %s.", what(arg_yi, "yi"),
              place(is.infinite(yi), yi)),
      arg_yi, call
    )
  }
  present <- !is.na(yi)
  if (anyNA(vi[present])) {
    abort_argument(
      sprintf("%s must not be NA where %s is not; %s.", what(arg_vi, "vi"),
              what(arg_yi, "yi"), place(present & is.na(vi), vi)),
      arg_vi, call
    )
  }
  if (any(vi[present] < 0)) {
    abort_argument(
      sprintf("%s must not be negative; %s.", what(arg_vi, "vi"),
              place(present & vi < 0, vi)),
      arg_vi, call
    )
  }
  if (any(is.infinite(vi[present]))) {
    abort_argument(
      sprintf("%s must be finite where %s is not NA; %s.",
              what(arg_vi, "vi"), what(arg_yi, "yi"),
              place(present & is.infinite(vi), vi)),
      arg_vi, call
    )
  }
}

# A character vector of distinct values among `choices`, at least one.
check_choices <- function(x, arg, choices, call = sys.call(-1L)) {
  if (!is.character(x) || is.object(x) || !is.null(dim(x)) ||
        length(x) == 0L || anyNA(x) || !all(x %in% choices)) {
    abort_argument(
      sprintf("`%s` must hold one or more of %s, not %s.", arg,
              and_list(sprintf("\"%s\"", choices)),
              if (is.character(x) && length(x) > 0L && is.null(dim(x)) &&
                    !is.object(x)) {
                describe_single(x[!x %in% choices | is.na(x)][[1L]])
              } else {
                describe_single(x)
              }),
      arg, call
    )
  }
  if (anyDuplicated(x)) {
    abort_argument(
      sprintf("`%s` must not repeat a value; \"%s\" is there twice.", arg,
              x[anyDuplicated(x)]),
      arg, call
    )
  }
}

# The error rate of the intervals, from `level` as rma() reads it: a
# percentage (95) or a proportion (0.95). A level of 0.5 or below, which
# rma() would read as the error rate itself, is refused.
check_level <- function(level, call = sys.call(-1L)) {
  if (!(is_numbers(level) && length(level) == 1L && !is.na(level) &&
          ((level > 0.5 && level < 1) || (level >= 1 && level < 100)))) {
    abort_argument(
      sprintf(paste("`level` must be a confidence level: a percentage of at",
                    "least 1 and below 100 (95), or a proportion above 0.5",
                    "and below 1 (0.95); not %s."),
              describe_single(level)),
      "level", call
    )
  }
  level <- as.double(level)
  if (level >= 1) (100 - level) / 100 else 1 - level
}

# rma()'s controls that pool_series() takes, and their defaults (NULL: the
# default depends on the series).
pool_controls <- list(threshold = 10^-5, maxiter = 100, stepadj = 1,
                      tau2.init = NULL, tau2.min = 0, tau2.max = NULL,
                      tol = .Machine$double.eps^0.25)

# The controls: a list of elements named as pool_controls' (exactly, where
# rma() also takes an abbreviation), each a single number within what
# rma()'s algorithms can use. Returns them all, as doubles.
check_control <- function(control, call = sys.call(-1L)) {
  if (!is.list(control) || is.object(control)) {
    abort_argument(
      sprintf("`control` must be a list, not %s.", describe_type(control)),
      "control", call
    )
  }
  given <- names(control)
  known <- names(pool_controls)
  if (length(control) > 0L &&
        (is.null(given) || anyNA(given) || !all(given %in% known) ||
           anyDuplicated(given))) {
    bad <- if (is.null(given)) 1L else
      which(is.na(given) | !given %in% known | duplicated(given))[[1L]]
    name <- if (is.null(given) || is.na(given[[bad]]) ||
                  !nzchar(given[[bad]])) {
      sprintf("element %d has no name", bad)
    } else if (given[[bad]] %in% known) {
      sprintf("`%s` is there twice", given[[bad]])
    } else {
      sprintf("`%s` is not one of them", given[[bad]])
    }
    abort_argument(
      sprintf("`control` must name some of %s; %s.",
              and_list(paste0("`", known, "`")), name),
      "control", call
    )
  }
  con <- pool_controls
  con[given] <- control
  number <- function(name, what, valid) {
    x <- con[[name]]
    if (!(is_numbers(x) && length(x) == 1L && is.finite(x) && valid(x))) {
      abort_argument(
        sprintf("`control$%s` must be %s, not %s.", name, what,
                describe_single(x)),
        "control", call
      )
    }
    con[[name]] <<- as.double(x)
  }
  number("threshold", "a single positive, finite number", function(x) x > 0)
  number("maxiter", sprintf("a single whole number from 1 to %s",
                            format_count(max_count)),
         function(x) x >= 1 && x <= max_count && x == trunc(x))
  number("stepadj", "a single positive, finite number", function(x) x > 0)
  number("tol", "a single positive, finite number", function(x) x > 0)
  number("tau2.min", "a single finite number of at least 0",
         function(x) x >= 0)
  if (!is.null(con$tau2.init)) {
    number("tau2.init", sprintf("a single finite number of at least %s",
                                if (is.null(control$tau2.min)) "0" else
                                  "`tau2.min`"),
           function(x) x >= con$tau2.min)
  }
  if (!is.null(con$tau2.max)) {
    number("tau2.max", sprintf("a single finite number above %s",
                               if (is.null(control$tau2.min)) "0" else
                                 "`tau2.min`"),
           function(x) x > con$tau2.min)
  }
  con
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
pooled_fits <- function(s, fit, heterogeneity, method, tests, alpha) {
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
  df <- k - 1
  df[k < 2L] <- NA
  one <- k == 1L & !is.na(tau2)
  # Q and the statistics built on it exist where every variance is
  # positive (and I^2 is 0 and H^2 1 for one study).
  q <- heterogeneity$q
  q_pval <- heterogeneity$q_pval
  if (method %in% c("EE", "FE", "CE")) {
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
      pval <- 2 * pnorm(abs(statistic), lower.tail = FALSE)
      crit <- qnorm(alpha / 2, lower.tail = FALSE)
    } else {
      pval <- 2 * pt(abs(statistic), df, lower.tail = FALSE)
      # One quantile per number of studies.
      dfs <- unique(df)
      crit <- qt(alpha / 2, dfs, lower.tail = FALSE)[match(df, dfs)]
      if (any(one)) {
        row_problem[one] <- fit_problems[["one_study"]]
        if (test == "knha") statistic[one] <- se[one] <- NA_real_
      }
    }
    list(method = method, test = test, estimate = estimate, se = se,
         statistic = statistic, pval = pval, ci_lb = estimate - crit * se,
         ci_ub = estimate + crit * se, tau2 = tau2, I2 = i2, H2 = h2,
         Q = q, Q_pval = q_pval, converged = converged,
         problem = row_problem)
  })
}

# The fits as one data frame: one row per series and fit, the fits in the
# order of `method`, then of `test`, each with every series in order.
fits_data_frame <- function(fits, replicate, k) {
  n <- length(k)
  columns <- c("estimate", "se", "statistic", "pval", "ci_lb", "ci_ub",
               "tau2", "I2", "H2", "Q", "Q_pval")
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
