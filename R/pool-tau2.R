# The between-study variance tau^2 of many series at once: every estimator
# of pool_series() as metafor::rma.uni() computes it for a model without
# moderators, with its defaults and controls, its Fisher scoring (start,
# step halving at tau2.min, threshold, iteration limit, the check against
# tau^2 = 0; in rma()'s own arithmetic, R/pool-matrix-arithmetic.R, where
# row sums cannot tell its decisions) and its Paule-Mandel root search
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

# ML, REML and the empirical Bayes estimator (EB) by Fisher scoring, as
# rma() runs it (fisher_scoring()). Every row is scored first in korvu's
# own arithmetic, row sums. Where their rounding and that of rma()'s matrix
# products could part a decision of the scoring (at large scales, where
# the spacing of doubles at tau2 approaches the threshold, or at small
# thresholds), or where the estimate carries the rounding of values far
# above it (a start far above the estimate), the row is scored again in
# rma()'s arithmetic (R/pool-matrix-arithmetic.R), which takes rma()'s
# decisions and ends at its estimate, bit for bit.
scoring_tau2 <- function(s, rows, method, con) {
  fit <- fisher_scoring(s, rows, method, con, row_sum_arithmetic)
  redo <- which(fit$close | fit$imprecise)
  if (length(redo) > 0L) {
    again <- fisher_scoring(s, rows[redo], method, con, matrix_arithmetic)
    held <- again$modelled
    fit$tau2[redo[held]] <- again$tau2[held]
    fit$problem[redo[held]] <- again$problem[held]
    # A failure whose decisions rest on rounding is rma()'s where the model
    # holds and this R's products round as modelled; elsewhere rma() may
    # converge, and the reason says so.
    rounding <- fit$close[redo] &
      fit$problem[redo] %in% fit_problems[["not_converged"]]
    if (any(rounding)) {
      if (products_round_as_modelled()) rounding <- rounding & !held
      fit$problem[redo[rounding]] <- fit_problems[["rounding"]]
    }
  }
  list(tau2 = fit$tau2, problem = fit$problem)
}

