# pool_series() against a loop of metafor::rma(): the same numbers, to
# 1e-10, for every method and test on random and awkward series; a failed
# fit exactly where rma() stops, with the reason rma() gives (at large
# scales and small thresholds too, where Fisher scoring converges or not by
# its rounding, and there in rma()'s arithmetic, modelled); the layout of
# its inputs and result; its refusals and its warning.

skip_under_memcheck()

methods <- c("EE", "DL", "HE", "SJ", "ML", "REML", "EB", "PM", "HS", "HSk")
tests <- c("z", "t", "knha")
outputs <- c(estimate = "b", se = "se", statistic = "zval", df = "ddf",
             pval = "pval", ci_lb = "ci.lb", ci_ub = "ci.ub", tau2 = "tau2",
             I2 = "I2", H2 = "H2", Q = "QE", Q_pval = "QEp")

# What pool_series()'s `problem` says where rma() stops, by a phrase of
# rma()'s error message.
rma_errors <- c("k = 0" = "no studies",
                "non-positive sampling variances" = "a vi of 0",
                "Division by zero" = "division by zero",
                # Infinite weights in its QR decomposition (SJ).
                "NA/NaN/Inf in foreign function call" = "division by zero",
                "did not converge" = "not converged",
                "tau2.max" = "tau2.max too low")

# rma()'s fit of one series (the studies whose effect is not NA): its
# outputs under pool_series()'s names, and the problem pool_series() is to
# report: the reason rma() stops for, "root search not converged" where
# uniroot() warns so, "one study: no t test" where rma() switches a
# one-study t test to z, or NA.
rma_row <- function(yi, vi, method, test, level = 95, control = list()) {
  keep <- !is.na(yi)
  warned <- character()
  fit <- tryCatch(
    withCallingHandlers(
      metafor::rma(yi[keep], vi[keep], method = method, test = test,
                   level = level, control = control),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    ),
    error = identity
  )
  if (inherits(fit, "error")) {
    hit <- vapply(names(rma_errors), grepl, NA, conditionMessage(fit),
                  fixed = TRUE)
    problem <- if (any(hit)) rma_errors[hit][[1L]] else conditionMessage(fit)
    return(list(values = NULL, problem = problem))
  }
  problem <- NA_character_
  if (any(grepl("_NOT_ converged", warned, fixed = TRUE))) {
    problem <- "root search not converged"
  }
  if (sum(keep) == 1L && test != "z") problem <- "one study: no t test"
  list(values = vapply(outputs, function(name) as.double(fit[[name]][[1L]]),
                       0),
       problem = problem)
}

# The absolute difference of two vectors (relative to the second with
# `relative`), 0 where both are NA, both NaN, or equal (Inf and Inf), Inf
# where one alone is NA or NaN.
gap <- function(a, b, relative = FALSE) {
  d <- abs(a - b)
  if (relative) d <- d / abs(b)
  d[(is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)] <- 0
  d[is.na(d) | is.nan(a) != is.nan(b)] <- Inf
  d
}

# Expects pool_series() on the rows of `yi` and `vi` to report rma()'s
# problem in every row, and, in every row where rma() fits, each of rma()'s
# outputs to within `tolerance` (absolute, or with `relative` relative to
# rma()'s). Under a t test a series of one
# study has no p-value or interval (and under "knha" no standard error or
# statistic): those are expected NA. Returns the largest differences by
# method, test and output, and the counts of rows and failures compared,
# invisibly.
expect_rma_agreement <- function(yi, vi, method, test, level = 95,
                                 control = list(), tolerance = 1e-10,
                                 relative = FALSE, label = "") {
  fits <- suppressWarnings(
    pool_series(yi, vi, method = method, test = test, level = level,
                control = control),
    classes = "korvu_warning_fits"
  )
  figures <- list()
  for (m in method) {
    for (t in test) {
      mine <- fits[fits$method == m & fits$test == t, ]
      gaps <- matrix(0, nrow(yi), length(outputs),
                     dimnames = list(NULL, names(outputs)))
      failures <- 0L
      for (i in seq_len(nrow(yi))) {
        ref <- rma_row(yi[i, ], vi[i, ], m, t, level, control)
        where <- sprintf("%s%s, %s, row %d", label, m, t, i)
        expect_identical(mine$problem[[i]], ref$problem,
                         label = paste("problem of", where))
        if (is.null(ref$values)) {
          failures <- failures + 1L
          expect_true(all(is.na(unlist(mine[i, names(outputs)]))),
                      label = paste("NA outputs of the failed", where))
          next
        }
        expected <- ref$values
        if (identical(ref$problem, "one study: no t test")) {
          gone <- c("pval", "ci_lb", "ci_ub",
                    if (t == "knha") c("se", "statistic"))
          expected[gone] <- NA_real_
        }
        gaps[i, ] <- gap(unlist(mine[i, names(outputs)]), expected,
                         relative)
      }
      worst <- apply(gaps, 2L, max)
      row <- apply(gaps, 2L, which.max)
      for (output in names(outputs)) {
        expect_lte(worst[[output]], tolerance,
                   label = sprintf("|%s - rma's| in %s%s, %s, row %d",
                                   output, label, m, t, row[[output]]))
      }
      figures[[paste(m, t)]] <- c(rows = nrow(yi), failures = failures,
                                  worst)
    }
  }
  invisible(do.call(rbind, figures))
}

