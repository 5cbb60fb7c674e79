# Meta-regression for many series at once, as metafor::rma.uni() fits a
# model with moderators: the estimators of the residual tau^2 with the
# design X (R/pool-moderators.R), by the matrices P = W - W X (X'WX)^-1 X'W
# and their traces, formed from each series' p x p products
# (R/pool-regression-algebra.R); and the fits of each test: the
# coefficients, their tests and intervals, the omnibus test of the
# moderators (QM), the residual heterogeneity (QE), I^2, H^2 and R^2.

# The weighted least-squares fit of each series' `y` (R x k) on the design
# `d` at the weights `w`: X'WX (`a`), its Cholesky factor (`l`) and
# inverse (`m`), the coefficients `b`, the residuals `e` and their
# weighted sum of squares `rss`, y'Py.
weighted_fit <- function(d, w, y) {
  a <- cross_rows(d, w)
  l <- cholesky_rows(a, d$active)$l
  m <- inverse_rows(l)
  b <- times_rows(m, cross_vector_rows(d, w * y))
  e <- y - fitted_rows(d, b)
  list(a = a, l = l, m = m, b = b, e = e, rss = row_totals(w * e * e))
}

# tr(P), P = W - W X (X'WX)^-1 X'W, from a weighted fit at `w`.
trace_p <- function(d, w, fit) {
  row_totals(w) - trace_product_rows(fit$m, cross_rows(d, w * w))
}

# The log-determinant of X'WX, from its Cholesky factor.
log_determinant <- function(fit, active) {
  s <- 0
  for (j in seq_along(fit$l)) s <- s + 2 * log(fit$l[[j]][[j]]) * active[, j]
  s
}

# tau^2 of the rows `rows` of the series `s` (pooling_layout(), of the
# studies the design `d` keeps) by `method`, with moderators: the
# estimators of rma.uni() for a design X of p coefficients. Returns what
# estimate_tau2()'s estimators return.
regression_tau2 <- function(s, rows, method, con, d) {
  d <- design_rows(d, rows)
  y <- row_subset(s$ymc, rows)
  v <- row_subset(s$v, rows)
  k <- s$k[rows]
  p <- d$p
  switch(method,
    DL = , HS = , HSk = {
      w <- 1 / v
      fit <- weighted_fit(d, w, y)
      list(tau2 = switch(method,
        DL = (fit$rss - (k - p)) / trace_p(d, w, fit),
        HS = (fit$rss - k) / rowSums(w),
        HSk = (k / (k - p) * fit$rss - k) / rowSums(w)
      ))
    },
    HE = list(tau2 = regression_hedges(d, y, v, k)),
    SJ = {
      # The variance of the effects, divided by k, as without moderators.
      start <- if (is.null(con$tau2.init)) {
        centred <- (y - rowSums(y) / k) * is.finite(v)
        rowSums(centred * centred) / (k - 1) * (k - 1) / k
      } else {
        rep_len(con$tau2.init, length(rows))
      }
      fit <- weighted_fit(d, 1 / (v + start), y)
      infinite <- infinite_weight(s$v_min[rows], start)
      list(tau2 = start * fit$rss / (k - p),
           problem = ifelse(infinite, fit_problems[["division"]],
                            NA_character_))
    },
    PM = paule_mandel_tau2(s, rows, con, d),
    ML = , REML = , EB = {
      fit <- fisher_scoring(s, rows, method, con, regression_arithmetic(d))
      list(tau2 = fit$tau2, problem = fit$problem)
    }
  )
}

# Hedges' estimator with moderators: the residuals of least squares, less
# the variances they carry, over k - p.
regression_hedges <- function(d, y, v, k) {
  present <- is.finite(v)
  fit <- weighted_fit(d, present * 1, y)
  v0 <- v
  v0[!present] <- 0
  tr_pv <- row_totals(v0) - trace_product_rows(fit$m, cross_rows(d, v0))
  (fit$rss - tr_pv) / (k - d$p)
}

# Fisher scoring's arithmetic (R/pool-scoring.R) with moderators: row sums
# of the design `d`'s products. Its decisions are not bounded against
# rma()'s rounding (the errors are 0): at ordinary scales none rests on it.
regression_arithmetic <- function(d) {
  list(
    aux = function(s, rows) design_rows(d, rows),
    subset = function(aux, i) design_rows(aux, i),
    hedges = function(s, rows, aux) {
      list(tau2 = regression_hedges(aux, row_subset(s$ymc, rows),
                                    row_subset(s$v, rows), s$k[rows]),
           error = numeric(length(rows)))
    },
    step = function(t, y, v, k, aux, method) {
      w <- 1 / (v + t)
      fit <- weighted_fit(aux, w, y)
      p <- aux$p
      py <- w * fit$e
      adj <- switch(method,
        ML = (row_totals(py * py) - fit$a[[1L]][[1L]]) /
          row_totals(w * w),
        REML = {
          w2 <- w * w
          c2 <- cross_rows(aux, w2)
          mc2 <- product_rows(fit$m, c2)
          tr_p <- fit$a[[1L]][[1L]] - trace_product_rows(fit$m, c2)
          tr_pp <- c2[[1L]][[1L]] -
            2 * trace_product_rows(fit$m, cross_rows(aux, w2 * w)) +
            trace_product_rows(mc2, mc2)
          (row_totals(py * py) - tr_p) / tr_pp
        },
        EB = (fit$rss * k / (k - p) - k) / fit$a[[1L]][[1L]]
      )
      list(adj = adj, error = numeric(length(t)))
    },
    gain = function(s, rows, tau2, drift, aux, method) {
      y <- row_subset(s$ymc, rows)
      v <- row_subset(s$v, rows)
      ll <- function(t) {
        w <- 1 / (v + t)
        fit <- weighted_fit(aux, w, y)
        log_vt <- log(v + t)
        log_vt[!is.finite(v)] <- 0
        value <- -row_totals(log_vt) / 2 - fit$rss / 2
        if (method == "REML") {
          value <- value - log_determinant(fit, aux$active) / 2
        }
        value
      }
      list(value = ll(0) - ll(tau2), error = numeric(length(rows)),
           modelled = rep_len(TRUE, length(rows)))
    }
  )
}
