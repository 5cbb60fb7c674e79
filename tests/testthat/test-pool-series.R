# pool_series(): the layout of its inputs (a summary, matrices, vectors)
# and of its result, absent studies, a series of one study, empty inputs,
# its one warning, and the p-values and intervals of each test.

skip_under_memcheck()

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
                     "statistic", "df", "pval", "ci_lb", "ci_ub", "pi_lb",
                     "pi_ub", "tau2", "I2", "H2", "Q", "Q_pval", "converged",
                     "problem"))
  expect_identical(class(fits), "data.frame")
  expect_identical(attr(fits, "row.names"), 1:24)
  expect_identical(
    lapply(fits, typeof),
    c(list(replicate = "integer", method = "character",
           test = "character", k = "integer"),
      setNames(rep(list("double"), 14L),
               append(names(rma_outputs), c("pi_lb", "pi_ub"), after = 7L)),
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
                "DL", rma_tests),
    pool_series(kept, method = "DL", test = rma_tests)
  )
  # Other names of rows and columns, and of elements, are not carried
  # over; row names of `vi` that differ from those of `yi` are refused.
  named <- yi
  dimnames(named) <- list(letters[1:6], LETTERS[1:4])
  named_vi <- vi
  dimnames(named_vi) <- dimnames(named)
  expect_identical(pool_series(named, named_vi, "EB", rma_tests),
                   pool_series(unname(yi), unname(vi), "EB", rma_tests))
  expect_identical(pool_series(named, unname(vi), "EB", rma_tests),
                   pool_series(unname(yi), unname(vi), "EB", rma_tests))
  # Row names that are not distinct numbers give the rows' numbers; those
  # of `vi` must be those of `yi`, in their order.
  repeated <- yi[1:2, ]
  rownames(repeated) <- c("4", "4")
  expect_identical(pool_series(repeated, unname(vi[1:2, ]), "DL")$replicate,
                   1:2)
  numbered <- yi[1:2, ]
  numbered_vi <- unname(vi[1:2, ])
  rownames(numbered) <- c("8", "3")
  expect_identical(pool_series(numbered, numbered_vi, "DL")$replicate,
                   c(8L, 3L))
  rownames(numbered_vi) <- c("3", "8")
  expect_error(pool_series(numbered, numbered_vi, "DL"),
               paste("`vi` must have the row names of `yi`, one series per",
                     "row; row 1 is \"3\", not \"8\"."),
               fixed = TRUE, class = "korvu_error_argument")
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
  for (m in c(rma_methods, "FE")) {
    fits <- pool_series(gaps, gap_vi, m, rma_tests)
    for (i in 1:4) {
      keep <- !is.na(gaps[i, ])
      alone <- pool_series(yi[i, keep], vi[i, keep], m, rma_tests)
      expect_identical(fits[fits$replicate == i, -1L], alone,
                       ignore_attr = TRUE, label = paste(m, "row", i))
    }
  }
})

test_that("a series of one study keeps its test, without t quantiles", {
  fits <- suppressWarnings(
    pool_series(0.4, 0.09, c("EE", "REML", "DL"), rma_tests,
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
  expect_true(all(is.na(fits[c(1, 2, 5), names(rma_outputs)])))
  expect_false(anyNA(fits[c(3, 4, 6, 7, 8), c("estimate", "se", "tau2")]))
  expect_silent(pool_series(yi[4, ], vi[4, ], rma_methods, rma_tests))
})

test_that("empty inputs give empty results, or series without studies", {
  none <- pool_series(matrix(numeric(), 0L, 3L), matrix(numeric(), 0L, 3L),
                      c("DL", "REML"))
  expect_identical(nrow(none), 0L)
  expect_identical(names(none)[1:4], c("replicate", "method", "test", "k"))
  empty <- suppressWarnings(pool_series(numeric(), numeric()))
  expect_identical(empty$k, 0L)
  expect_identical(empty$problem, "no studies")
  expect_true(all(is.na(empty[names(rma_outputs)])))
  expect_false(any(vapply(empty[names(rma_outputs)], function(x) any(is.nan(x)),
                          NA)))
  expect_identical(suppressWarnings(pool_series(c(NA, NA), c(NA, NA))),
                   empty)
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