# `n` random series of 1 to `k_max` studies as R x k matrices: tau^2 from
# 0 to 10; variances of large studies (0.005 to 0.2), and in one study of
# ten those of zero-cell-like ones (1 to 5 more); rows of equal variances
# and rows of equal effects (Q = 0); NA after a series' last study and at
# random places (absent studies, which may leave a series without any).
random_series <- function(n, k_max = 50) {
  k <- sample.int(k_max, n, replace = TRUE)
  tau2 <- sample(c(0, 0, 0.01, 0.1, 0.5, 2, 10), n, replace = TRUE)
  vi <- matrix(runif(n * k_max, 0.005, 0.2), n, k_max)
  zero_cell <- runif(n * k_max) < 0.1
  vi[zero_cell] <- vi[zero_cell] + runif(sum(zero_cell), 1, 5)
  vi[runif(n) < 0.1, ] <- 0.1
  yi <- matrix(rnorm(n * k_max, 0.3, sqrt(vi + tau2)), n, k_max)
  yi[runif(n) < 0.05, ] <- -0.4
  yi[col(yi) > k] <- NA
  yi[runif(n * k_max) < 0.05] <- NA
  list(yi = yi, vi = vi)
}

# Awkward series, one row each: Q = 0 (equal effects, equal or unequal
# variances; in the second, the weighted mean misses the effect by a
# rounding error, which leaves a positive residual sum of squares far
# below the one at which rma() gives the Hartung-Knapp variance a factor
# of 0), two studies, one study, a zero-cell study beside large ones,
# studies absent in the middle, a tau^2 far above the variances, and a
# series where ML's Fisher scoring stops at a local maximum, lower than the
# likelihood at tau^2 = 0, which rma() then sets to 0.
awkward <- list(
  list(c(0.2, 0.2, 0.2, 0.2), c(0.1, 0.1, 0.1, 0.1)),
  list(c(0.3, 0.3, 0.3, NA), c(0.03, 0.07, 0.11, NA)),
  list(c(-0.5, -0.5, -0.5, NA), c(0.02, 0.3, 4, NA)),
  list(c(0.7, -0.1, NA, NA), c(0.05, 0.2, NA, NA)),
  list(c(NA, 0.4, NA, NA), c(NA, 0.09, NA, NA)),
  list(c(0.1, 0.3, 2.5, 0.2), c(0.01, 0.02, 3.9, 0.015)),
  list(c(0.4, NA, -0.3, NA), c(0.2, 7, 0.1, -1)),
  list(c(3.1, -4.2, 5.5, 0.3), c(0.01, 0.02, 0.01, 0.03)),
  list(c(1.11305, -1.87088, NA, NA), c(1.5274, 0.0025378, NA, NA))
)
awkward_yi <- do.call(rbind, lapply(awkward, `[[`, 1L))
awkward_vi <- do.call(rbind, lapply(awkward, `[[`, 2L))

# `n` series of `k` studies at the scale of costs, say: effects of order
# `scale`, variances from 0.05 to 0.2 times its square, tau^2 from 0 to
# 0.3 times it.
large_series <- function(n, k, scale) {
  vi <- matrix(runif(n * k, 0.05, 0.2) * scale^2, n, k)
  tau2 <- sample(c(0, 0.05, 0.1, 0.3), n, replace = TRUE) * scale^2
  list(yi = matrix(rnorm(n * k, scale, sqrt(vi + tau2)), n, k), vi = vi)
}

