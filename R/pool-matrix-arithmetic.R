# rma.uni()'s arithmetic for a model without moderators, modelled operation
# by operation for many series at once: its Fisher scoring step, Hedges'
# start and the log-likelihoods of its check against tau^2 = 0, each formed
# as rma() forms it from the matrices W = diag(w), X = 1 and
# P = W - W X (X'WX)^-1 X'W, with every rounding where R's matrix products,
# LINPACK's QR decomposition and the reference BLAS make it. R's sums
# (sum(), rowSums()) are the same here and there. scoring_tau2() scores in
# these terms the series whose decisions korvu's own row sums cannot tell
# (R/pool-tau2.R); they cost a loop over k^2 pairs of studies per step.
#
# The rows are series, the columns studies; an absent study has the weight 0
# and the centred effect 0, which add exact zeros to every sum. `first` is
# each row's first present study, where LINPACK's Householder vector starts.

# (X'WX)^-1 for X = 1 as rma()'s .invcalc() computes it: qr.solve() of the
# column sqrt(w) against the identity, then tcrossprod() of the 1 x k
# solution. LINPACK's dqrdc2 takes the column's norm (BLAS dnrm2, a plain
# sum of squares between 2^-511 and 2^486), scales the column by the
# reciprocal (dscal) and adds 1 to its first element, qraux; dqrsl then
# gives each unit vector e_j the coefficient ((-(u_j / qraux)) * qraux) /
# -norm, and e_first (1 - qraux) / -norm; dsyrk sums their squares in
# order. Returns list(value, modelled): modelled FALSE where a square root
# of a weight leaves dnrm2's plain range.
rma_inverse_weight_sum <- function(w, first) {
  n <- nrow(w)
  a <- sqrt(w)
  squares <- a[, 1L] * a[, 1L]
  for (j in seq_len(ncol(w))[-1L]) squares <- squares + a[, j] * a[, j]
  norm <- sqrt(squares)
  u <- a * (1 / norm)
  at_first <- cbind(seq_len(n), first)
  qraux <- 1 + u[at_first]
  b <- ((-(u / qraux)) * qraux) / -norm
  b[at_first] <- (1 - qraux) / -norm
  value <- b[, 1L] * b[, 1L]
  for (j in seq_len(ncol(w))[-1L]) value <- value + b[, j] * b[, j]
  # Absent studies (a = 0) add nothing in dnrm2 either.
  plain <- (a >= 2^-511 & a <= 2^486) | a == 0
  list(value = value, modelled = rowSums(!plain) == 0)
}

# P's rows side by side: column (l - 1) k + j holds P_lj, which rma()'s
# products make w_l - (s w_l) w_l on the diagonal and -((s w_l) w_j) off it,
# `s` the (X'WX)^-1 of each row.
rma_projection <- function(w, s) {
  k <- ncol(w)
  sw <- s * w
  p <- -(sw[, rep(seq_len(k), each = k), drop = FALSE] *
           w[, rep.int(seq_len(k), k), drop = FALSE])
  p[, (seq_len(k) - 1L) * k + seq_len(k)] <- w - sw * w
  p
}

# The sequential sum over columns of x * y, as BLAS dgemv adds a product
# of a row and a column: the first term, then each next one.
ordered_dot <- function(x, y) {
  total <- x[, 1L] * y[, 1L]
  for (j in seq_len(ncol(x))[-1L]) total <- total + x[, j] * y[, j]
  total
}

# Rows at a time that keep P (n x k^2 doubles) near 16 MB.
rma_block_rows <- function(k) max(1L, 2^21 %/% (k * k))

