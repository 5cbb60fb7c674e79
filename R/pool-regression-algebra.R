# The small matrix algebra of a meta-regression, for many series at once:
# each series has its own p x p matrices (X'WX and the like), held as a
# list of p lists of p vectors, one element per series, so that one
# vectorised operation works on every series. p is small (the intercept and
# a few moderators); the studies stay columns of R x k matrices.
#
# A design (moderator_design()) holds the moderators' values `x`, a list of
# p - 1 matrices R x k (the intercept, the first coefficient, is implicit:
# every weight here is 0 at an absent study), and the products of each
# pair of them, `xx`; `active`, an R x p logical matrix, marks the
# coefficients each series estimates (a redundant moderator is dropped
# from its series). A dropped coefficient's values are 0, so that its row
# and column of every product are 0, and its pivot in the decompositions
# is taken as 1: it drops out of solves and traces.
#
# The sums over each series' studies are matrix products with a vector of
# ones, four times faster than rowSums() (which sums in long double):
# these fits are compared with rma()'s to 1e-10, not bit for bit.

# The sum of each row of the R x k matrix `z`.
row_totals <- function(z) {
  drop(z %*% rep.int(1, ncol(z)))
}

# X'WX for the design `d` and the weights `w` (R x k, 0 at absent
# studies): a symmetric p x p list of vectors.
cross_rows <- function(d, w) {
  p <- length(d$x) + 1L
  a <- lapply(seq_len(p), function(i) vector("list", p))
  a[[1L]][[1L]] <- row_totals(w)
  for (i in seq_len(p)[-1L]) {
    a[[i]][[1L]] <- a[[1L]][[i]] <- row_totals(w * d$x[[i - 1L]])
    for (j in seq_len(i)[-1L]) {
      a[[i]][[j]] <- a[[j]][[i]] <- row_totals(w * d$xx[[i - 1L]][[j - 1L]])
    }
  }
  a
}

# X'z for the design `d` and a matrix `z` of the series' values (W y, say):
# p vectors.
cross_vector_rows <- function(d, z) {
  c(list(row_totals(z)), lapply(d$x, function(x) row_totals(x * z)))
}

# The Cholesky factor of each series' symmetric matrix `a` less `shift`
# on its diagonal (0, or the tolerance that tells a matrix short of full
# rank): `l`, lower triangular, a list of lists; `ok`, whether every active
# pivot was positive. A dropped coefficient's pivot is 1.
cholesky_rows <- function(a, active, shift = 0) {
  p <- length(a)
  n <- nrow(active)
  l <- lapply(seq_len(p), function(i) {
    lapply(seq_len(p), function(j) numeric(n))
  })
  ok <- rep_len(TRUE, n)
  for (j in seq_len(p)) {
    d <- a[[j]][[j]] - shift
    for (m in seq_len(j - 1L)) d <- d - l[[j]][[m]]^2
    on <- active[, j]
    ok <- ok & (!on | (!is.na(d) & d > 0))
    pivot <- ifelse(on & !is.na(d) & d > 0, sqrt(pmax(d, 0)), 1)
    l[[j]][[j]] <- pivot
    for (i in seq_len(p)[-seq_len(j)]) {
      s <- a[[i]][[j]]
      for (m in seq_len(j - 1L)) s <- s - l[[i]][[m]] * l[[j]][[m]]
      l[[i]][[j]] <- ifelse(on & active[, i], s / pivot, 0)
    }
  }
  list(l = l, ok = ok)
}

# The inverse of each series' matrix from its Cholesky factor `l`:
# (L L')^-1 = L^-T L^-1, a symmetric list of lists (a dropped coefficient's
# diagonal 1, its row and column 0: set apart by the callers).
inverse_rows <- function(l) {
  p <- length(l)
  # L^-1, lower triangular, by forward substitution column by column.
  li <- lapply(seq_len(p), function(i) vector("list", p))
  for (j in seq_len(p)) {
    for (i in seq_len(p)) {
      if (i < j) {
        li[[i]][[j]] <- 0
        next
      }
      s <- if (i == j) 1 else 0
      for (m in seq_len(i - 1L)[seq_len(i - 1L) >= j]) {
        s <- s - l[[i]][[m]] * li[[m]][[j]]
      }
      li[[i]][[j]] <- s / l[[i]][[i]]
    }
  }
  inv <- lapply(seq_len(p), function(i) vector("list", p))
  for (i in seq_len(p)) {
    for (j in seq_len(i)) {
      s <- 0
      for (m in seq_len(p)[seq_len(p) >= i]) {
        s <- s + li[[m]][[i]] * li[[m]][[j]]
      }
      inv[[i]][[j]] <- inv[[j]][[i]] <- s
    }
  }
  inv
}

# The product of each series' matrix `m` (a list of lists) and vector `v`
# (a list of vectors).
times_rows <- function(m, v) {
  lapply(m, function(row) Reduce(`+`, Map(`*`, row, v)))
}

# The trace of the product of two series' matrices, sum_ij a_ij b_ji.
trace_product_rows <- function(a, b) {
  p <- length(a)
  s <- 0
  for (i in seq_len(p)) {
    for (j in seq_len(p)) s <- s + a[[i]][[j]] * b[[j]][[i]]
  }
  s
}

# The product of two series' matrices.
product_rows <- function(a, b) {
  p <- length(a)
  lapply(seq_len(p), function(i) {
    lapply(seq_len(p), function(j) {
      s <- 0
      for (m in seq_len(p)) s <- s + a[[i]][[m]] * b[[m]][[j]]
      s
    })
  })
}

# X b for the design `d` and each series' coefficients `b`: an R x k
# matrix (the intercept's b at absent studies too, where the weights are
# 0).
fitted_rows <- function(d, b) {
  f <- d$x[[1L]] * b[[2L]] + b[[1L]]
  for (i in seq_along(d$x)[-1L]) f <- f + d$x[[i]] * b[[i + 1L]]
  f
}