# Whether this R's matrix products and QR decompositions round as R's
# default products with the reference BLAS, which korvu models: a product
# of two matrices is the sum of its terms in order, and the norm of a
# column in LINPACK's QR decomposition the square root of its squares
# summed in order. Told without korvu, so that a fault in its model fails
# the tests that need it rather than skipping them.
reference_products <- function() {
  a <- matrix(sin(1:49) * 10^((1:49) %% 7 - 3), 7L, 7L)
  b <- matrix(cos(1:49) * 10^((1:49) %% 5 - 2), 7L, 7L)
  by_terms <- matrix(0, 7L, 7L)
  for (i in 1:7) {
    for (j in 1:7) {
      for (l in 1:7) by_terms[i, j] <- by_terms[i, j] + a[i, l] * b[l, j]
    }
  }
  x <- c(0.31, -1.7e3, 2.9e-3, 0.35, 1.3e5, -1.86, 8.8e-3)
  squares <- 0
  for (value in x) squares <- squares + value * value
  identical(a %*% b, by_terms) &&
    identical(qr(matrix(x))$qr[1L, 1L], -sqrt(squares))
}

# Fisher scoring at large scales takes rma()'s decisions where this R's
# matrix products round as korvu models them.
skip_unless_modelled_products <- function() {
  skip_if_not(reference_products(),
              "this R's matrix products round otherwise than modelled")
}

test_that("every method and test gives rma()'s numbers on awkward series", {
  skip_if_not_installed("metafor")
  expect_rma_agreement(awkward_yi, awkward_vi, methods, tests)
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
                       methods, tests, tolerance = 1e-12, relative = TRUE)
})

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

