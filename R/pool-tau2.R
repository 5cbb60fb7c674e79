# The between-study variance tau^2 of many series at once: every estimator
# of pool_series() as metafor::rma.uni() computes it for a model without
# moderators, with its defaults and controls, its Fisher scoring (start,
# step halving at tau2.min, threshold, iteration limit, the check against
# tau^2 = 0) and its Paule-Mandel root search (R/pool-root-search.R). Each
# estimator works on all rows of the series' matrices together: a row
# leaves an iteration when it has converged, and one that fails gets its
# reason instead of stopping the others. The reasons are those for which
# rma() stops.

# A series' studies, laid out once for every estimator: `y` (absent studies
# 0), `ymc` (each row centred on the mean of its studies, as rma() centres
# them, absent 0), `v` (absent Inf, so that a weight 1 / (v + tau2) is 0
# there), and per row `k`, the sum of the variances `sum_v`, the least
# variance `v_min`, and at the weights 1 / vi their sum `sw0`, the sum of
# their squares divided by it, `sw2_sw0`, and Q, `q0`. Complete series
# (no NA) are taken as they are, without copies.
pooling_layout <- function(yi, vi) {
  n <- nrow(yi)
  if (anyNA(yi)) {
    present <- !is.na(yi)
    k <- rowSums(present)
    ymc <- yi - rowMeans(yi, na.rm = TRUE)
    yi[!present] <- 0
    ymc[!present] <- 0
    vi[!present] <- 0
    sum_v <- rowSums(vi)
    vi[!present] <- Inf
  } else {
    k <- rep_len(ncol(yi), n)
    ymc <- yi - rowMeans(yi)
    sum_v <- rowSums(vi)
  }
  # The least variance of each row, a column at a time.
  v_min <- rep_len(Inf, n)
  for (j in seq_len(ncol(vi))) v_min <- pmin(v_min, vi[, j])
  w <- 1 / vi
  sw0 <- rowSums(w)
  list(y = yi, ymc = ymc, v = vi, k = as.integer(k), sum_v = sum_v,
       v_min = v_min, sw0 = sw0, sw2_sw0 = rowSums(w * (w / sw0)),
       q0 = weighted_q(ymc, w, sw0))
}

# The rows `rows` of the matrix `x`, without a copy when they are all.
row_subset <- function(x, rows) {
  if (length(rows) == nrow(x)) x else x[rows, , drop = FALSE]
}

# The quadratic form y'Py of each row, with P = W - W1(1'W1)^-1 1'W and
# W = diag(w): Cochran's Q at the weights `w`, the residual sum of squares
# of the weighted mean. Computed from the weighted sums as rma() computes
# it from P, so that a Q of 0 (all studies alike) stays 0; the square of
# the weighted sum is divided by the weights' sum before it is formed, so
# that it does not overflow where rma()'s products do not.
weighted_q <- function(y, w, sw = rowSums(w)) {
  wy <- w * y
  swy <- rowSums(wy)
  rowSums(wy * y) - swy * (swy / sw)
}

# Whether a weight 1 / (v + tau2) of the row is infinite (rma() stops
# there): where its least variance and tau2 are 0, or so small that the
# weight overflows.
infinite_weight <- function(v_min, tau2) 1 / (v_min + tau2) == Inf

# The reasons why a fit fails, each once, as the result's `problem` column
# gives them.
fit_problems <- c(
  no_studies = "no studies",
  zero_vi = "a vi of 0",
  division = "division by zero",
  not_converged = "not converged",
  tau2_max = "tau2.max too low",
  root_not_converged = "root search not converged",
  not_finite = "not finite",
  one_study = "one study: no t test"
)

