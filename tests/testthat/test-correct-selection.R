# The step-function selection model over many series
# (R/correct-selection.R, R/correct-selection-likelihood.R): its
# derivatives, its agreement with metafor::selmodel(), its failures and
# its boundary at tau^2 = 0.

skip_under_memcheck()

selection_defaults <- lapply(korvu:::correct_controls, `[[`, "default")

fit_selection <- function(yi, vi, steps, con = selection_defaults) {
  korvu:::selection_fits(yi, vi, steps, 0.05, con)
}

# `replicates` published series of `k` studies each (NA after a series'
# last study where `short`), selected by `weights` on the p-value
# intervals of `steps` (none where NULL), or the first k candidates.
published_series <- function(replicates, k, weights, steps, binary) {
  candidates <- if (is.null(weights)) k else 6L * k
  n <- rep_len(c(30, 60, 120), candidates)
  effect <- matrix(rnorm(replicates * candidates, 0.15, 0.2), replicates,
                   candidates)
  s <- if (binary) {
    simulate_binary_summaries(n, n, 0.3, log_odds_ratio = effect,
                              replicates = replicates)
  } else {
    simulate_cont_summaries(n, n, 0, 1, 1, effect, replicates = replicates)
  }
  s <- if (is.null(weights)) s[s$study <= k, ] else
    suppressWarnings(select_studies(s, weights, steps, k = k))
  list(yi = summary_matrix(s, "yi"), vi = summary_matrix(s, "vi"))
}

# selmodel()'s fit of one series (its present studies): logLik, estimate,
# tau2, se, LRT, LRT_pval and the weights, or NULL where it stops.
selmodel_row <- function(yi, vi, steps) {
  keep <- !is.na(yi)
  fit <- tryCatch(
    suppressWarnings(metafor::selmodel(
      metafor::rma(yi[keep], vi[keep], method = "ML"),
      type = "stepfun", steps = steps
    )),
    error = function(e) NULL
  )
  if (is.null(fit)) return(NULL)
  list(logLik = fit$ll, estimate = fit$beta[[1L]], tau2 = fit$tau2,
       se = fit$se, LRT = fit$LRT, LRT_pval = fit$LRTp,
       delta = fit$delta[-1L])
}

test_that("the gradient and Hessian are the likelihood's derivatives", {
  skip_if_not_installed("numDeriv")
  set.seed(1)
  for (steps in list(c(0.025, 1), c(0.025, 0.5, 1), c(0.01, 0.05, 0.5, 1))) {
    yi <- rbind(rnorm(12, 0.3, 0.3), c(rnorm(8, 0.3, 0.3), rep(NA, 4)))
    vi <- rbind(runif(12, 0.01, 0.1), c(runif(8, 0.01, 0.1), rep(NA, 4)))
    lay <- korvu:::selection_layout(yi, vi, steps)
    for (r in 1:2) {
      one <- korvu:::selection_rows(lay, r)
      ll <- function(x) {
        korvu:::selection_likelihood(one, x[[1L]], x[[2L]],
                                     rbind(exp(x[-(1:2)])))$ll
      }
      for (tau2 in c(0, 0.05)) {
        x <- c(0.2, tau2, log(seq(0.5, 1.5, length.out = length(steps) - 1)))
        at <- korvu:::selection_likelihood(one, x[[1L]], x[[2L]],
                                           rbind(exp(x[-(1:2)])), TRUE)
        expect_equal(unlist(at$g), numDeriv::grad(ll, x), tolerance = 1e-7)
        expect_equal(matrix(unlist(at$h), length(x)),
                     numDeriv::hessian(ll, x), tolerance = 1e-6)
      }
    }
  }
})

