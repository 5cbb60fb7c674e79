# Shared by the tests of pooling (test-pool-*.R): the methods and tests
# compared with metafor::rma(), rma()'s fit of one series under
# pool_series()'s names and the problem pool_series() is to report, the
# comparison of every fit's outputs, and the series compared: random,
# awkward and at large scales.

rma_methods <- c("EE", "DL", "HE", "SJ", "ML", "REML", "EB", "PM", "HS", "HSk")
rma_tests <- c("z", "t", "knha")
rma_outputs <- c(estimate = "b", se = "se", statistic = "zval", df = "ddf",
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
  list(values = vapply(rma_outputs, function(name) as.double(fit[[name]][[1L]]),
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
      gaps <- matrix(0, nrow(yi), length(rma_outputs),
                     dimnames = list(NULL, names(rma_outputs)))
      failures <- 0L
      for (i in seq_len(nrow(yi))) {
        ref <- rma_row(yi[i, ], vi[i, ], m, t, level, control)
        where <- sprintf("%s%s, %s, row %d", label, m, t, i)
        expect_identical(mine$problem[[i]], ref$problem,
                         label = paste("problem of", where))
        if (is.null(ref$values)) {
          failures <- failures + 1L
          expect_true(all(is.na(unlist(mine[i, names(rma_outputs)]))),
                      label = paste("NA outputs of the failed", where))
          next
        }
        expected <- ref$values
        if (identical(ref$problem, "one study: no t test")) {
          gone <- c("pval", "ci_lb", "ci_ub",
                    if (t == "knha") c("se", "statistic"))
          expected[gone] <- NA_real_
        }
        gaps[i, ] <- gap(unlist(mine[i, names(rma_outputs)]), expected,
                         relative)
      }
      worst <- apply(gaps, 2L, max)
      row <- apply(gaps, 2L, which.max)
      for (output in names(rma_outputs)) {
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