# Fisher scoring of the rows `rows` of the series `s` as rma.uni() runs it,
# in `arithmetic` (row_sum_arithmetic, or matrix_arithmetic for rma()'s
# own): from Hedges' estimate (at least 0 and tau2.min) or tau2.init; each
# step scaled by stepadj and halved until it stays at or above tau2.min;
# until a step changes tau2 by at most `threshold`. The steps are counted
# from 1, and a row that reaches step `maxiter` + 1 fails, whatever that
# step's change (rma() tests its count after the step). A converged ML or
# REML estimate whose likelihood falls short of that at tau2 = 0 by more
# than `tol` is set to 0, as rma() sets it.
#
# Row sums bound how far each of their quantities may lie from rma()'s
# (each step's `error`, and the `drift` that tau2 has gathered). A row is
# `close` where a decision lay within that bound of its edge and deciding
# it the other way could end otherwise (Hedges' start against 0, a step
# against tau2.min, a change against the threshold where one step more or
# less would not end alike, the likelihood against that at 0), and
# `imprecise` where the estimate's drift exceeds 1e-10 of its scale (tau2
# plus the typical variance, against which I^2 measures it). rma()'s own
# arithmetic has no error, and its flags are not read; `modelled` is FALSE
# where its model does not hold. Returns list(tau2, problem, close,
# imprecise, modelled).
fisher_scoring <- function(s, rows, method, con, arithmetic) {
  n <- length(rows)
  problem <- rep_len(NA_character_, n)
  close <- rep_len(FALSE, n)
  modelled <- rep_len(TRUE, n)
  y <- row_subset(s$ymc, rows)
  v <- row_subset(s$v, rows)
  v_min <- s$v_min[rows]
  k <- s$k[rows]
  aux <- arithmetic$aux(s, rows)
  if (is.null(con$tau2.init)) {
    start <- arithmetic$hedges(s, rows, aux)
    least <- max(0, con$tau2.min)
    tau2 <- pmax(least, start$tau2)
    close <- near(start$tau2, least, start$error)
    # A start raised to `least` is rma()'s exactly.
    drift <- start$error * (tau2 > least)
  } else {
    tau2 <- rep_len(con$tau2.init, n)
    drift <- rep_len(0, n)
  }
  aux_at <- aux
  # Each row's last change, and how often its last step was halved, which
  # tell where the drift contracts.
  last_change <- rep_len(NA_real_, n)
  last_halvings <- rep_len(NA_integer_, n)
  # Where rma() may have stopped earlier than this row.
  stop_at <- rep_len(NA_real_, n)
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
      aux_at <- aux_at[keep]
    }
    live <- at
    t <- tau2[at]
    infinite <- infinite_weight(v_min[at], t) & !is.na(t)
    step <- arithmetic$step(t, y, v, k[at], aux_at, method)
    adj <- step$adj * con$stepadj
    error <- step$error * con$stepadj
    # rma() stops at an infinite weight before it forms P.
    if (!is.null(step$modelled)) {
      modelled[at] <- modelled[at] & (step$modelled | infinite)
    }
    adj[is.na(adj)] <- 0
    # An infinite step (sums that overflow) would be halved for ever, as in
    # rma(); the row ends here, and estimate_tau2() refuses its NaN.
    lost <- is.infinite(adj)
    if (any(lost)) {
      adj[lost] <- NaN
      infinite <- infinite | lost
      problem[at[lost]] <- fit_problems[["not_finite"]]
    }
    # How far rma()'s tau2 + adj may lie from this: the step's own error
    # (halved with the step), and its tau2's drift, which the step moves
    # by the map's slope (at most 1 in size where scoring converges). A
    # step lost in the rounding of tau2 + adj leaves tau2 as it is, halved
    # or not.
    d <- drift[at]
    # At tau2.min, rma() halves a step down until it vanishes (it
    # underflows, or falls below the spacing of doubles there), some 1,000
    # times, which leaves tau2 as it is: so does a step of 0, unless the
    # step's sign is in doubt.
    stuck <- which(t == con$tau2.min & adj < 0)
    close[at[stuck[-adj[stuck] < error[stuck] + d[stuck]]]] <- TRUE
    adj[stuck] <- 0
    error[stuck] <- 0
    moved <- t + adj
    edge <- which(abs(moved - con$tau2.min) < error + d & moved != t)
    close[at[edge]] <- TRUE
    low <- which(moved < con$tau2.min)
    halvings <- integer(length(at))
    while (length(low) > 0L) {
      adj[low] <- adj[low] / 2
      error[low] <- error[low] / 2
      halvings[low] <- halvings[low] + 1L
      moved <- t[low] + adj[low]
      edge <- which(abs(moved - con$tau2.min) < error[low] + d[low] &
                      moved != t[low])
      close[at[low[edge]]] <- TRUE
      # From a tau2 at or above tau2.min the halving ends at the latest
      # when the step underflows to 0; rma() would halve for ever from
      # one below it, which the checks of tau2.init rule out.
      low <- low[moved < con$tau2.min & adj[low] != 0]
    }
    new <- t + adj
    change <- abs(t - new)
    tau2[at] <- new
    # Two paths of Fisher scoring draw together by the map's slope, which
    # the ratio of two steps gives where they are halved alike (the map is
    # then smooth) and small against tau2 + vi, the scale on which the
    # steps vary: there the drift shrinks by that ratio, taken a quarter of
    # the way towards 1; elsewhere it adds up.
    last <- last_change[at]
    ratio <- change / last
    local <- which(halvings == last_halvings[at] &
                     last <= 0.1 * (t + v_min[at]))
    slope <- rep_len(1, length(at))
    slope[local] <- 1 - 0.75 * pmax(0, 1 - ratio[local])
    # The change is the step, which moves with tau2 by the map's slope
    # less 1 (at most 2 in size); and the rounding of t + adj, which
    # differs where adj does.
    ulp <- .Machine$double.eps * abs(new)
    margin <- error + 2 * d + 2 * ulp
    drift[at] <- slope * d + error + ulp
    either <- which(abs(change - con$threshold) < margin)
    if (length(either) > 0L) {
      # A change that rma() may take for either side of the threshold
      # costs one step more or less, and matters only where that step
      # ends otherwise. A row that stops here, where rma() may step once
      # more: that step, at the map's slope, clears the threshold within
      # the count, and lies within drift of here. A row that goes on,
      # where rma() may stop here: see after the loop.
      stops <- either[change[either] <= con$threshold]
      settles <- stops[stops %in% local &
                         slope[stops] * change[stops] + margin[stops] <
                           con$threshold & iter < con$maxiter]
      drift[at[settles]] <- drift[at[settles]] +
        slope[settles] * change[settles]
      close[at[setdiff(stops, settles)]] <- TRUE
      goes_on <- setdiff(either, stops)
      goes_on <- goes_on[is.na(stop_at[at[goes_on]])]
      stop_at[at[goes_on]] <- new[goes_on]
    }
    last_change[at] <- change
    last_halvings[at] <- halvings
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
  # Where rma() may have stopped earlier, it ends within the distance from
  # there, if this row converges; if not, rma()'s decision may be the
  # other.
  early <- !is.na(stop_at)
  drift[early & ok] <- drift[early & ok] + abs(tau2 - stop_at)[early & ok]
  close[early & !ok] <- TRUE
  tau2[!ok] <- NA_real_
  if (method != "EB") {
    check <- which(ok & v_min > 0)
    gain <- arithmetic$gain(s, rows[check], tau2[check], drift[check],
                            aux[check], method)
    close[check] <- close[check] | near(gain$value, con$tol, gain$error) |
      near(tau2[check], con$threshold, drift[check])
    modelled[check] <- modelled[check] & gain$modelled
    tau2[check[which(gain$value > con$tol & tau2[check] > con$threshold)]] <- 0
  }
  # I^2 and H^2 divide tau2 by the typical variance (cochran_q()), which is
  # absent where a variance is 0.
  typical <- (k - 1) / (s$sw0[rows] - s$sw2_sw0[rows])
  zero <- !(v_min > 0)
  typical[zero] <- s$sum_v[rows[zero]] / k[zero]
  scale <- abs(tau2) + typical
  list(tau2 = tau2, problem = problem, close = close,
       imprecise = !is.na(scale) & drift > 1e-10 * scale,
       modelled = modelled)
}