# rma()'s Fisher scoring step at tau2 = `t` for the rows of the centred
# effects `y` and variances `v` (absent Inf): for ML
# (Y'PPY - sum(w)) / sum(w^2), for REML (Y'PPY - tr(P)) / tr(PP), for EB
# (Y'PY * k / (k - 1) - k) / sum(w). PP = P %*% P is dgemm's: each element a
# sum over l of P_il P_lj in order; Y'M Y is crossprod() (dgemv: over i,
# for each j, of M_ij Y_i) and then %*% (over j of Y_j z_j). The rows go
# by their number of studies, each with its own studies only (their order
# kept, as rma() has them), which spares the pairs of absent ones; and in
# blocks. `first` is each row's first study. Returns list(adj, modelled):
# modelled FALSE where the model does not hold (see
# rma_inverse_weight_sum(); or sums that overflow, where R's products
# change to long double sums).
rma_step <- function(t, y, v, k, first, method) {
  n <- nrow(y)
  adj <- numeric(n)
  modelled <- logical(n)
  complete <- all(k == ncol(y))
  for (size in unique(k)) {
    group <- if (complete) seq_len(n) else which(k == size)
    each <- rma_block_rows(size)
    for (start in seq(1L, length(group), by = each)) {
      b <- group[start:min(length(group), start + each - 1L)]
      if (complete) {
        step <- rma_block_step(t[b], row_subset(y, b), row_subset(v, b),
                               k[b], first[b], method)
      } else {
        present <- v[b, , drop = FALSE] < Inf
        step <- rma_block_step(t[b], own_studies(y[b, , drop = FALSE], present),
                               own_studies(v[b, , drop = FALSE], present),
                               k[b], rep_len(1L, length(b)), method)
      }
      adj[b] <- step$adj
      modelled[b] <- step$modelled
    }
  }
  list(adj = adj, modelled = modelled)
}

# The elements of each row of `x` where `present` (as many in every row),
# in order, as a matrix.
own_studies <- function(x, present) {
  matrix(t(x)[t(present)], nrow(x), byrow = TRUE)
}

rma_block_step <- function(t, y, v, k, first, method) {
  m <- ncol(y)
  w <- 1 / (v + t)
  inverse <- rma_inverse_weight_sum(w, first)
  p <- rma_projection(w, inverse$value)
  block <- function(i) (i - 1L) * m + seq_len(m)
  if (method == "EB") {
    # z_j = sum over i of P_ij Y_i, for every j at once.
    z <- p[, block(1L), drop = FALSE] * y[, 1L]
    for (i in seq_len(m)[-1L]) z <- z + p[, block(i), drop = FALSE] * y[, i]
    adj <- (ordered_dot(y, z) * k / (k - 1) - k) / rowSums(w)
    denominator <- 1
  } else {
    # Row i of PP, then its share of z; PP itself is never kept.
    rows <- lapply(seq_len(m), function(l) p[, block(l), drop = FALSE])
    diagonal <- matrix(0, nrow(y), m)
    for (i in seq_len(m)) {
      row <- rows[[i]][, 1L] * rows[[1L]]
      for (l in seq_len(m)[-1L]) row <- row + rows[[i]][, l] * rows[[l]]
      diagonal[, i] <- row[, i]
      z <- if (i == 1L) row * y[, 1L] else z + row * y[, i]
    }
    quadratic <- ordered_dot(y, z)
    if (method == "ML") {
      denominator <- rowSums(w * w)
      adj <- (quadratic - rowSums(w)) / denominator
    } else {
      denominator <- rowSums(diagonal)
      trace <- rowSums(p[, (seq_len(m) - 1L) * m + seq_len(m), drop = FALSE])
      adj <- (quadratic - trace) / denominator
    }
  }
  list(adj = adj,
       modelled = inverse$modelled & is.finite(adj) & is.finite(denominator))
}

# Hedges' estimate as rma() starts Fisher scoring from it:
# (Y'PY - tr(PV)) / (k - 1) with P = I - X (X'X)^-1 X', (X'X)^-1 from the QR
# decomposition of a column of ones (rma_inverse_weight_sum() with unit
# weights), so that P is 1 - s on the diagonal and -s off it.
rma_hedges <- function(y, v, k, first) {
  present <- v < Inf
  s <- rma_inverse_weight_sum(present * 1, first)$value
  # z_j = sum over i of P_ij Y_i: each study's term -s Y_i for every j but
  # its own, (1 - s) Y_i; an absent study's Y_i = 0 adds zeros.
  n <- nrow(y)
  m <- ncol(y)
  term <- function(i) {
    t <- matrix(-(s * y[, i]), n, m)
    t[, i] <- (1 - s) * y[, i]
    t
  }
  z <- term(1L)
  for (i in seq_len(m)[-1L]) z <- z + term(i)
  v[!present] <- 0
  (ordered_dot(y, z) - rowSums(v * (1 - s))) / (k - 1)
}

