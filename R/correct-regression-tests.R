# The regression corrections of correct_series(): PET and PEESE, the
# weighted least-squares fits of the effects on their standard errors or
# their variances with weights 1 / vi, as lm(yi ~ sqrt(vi), weights = 1 / vi)
# fits them, and PET-PEESE, which picks one of the two by PET's test of
# its intercept. Every series is fitted at once, in closed form: a 2 x 2
# regression needs only weighted sums over each row.

# The weighted least-squares fit of each row of `y` on the predictor `x`
# at the weights `w` (R x k matrices, all 0 at absent studies), with `k`
# studies per row: the intercept and slope, their standard errors and the
# residual degrees of freedom k - 2. The predictor and the effects are
# centred on their weighted means (refined by one more pass, as a
# two-pass variance is) before any product is formed, so that the sums do
# not cancel: the fits agree with lm()'s QR decomposition to about 1e-12.
# `degenerate` marks rows whose predictor is constant to lm()'s tolerance
# (1e-7 of its weighted norm, where lm()'s pivoting drops the slope), and
# `perfect` rows whose residuals are 0 to rounding.
weighted_line <- function(y, x, w, k) {
  sw <- rowSums(w)
  centre <- function(z) {
    mean <- rowSums(w * z) / sw
    mean + rowSums(w * (z - mean)) / sw
  }
  x_mean <- centre(x)
  y_mean <- centre(y)
  dx <- x - x_mean
  dy <- y - y_mean
  wdx <- w * dx
  sxx <- rowSums(wdx * dx)
  slope <- rowSums(wdx * dy) / sxx
  intercept <- y_mean - slope * x_mean
  e <- dy - slope * dx
  rss <- rowSums(w * e * e)
  df <- k - 2
  # Residuals of 0, but for the rounding of the effects themselves: lm()
  # gives standard errors of that rounding, whose digits mean nothing.
  perfect <- rss <= (k * .Machine$double.eps)^2 * rowSums(w * y * y)
  sigma2 <- ifelse(perfect, 0, rss / df)
  list(intercept = intercept, slope = slope,
       intercept_se = sqrt(sigma2 * (1 / sw + x_mean * (x_mean / sxx))),
       slope_se = sqrt(sigma2 / sxx), df = df,
       degenerate = !(sqrt(sxx) > 1e-7 * sqrt(rowSums(w * x * x))),
       perfect = perfect)
}

# A coefficient's t test and interval, as summary() and confint() give them
# for an lm() fit: list(estimate, se, statistic, pval, ci_lb, ci_ub).
coefficient_test <- function(estimate, se, df, alpha) {
  statistic <- estimate / se
  pval <- 2 * pt(abs(statistic), df, lower.tail = FALSE)
  # One quantile per number of studies.
  dfs <- unique(df[!is.na(df)])
  at <- match(df, dfs)
  lower <- qt(alpha / 2, dfs)[at]
  upper <- qt(1 - alpha / 2, dfs)[at]
  list(estimate = estimate, se = se, statistic = statistic, pval = pval,
       ci_lb = estimate + se * lower, ci_ub = estimate + se * upper)
}

# PET (`predictor` "sqrt") or PEESE ("vi") for every row of the series'
# matrices `yi` and `vi` (R x k, NA where a study is absent) at the error
# rate `alpha`: the intercept's test and interval, and the slope's test
# (for PET, Egger's regression test of funnel asymmetry), as a list of the
# result's columns. A series of fewer than three studies, with a variance
# of 0 (an infinite weight, where lm() stops) or whose predictor does not
# vary fails, with its reason.
regression_correction <- function(yi, vi, predictor, alpha) {
  present <- !is.na(yi)
  k <- as.integer(rowSums(present))
  v <- vi
  v[!present] <- 1
  y <- yi
  y[!present] <- 0
  w <- 1 / v
  w[!present] <- 0
  x <- if (predictor == "sqrt") sqrt(v) else v
  x[!present] <- 0
  v_min <- rep_len(Inf, nrow(v))
  for (j in seq_len(ncol(v))) v_min <- pmin(v_min, v[, j])
  line <- weighted_line(y, x, w, k)
  problem <- rep_len(NA_character_, length(k))
  problem[line$perfect] <- correct_problems[["perfect"]]
  failed <- function(rows, reason) {
    problem[rows] <<- reason
  }
  finite <- is.finite(line$intercept) & is.finite(line$slope) &
    is.finite(line$intercept_se) & is.finite(line$slope_se)
  failed(!finite, fit_problems[["not_finite"]])
  failed(line$degenerate, correct_problems[["constant_vi"]])
  failed(v_min == 0, fit_problems[["zero_vi"]])
  failed(k < 3L, correct_problems[["few_studies"]])
  failed(k == 0L, fit_problems[["no_studies"]])
  bad <- !is.na(problem) & problem != correct_problems[["perfect"]]
  df <- ifelse(bad, NA_real_, line$df)
  drop <- function(z) ifelse(bad, NA_real_, z)
  fit <- coefficient_test(drop(line$intercept), drop(line$intercept_se), df,
                          alpha)
  slope <- coefficient_test(drop(line$slope), drop(line$slope_se), df, alpha)
  c(fit, list(tau2 = rep_len(NA_real_, length(k)), converged = !bad,
              problem = problem, egger_statistic = slope$statistic,
              egger_pval = slope$pval))
}

# PET-PEESE (Stanley and Doucouliagos, 2014): PEESE's fit where PET's
# intercept differs from 0 by its two-sided t test at `pet_alpha`, else
# PET's; `chosen` names the fit taken. The funnel-asymmetry test is PET's
# in either case. A series where PET fails fails; where PEESE is chosen
# and fails, so does the series.
pet_peese <- function(pet, peese, pet_alpha) {
  use_peese <- !is.na(pet$pval) & pet$pval < pet_alpha
  fit <- pet
  for (column in c("estimate", "se", "statistic", "pval", "ci_lb", "ci_ub",
                   "converged", "problem")) {
    fit[[column]][use_peese] <- peese[[column]][use_peese]
  }
  fit$chosen <- ifelse(use_peese, "PEESE", "PET")
  fit$chosen[!pet$converged] <- NA_character_
  fit
}
