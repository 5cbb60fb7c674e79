# Fisher scoring (ML, REML, EB) at large scales and small thresholds,
# where whether it converges rests on rounding: the decisions and estimates
# of rma(), and which series are scored again in its arithmetic.

skip_under_memcheck()

test_that("Fisher scoring converges at large scales where rma()'s does", {
  skip_if_not_installed("metafor")
  skip_unless_modelled_products()
  set.seed(20240613)
  # Effects of order 1e6 and variances of order 1e11: the spacing of
  # doubles at tau^2 (about 1.5e-5) exceeds the threshold, so that a step
  # converges only where it leaves tau^2 as it is, and whether it does
  # rests on its last bits. Some fits converge, others fail, for the same
  # reasons as rma()'s, with its tau^2 to the bit.
  for (m in c("REML", "ML", "EB")) {
    s <- large_series(150, 8, 1e6)
    figures <- expect_rma_agreement(s$yi, s$vi, m, "z", tolerance = 1e-12,
                                    relative = TRUE, label = "1e6: ")
    expect_gt(figures[, "failures"], 0)
    expect_lt(figures[, "failures"], 150)
    fits <- suppressWarnings(pool_series(s$yi, s$vi, m))
    for (i in which(is.na(fits$problem))) {
      expect_identical(fits$tau2[[i]],
                       rma_row(s$yi[i, ], s$vi[i, ], m, "z")$values[["tau2"]],
                       label = sprintf("tau2 of %s, row %d", m, i))
    }
  }
  # Effects of order 1e4 (variances 1e7), to 1e-12 of the variances.
  s <- large_series(100, 8, 1e4)
  expect_rma_agreement(s$yi, s$vi, c("REML", "ML", "EB"), "z",
                       tolerance = 1e-4, label = "1e4: ")
  # Three studies 1e10 apart with variances of 1 to 3: tau^2 is about
  # 1e20, where the spacing of doubles is 16384. ML converges, REML does
  # not, as in rma().
  yi <- rbind(c(1e10, 2e10, 3e10))
  vi <- rbind(c(1, 2, 3))
  expect_rma_agreement(yi, vi, c("ML", "REML", "EB"), "z", tolerance = 1e-12,
                       relative = TRUE)
  fits <- suppressWarnings(pool_series(yi, vi, c("ML", "REML")))
  expect_identical(fits$problem, c(NA, "not converged"))
  # Hedges' start is negative, so that scoring starts at tau^2 = 0, where
  # REML's first step is about 0: rma()'s is +4e-5, and it ends at
  # 6.87e-6; row sums make it -1e-5, which would leave tau^2 at 0.
  yi <- rbind(c(-544528.46413857443, 167547.21973494597, 879622.90360846638,
                -251320.82960241893, 376981.2444036284))
  vi <- rbind(c(1, 2.5, 4, 0.5, 8) * 1e11)
  expect_rma_agreement(yi, vi, "REML", "z", tolerance = 1e-12,
                       relative = TRUE)
  expect_identical(pool_series(yi, vi)$tau2,
                   rma_row(yi[1L, ], vi[1L, ], "REML", "z")$values[["tau2"]])
})

test_that("a threshold at the rounding of tau^2 takes rma()'s decisions", {
  skip_if_not_installed("metafor")
  skip_unless_modelled_products()
  set.seed(20240614)
  # Effects 30 times those of the random series (tau^2 up to 9,000): with
  # a threshold of 1e-12 the last changes are of the order of the
  # rounding of tau^2.
  s <- random_series(150, k_max = 20)
  expect_rma_agreement(30 * s$yi, 900 * s$vi, c("REML", "ML", "EB"), "z",
                       control = list(threshold = 1e-12))
})

test_that("a start far above the estimate ends at rma()'s to 1e-10", {
  skip_if_not_installed("metafor")
  skip_on_cran()
  set.seed(20240615)
  # The first step from 1e6 rounds to about 1e-10, which scoring towards
  # tau^2 = 0 carries to the estimate and I^2 unless it is rma()'s own.
  s <- random_series(150, k_max = 20)
  expect_rma_agreement(s$yi, s$vi, c("REML", "ML", "EB"), "z",
                       control = list(tau2.init = 1e6))
})