# Whether `x` lies closer to `edge` than `error`, where a comparison of the
# two may go either way (FALSE where either is NA; never for an error of 0).
near <- function(x, edge, error) {
  d <- abs(x - edge) < error
  !is.na(d) & d
}

# A bound on the rounding by which a quantity formed by sums over `k`
# studies of terms up to `size` may differ between row sums and rma()'s
# matrix products. Against the model of rma()'s arithmetic, on 430,000
# steps of series of every scale (1e-4 to 1e6), of 2 to 50 studies, with
# variances six orders of magnitude apart and effects far from the others,
# at tau2 from 0 to 1,000 times the series' own, the steps differed by at
# most 1.1 sqrt(k) eps size (the roundings of a sum add up like a random
# walk), and typically by 1/100 of it: 8 leaves a margin.
rounding_error <- function(k, size) 8 * .Machine$double.eps * sqrt(k) * size

# korvu's arithmetic for Fisher scoring: the sums of each row's terms,
# with the bounds of rounding_error(). It needs no `aux`.
row_sum_arithmetic <- list(
  aux = function(s, rows) NULL,
  hedges = function(s, rows, aux) {
    start <- hedges_tau2(s, rows)
    list(tau2 = start$tau2, error = rounding_error(s$k[rows], start$size))
  },
  step = function(t, y, v, k, aux, method) {
    w <- 1 / (v + t)
    sw <- rowSums(w)
    # P y = w (y - m), m the weighted mean.
    m <- rowSums(w * y) / sw
    py <- w * (y - m)
    # The terms that the quadratic forms cancel, |w y| and their weighted
    # mean, bounded by m and by P y's sums (Cauchy-Schwarz).
    switch(method,
      ML = {
        sw2 <- rowSums(w * w)
        ypy <- rowSums(py * py)
        adj <- (ypy - sw) / sw2
        size <- (3 * ypy * (1 + k * sw2 / sw^2) + 12 * m^2 * sw2 + sw) / sw2 +
          abs(adj)
      },
      REML = {
        w2 <- w * w
        sw2 <- rowSums(w2)
        sw3 <- rowSums(w2 * w)
        ypy <- rowSums(py * py)
        tr_p <- sw - sw2 / sw
        tr_pp <- sw2 - 2 * sw3 / sw + (sw2 / sw)^2
        adj <- (ypy - tr_p) / tr_pp
        # tr(PP) cancels its terms where one weight dominates.
        size <- (3 * ypy * (1 + k * sw2 / sw^2) + 12 * m^2 * sw2 + sw +
                   sw2 / sw +
                   abs(adj) * (sw2 + 2 * sw3 / sw + (sw2 / sw)^2)) / tr_pp
      },
      EB = {
        q <- rowSums(py * y)
        adj <- (q * k / (k - 1) - k) / sw
        size <- ((3 * q + 3 * m^2 * sw) * k / (k - 1) + k) / sw + abs(adj)
      }
    )
    list(adj = adj, error = rounding_error(k, size + abs(t)))
  },
  gain = function(s, rows, tau2, drift, aux, method) {
    gain <- likelihood_gain(s, rows, tau2, method)
    list(value = gain$value,
         error = rounding_error(s$k[rows], gain$size) + drift * gain$slope,
         modelled = TRUE)
  }
)

# How much the (restricted) log-likelihood at tau2 = 0 exceeds that at
# `tau2`, from row sums: the constant terms of the two cancel; at tau2 = 0
# the weights are 1 / vi, whose sum and Q the layout holds. Returns
# list(value, size, slope): `size` the magnitude of what rounds otherwise
# in rma()'s sums (the sums of logarithms are alike in both, but not Q,
# which cancels its sums of w y^2, nor the constants -k/2 log(2 pi) that
# rma() adds), and `slope` a bound on the value's slope in tau2:
# (sum(w) + sum(w^2 (y - m)^2) + sum(w^2) / sum(w)) / 2, the last for
# REML, with w at most 1 / (v_min + tau2).
likelihood_gain <- function(s, rows, tau2, method) {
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
  q <- weighted_q_terms(row_subset(s$ymc, rows), w, sw)
  log_sum_t <- rowSums(log_vt)
  log_sum_0 <- rowSums(log_v)
  gain <- log_sum_t - log_sum_0 + q$q - s$q0[rows]
  size <- abs(log_sum_t) + abs(log_sum_0) + q$squares +
    s$q0_squares[rows] + 4 * s$k[rows]
  if (method == "REML") {
    gain <- gain + log(sw) - log(s$sw0[rows])
    size <- size + abs(log(sw)) + abs(log(s$sw0[rows]))
  }
  list(value = gain / 2, size = size / 2,
       slope = (sw + (q$q + 1) / (s$v_min[rows] + tau2)) / 2)
}