# rma()'s log-likelihood at tau2 = `t` (each row's own, or 0), for ML or
# REML: -1/2 k log(2 pi) - 1/2 sum(log(v + t)) [- 1/2 log det(X'WX)]
# - 1/2 RSS, in that order, with k - 1 for REML's k, beta =
# ((X'WX)^-1 %*% X'W) %*% Y and RSS = sum(w (Y - beta)^2). Returns
# list(value, modelled).
rma_log_likelihood <- function(y, v, t, k, first, method) {
  w <- 1 / (v + t)
  inverse <- rma_inverse_weight_sum(w, first)
  beta <- ordered_dot(y, inverse$value * w)
  rss <- rowSums(w * (y - beta)^2)
  log_vt <- log(v + t)
  log_vt[v == Inf] <- 0
  df <- if (method == "REML") k - 1 else k
  value <- -1 / 2 * df * log(2 * pi) - 1 / 2 * rowSums(log_vt)
  if (method == "REML") {
    # determinant() of the 1 x 1 X'WX, w summed in order by dgemv.
    sum_w <- w[, 1L]
    for (j in seq_len(ncol(w))[-1L]) sum_w <- sum_w + w[, j]
    value <- value - 1 / 2 * log(abs(sum_w))
  }
  value <- value - 1 / 2 * rss
  list(value = value, modelled = inverse$modelled & is.finite(value))
}

# Each row's first study (absent studies have the variance Inf).
first_study <- function(v) {
  present <- v < Inf
  if (all(present)) rep_len(1L, nrow(v)) else
    max.col(present, ties.method = "first")
}

# rma()'s arithmetic for fisher_scoring() (R/pool-tau2.R), exact: its
# errors are 0, one per row. `aux` is each row's first study.
matrix_arithmetic <- list(
  aux = function(s, rows) first_study(row_subset(s$v, rows)),
  subset = function(first, i) first[i],
  hedges = function(s, rows, first) {
    list(tau2 = rma_hedges(row_subset(s$ymc, rows), row_subset(s$v, rows),
                           s$k[rows], first),
         error = numeric(length(rows)))
  },
  step = function(t, y, v, k, first, method) {
    step <- rma_step(t, y, v, k, first, method)
    step$error <- numeric(length(t))
    step
  },
  gain = function(s, rows, tau2, drift, first, method) {
    y <- row_subset(s$ymc, rows)
    v <- row_subset(s$v, rows)
    k <- s$k[rows]
    at_zero <- rma_log_likelihood(y, v, 0, k, first, method)
    at_tau2 <- rma_log_likelihood(y, v, tau2, k, first, method)
    list(value = at_zero$value - at_tau2$value, error = numeric(length(rows)),
         modelled = at_zero$modelled & at_tau2$modelled)
  }
)

# Whether this R's matrix products and QR decomposition round as the model
# above: R's default products through the reference BLAS do; another BLAS
# (OpenBLAS, MKL, Accelerate) or options(matprod = "internal") sums in
# another order or in long double, and then rma()'s decisions at the level
# of rounding are its own. One REML step and Hedges' estimate of a fixed
# series with weights of five orders of magnitude, through the expressions
# of rma.uni(), against the model.
products_round_as_modelled <- function() {
  yi <- c(0.31, -1.7, 2.9, 0.05, 1.3, -0.62, 0.88)
  vi <- c(0.013, 2.1, 0.37, 0.0042, 97, 0.52, 0.061)
  tau2 <- 0.77
  k <- length(yi)
  x <- matrix(1, k, 1L)
  y <- as.matrix(yi - mean(yi))
  inverse <- function(wi) {
    tcrossprod(qr.solve(sqrt(diag(wi, k, k)) %*% x, diag(k)))
  }
  p <- diag(k) - x %*% tcrossprod(inverse(rep(1, k)), x)
  hedges <- (crossprod(y, p) %*% y - sum(diag(p %*% diag(vi, k, k)))) / (k - 1)
  wi <- 1 / (vi + tau2)
  w <- diag(wi, k, k)
  p <- w - w %*% x %*% inverse(wi) %*% crossprod(x, w)
  pp <- p %*% p
  step <- (crossprod(y, pp) %*% y - sum(diag(p))) / sum(diag(pp))
  row <- function(z) matrix(z, 1L, k)
  identical(c(step),
            rma_step(tau2, row(y), row(vi), k, 1L, "REML")$adj) &&
    identical(c(hedges), rma_hedges(row(y), row(vi), k, 1L))
}
