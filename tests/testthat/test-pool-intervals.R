# The intervals of pool_series() beside the pooled estimate's: the
# prediction interval, as predict(rma()) gives it, and the Q-profile
# interval of tau^2, as confint(rma()) gives it, with what confint() says
# at the ends of its search.

skip_under_memcheck()

# What pool_series()'s `problem` says of confint()'s interval, from the
# signs that confint() gives its bounds.
confint_problem <- function(ci) {
  if (isTRUE(ci$ci.null) || identical(c(ci$lb.sign, ci$ub.sign),
                                      c("<", "<"))) {
    return("tau2 CI: both bounds below tau2.min")
  }
  if (identical(c(ci$lb.sign, ci$ub.sign), c(">", ">"))) {
    return("tau2 CI: both bounds above tau2.max")
  }
  why <- c(if (ci$lb.sign == "<") "tau2 CI: lower bound below tau2.min",
           if (ci$ub.sign == ">") "tau2 CI: upper bound above tau2.max")
  if (length(why) == 0L) NA_character_ else paste(why, collapse = "; ")
}

# pool_series() with tau2_ci = TRUE against predict() and confint() of a
# loop of rma(), for every method and test on the rows of `yi` and `vi`:
# the prediction interval within 1e-10, the interval of tau^2 within 1e-8,
# and the problem confint()'s signs imply. Returns the largest differences
# and the count of rows compared, invisibly.
expect_intervals_agree <- function(yi, vi, methods, tests, control = list(),
                                   level = 95) {
  worst <- c(pi = 0, tau2_ci = 0)
  compared <- 0L
  for (m in methods) {
    for (t in tests) {
      fits <- suppressWarnings(
        pool_series(yi, vi, m, t, level = level, control = control,
                    tau2_ci = TRUE),
        classes = "korvu_warning_fits"
      )
      for (i in seq_len(nrow(yi))) {
        keep <- !is.na(yi[i, ])
        where <- sprintf("%s, %s, row %d", m, t, i)
        fit <- tryCatch(
          suppressWarnings(metafor::rma(yi[i, keep], vi[i, keep], method = m,
                                        test = t, level = level,
                                        control = control)),
          error = function(e) NULL
        )
        if (is.null(fit) || sum(keep) < 2L) next
        compared <- compared + 1L
        p <- metafor::predict.rma(fit)
        if (m == "EE") {
          expect_true(is.na(fits$pi_lb[[i]]) && is.na(fits$pi_ub[[i]]),
                      label = paste("no prediction interval in", where))
        } else {
          gap_pi <- max(abs(fits$pi_lb[[i]] - p$pi.lb),
                        abs(fits$pi_ub[[i]] - p$pi.ub))
          expect_lte(gap_pi, 1e-10, label = paste("prediction interval in",
                                                  where))
          worst[["pi"]] <- max(worst[["pi"]], gap_pi)
        }
        if (m == "EE") {
          expect_true(is.na(fits$tau2_lb[[i]]) && is.na(fits$tau2_ub[[i]]),
                      label = paste("no interval of tau^2 in", where))
          next
        }
        ci <- suppressWarnings(stats::confint(fit))
        bounds <- ci$random["tau^2", c("ci.lb", "ci.ub")]
        gap_ci <- max(abs(c(fits$tau2_lb[[i]], fits$tau2_ub[[i]]) - bounds))
        expect_lte(gap_ci, 1e-8, label = paste("interval of tau^2 in", where))
        worst[["tau2_ci"]] <- max(worst[["tau2_ci"]], gap_ci)
        # The interval's problem follows the fit's own, where it has one.
        problem <- fits$problem[[i]]
        at <- regexpr("tau2 CI: ", problem, fixed = TRUE)
        shown <- if (is.na(at) || at < 0) NA_character_ else
          substring(problem, at)
        expect_identical(shown, confint_problem(ci),
                         label = paste("the problem of the interval in",
                                       where))
      }
    }
  }
  invisible(c(worst, rows = compared))
}

test_that("intervals are predict()'s and confint()'s on random series", {
  skip_if_not_installed("metafor")
  set.seed(31)
  s <- random_series(120, k_max = 25)
  expect_intervals_agree(s$yi, s$vi, rma_methods, rma_tests)
  expect_intervals_agree(s$yi[1:40, ], s$vi[1:40, ],
                         c("REML", "DL", "PM"), "z", level = 80)
})

test_that("confint()'s search interval follows the controls given", {
  skip_if_not_installed("metafor")
  set.seed(32)
  s <- random_series(60, k_max = 15)
  # tau2.min above 0 marks lower bounds at it; a low tau2.max marks upper
  # bounds at it, and whole intervals beyond it.
  expect_intervals_agree(s$yi, s$vi, c("REML", "DL"), "z",
                         control = list(tau2.min = 0.05))
  expect_intervals_agree(s$yi, s$vi, c("REML", "PM"), "knha",
                         control = list(tau2.max = 0.2))
})