# tau^2 of every row of the series `s` (pooling_layout()) by `method`, with
# the controls `con` (check_control()). Returns list(tau2, problem,
# converged): tau2 NA where the fit fails, problem the reason (NA where
# none), converged FALSE where an iteration or search did not converge.
estimate_tau2 <- function(s, method, con) {
  n <- length(s$k)
  tau2 <- rep_len(NA_real_, n)
  problem <- rep_len(NA_character_, n)
  converged <- rep_len(TRUE, n)
  fail <- function(rows, reason) {
    tau2[rows] <<- NA_real_
    problem[rows] <<- reason
    converged[rows] <<- FALSE
  }
  fail(which(s$k == 0L), fit_problems[["no_studies"]])
  common <- method %in% c("EE", "FE", "CE")
  # One study: rma() estimates nothing and takes tau2.min, or 0 if it is
  # negative, for every method but the common-effect one.
  single <- which(s$k == 1L)
  tau2[single] <- if (common) 0 else max(con$tau2.min, 0)
  rows <- which(s$k > 1L)
  if (common) {
    tau2[rows] <- 0
  } else if (length(rows) > 0L) {
    # DL, PM, HS and HSk divide by the variances.
    if (method %in% c("DL", "PM", "HS", "HSk")) {
      positive <- s$v_min[rows] > 0
      fail(rows[!positive], fit_problems[["zero_vi"]])
      rows <- rows[positive]
    }
    est <- switch(method,
      DL = , HS = , HSk = moment_tau2(s, rows, method),
      HE = hedges_tau2(s, rows),
      SJ = sidik_jonkman_tau2(s, rows, con),
      PM = paule_mandel_tau2(s, rows, con),
      ML = , REML = , EB = scoring_tau2(s, rows, method, con)
    )
    tau2[rows] <- pmax(con$tau2.min, est$tau2)
    if (!is.null(est$problem)) {
      bad <- !is.na(est$problem)
      for (reason in unique(est$problem[bad])) {
        fail(rows[bad & est$problem == reason], reason)
      }
    }
    if (!is.null(est$converged)) {
      converged[rows[!est$converged]] <- FALSE
      problem[rows[!est$converged & is.na(problem[rows])]] <-
        fit_problems[["root_not_converged"]]
    }
  }
  # Sums that overflow (effects or variances beyond about 1e150 or below
  # 1e-150) leave no estimate; rma() stops there too, in its matrix
  # algebra.
  fail(which(is.nan(tau2) | is.infinite(tau2)), fit_problems[["not_finite"]])
  list(tau2 = tau2, problem = problem, converged = converged)
}

# DerSimonian-Laird, and Hunter-Schmidt with its small-sample variant:
# moments of Q at the weights 1 / vi.
moment_tau2 <- function(s, rows, method) {
  k <- s$k[rows]
  q <- s$q0[rows]
  sw <- s$sw0[rows]
  tau2 <- switch(method,
    DL = (q - (k - 1)) / (sw - s$sw2_sw0[rows]),
    HS = (q - k) / sw,
    HSk = (k / (k - 1) * q - k) / sw
  )
  list(tau2 = tau2)
}

# Hedges' estimator (HE): the unweighted moments, and the start of the
# Fisher scoring.
hedges_tau2 <- function(s, rows) {
  y <- row_subset(s$ymc, rows)
  k <- s$k[rows]
  rss <- rowSums(y * y) - rowSums(y)^2 / k
  list(tau2 = (rss - s$sum_v[rows] * (1 - 1 / k)) / (k - 1))
}

# Sidik-Jonkman: one step from the variance of the effects (divided by k),
# or from tau2.init.
sidik_jonkman_tau2 <- function(s, rows, con) {
  y <- row_subset(s$ymc, rows)
  v <- row_subset(s$v, rows)
  k <- s$k[rows]
  start <- if (is.null(con$tau2.init)) {
    centred <- (y - rowSums(y) / k) * is.finite(v)
    rowSums(centred * centred) / (k - 1) * (k - 1) / k
  } else {
    rep_len(con$tau2.init, length(rows))
  }
  q <- weighted_q(y, 1 / (v + start))
  # A variance of 0 where the start is 0 (all effects alike) makes a weight
  # infinite, where rma() stops.
  infinite <- infinite_weight(s$v_min[rows], start)
  list(tau2 = start * q / (k - 1),
       problem = ifelse(infinite, fit_problems[["division"]], NA_character_))
}

