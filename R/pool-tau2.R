# The between-study variance tau^2 of many series at once: every estimator
# of pool_series() as metafor::rma.uni() computes it for a model without
# moderators, with its defaults and controls, its Fisher scoring
# (R/pool-scoring.R) and its Paule-Mandel root search
# (R/pool-root-search.R). Each estimator works on all rows of the series'
# matrices together: a row leaves an iteration when it has converged, and
# one that fails gets its reason instead of stopping the others. The
# reasons are those for which rma() stops.

# A series' studies, laid out once for every estimator: `y` (absent studies
# 0), `ymc` (each row centred on the mean of its studies, as rma() centres
# them, absent 0), `v` (absent Inf, so that a weight 1 / (v + tau2) is 0
# there), and per row `k`, the sum of the variances `sum_v`, the least
# variance `v_min`, and at the weights 1 / vi their sum `sw0`, the sum of
# their squares divided by it, `sw2_sw0`, Q, `q0`, and the sum of w y^2
# that Q cancels, `q0_squares`. Complete series (no NA) are taken as they
# are, without copies.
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
  q0 <- weighted_q_terms(ymc, w, sw0)
  list(y = yi, ymc = ymc, v = vi, k = as.integer(k), sum_v = sum_v,
       v_min = v_min, sw0 = sw0, sw2_sw0 = rowSums(w * (w / sw0)),
       q0 = q0$q, q0_squares = q0$squares)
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
weighted_q <- function(y, w, sw = rowSums(w)) weighted_q_terms(y, w, sw)$q

# Q (weighted_q()) and the sum of w y^2 that it cancels, `squares`, which
# bounds its rounding: list(q, squares).
weighted_q_terms <- function(y, w, sw = rowSums(w)) {
  wy <- w * y
  swy <- rowSums(wy)
  squares <- rowSums(wy * y)
  list(q = squares - swy * (swy / sw), squares = squares)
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
  rounding = "not converged (rounding)",
  tau2_max = "tau2.max too low",
  root_not_converged = "root search not converged",
  not_finite = "not finite",
  one_study = "one study: no t test",
  too_few_studies = "fewer studies than coefficients",
  not_full_rank = "design not of full rank",
  redundant = "redundant moderators dropped",
  missing_moderators = "studies with NA moderators dropped"
)

# tau^2 of every row of the series `s` (pooling_layout()) by `method`, with
# the controls `con` (check_control()), and with the moderators of
# `design` (moderator_design()) where it is given. Returns list(tau2, problem,
# converged): tau2 NA where the fit fails, problem the reason (NA where
# none), converged FALSE where an iteration or search did not converge.
estimate_tau2 <- function(s, method, con, design = NULL) {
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
  if (!is.null(design)) {
    # rma() needs a study more than the coefficients to estimate tau^2 (as
    # many for a common effect), and a design of full rank. One study
    # whose moderators were all dropped is the model of one study without
    # them.
    short <- s$k > 0L & s$k < design$p + !common &
      !(s$k == 1L & design$p == 1L)
    fail(which(short), fit_problems[["too_few_studies"]])
    fail(which(!short & s$k > 0L & !design$full_rank),
         fit_problems[["not_full_rank"]])
  }
  # One study: rma() estimates nothing and takes tau2.min, or 0 if it is
  # negative, for every method but the common-effect one.
  single <- which(s$k == 1L & is.na(problem))
  tau2[single] <- if (common) 0 else max(con$tau2.min, 0)
  rows <- which(s$k > 1L & is.na(problem))
  if (common) {
    tau2[rows] <- 0
  } else if (length(rows) > 0L) {
    # DL, PM, HS and HSk divide by the variances.
    if (method %in% c("DL", "PM", "HS", "HSk")) {
      positive <- s$v_min[rows] > 0
      fail(rows[!positive], fit_problems[["zero_vi"]])
      rows <- rows[positive]
    }
    est <- if (!is.null(design)) {
      regression_tau2(s, rows, method, con, design)
    } else {
      switch(method,
        DL = , HS = , HSk = moment_tau2(s, rows, method),
        HE = hedges_tau2(s, rows),
        SJ = sidik_jonkman_tau2(s, rows, con),
        PM = paule_mandel_tau2(s, rows, con),
        ML = , REML = , EB = scoring_tau2(s, rows, method, con)
      )
    }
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
# Fisher scoring; `size` the magnitude of the terms it cancels.
hedges_tau2 <- function(s, rows) {
  y <- row_subset(s$ymc, rows)
  k <- s$k[rows]
  squares <- rowSums(y * y)
  rss <- squares - rowSums(y)^2 / k
  list(tau2 = (rss - s$sum_v[rows] * (1 - 1 / k)) / (k - 1),
       size = (squares + s$sum_v[rows]) / (k - 1))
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

# Paule-Mandel: the tau2 at which Q equals its expectation k - 1 (k - p
# with the moderators of `design`), searched
# for between tau2.min and tau2.max. tau2.max is, unless given, the larger
# of 100 and 10 times the squared median absolute deviation of the
# effects.
paule_mandel_tau2 <- function(s, rows, con, design = NULL) {
  n <- length(rows)
  tau2 <- rep_len(NA_real_, n)
  problem <- rep_len(NA_character_, n)
  converged <- rep_len(TRUE, n)
  y <- row_subset(s$ymc, rows)
  v <- row_subset(s$v, rows)
  # With moderators (the design's rows), Q is the weighted residual sum of
  # squares of the regression, and its expectation k - p.
  d <- if (!is.null(design)) design_rows(design, rows)
  target <- s$k[rows] - if (is.null(d)) 1 else d$p
  # Q - (k - p) at x for the rows `at`: the search's rows shrink as they
  # are done, and so do the matrices kept for them.
  kept <- seq_len(n)
  q_minus_target <- function(x, at) {
    if (!identical(at, kept)) {
      keep <- match(at, kept)
      y <<- y[keep, , drop = FALSE]
      v <<- v[keep, , drop = FALSE]
      if (!is.null(d)) d <<- design_rows(d, keep)
      kept <<- at
    }
    q <- if (is.null(d)) weighted_q(y, 1 / (v + x)) else
      weighted_fit(d, 1 / (v + x), y)$rss
    q - target[at]
  }
  lower <- rep_len(con$tau2.min, n)
  upper <- if (is.null(con$tau2.max)) {
    pmax(100, 10 * row_mad(row_subset(s$y, rows), is.finite(v))^2)
  } else {
    rep_len(con$tau2.max, n)
  }
  f_lower <- if (con$tau2.min == 0 && is.null(d)) {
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
