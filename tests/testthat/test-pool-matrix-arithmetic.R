# The model of rma()'s matrix arithmetic that Fisher scoring falls back on:
# bit for bit rma.uni()'s own expressions, the bound of korvu's row sums
# against it, and the problem given where this R's products round
# otherwise.

skip_under_memcheck()

test_that("row sums' steps lie within their bound of rma()'s", {
  set.seed(20240619)
  # Series of 2 to 50 studies at scales 1e-4 to 1e6, with variances up to
  # six orders of magnitude apart, equal variances, equal effects and an
  # effect far from the others, at tau^2 from 0 to far above the series':
  # the bound that decides which series are scored again in rma()'s
  # arithmetic holds for the step, Hedges' start and the likelihood.
  for (scale in c(1e-4, 1, 1e6)) {
    for (k in c(2, 3, 10, 50)) {
      n <- 400
      vi <- matrix(runif(n * k, 0.005, 0.2), n, k)
      wide <- runif(n * k) < 0.2
      vi[wide] <- vi[wide] * 10^runif(sum(wide), 1, 6)
      vi[1:20, ] <- 0.1
      tau2 <- sample(c(0, 0.01, 0.1, 1, 10), n, replace = TRUE)
      yi <- matrix(rnorm(n * k, 0.3, sqrt(vi + tau2)), n, k)
      yi[21:40, ] <- 0.3
      far <- runif(n) < 0.1
      yi[far, 1L] <- yi[far, 1L] + 100
      s <- korvu:::pooling_layout(scale * yi, scale^2 * vi)
      rows <- seq_len(n)
      first <- rep_len(1L, n)
      t <- scale^2 * tau2 * exp(rnorm(n, 0, 3))
      row_sums <- korvu:::row_sum_arithmetic
      for (m in c("ML", "REML", "EB")) {
        mine <- row_sums$step(t, s$ymc, s$v, s$k, NULL, m)
        rma <- korvu:::rma_step(t, s$ymc, s$v, s$k, first, m)$adj
        expect_true(all(abs(mine$adj - rma) <= mine$error),
                    label = sprintf("%s step, scale %g, k = %d", m, scale, k))
      }
      start <- row_sums$hedges(s, rows, NULL)
      expect_true(all(abs(start$tau2 - korvu:::rma_hedges(s$ymc, s$v, s$k,
                                                          first)) <=
                        start$error),
                  label = sprintf("Hedges' start, scale %g, k = %d", scale,
                                  k))
      for (m in c("ML", "REML")) {
        gain <- row_sums$gain(s, rows, t, 0, NULL, m)
        ll <- function(at) {
          korvu:::rma_log_likelihood(s$ymc, s$v, at, s$k, first, m)$value
        }
        by_rma <- ll(0) - ll(t)
        expect_true(all(abs(gain$value - by_rma) <= gain$error),
                    label = sprintf("%s likelihood, scale %g, k = %d", m,
                                    scale, k))
      }
    }
  }
})

