# The estimators of tau^2 against a loop of metafor::rma(): the same
# numbers, to 1e-10, for every method and test on random and awkward
# series and on other scales; a failed fit exactly where rma() stops, with
# the reason rma() gives (R/pool-tau2.R; Fisher scoring's decisions at
# the level of rounding are test-pool-scoring.R's).

skip_under_memcheck()

test_that("every method and test gives rma()'s numbers on awkward series", {
  skip_if_not_installed("metafor")
  expect_rma_agreement(awkward_yi, awkward_vi, rma_methods, rma_tests)
  expect_rma_agreement(awkward_yi, awkward_vi, c("FE", "CE", "REML"), "t",
                       level = 90)
  expect_rma_agreement(awkward_yi, awkward_vi, "DL", "knha", level = 0.8)
  # The smallest percentage, 1.
  expect_rma_agreement(awkward_yi, awkward_vi, "DL", "z", level = 1)
  # Edges of the algorithms: Q at tau2.max exactly its expectation (PM);
  # a threshold too large for a step to pass (REML); an ML fit whose
  # likelihood at 0 is within a few tol of its optimum, where rma()'s
  # comparison of the two decides.
  expect_rma_agreement(rbind(c(1, -1)), rbind(c(1, 1)), "PM", "z",
                       control = list(tau2.max = 1))
  expect_rma_agreement(rbind(c(0.1, 1.9, -1.6)), rbind(c(0.1, 0.2, 0.1)),
                       "REML", "z", control = list(threshold = 1e20))
  expect_rma_agreement(rbind(c(2.0879199, -1.87088)),
                       rbind(c(1.5274, 0.0025378)), "ML", "z")
  # The ML fixture: rma() sets tau^2 to 0 (which the comparison above
  # pins), and so, with rma()'s numbers, does pool_series().
  fit <- pool_series(awkward[[9L]][[1L]], awkward[[9L]][[2L]], "ML")
  expect_identical(fit$tau2, 0)
  # PM's root search where its end points' values tie in size.
  a <- 0.63275433157104999
  v <- 0.53517873664785198
  expect_rma_agreement(rbind(c(a, -a)), rbind(c(v, v)), "PM", "z",
                       control = list(tau2.max = 1.0543814638199607))
})

test_that("series on other scales agree with rma() relative to their size", {
  skip_if_not_installed("metafor")
  # Effects of order 1e-8 and 1e3, with variances to match; and variances
  # of order 1e-160, whose weights' squared sums overflow (rma() never
  # forms them).
  expect_rma_agreement(rbind(c(1e-8, 3e-8, -2e-8), c(2e3, 5e3, -1e3),
                             c(1, 3, -2)),
                       rbind(c(1e-16, 4e-16, 2e-16), c(1e6, 4e6, 2e6),
                             c(1e-160, 4e-160, 2e-160)),
                       rma_methods, rma_tests, tolerance = 1e-12,
                       relative = TRUE)
})

test_that("every method and test gives rma()'s numbers on random series", {
  skip_if_not_installed("metafor")
  skip_on_cran()
  set.seed(20240611)
  # Fresh series for each method and test: 3,000 series in all.
  for (m in rma_methods) {
    for (t in rma_tests) {
      s <- random_series(100)
      expect_rma_agreement(s$yi, s$vi, m, t)
    }
  }
})