test_that("fits agree with selmodel() with and without selection", {
  skip_if_not_installed("metafor")
  skip_on_cran()
  set.seed(20240611)
  cases <- list(
    list(steps = c(0.025, 1), weights = c(1, 0.3), binary = TRUE),
    list(steps = c(0.025, 1), weights = NULL, binary = FALSE),
    list(steps = c(0.025, 0.5, 1), weights = c(1, 0.6, 0.3), binary = FALSE),
    list(steps = c(0.025, 0.5, 1), weights = NULL, binary = TRUE)
  )
  compared <- 0L
  for (case in cases) {
    s <- published_series(6L, 25L, case$weights, case$steps, case$binary)
    # Series of 12 to 25 studies.
    s$yi[cbind(1:6, 20:25)] <- NA
    s$yi[1:3, 12:19] <- NA
    s$vi[is.na(s$yi)] <- NA
    fits <- fit_selection(s$yi, s$vi, case$steps)
    for (r in seq_len(nrow(s$yi))) {
      ref <- selmodel_row(s$yi[r, ], s$vi[r, ], case$steps)
      if (is.null(ref)) next
      label <- sprintf("steps %s, series %d",
                       paste(case$steps, collapse = "/"), r)
      if (!is.na(fits$problem[[r]])) {
        expect_match(fits$problem[[r]], "^no study with a p-value in \\[0,",
                     label = label)
        next
      }
      # korvu's maximum is at least selmodel()'s; where selmodel() reached
      # it too, the two fits are one.
      expect_gte(fits$logLik[[r]], ref$logLik - 1e-6, label = label)
      if (abs(fits$logLik[[r]] - ref$logLik) > 1e-7) next
      compared <- compared + 1L
      expect_lte(abs(fits$estimate[[r]] - ref$estimate), 1e-4, label = label)
      expect_lte(abs(fits$tau2[[r]] - ref$tau2), 1e-4, label = label)
      expect_lte(max(abs(fits$delta[r, ] - ref$delta)), 1e-3, label = label)
      expect_lte(abs(fits$LRT[[r]] - ref$LRT), 1e-6, label = label)
      expect_lte(abs(fits$LRT_pval[[r]] - ref$LRT_pval), 1e-6,
                 label = label)
      # selmodel()'s numerical Hessian is unreliable where its tau2 is near
      # 0 but not at it (its steps cross 0).
      if (ref$tau2 > 1e-4 || ref$tau2 < 1e-6) {
        expect_equal(fits$se[[r]], ref$se, tolerance = 1e-3, label = label)
      }
    }
  }
  expect_gte(compared, 10L)
})

test_that("a series without heterogeneity is fitted at tau2 = 0", {
  skip_if_not_installed("numDeriv")
  set.seed(7)
  vi <- runif(20, 0.01, 0.05)
  yi <- 0.25 + 0.3 * sqrt(vi) * rnorm(20)
  yi[1:4] <- 3 * sqrt(vi[1:4])
  fit <- fit_selection(rbind(yi), rbind(vi), c(0.025, 1))
  expect_identical(fit$tau2, 0)
  expect_true(fit$converged)
  # The standard error holds tau2 at 0: the observed information of mu
  # and delta there.
  lay <- korvu:::selection_layout(rbind(yi), rbind(vi), c(0.025, 1))
  ll <- function(x) {
    korvu:::selection_likelihood(lay, x[[1L]], 0, rbind(x[[2L]]))$ll
  }
  info <- -numDeriv::hessian(ll, c(fit$estimate, fit$delta))
  expect_equal(fit$se, sqrt(solve(info)[1L, 1L]), tolerance = 1e-6)
  # Nothing is gained off the boundary.
  up <- korvu:::selection_likelihood(lay, fit$estimate, 1e-4, fit$delta)$ll
  expect_lt(up, fit$logLik)
  if (requireNamespace("metafor", quietly = TRUE)) {
    ref <- selmodel_row(yi, vi, c(0.025, 1))
    expect_gte(fit$logLik, ref$logLik - 1e-6)
    expect_lt(ref$tau2, 1e-4)
    expect_equal(fit$estimate, ref$estimate, tolerance = 1e-4)
  }
})

test_that("a fit without a finite maximum or with too few studies fails", {
  set.seed(3)
  vi <- matrix(0.04, 7, 12)
  z <- matrix(runif(7 * 12, 0, 1.5), 7, 12)
  z[1:2, 1:3] <- 2.5
  z[3, ] <- 2.5
  z[4, 1:4] <- c(2.5, 2.5, -0.5, -1)
  yi <- z * sqrt(vi)
  yi[5, ] <- NA
  yi[6, 4:12] <- NA
  yi[7, 3:12] <- NA
  vi[is.na(yi)] <- NA
  cases <- list(
    list(steps = c(0.025, 1), problem = c(
      NA, NA, "no study with a p-value in (0.025, 1]", NA, "no studies",
      "no study with a p-value in [0, 0.025]",
      "fewer studies than parameters"
    )),
    list(steps = c(0.025, 0.5, 1), problem = c(
      "no study with a p-value in (0.5, 1]",
      "no study with a p-value in (0.5, 1]",
      "no study with a p-value in (0.025, 0.5]", NA, "no studies",
      "fewer studies than parameters", "fewer studies than parameters"
    ))
  )
  for (case in cases) {
    fit <- fit_selection(yi, vi, case$steps)
    expect_identical(fit$problem, case$problem)
    failed <- !is.na(case$problem)
    expect_identical(fit$converged, !failed)
    for (out in c("estimate", "se", "pval", "ci_lb", "tau2", "logLik",
                  "LRT")) {
      expect_identical(is.na(fit[[out]]), failed, label = out)
    }
    expect_identical(is.na(fit$delta[, 1L]), failed)
  }
})

