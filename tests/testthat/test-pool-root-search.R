# The root search of the Paule-Mandel estimator: the steps of uniroot(),
# for many rows at once.

skip_under_memcheck()

test_that("the root search takes uniroot()'s steps", {
  # Decreasing functions, one per row, some with a zero at an end point;
  # searches that converge, and searches cut short by maxiter, for which
  # uniroot() warns and returns its last point.
  set.seed(3)
  n <- 300
  a <- runif(n, 0.1, 10)
  b <- runif(n, 0.01, 5)
  c <- runif(n, 0.01, 0.99)
  d <- -runif(n, 0, 1) * rbinom(n, 1, 0.5)
  f <- function(x, i) a[i] * (exp(-b[i] * x) - c[i]) + d[i] * x^3
  lower <- rep(0, n)
  upper <- -log(c) / b + runif(n, 0.5, 50)
  # Zeros at the upper end, and at the lower one.
  d[1:3] <- 0
  c[1:3] <- exp(-b[1:3] * upper[1:3])
  c[4] <- 1
  for (tol in c(.Machine$double.eps^0.25, 1e-10)) {
    for (maxiter in c(100, 3)) {
      found <- korvu:::root_search(function(x, i) f(x, i), lower, upper,
                                   f(lower, seq_len(n)),
                                   f(upper, seq_len(n)), tol, maxiter)
      expected <- lapply(seq_len(n), function(i) {
        warned <- FALSE
        root <- withCallingHandlers(
          uniroot(function(x) f(x, i), c(lower[[i]], upper[[i]]), tol = tol,
                  maxiter = maxiter)$root,
          warning = function(w) {
            warned <<- TRUE
            invokeRestart("muffleWarning")
          }
        )
        c(root, warned)
      })
      expected <- do.call(rbind, expected)
      expect_identical(found$root, expected[, 1L])
      expect_identical(found$converged, expected[, 2L] == 0)
    }
  }
  # The zeros at the end points end the search before it starts.
  expect_identical(found$root[1:4], c(upper[1:3], 0))
})