test_that("fits fail where rma() stops, for rma()'s reason", {
  skip_if_not_installed("metafor")
  # One case per reason: the series, the method, the controls and the
  # problem; each beside a series that rma() fits, which must not fail.
  cases <- list(
    list(c(NA, NA, NA), c(1, 1, 1), "DL", list(), "no studies"),
    list(c(0.1, 0.5, 0.3), c(0.1, 0, 0.2), "DL", list(), "a vi of 0"),
    list(c(0.1, 0.5, 0.3), c(0.1, 0, 0.2), "PM", list(), "a vi of 0"),
    list(c(0.1, 0.5, 0.3), c(0.1, 0, 0.2), "HS", list(), "a vi of 0"),
    list(c(0.1, 0.5, 0.3), c(0.1, 0, 0.2), "HSk", list(), "a vi of 0"),
    list(c(0.1, 0.5, 0.3), c(0.1, 0, 0.2), "EE", list(), "division by zero"),
    list(c(0.1, 0.1, 0.1), c(0.1, 0, 0.2), "REML", list(),
         "division by zero"),
    list(c(0.1, 0.1, 0.1), c(0.1, 0, 0.2), "SJ", list(), "division by zero"),
    # A variance of 0 that leaves a fit, without Q.
    list(c(0.1, 1.4, -0.9), c(0.1, 0, 0.2), "REML", list(), NA_character_),
    list(c(0.1, 1.9, -1.6), c(0.1, 0.2, 0.1), "REML", list(maxiter = 1),
         "not converged"),
    list(c(0.1, 1.9, -1.6), c(0.1, 0.2, 0.1), "ML", list(maxiter = 1),
         "not converged"),
    list(c(0.1, 1.9, -1.6), c(0.1, 0.2, 0.1), "EB", list(maxiter = 1),
         "not converged"),
    list(c(0.1, 1.9, -1.6), c(0.1, 0.2, 0.1), "PM", list(tau2.max = 0.01),
         "tau2.max too low"),
    list(c(0.1, 1.9, -1.6), c(0.1, 0.2, 0.1), "PM", list(maxiter = 1),
         "root search not converged"),
    # Fits, from a start at tau2.min above Hedges' estimate (0.028).
    list(c(0.3, 0.9, 0.8, -0.1), c(0.33, 0.16, 0.18, 0.08), "REML",
         list(tau2.min = 0.05), NA_character_)
  )
  for (case in cases) {
    k <- length(case[[1L]])
    yi <- rbind(case[[1L]], c(0.1, 0.3, 0.2, 0.4)[seq_len(k)])
    vi <- rbind(case[[2L]], c(0.1, 0.2, 0.3, 0.2)[seq_len(k)])
    fits <- suppressWarnings(pool_series(yi, vi, case[[3L]],
                                         control = case[[4L]]))
    expect_identical(fits$problem[[1L]], case[[5L]],
                     label = paste("problem of", case[[3L]], case[[5L]]))
    expect_rma_agreement(yi, vi, case[[3L]], "z", control = case[[4L]],
                         label = paste0(case[[5L]], ": "))
  }
})

test_that("fits fail where rma() stops, under controls, on random series", {
  skip_if_not_installed("metafor")
  skip_on_cran()
  set.seed(20240612)
  controls <- list(list(), list(maxiter = 3), list(tau2.max = 0.05),
                   list(tau2.min = 0.05),
                   list(tau2.min = 0.02, tau2.init = 0.5, stepadj = 0.5,
                        threshold = 1e-8),
                   list(tol = 1e-12, maxiter = 4))
  for (control in controls) {
    s <- random_series(30, k_max = 8)
    # Variances of 0: fits that fail, and others whose tau^2 goes towards
    # 0, where the statistic of an estimate with a standard error near 0
    # is not comparable; only the problems and which outputs are NA are
    # compared there.
    zero <- runif(length(s$vi)) < 0.05
    s$vi[zero] <- 0
    s$vi[1:2, ] <- 0
    exact <- rowSums(s$vi == 0 & !is.na(s$yi)) == 0
    expect_rma_agreement(s$yi[exact, ], s$vi[exact, ], rma_methods, "z",
                         control = control)
    expect_rma_agreement(s$yi[!exact, ], s$vi[!exact, ], rma_methods, "z",
                         control = control,
                         tolerance = .Machine$double.xmax,
                         label = "a vi of 0: ")
  }
})

test_that("sums that overflow leave a failed fit, not an error", {
  fits <- suppressWarnings(
    pool_series(rbind(c(1e300, -1e300, 3), c(1, 2, 3), c(0.1, 0.4, 0.2)),
                rbind(c(1, 1, 1), c(1e-310, 1, 1), c(0.1, 0.2, 0.1)),
                rma_methods)
  )
  expect_identical(fits$problem[fits$replicate == 3],
                   rep(NA_character_, length(rma_methods)))
  bad <- fits[fits$replicate != 3, ]
  expect_true(all(bad$problem %in% c("not finite", "division by zero")))
  expect_true(all(is.na(bad[names(rma_outputs)])))
  # Variances 18 orders of magnitude apart: Q, which is a sum of squares,
  # is not left below 0 by rounding, nor I2 above 100.
  fit <- pool_series(c(6.17104e-05, 0.00103545, 0.00108727),
                     c(5.43e-19, 1, 1), "EE")
  expect_identical(c(fit$Q, fit$I2, fit$H2), c(0, 0, 0))
})