test_that("series at ordinary scales are scored in row sums alone", {
  set.seed(20240616)
  # Every decision of their scoring clears the bound on the rounding of row
  # sums, so that none is scored again in rma()'s arithmetic, which costs a
  # loop over the pairs of studies.
  s <- random_series(1000)
  layout <- korvu:::pooling_layout(s$yi, s$vi)
  con <- korvu:::check_control(list())
  rows <- which(layout$k > 1L)
  for (m in c("REML", "ML", "EB")) {
    fit <- korvu:::fisher_scoring(layout, rows, m, con,
                                  korvu:::row_sum_arithmetic)
    expect_false(any(fit$close | fit$imprecise), label = m)
  }
})

test_that("decisions exactly at their edges are rma()'s", {
  skip_if_not_installed("metafor")
  # Controls set to exactly what a decision compares them with: the first
  # REML change against `threshold` (a change at the threshold stops), the
  # first step's landing against `tau2.min` (a step to tau2.min is not
  # halved), and ML's gain of the likelihood at 0 against `tol` (a gain of
  # `tol` does not set tau^2 to 0, and row sums' rounding of it must not
  # decide). And a series whose Hedges' start lies within the rounding of
  # row sums from 0, at the scale of costs.
  yi <- c(0.1, 0.3, 0.5, 0.9)
  vi <- c(0.1, 0.05, 0.2, 0.1)
  cases <- list(
    list(yi, vi, "REML", list(threshold = 0.017428318098016194)),
    list(yi, vi, "REML", list(tau2.init = 0.1,
                              tau2.min = 0.024604316546762567)),
    list(c(1.11305, -1.87088), c(1.5274, 0.0025378), "ML",
         list(tol = 1.591909121599373)),
    list(c(846889.84880137315, 1461208.0793437685, 1085970.6456136352,
           818446.94124649861, 787484.48499472439),
         c(77732338989.153503, 79764424648.601562, 52435857860.837135,
           118663687759.54471, 73492340766.824783), "REML", list())
  )
  for (case in cases) {
    fit <- metafor::rma(case[[1L]], case[[2L]], method = case[[3L]],
                        control = case[[4L]])
    mine <- pool_series(case[[1L]], case[[2L]], case[[3L]],
                        control = case[[4L]])
    expect_identical(mine$tau2, fit$tau2,
                     label = paste(case[[3L]], deparse(case[[4L]])))
  }
})

test_that("series with a vi of 0 at the scale of costs score as rma()'s", {
  skip_if_not_installed("metafor")
  skip_unless_modelled_products()
  # A variance of 0 leaves out the check against tau^2 = 0 (its likelihood
  # is not finite there), in row sums and in rma()'s arithmetic alike.
  set.seed(1)
  vi <- matrix(runif(320, 0.05, 0.2) * 1e12, 40)
  vi[, 1] <- 0
  yi <- matrix(rnorm(320, 1e6, sqrt(vi + 1e11)), 40)
  fits <- suppressWarnings(pool_series(yi, vi, "REML"),
                           classes = "korvu_warning_fits")
  for (i in seq_len(nrow(yi))) {
    # rma() warns of the variance of 0 and of Q it cannot compute.
    fit <- tryCatch(suppressWarnings(metafor::rma(yi[i, ], vi[i, ],
                                                  method = "REML")),
                    error = function(e) NULL)
    expect_identical(is.null(fit), !fits$converged[[i]],
                     label = sprintf("whether row %d fails", i))
    if (!is.null(fit)) {
      expect_identical(fits$tau2[[i]], fit$tau2,
                       label = sprintf("tau^2 of row %d", i))
    }
  }
})

test_that("under other products, a failure not at rounding's edge is plain", {
  skip_if_not_installed("metafor")
  # With R's internal products, a series whose decisions clear the bound
  # on the rounding of row sums fails as rma() fails, "not converged",
  # without the reason kept for failures that rest on rounding.
  withr::local_options(matprod = "internal")
  yi <- c(62119.29048482392, 58505.159288174415, 118697.60104603546,
          109117.67164048119, 97810.66255350053, 147447.15200836252)
  vi <- c(1054457269.4925593, 1826954447.0822442, 1555785322.9111063,
          506100279.9775452, 589588672.50476038, 741053655.39435303)
  mine <- suppressWarnings(pool_series(yi, vi, "REML",
                                       control = list(maxiter = 20)),
                           classes = "korvu_warning_fits")
  expect_identical(mine$problem, "not converged")
  expect_error(metafor::rma(yi, vi, method = "REML",
                            control = list(maxiter = 20)),
               "did not converge")
})