# Paule-Mandel: the tau2 at which Q equals its expectation k - 1, searched
# for between tau2.min and tau2.max. tau2.max is, unless given, the larger
# of 100 and 10 times the squared median absolute deviation of the
# effects.
paule_mandel_tau2 <- function(s, rows, con) {
  n <- length(rows)
  tau2 <- rep_len(NA_real_, n)
  problem <- rep_len(NA_character_, n)
  converged <- rep_len(TRUE, n)
  y <- row_subset(s$ymc, rows)
  v <- row_subset(s$v, rows)
  target <- s$k[rows] - 1
  # Q - (k - 1) at x for the rows `at`: the search's rows shrink as they
  # are done, and so do the matrices kept for them.
  kept <- seq_len(n)
  q_minus_target <- function(x, at) {
    if (!identical(at, kept)) {
      keep <- match(at, kept)
      y <<- y[keep, , drop = FALSE]
      v <<- v[keep, , drop = FALSE]
      kept <<- at
    }
    weighted_q(y, 1 / (v + x)) - target[at]
  }
  lower <- rep_len(con$tau2.min, n)
  upper <- if (is.null(con$tau2.max)) {
    pmax(100, 10 * row_mad(row_subset(s$y, rows), is.finite(v))^2)
  } else {
    rep_len(con$tau2.max, n)
  }
  f_lower <- if (con$tau2.min == 0) {
    s$q0[rows] - target
  } else {
    q_minus_target(lower, kept)
  }
  # Sums that overflow: no search (estimate_tau2() refuses the NaN).
  lost <- is.na(f_lower)
  tau2[lost] <- NaN
  below <- !lost & f_lower < 0
  tau2[below] <- lower[below]
  search <- which(!lost & !below)
  f_upper <- q_minus_target(upper[search], search)
  lost <- is.na(f_upper)
  tau2[search[lost]] <- NaN
  # Q still above k - 1 at tau2.max; or (where Q equals k - 1 at both
  # ends) an interval that uniroot() refuses as empty.
  high <- !lost & (f_upper > 0 | !(lower[search] < upper[search]))
  problem[search[high]] <- fit_problems[["tau2_max"]]
  f_upper <- f_upper[!lost & !high]
  search <- search[!lost & !high]
  if (length(search) > 0L) {
    found <- root_search(function(x, at) q_minus_target(x, search[at]),
                         lower[search], upper[search], f_lower[search],
                         f_upper, con$tol, con$maxiter)
    tau2[search] <- found$root
    converged[search] <- found$converged
  }
  list(tau2 = tau2, problem = problem, converged = converged)
}

# The median absolute deviation of each row's effects (`y`, studies where
# `present`), scaled as stats::mad() scales it.
row_mad <- function(y, present) {
  1.4826 * row_median(abs(y - row_median(y, present)), present)
}

# The median of each row's elements where `present`.
row_median <- function(x, present) {
  n <- nrow(x)
  k <- rowSums(present)
  # The present elements of each row in increasing order, row by row.
  row <- row(x)[present]
  values <- x[present]
  sorted <- values[order(row, values)]
  start <- c(0L, cumsum(k))[seq_len(n)]
  lower <- sorted[start + (k + 1L) %/% 2L]
  upper <- sorted[start + k %/% 2L + 1L]
  median <- (lower + upper) / 2
  median[k == 0L] <- NA_real_
  median
}

