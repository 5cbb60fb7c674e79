# Fisher scoring, the estimator of ML, REML and EB in pool_series() as
# metafor::rma.uni() runs it: its start, its steps halved at tau2.min, its
# threshold and iteration limit, and its check against tau^2 = 0, for many
# series at once in row sums; and, where their rounding could part a
# decision from rma()'s, again in rma()'s own arithmetic
# (R/pool-matrix-arithmetic.R).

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
      aux_at <- arithmetic$subset(aux_at, keep)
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
                            arithmetic$subset(aux, check), method)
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
  subset = function(aux, i) NULL,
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
