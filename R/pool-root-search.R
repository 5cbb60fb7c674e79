# Brent's root search, for many functions at once: the zero of each row's
# function, found step for step as R's uniroot() (stats' zeroin.c) finds
# it, so that the roots are the same numbers and not merely within the
# search's tolerance of them. pool_series() uses it for the Paule-Mandel
# estimator, where metafor::rma() calls uniroot() once per series; every
# row takes its own steps, and a row leaves the search when it is done.

# The zeros of the functions f(x, rows) (which evaluates row i's function at
# x[i], for the rows `rows`) between `lower` and `upper` (vectors, one
# element per row), with the functions' values there, `f_lower` and
# `f_upper`, of opposite signs or 0. `tol` and `maxiter` are uniroot()'s.
# Returns list(root, converged): the root, or where a row's search used
# up its `maxiter` steps (for which uniroot() warns), the last point tried,
# with `converged` FALSE.
root_search <- function(f, lower, upper, f_lower, f_upper, tol, maxiter) {
  n <- length(lower)
  root <- rep_len(NA_real_, n)
  converged <- rep_len(TRUE, n)
  # A zero at an end point ends the search before it starts.
  at_lower <- f_lower == 0
  at_upper <- !at_lower & f_upper == 0
  root[at_lower] <- lower[at_lower]
  root[at_upper] <- upper[at_upper]
  rows <- which(!(at_lower | at_upper))
  a <- lower[rows]
  b <- upper[rows]
  fa <- f_lower[rows]
  fb <- f_upper[rows]
  c <- a
  fc <- fa
  eps <- .Machine$double.eps
  for (pass in seq_len(maxiter + 1)) {
    if (length(rows) == 0L) break
    prev_step <- b - a
    # b is to be the best approximation so far.
    swap <- abs(fc) < abs(fb)
    if (any(swap)) {
      old_b <- b[swap]
      old_fb <- fb[swap]
      b[swap] <- c[swap]
      fb[swap] <- fc[swap]
      a[swap] <- old_b
      c[swap] <- old_b
      fa[swap] <- old_fb
      fc[swap] <- old_fb
    }
    tol_act <- 2 * eps * abs(b) + tol / 2
    new_step <- (c - b) / 2
    done <- abs(new_step) <= tol_act | fb == 0
    if (any(done)) {
      root[rows[done]] <- b[done]
      keep <- !done
      rows <- rows[keep]
      a <- a[keep]
      b <- b[keep]
      c <- c[keep]
      fa <- fa[keep]
      fb <- fb[keep]
      fc <- fc[keep]
      prev_step <- prev_step[keep]
      tol_act <- tol_act[keep]
      new_step <- new_step[keep]
      if (length(rows) == 0L) break
    }
    # Interpolation where the previous step was large enough and went the
    # right way: linear through two distinct points, inverse quadratic
    # through three.
    try_it <- which(abs(prev_step) >= tol_act & abs(fa) > abs(fb))
    if (length(try_it) > 0L) {
      ai <- a[try_it]
      bi <- b[try_it]
      ci <- c[try_it]
      fai <- fa[try_it]
      fbi <- fb[try_it]
      fci <- fc[try_it]
      cb <- ci - bi
      t1 <- fbi / fai
      p <- cb * t1
      q <- 1 - t1
      three <- ai != ci
      if (any(three)) {
        qa <- fai[three] / fci[three]
        tb <- fbi[three] / fci[three]
        ta <- fbi[three] / fai[three]
        p[three] <- ta * (cb[three] * qa * (qa - tb) -
                            (bi[three] - ai[three]) * (tb - 1))
        q[three] <- (qa - 1) * (tb - 1) * (ta - 1)
      }
      # p made non-negative, its sign moved to q (a NaN p, which compares
      # false in C, is negated).
      positive <- !is.na(p) & p > 0
      q[positive] <- -q[positive]
      p[!positive] <- -p[!positive]
      take <- p < (0.75 * cb * q - abs(tol_act[try_it] * q) / 2) &
        p < abs(prev_step[try_it] * q / 2)
      take <- !is.na(take) & take
      new_step[try_it[take]] <- p[take] / q[take]
    }
    short <- abs(new_step) < tol_act
    new_step[short] <- ifelse(new_step[short] > 0, tol_act[short],
                              -tol_act[short])
    a <- b
    fa <- fb
    b <- b + new_step
    fb <- finite_value(f(b, rows))
    # c keeps the sign opposite to b's.
    same <- (fb > 0 & fc > 0) | (fb < 0 & fc < 0)
    same <- !is.na(same) & same
    c[same] <- a[same]
    fc[same] <- fa[same]
  }
  root[rows] <- b
  converged[rows] <- FALSE
  list(root = root, converged = converged)
}

# A function value as uniroot() passes it to the search: an infinite one
# as the largest double of its sign, NA or NaN as the largest positive.
finite_value <- function(x) {
  if (!all(is.finite(x))) {
    x[is.na(x) | x == Inf] <- .Machine$double.xmax
    x[x == -Inf] <- -.Machine$double.xmax
  }
  x
}