test_that("every method and test gives rma()'s numbers on random series", {
  skip_if_not_installed("metafor")
  skip_on_cran()
  set.seed(20240611)
  # Fresh series for each method and test: 3,000 series in all.
  for (m in methods) {
    for (t in tests) {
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
    expect_rma_agreement(s$yi[exact, ], s$vi[exact, ], methods, "z",
                         control = control)
    expect_rma_agreement(s$yi[!exact, ], s$vi[!exact, ], methods, "z",
                         control = control,
                         tolerance = .Machine$double.xmax,
                         label = "a vi of 0: ")
  }
})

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

test_that("a summary, matrices and vectors give the same fits", {
  set.seed(4)
  s <- simulate_binary_summaries(c(40, 60, 25, 80), c(40, 55, 30, 70), 0.2,
                                 log_odds_ratio = matrix(rnorm(24, 0, 0.4),
                                                         6, 4),
                                 replicates = 6)
  yi <- summary_matrix(s, "yi")
  vi <- summary_matrix(s, "vi")
  fits <- pool_series(s, method = c("DL", "REML"), test = c("z", "knha"))
  expect_identical(fits, pool_series(yi, vi, c("DL", "REML"),
                                     c("z", "knha")))
  expect_identical(pool_series(s, NULL, "DL"), pool_series(s, method = "DL"))
  expect_identical(names(fits),
                   c("replicate", "method", "test", "k", "estimate", "se",
                     "statistic", "df", "pval", "ci_lb", "ci_ub", "tau2",
                     "I2", "H2", "Q", "Q_pval", "converged", "problem"))
  expect_identical(class(fits), "data.frame")
  expect_identical(attr(fits, "row.names"), 1:24)
  expect_identical(
    lapply(fits, typeof),
    c(list(replicate = "integer", method = "character",
           test = "character", k = "integer"),
      setNames(rep(list("double"), 12L), names(outputs)),
      list(converged = "logical", problem = "character"))
  )
  # By method, then test, then series; the estimate and tau^2 of a method
  # are those of every test.
  expect_identical(fits$replicate, rep(1:6, 4L))
  expect_identical(fits$method, rep(c("DL", "REML"), each = 12L))
  expect_identical(fits$test, rep(rep(c("z", "knha"), each = 6L), 2L))
  expect_identical(fits$k, rep(4L, 24L))
  for (m in c("DL", "REML")) {
    z <- fits[fits$method == m & fits$test == "z", ]
    knha <- fits[fits$method == m & fits$test == "knha", ]
    expect_identical(z$estimate, knha$estimate)
    expect_identical(z$tau2, knha$tau2)
  }
  # One series: as a vector, a one-row matrix, a summary without
  # replicates.
  one <- pool_series(yi[3, ], vi[3, ], "PM")
  expect_identical(one, pool_series(yi[3, , drop = FALSE],
                                    vi[3, , drop = FALSE], "PM")[-1L])
  expect_identical(one, pool_series(s[s$replicate == 3, -1L], method = "PM"))
  expect_identical(names(one)[[1L]], "method")
  # Replicate numbers as the summary has them; integers as doubles.
  renumbered <- s[s$replicate %in% c(2, 5), ]
  renumbered$replicate <- rep(c(3, 7), each = 4L)
  expect_identical(pool_series(renumbered, method = "DL")$replicate, c(3, 7))
  expect_identical(pool_series(1:5, c(1L, 2L, 1L, 3L, 1L), "SJ"),
                   pool_series(as.double(1:5), c(1, 2, 1, 3, 1), "SJ"))
  # The matrices' row names, as summary_matrix() gives them, carry the
  # replicate numbers of a summary from which replicates were dropped.
  kept <- s[s$replicate %in% c(2, 5), ]
  expect_identical(
    pool_series(summary_matrix(kept, "yi"), summary_matrix(kept, "vi"),
                "DL", tests),
    pool_series(kept, method = "DL", test = tests)
  )
  # Other names of rows and columns, and of elements, are not carried
  # over; row names of `vi` that differ from those of `yi` are refused.
  named <- yi
  dimnames(named) <- list(letters[1:6], LETTERS[1:4])
  named_vi <- vi
  dimnames(named_vi) <- dimnames(named)
  expect_identical(pool_series(named, named_vi, "EB", tests),
                   pool_series(unname(yi), unname(vi), "EB", tests))
  expect_identical(pool_series(named, unname(vi), "EB", tests),
                   pool_series(unname(yi), unname(vi), "EB", tests))
  expect_error(pool_series(named, vi, "EB"),
               paste("`vi` must have the row names of `yi`, one series per",
                     "row; row 1 is \"1\", not \"a\"."),
               fixed = TRUE, class = "korvu_error_argument")
  expect_identical(pool_series(c(a = 0.1, b = 0.4), c(x = 0.2, y = 0.1)),
                   pool_series(c(0.1, 0.4), c(0.2, 0.1)))
})

test_that("absent studies are left out exactly, whatever their variance", {
  set.seed(5)
  yi <- matrix(rnorm(40, 0.2, 0.5), 4, 10)
  vi <- matrix(runif(40, 0.01, 0.3), 4, 10)
  gaps <- yi
  gaps[1, c(2, 7)] <- NA
  gaps[2, 1] <- NaN
  gaps[3, 10] <- NA
  # Variances of absent studies: NA, negative, infinite.
  gap_vi <- vi
  gap_vi[1, c(2, 7)] <- c(NA, -1)
  gap_vi[2, 1] <- Inf
  for (m in c(methods, "FE")) {
    fits <- pool_series(gaps, gap_vi, m, tests)
    for (i in 1:4) {
      keep <- !is.na(gaps[i, ])
      alone <- pool_series(yi[i, keep], vi[i, keep], m, tests)
      expect_identical(fits[fits$replicate == i, -1L], alone,
                       ignore_attr = TRUE, label = paste(m, "row", i))
    }
  }
})

test_that("a series of one study keeps its test, without t quantiles", {
  fits <- suppressWarnings(
    pool_series(0.4, 0.09, c("EE", "REML", "DL"), tests,
                control = list(tau2.min = 0.01))
  )
  expect_identical(fits$estimate, rep(0.4, 9L))
  expect_identical(fits$tau2, rep(c(0, 0.01, 0.01), each = 3L))
  expect_identical(fits$se, rep(c(0.3, NA, 0.3, sqrt(0.1), NA, sqrt(0.1),
                                  sqrt(0.1), NA, sqrt(0.1)), 1)[c(1, 3, 2, 4,
                                                                  6, 5, 7, 9,
                                                                  8)])
  z <- fits$test == "z"
  expect_identical(fits$pval[!z], rep(NA_real_, 6L))
  expect_identical(fits$ci_lb[!z], rep(NA_real_, 6L))
  expect_identical(fits$statistic[fits$test == "t"], fits$statistic[z])
  expect_identical(fits$problem, rep(c(NA, "one study: no t test",
                                       "one study: no t test"), 3L))
  expect_identical(fits$converged, rep(TRUE, 9L))
  expect_identical(fits$Q, rep(0, 9L))
  expect_identical(fits$Q_pval, rep(1, 9L))
})

test_that("level reads a percentage or a proportion", {
  yi <- c(0.1, 0.5, -0.2, 0.3)
  vi <- c(0.05, 0.1, 0.08, 0.2)
  expect_identical(pool_series(yi, vi, level = 90),
                   pool_series(yi, vi, level = 0.9))
  expect_identical(pool_series(yi, vi, level = 95L), pool_series(yi, vi))
  wide <- pool_series(yi, vi, "DL", level = 99)
  narrow <- pool_series(yi, vi, "DL", level = 80)
  expect_lt(wide$ci_lb, narrow$ci_lb)
  expect_identical(wide$estimate - wide$ci_lb,
                   wide$se * qnorm(0.005, lower.tail = FALSE))
})

test_that("one warning counts the fits with a problem, by reason", {
  yi <- rbind(c(NA, NA, NA), c(0.1, 1.4, -0.9), c(0.3, NA, NA),
              c(0.2, 0.5, 0.1))
  vi <- rbind(c(1, 1, 1), c(0.1, 0, 0.2), c(0.1, 0.1, 0.1),
              c(0.1, 0.1, 0.1))
  warning <- tryCatch(pool_series(yi, vi, c("DL", "REML"), c("z", "knha")),
                      warning = identity)
  expect_identical(class(warning), c("korvu_warning_fits", "korvu_warning",
                                     "warning", "condition"))
  expect_identical(warning$problems,
                   c("no studies" = 4L, "a vi of 0" = 2L,
                     "one study: no t test" = 2L))
  expect_identical(
    conditionMessage(warning),
    paste("8 of 16 fits have a problem (no studies: 4, a vi of 0: 2, one",
          "study: no t test: 2); see the column `problem`.")
  )
  expect_identical(conditionCall(warning)[[1L]], quote(pool_series))
  # The call goes on: every fit is there, the failed ones as NA.
  fits <- suppressWarnings(pool_series(yi, vi, c("DL", "REML")))
  expect_identical(fits$problem, c("no studies", "a vi of 0", NA, NA,
                                   "no studies", NA, NA, NA))
  expect_identical(fits$converged, c(FALSE, FALSE, TRUE, TRUE, FALSE, TRUE,
                                     TRUE, TRUE))
  expect_true(all(is.na(fits[c(1, 2, 5), names(outputs)])))
  expect_false(anyNA(fits[c(3, 4, 6, 7, 8), c("estimate", "se", "tau2")]))
  expect_silent(pool_series(yi[4, ], vi[4, ], methods, tests))
})

test_that("pool_series() refuses what it cannot read, naming the argument", {
  s <- binary_effect_sizes(c(12, 5, 20), c(100, 60, 150), c(6, 1, 14),
                           c(98, 61, 148))
  no_vi <- s
  no_vi$vi[[2L]] <- NA
  short <- structure(list(study = 1:3, yi = c(0.1, 0.3), vi = c(1, 1, 1)),
                     class = "data.frame", row.names = c(NA, -3L))
  short_vi <- structure(list(study = 1:3, yi = c(0.1, 0.3, 0.2), vi = 1),
                        class = "data.frame", row.names = c(NA, -3L))
  text_vi <- data.frame(study = 1:3, yi = c(0.1, 0.5, 0.3),
                        vi = c("0.1", "0.2", "0.1"))
  matrix_vi <- s
  matrix_vi$vi <- matrix(s$vi)
  backwards <- data.frame(replicate = c(2, 2, 1, 1), study = c(1, 2, 1, 2),
                          yi = 1:4, vi = 1)
  m <- matrix(c(0.1, 0.2, 0.3, 0.4), 2)
  expect_refusals(list(
    list(quote(pool_series(factor(1:3), c(1, 1, 1))),
         paste("`yi` must be a summary data frame, or a numeric matrix or",
               "vector, not an object of class <factor>."), "yi"),
    list(quote(pool_series(list(1, 2), c(1, 1))),
         paste("`yi` must be a summary data frame, or a numeric matrix or",
               "vector, not a list."), "yi"),
    list(quote(pool_series(array(1, c(2, 2, 2)), array(1, c(2, 2, 2)))),
         paste("`yi` must be a summary data frame, or a numeric matrix or",
               "vector, not a 2 x 2 x 2 array."), "yi"),
    list(quote(pool_series(1:3)),
         "`vi` must be a numeric vector like `yi`, not NULL.", "vi"),
    list(quote(pool_series(m, structure(m, class = "difftime"))),
         paste("`vi` must be a numeric matrix like `yi`, not an object of",
               "class <difftime>."), "vi"),
    list(quote(pool_series(1:3, 1:2)),
         "`vi` must have the same length as `yi` (3), not 2.", "vi"),
    list(quote(pool_series(1:4, m)),
         "`vi` must be a vector like `yi`, not a 2 x 2 matrix.", "vi"),
    list(quote(pool_series(m, c(1, 1, 1, 1))),
         "`vi` must be a 2 x 2 matrix like `yi`, not a double vector.", "vi"),
    list(quote(pool_series(m, t(cbind(m, m)))),
         "`vi` must be a 2 x 2 matrix like `yi`, not a 4 x 2 matrix.", "vi"),
    list(quote(pool_series(c(0.1, -Inf), c(1, 1))),
         "`yi` must be finite or NA; element 2 is -Inf.", "yi"),
    list(quote(pool_series(c(0.1, Inf, 0.3), c(1, 1, 1))),
         "`yi` must be finite or NA; element 2 is Inf.", "yi"),
    list(quote(pool_series(m, matrix(c(1, 1, NA, 1), 2))),
         "`vi` must not be NA where `yi` is not; row 1, column 2 is NA.",
         "vi"),
    list(quote(pool_series(m, matrix(c(1, 1, 1, -0.5), 2))),
         "`vi` must not be negative; row 2, column 2 is -0.5.", "vi"),
    list(quote(pool_series(m, matrix(c(1, Inf, 1, 1), 2))),
         "`vi` must be finite where `yi` is not NA; row 2, column 1 is Inf.",
         "vi"),
    list(quote(pool_series(s, s$vi)),
         paste("`vi` must not be given when `yi` is a data frame: its",
               "column `vi` holds the variances."), "vi"),
    list(quote(pool_series(s[c("study", "yi")])),
         paste("`yi` must be a summary from korvu, a data frame with the",
               "columns `study`, `yi` and `vi`; it has no `vi`."), "yi"),
    list(quote(pool_series(s[c("yi", "vi")])),
         paste("`yi` must be a summary from korvu, a data frame with the",
               "columns `study`, `yi` and `vi`; it has no `study`."), "yi"),
    list(quote(pool_series(short)),
         "`yi` column `yi` must have one element per row (3), not 2.", "yi"),
    list(quote(pool_series(short_vi)),
         "`yi` column `vi` must have one element per row (3), not 1.", "yi"),
    list(quote(pool_series(text_vi)),
         "`yi` column `vi` must be a numeric vector, not a character vector.",
         "yi"),
    list(quote(pool_series(transform(text_vi, yi = as.character(yi),
                                     vi = 0.1))),
         "`yi` column `yi` must be a numeric vector, not a character vector.",
         "yi"),
    list(quote(pool_series(transform(text_vi, vi = c(0.1, -0.2, 0.1)))),
         "`yi` column `vi` must not be negative; row 2 is -0.2.", "yi"),
    list(quote(pool_series(matrix_vi)),
         "`yi` column `vi` must be a numeric vector, not a double matrix.",
         "yi"),
    # An absent study's NA comes first; the offender is the next.
    list(quote(pool_series(c(NA, 0.1, 0.2), c(NA, NA, 0.1))),
         "`vi` must not be NA where `yi` is not; element 2 is NA.", "vi"),
    list(quote(pool_series(no_vi)),
         paste("`yi` column `vi` must not be NA where `yi` column `yi` is",
               "not; row 2 is NA."), "yi"),
    list(quote(pool_series(backwards)),
         paste("`yi` must have its rows replicate by replicate, in",
               "increasing order; row 3 has replicate 1 after replicate 2."),
         "yi"),
    list(quote(pool_series(m, m, method = "REML2")),
         paste("`method` must hold one or more of \"EE\", \"FE\", \"CE\",",
               "\"DL\", \"HE\", \"SJ\", \"ML\", \"REML\", \"EB\", \"PM\",",
               "\"HS\" and \"HSk\", not \"REML2\"."), "method"),
    list(quote(pool_series(m, m, method = character())),
         paste("`method` must hold one or more of \"EE\", \"FE\", \"CE\",",
               "\"DL\", \"HE\", \"SJ\", \"ML\", \"REML\", \"EB\", \"PM\",",
               "\"HS\" and \"HSk\", not a character vector of length 0."),
         "method"),
    list(quote(pool_series(m, m, method = c("DL", "PM", "DL"))),
         "`method` must not repeat a value; \"DL\" is there twice.",
         "method"),
    list(quote(pool_series(m, m, test = c("z", NA))),
         "`test` must hold one or more of \"z\", \"t\" and \"knha\", not NA.",
         "test"),
    list(quote(pool_series(m, m, level = 0.5)),
         paste("`level` must be a confidence level: a percentage of at least",
               "1 and below 100 (95), or a proportion above 0.5 and below 1",
               "(0.95); not 0.5."), "level"),
    list(quote(pool_series(m, m, level = 100)),
         paste("`level` must be a confidence level: a percentage of at least",
               "1 and below 100 (95), or a proportion above 0.5 and below 1",
               "(0.95); not 100."), "level"),
    list(quote(pool_series(m, m, control = c(maxiter = 5))),
         "`control` must be a list, not a double vector.", "control"),
    list(quote(pool_series(m, m, control = list(maxit = 5))),
         paste("`control` must name some of `threshold`, `maxiter`,",
               "`stepadj`, `tol`, `tau2.min`, `tau2.init` and `tau2.max`;",
               "`maxit` is not one of them."), "control"),
    list(quote(pool_series(m, m, control = list(5))),
         paste("`control` must name some of `threshold`, `maxiter`,",
               "`stepadj`, `tol`, `tau2.min`, `tau2.init` and `tau2.max`;",
               "element 1 has no name."), "control"),
    list(quote(pool_series(m, m, control = list(tol = 1, tol = 2))),
         paste("`control` must name some of `threshold`, `maxiter`,",
               "`stepadj`, `tol`, `tau2.min`, `tau2.init` and `tau2.max`;",
               "`tol` is there twice."), "control"),
    list(quote(pool_series(m, m, control = list(maxiter = 2.5))),
         paste("`control$maxiter` must be a single whole number from 1 to",
               "2147483647, not 2.5."), "control"),
    list(quote(pool_series(m, m, control = list(threshold = 0))),
         "`control$threshold` must be a single positive, finite number, not 0.",
         "control"),
    list(quote(pool_series(m, m, control = list(tol = 0))),
         "`control$tol` must be a single positive, finite number, not 0.",
         "control"),
    list(quote(pool_series(m, m, control = list(stepadj = Inf))),
         "`control$stepadj` must be a single positive, finite number, not Inf.",
         "control"),
    list(quote(pool_series(m, m, control = list(stepadj = 0))),
         "`control$stepadj` must be a single positive, finite number, not 0.",
         "control"),
    list(quote(pool_series(m, m, control = list(tau2.init = -1))),
         paste("`control$tau2.init` must be a single finite number of at",
               "least 0, not -1."), "control"),
    list(quote(pool_series(m, m, control = list(tau2.min = -0.1))),
         paste("`control$tau2.min` must be a single finite number of at",
               "least 0, not -0.1."), "control"),
    list(quote(pool_series(m, m, control = list(tau2.min = 1,
                                                tau2.init = 0.5))),
         paste("`control$tau2.init` must be a single finite number of at",
               "least `tau2.min`, not 0.5."), "control"),
    list(quote(pool_series(m, m, control = list(tau2.max = 0))),
         paste("`control$tau2.max` must be a single finite number above 0,",
               "not 0."), "control"),
    list(quote(pool_series(m, m, control = list(tol = "a"))),
         "`control$tol` must be a single positive, finite number, not \"a\".",
         "control")
  ))
})

test_that("controls at the ends of their ranges are taken", {
  yi <- c(0.1, 0.5, 0.3)
  vi <- c(0.1, 0.2, 0.1)
  ends <- list(list(maxiter = .Machine$integer.max),
               list(tau2.init = 0), list(tau2.min = 0.5, tau2.init = 0.5),
               list(tau2.max = 1e-300), list(stepadj = 1e-300))
  for (control in ends) {
    fit <- pool_series(yi, vi, control = control)
    expect_false(is.na(fit$tau2), label = deparse1(control))
  }
})

test_that("empty inputs give empty results, or series without studies", {
  none <- pool_series(matrix(numeric(), 0L, 3L), matrix(numeric(), 0L, 3L),
                      c("DL", "REML"))
  expect_identical(nrow(none), 0L)
  expect_identical(names(none)[1:4], c("replicate", "method", "test", "k"))
  empty <- suppressWarnings(pool_series(numeric(), numeric()))
  expect_identical(empty$k, 0L)
  expect_identical(empty$problem, "no studies")
  expect_true(all(is.na(empty[names(outputs)])))
  expect_false(any(vapply(empty[names(outputs)], function(x) any(is.nan(x)),
                          NA)))
  expect_identical(suppressWarnings(pool_series(c(NA, NA), c(NA, NA))),
                   empty)
})

test_that("sums that overflow leave a failed fit, not an error", {
  fits <- suppressWarnings(
    pool_series(rbind(c(1e300, -1e300, 3), c(1, 2, 3), c(0.1, 0.4, 0.2)),
                rbind(c(1, 1, 1), c(1e-310, 1, 1), c(0.1, 0.2, 0.1)),
                methods)
  )
  expect_identical(fits$problem[fits$replicate == 3],
                   rep(NA_character_, length(methods)))
  bad <- fits[fits$replicate != 3, ]
  expect_true(all(bad$problem %in% c("not finite", "division by zero")))
  expect_true(all(is.na(bad[names(outputs)])))
  # Variances 18 orders of magnitude apart: Q, which is a sum of squares,
  # is not left below 0 by rounding, nor I2 above 100.
  fit <- pool_series(c(6.17104e-05, 0.00103545, 0.00108727),
                     c(5.43e-19, 1, 1), "EE")
  expect_identical(c(fit$Q, fit$I2, fit$H2), c(0, 0, 0))
})

test_that("each test's p-value and interval come from its own quantiles", {
  # What a rejection rate must be taken from: `pval` is the test's own
  # two-sided p-value, from t quantiles with `df` degrees of freedom under
  # "t" and "knha" and from normal ones under "z" (where `df` is NA), and
  # the interval uses the same quantile.
  set.seed(12)
  k <- c(2, 3, 5, 10, 1)
  yi <- t(vapply(k, function(n) c(rnorm(n, 0.2, 0.3), rep(NA, 10 - n)),
                 numeric(10)))
  vi <- ifelse(is.na(yi), NA, 0.05)
  fits <- suppressWarnings(
    pool_series(yi, vi, c("DL", "REML"), c("z", "t", "knha"), level = 90),
    classes = "korvu_warning_fits"
  )
  z <- fits$test == "z"
  expect_true(all(is.na(fits$df[z])))
  expect_identical(fits$df[!z], rep(c(1, 2, 4, 9, NA), 4))
  expect_equal(fits$pval[z], 2 * pnorm(abs(fits$statistic[z]),
                                       lower.tail = FALSE), tolerance = 0)
  t_rows <- !z & !is.na(fits$df)
  expect_equal(fits$pval[t_rows],
               2 * pt(abs(fits$statistic[t_rows]), fits$df[t_rows],
                      lower.tail = FALSE), tolerance = 0)
  half <- (fits$ci_ub - fits$ci_lb) / 2
  expect_equal(half[t_rows] / fits$se[t_rows],
               qt(0.95, fits$df[t_rows]), tolerance = 1e-12)
  # The rejection rate of a test is the share of its p-values below
  # alpha, which rsimsum's power (normal quantiles with the fit's se)
  # does not give for "t" and "knha".
  normal <- 2 * pnorm(abs(fits$estimate / fits$se), lower.tail = FALSE)
  expect_true(all(fits$pval[t_rows] > normal[t_rows]))
})