test_that("without an interval, the fit says why", {
  # One study; a variance of 0 in a heterogeneous series, which REML fits
  # (tau^2 > 0) and confint() refuses; two studies.
  yi <- rbind(c(0.3, NA, NA), c(0.1, 0.9, -0.5), c(0.1, 0.4, NA))
  vi <- rbind(c(0.1, NA, NA), c(0, 0.1, 0.2), c(0.05, 0.1, NA))
  fits <- suppressWarnings(pool_series(yi, vi, c("EE", "REML", "DL"),
                                       tau2_ci = TRUE),
                           classes = "korvu_warning_fits")
  ee <- fits$method == "EE"
  expect_true(all(is.na(unlist(fits[ee, c("tau2_lb", "tau2_ub", "pi_lb",
                                          "pi_ub")]))))
  # (The common effect of the series with a variance of 0 has an infinite
  # weight, where rma() stops.)
  expect_identical(fits$problem[ee], c(NA, "division by zero", NA))
  reml <- fits[fits$method == "REML", ]
  expect_identical(reml$problem[1:2], c("tau2 CI: none for one study",
                                        "tau2 CI: none with a vi of 0"))
  expect_true(all(is.na(unlist(reml[1:2, c("tau2_lb", "tau2_ub")]))))
  # A fit that fails has no interval and no problem of the interval's:
  # where tau^2 was estimated and then the weights found infinite, too.
  dl <- fits[fits$method == "DL", ]
  expect_identical(dl$problem[[2]], "a vi of 0")
  failed <- suppressWarnings(pool_series(0.3, 0, "REML", tau2_ci = TRUE),
                             classes = "korvu_warning_fits")
  expect_identical(failed$problem, "division by zero")
  expect_true(is.na(failed$tau2_lb) && is.na(failed$tau2_ub))
  # The prediction interval of a single study is its interval of the
  # pooled estimate widened by tau^2 (0 here): z has one, t none.
  one <- suppressWarnings(pool_series(0.3, 0.1, "REML", c("z", "t")),
                          classes = "korvu_warning_fits")
  expect_identical(one$pi_lb[[1]], one$ci_lb[[1]])
  expect_true(is.na(one$pi_lb[[2]]))
})

test_that("both bounds at the ends, and a bound exactly at the quantile", {
  skip_if_not_installed("metafor")
  # A search interval that both bounds leave: each end said, in order.
  yi <- c(0.1, 0.4, -0.2, 0.3, 0.05)
  vi <- c(0.05, 0.08, 0.1, 0.04, 0.06)
  both <- suppressWarnings(pool_series(
    yi, vi, "REML", control = list(tau2.min = 0.001, tau2.max = 0.002),
    tau2_ci = TRUE
  ), classes = "korvu_warning_fits")
  expect_identical(both$problem, paste("tau2 CI: lower bound below",
                                       "tau2.min; tau2 CI: upper bound",
                                       "above tau2.max"))
  # Q at tau2.min exactly the upper quantile (2.2414... squared twice over
  # two studies of variance 1 is qchisq(0.025, 1, lower.tail = FALSE)):
  # the lower bound is tau2.min, not below it, as confint() has it.
  d <- 2.2414027276049451
  edge <- suppressWarnings(pool_series(c(-d, d), c(1, 1), "REML",
                                       control = list(tau2.min = 1),
                                       tau2_ci = TRUE),
                           classes = "korvu_warning_fits")
  expect_identical(edge$tau2_lb, 1)
  expect_identical(edge$problem, "tau2 CI: upper bound above tau2.max")
  ci <- stats::confint(metafor::rma(c(-d, d), c(1, 1), method = "REML",
                                    control = list(tau2.min = 1)))
  expect_identical(confint_problem(ci), edge$problem)
})

test_that("the interval columns are there only when asked for", {
  fits <- pool_series(c(0.1, 0.4, 0.2), c(0.05, 0.1, 0.08), "DL")
  expect_false(any(c("tau2_lb", "tau2_ub") %in% names(fits)))
  expect_identical(names(fits)[10:12], c("ci_ub", "pi_lb", "pi_ub"))
  # Common effects, by any of their names, have no prediction interval.
  common <- pool_series(c(0.1, 0.4, 0.2), c(0.05, 0.1, 0.08),
                        c("EE", "FE", "CE"))
  expect_true(all(is.na(c(common$pi_lb, common$pi_ub))))
  with_ci <- pool_series(c(0.1, 0.4, 0.2), c(0.05, 0.1, 0.08), "DL",
                         tau2_ci = TRUE)
  expect_identical(setdiff(names(with_ci), names(fits)),
                   c("tau2_lb", "tau2_ub"))
  # Beside tau^2.
  expect_identical(names(with_ci)[13:17],
                   c("tau2", "tau2_lb", "tau2_ub", "I2", "H2"))
  expect_identical(with_ci[names(fits)], fits)
  expect_error(pool_series(c(0.1, 0.4), c(0.05, 0.1), tau2_ci = NA),
               "`tau2_ci` must be TRUE or FALSE.", fixed = TRUE,
               class = "korvu_error_argument")
})