test_that("rma()'s arithmetic is modelled to the bit", {
  skip_if_not_installed("metafor")
  skip_unless_modelled_products()
  set.seed(20240617)
  invcalc <- utils::getFromNamespace(".invcalc", "metafor")
  # rma.uni()'s own expressions for one series: Hedges' start, the step of
  # each method at tau2 = t, and the log-likelihoods at t and at 0.
  by_rma <- function(yi, vi, t) {
    k <- length(yi)
    x <- matrix(1, k, 1L)
    y <- as.matrix(scale(yi, center = TRUE, scale = FALSE))
    p <- diag(k) - x %*% tcrossprod(invcalc(x, diag(k), k), x)
    hedges <- (crossprod(y, p) %*% y -
                 sum(diag(p %*% diag(vi, k, k)))) / (k - 1)
    wi <- 1 / (vi + t)
    w <- diag(wi, k, k)
    p <- w - w %*% x %*% invcalc(x, w, k) %*% crossprod(x, w)
    pp <- p %*% p
    ll <- function(at, reml) {
      wi <- 1 / (vi + at)
      w <- diag(wi, k, k)
      beta <- invcalc(x, w, k) %*% crossprod(x, w) %*% y
      rss <- sum(wi * (y - x %*% beta)^2)
      if (reml) {
        -1 / 2 * (k - 1) * log(2 * base::pi) - 1 / 2 * sum(log(vi + at)) -
          1 / 2 * determinant(crossprod(x, w) %*% x)$modulus - 1 / 2 * rss
      } else {
        -1 / 2 * (k) * log(2 * base::pi) - 1 / 2 * sum(log(vi + at)) -
          1 / 2 * rss
      }
    }
    c(hedges = hedges,
      ML = (crossprod(y, pp) %*% y - sum(wi)) / sum(wi^2),
      REML = (crossprod(y, pp) %*% y - sum(diag(p))) / sum(diag(pp)),
      EB = (crossprod(y, p) %*% y * k / (k - 1) - k) / sum(wi),
      ML_t = ll(t, FALSE), ML_0 = ll(0, FALSE), REML_t = c(ll(t, TRUE)),
      REML_0 = c(ll(0, TRUE)))
  }
  # Series of 2 to 12 studies, some absent (the first among them), with
  # variances three orders of magnitude apart, at scales 1e-3 to 1e10.
  for (scale in c(1e-3, 1, 1e6, 1e10)) {
    n <- 60
    vi <- matrix(runif(n * 12, 0.01, 0.2) * 10^runif(n * 12, 0, 3), n) *
      scale^2
    yi <- matrix(rnorm(n * 12, scale, sqrt(vi + scale^2)), n)
    yi[col(yi) > sample(2:12, n, replace = TRUE)] <- NA
    yi[runif(n * 12) < 0.1 & col(yi) <= 2] <- NA
    yi <- yi[rowSums(!is.na(yi)) >= 2, ]
    vi <- vi[seq_len(nrow(yi)), ]
    t <- scale^2 * rexp(nrow(yi))
    s <- korvu:::pooling_layout(yi, vi)
    first <- korvu:::first_study(s$v)
    expect_false(all(first == 1L))
    model <- cbind(
      hedges = korvu:::rma_hedges(s$ymc, s$v, s$k, first),
      ML = korvu:::rma_step(t, s$ymc, s$v, s$k, first, "ML")$adj,
      REML = korvu:::rma_step(t, s$ymc, s$v, s$k, first, "REML")$adj,
      EB = korvu:::rma_step(t, s$ymc, s$v, s$k, first, "EB")$adj,
      ML_t = korvu:::rma_log_likelihood(s$ymc, s$v, t, s$k, first,
                                        "ML")$value,
      ML_0 = korvu:::rma_log_likelihood(s$ymc, s$v, 0, s$k, first,
                                        "ML")$value,
      REML_t = korvu:::rma_log_likelihood(s$ymc, s$v, t, s$k, first,
                                          "REML")$value,
      REML_0 = korvu:::rma_log_likelihood(s$ymc, s$v, 0, s$k, first,
                                          "REML")$value
    )
    for (i in seq_len(nrow(yi))) {
      keep <- !is.na(yi[i, ])
      expect_identical(model[i, ], by_rma(yi[i, keep], vi[i, keep], t[[i]]),
                       label = sprintf("scale %g, row %d", scale, i))
    }
  }
})

test_that("korvu tells whether this R's products round as it models them", {
  skip_unless_modelled_products()
  expect_true(korvu:::products_round_as_modelled())
  # In long double, as options(matprod = "internal") sums them.
  withr::local_options(matprod = "internal")
  expect_false(reference_products())
  expect_false(korvu:::products_round_as_modelled())
})

test_that("where products round otherwise, failures at rounding say so", {
  set.seed(20240618)
  s <- large_series(60, 8, 1e6)
  # R's products in long double, as another BLAS would round otherwise:
  # rma()'s decisions at the level of rounding cannot be told, and a fit
  # that fails there says so; one that fails for want of iterations does
  # not.
  withr::local_options(matprod = "internal")
  fits <- suppressWarnings(pool_series(s$yi, s$vi, "REML"))
  expect_true(any(fits$problem %in% "not converged (rounding)"))
  expect_true(all(fits$problem %in% c(NA, "not converged (rounding)")))
  slow <- suppressWarnings(pool_series(c(0.1, 1.9, -1.6), c(0.1, 0.2, 0.1),
                                       "REML", control = list(maxiter = 1)))
  expect_identical(slow$problem, "not converged")
})