test_that("selmodel() stops at an empty interval or fits a void weight", {
  skip_if_not_installed("metafor")
  vi <- rep(0.04, 10)
  none_significant <- seq(-0.2, 0.3, length.out = 10)
  all_significant <- seq(0.45, 0.9, length.out = 10)
  expect_null(selmodel_row(all_significant, vi, c(0.025, 1)))
  # No study with p <= 0.025: selmodel() returns a weight near its bound
  # of 100, where korvu reports the empty interval.
  ref <- selmodel_row(none_significant, vi, c(0.025, 1))
  expect_gt(ref$delta, 50)
  fit <- fit_selection(rbind(none_significant), rbind(vi), c(0.025, 1))
  expect_identical(fit$problem, "no study with a p-value in [0, 0.025]")
})

test_that("a singular information keeps the estimate, without a se", {
  yi <- c(-0.200511287312449, 0.786678168311989, 1.17220539933723,
          0.0755060979136644)
  vi <- c(0.197180891288444, 0.16072749667801, 0.0222381978109479,
          0.177469501439482)
  fit <- fit_selection(rbind(yi), rbind(vi), c(0.05, 0.5, 1))
  expect_identical(fit$problem, "singular Hessian: no standard error")
  expect_true(fit$converged)
  expect_equal(fit$estimate, 1.0472, tolerance = 1e-4)
  expect_identical(fit$delta[, 2L], 100)
  expect_true(is.na(fit$se) && is.na(fit$ci_lb) && is.na(fit$pval))
  expect_false(is.na(fit$LRT))
  if (requireNamespace("metafor", quietly = TRUE)) {
    # selmodel() cannot invert its Hessian either.
    expect_true(is.na(selmodel_row(yi, vi, c(0.05, 0.5, 1))$se))
  }
})

test_that("iterations stop at maxiter with the problem 'not converged'", {
  set.seed(4)
  s <- published_series(5L, 15L, c(1, 0.3), c(0.025, 1), binary = FALSE)
  short <- fit_selection(s$yi, s$vi, c(0.025, 1),
                         modifyList(selection_defaults, list(maxiter = 1)))
  expect_identical(short$problem, rep("not converged", 5L))
  expect_true(all(is.na(short$estimate) & !short$converged))
  fit <- fit_selection(s$yi, s$vi, c(0.025, 1))
  expect_true(all(fit$converged & is.na(fit$problem)))
})

test_that("a start where the likelihood is not concave still converges", {
  # From the ML fit without selection the Hessian is not negative
  # definite for many steps; one fixed damping crawls for hundreds.
  yi <- rbind(c(1.0593275, 1.062852, 0.08001798))
  vi <- rbind(c(0.1884793, 0.1577341, 0.02826249))
  fit <- fit_selection(yi, vi, c(0.025, 1),
                       modifyList(selection_defaults, list(maxiter = 30)))
  expect_true(fit$converged)
  expect_equal(fit$estimate, -0.04518177, tolerance = 1e-6)
  expect_identical(fit$tau2, 0)
  expect_equal(fit$logLik, -0.3614278, tolerance = 1e-6)
})

test_that("fits are reproducible and each series' fit is its own", {
  set.seed(5)
  s <- published_series(8L, 20L, c(1, 0.5, 0.2), c(0.025, 0.5, 1),
                        binary = TRUE)
  steps <- c(0.025, 0.5, 1)
  fit <- fit_selection(s$yi, s$vi, steps)
  expect_identical(fit_selection(s$yi, s$vi, steps), fit)
  # A series fitted alone is fitted exactly as among the others.
  alone <- fit_selection(s$yi[3, , drop = FALSE], s$vi[3, , drop = FALSE],
                         steps)
  expect_identical(alone, lapply(fit, function(x) {
    if (is.matrix(x)) x[3, , drop = FALSE] else x[[3L]]
  }))
})