# ML, REML and the empirical Bayes estimator (EB) by Fisher scoring from
# Hedges' estimate (at least 0 and tau2.min) or tau2.init: each step scaled
# by stepadj and halved until it stays at or above tau2.min, until a step
# changes tau2 by at most `threshold` (within `maxiter` steps). A converged
# ML or REML estimate whose likelihood falls short of that at tau2 = 0 by
# more than `tol` is set to 0, as rma() sets it.
scoring_tau2 <- function(s, rows, method, con) {
  n <- length(rows)
  tau2 <- if (is.null(con$tau2.init)) {
    pmax(0, hedges_tau2(s, rows)$tau2, con$tau2.min)
  } else {
    rep_len(con$tau2.init, n)
  }
  problem <- rep_len(NA_character_, n)
  y <- row_subset(s$ymc, rows)
  v <- row_subset(s$v, rows)
  v_min <- s$v_min[rows]
  k <- s$k[rows]
  # rma() starts each row's change above the threshold, so that it steps
  # at least once (unless the threshold is too large for + 1 to tell).
  live <- seq_len(n)
  at <- if (con$threshold + 1 > con$threshold) live else integer()
  iter <- 0L
  while (length(at) > 0L) {
    iter <- iter + 1L
    if (length(at) < nrow(y)) {
      keep <- match(at, live)
      y <- y[keep, , drop = FALSE]
      v <- v[keep, , drop = FALSE]
    }
    live <- at
    t <- tau2[at]
    w <- 1 / (v + t)
    infinite <- infinite_weight(v_min[at], t) & !is.na(t)
    sw <- rowSums(w)
    # P y = w (y - m), m the weighted mean.
    py <- w * (y - rowSums(w * y) / sw)
    adj <- switch(method,
      ML = (rowSums(py * py) - sw) / rowSums(w * w),
      REML = {
        w2 <- w * w
        sw2 <- rowSums(w2)
        tr_p <- sw - sw2 / sw
        tr_pp <- sw2 - 2 * rowSums(w2 * w) / sw + (sw2 / sw)^2
        (rowSums(py * py) - tr_p) / tr_pp
      },
      EB = {
        kk <- k[at]
        (rowSums(py * y) * kk / (kk - 1) - kk) / sw
      }
    )
    adj <- adj * con$stepadj
    adj[is.na(adj)] <- 0
    # An infinite step (sums that overflow) would be halved for ever, as in
    # rma(); the row ends here, and estimate_tau2() refuses its NaN.
    lost <- is.infinite(adj)
    if (any(lost)) {
      adj[lost] <- NaN
      infinite <- infinite | lost
      problem[at[lost]] <- fit_problems[["not_finite"]]
    }
    low <- which(t + adj < con$tau2.min)
    while (length(low) > 0L) {
      adj[low] <- adj[low] / 2
      # From a tau2 at or above tau2.min the halving ends at the latest
      # when the step underflows to 0; rma() would halve for ever from
      # one below it, which the checks of tau2.init rule out.
      low <- low[t[low] + adj[low] < con$tau2.min & adj[low] != 0]
    }
    new <- t + adj
    change <- abs(t - new)
    tau2[at] <- new
    if (any(infinite & !lost)) {
      problem[at[infinite & !lost]] <- fit_problems[["division"]]
    }
    if (iter > con$maxiter) {
      problem[at[!infinite]] <- fit_problems[["not_converged"]]
      break
    }
    # A change that is NaN (sums that overflow) ends the row's iterations;
    # estimate_tau2() refuses its estimate.
    at <- at[!infinite & change > con$threshold & !is.na(change)]
  }
  ok <- is.na(problem)
  tau2[!ok] <- NA_real_
  if (method != "EB") {
    check <- which(ok & v_min > 0)
    zero <- check[which(likelihood_favours_zero(s, rows[check], tau2[check],
                                                method, con))]
    tau2[zero] <- 0
  }
  list(tau2 = tau2, problem = problem)
}

# Whether the (restricted) log-likelihood at tau2 = 0 exceeds that at the
# converged `tau2` by more than `tol`, where tau2 exceeds `threshold`. The
# constant terms of the two cancel; at tau2 = 0 the weights are 1 / vi, whose
# sum and Q the layout holds.
likelihood_favours_zero <- function(s, rows, tau2, method, con) {
  v <- row_subset(s$v, rows)
  w <- 1 / (v + tau2)
  sw <- rowSums(w)
  log_v <- log(v)
  log_vt <- log(v + tau2)
  if (any(s$k[rows] < ncol(v))) {
    absent <- v == Inf
    log_v[absent] <- 0
    log_vt[absent] <- 0
  }
  gain <- rowSums(log_vt) - rowSums(log_v) +
    weighted_q(row_subset(s$ymc, rows), w, sw) - s$q0[rows]
  if (method == "REML") gain <- gain + log(sw) - log(s$sw0[rows])
  gain / 2 > con$tol & tau2 > con$threshold
}
