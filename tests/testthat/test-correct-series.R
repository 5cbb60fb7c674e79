# correct_series(): its inputs (a summary, matrices, vectors), the layout
# of its result (rows by method then series, each method's own columns),
# its one warning, its refusals beyond the battery, and the selection
# model's columns where that fit is there.

skip_under_memcheck()

correct_summary <- local({
  set.seed(31)
  s <- simulate_binary_summaries(
    n_control = c(40, 60, 25, 80, 50), n_treatment = c(40, 55, 30, 70, 50),
    p_control = 0.3,
    log_odds_ratio = matrix(rnorm(30, 0.2, 0.3), 6, 5), replicates = 6
  )
  s
})

test_that("a summary, matrices and vectors give the same fits", {
  s <- correct_summary
  yi <- summary_matrix(s, "yi")
  vi <- summary_matrix(s, "vi")
  methods <- c("TF", "PET-PEESE", "PET")
  fits <- correct_series(s, method = methods)
  expect_identical(fits, correct_series(yi, vi, method = methods))
  expect_identical(class(fits), "data.frame")
  expect_identical(attr(fits, "row.names"), 1:18)
  expect_identical(
    lapply(fits, typeof),
    list(replicate = "integer", method = "character", k = "integer",
         estimate = "double", se = "double", statistic = "double",
         pval = "double", ci_lb = "double", ci_ub = "double",
         tau2 = "double", converged = "logical", problem = "character",
         egger_statistic = "double", egger_pval = "double",
         chosen = "character", k0 = "integer", side = "character")
  )
  expect_identical(fits$replicate, rep(1:6, 3L))
  expect_identical(fits$method, rep(methods, each = 6L))
  expect_identical(fits$k, rep(5L, 18L))
  # A method's own columns are NA on the others' rows.
  tf <- fits$method == "TF"
  expect_true(all(!is.na(fits$k0[tf])) && all(is.na(fits$k0[!tf])))
  expect_true(all(fits$side[tf] %in% c("left", "right")))
  expect_true(all(is.na(fits$side[!tf])))
  expect_true(all(is.na(fits$egger_pval[tf])) &&
                all(!is.na(fits$egger_pval[!tf])))
  expect_true(all(is.na(fits$chosen[fits$method != "PET-PEESE"])))
  expect_true(all(is.na(fits$tau2[!tf])) && all(!is.na(fits$tau2[tf])))
  # Each method's fit is the one it gives alone.
  for (m in methods) {
    alone <- correct_series(yi, vi, method = m)
    expect_identical(alone$estimate, fits$estimate[fits$method == m])
  }
  # Only the columns of the methods asked for.
  expect_identical(names(correct_series(s, method = "PEESE")),
                   c("replicate", "method", "k", "estimate", "se",
                     "statistic", "pval", "ci_lb", "ci_ub", "tau2",
                     "converged", "problem", "egger_statistic",
                     "egger_pval"))
  expect_identical(names(correct_series(s, method = "TF"))[13:14],
                   c("k0", "side"))
  # One series: a vector, or a summary without replicates.
  one <- correct_series(yi[2, ], vi[2, ], method = c("PET", "TF"))
  expect_identical(names(one)[[1L]], "method")
  expect_identical(one, correct_series(s[s$replicate == 2, -1L],
                                       method = c("PET", "TF")))
})

test_that("failed fits are rows with their reason, counted by one warning", {
  yi <- rbind(c(0.1, 0.4, -0.2, 0.3), c(0.2, NA, NA, NA),
              c(0.3, 0.1, NA, NA))
  vi <- rbind(c(0.05, 0.08, 0.1, 0.04), c(0.1, NA, NA, NA),
              c(0.1, 0.2, NA, NA))
  w <- expect_warning(fits <- correct_series(yi, vi, method = c("PET", "TF")),
                      class = "korvu_warning_fits")
  expect_identical(fits$problem, c(NA, "fewer than 3 studies",
                                   "fewer than 3 studies", NA, "one study",
                                   "side: fewer studies than coefficients"))
  expect_identical(w$problems,
                   c("fewer than 3 studies" = 2L, "one study" = 1L,
                     "side: fewer studies than coefficients" = 1L))
  expect_match(conditionMessage(w), "4 of 6 fits have a problem",
               fixed = TRUE)
  expect_identical(fits$converged, c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE))
  expect_true(all(is.na(fits$estimate[!fits$converged])))
  expect_no_warning(correct_series(yi[1, ], vi[1, ], method = c("PET", "TF")))
})

test_that("a variance of 0 fails the regressions and the selection model", {
  methods <- c("PET", "PEESE", "PET-PEESE", "TF", "3PSM")
  yi <- rbind(c(0.1, 0.5, 0.3, 0.9, 0.2, 0.6, 1.2),
              c(0.1, 0.5, 0.3, 0.9, 0.2, 0.6, 1.2))
  vi <- rbind(c(0.05, 0.1, 0.05, 0.02, 0.1, 0.05, 0.3),
              c(0.05, 0, 0.05, 0.02, 0.1, 0.05, 0.3))
  fits <- suppressWarnings(correct_series(yi, vi, method = methods),
                           classes = "korvu_warning_fits")
  # An infinite weight, or a likelihood without bound as tau^2 goes to 0;
  # trim and fill fits as rma() does (tau^2 > 0 here).
  zero <- fits$replicate == 2 & fits$method != "TF"
  expect_identical(fits$problem[zero], rep("a vi of 0", 4))
  expect_true(all(is.na(fits$estimate[zero])))
  expect_false(anyNA(fits$estimate[!zero]))
  # No series: no rows, and the same columns.
  none <- correct_series(yi[0, ], vi[0, ], method = methods)
  expect_identical(nrow(none), 0L)
  expect_identical(names(none), names(fits))
})

test_that("correct_series() needs a method, and refuses what it cannot fit", {
  err <- expect_error(correct_series(c(0.1, 0.2, 0.3), c(0.1, 0.1, 0.2)),
                      class = "korvu_error_argument")
  expect_identical(err$arg, "method")
  expect_match(conditionMessage(err), "`method` must be given", fixed = TRUE)
  cases <- list(
    list(args = list(method = "TF", side = "up"), arg = "side"),
    list(args = list(method = "TF", estimator = "L1"), arg = "estimator"),
    list(args = list(method = "TF", tau2_method = "XX"), arg = "tau2_method"),
    list(args = list(method = "PET-PEESE", pet_alpha = 1), arg = "pet_alpha"),
    list(args = list(method = "PET", steps = c(0.5, 0.025, 1)),
         arg = "steps"),
    list(args = list(method = "PET", vi = c(0.1, -0.1, 0.2)), arg = "vi")
  )
  for (case in cases) {
    args <- utils::modifyList(list(yi = c(0.1, 0.2, 0.3),
                                   vi = c(0.1, 0.1, 0.2)), case$args)
    err <- expect_error(do.call(correct_series, args),
                        class = "korvu_error_argument")
    expect_identical(err$arg, case$arg)
  }
})

test_that("the selection model's columns follow the others", {
  fits <- suppressWarnings(correct_series(correct_summary,
                                          method = c("PET", "3PSM"),
                                          steps = c(0.025, 0.5, 1)))
  expect_identical(names(fits)[-(1:14)],
                   c("logLik", "delta_2", "delta_3", "LRT", "LRT_pval"))
  expect_true(all(is.na(fits$logLik[fits$method == "PET"])))
})
