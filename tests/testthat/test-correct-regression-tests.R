# PET and PEESE against lm(), summary() and confint() on simulated series
# with and without selection and with absent studies; where they fail, and
# the perfect fit; PET-PEESE's choice.

skip_under_memcheck()

# The largest difference of `a` from `b`, relative where `b` exceeds 1.
worst_gap <- function(a, b) max(abs(a - b) / pmax(1, abs(b)))

test_that("PET and PEESE are lm()'s weighted regressions", {
  skip_on_cran()
  for (selection in c(FALSE, TRUE)) {
    d <- correction_series(60, selection, 11)
    fits <- suppressWarnings(correct_series(d$yi, d$vi,
                                            method = c("PET", "PEESE"),
                                            level = 90))
    for (m in c("PET", "PEESE")) {
      f <- fits[fits$method == m, ]
      compared <- 0
      for (r in seq_len(nrow(d$yi))) {
        ok <- !is.na(d$yi[r, ])
        if (sum(ok) < 3L) next
        y <- d$yi[r, ok]
        v <- d$vi[r, ok]
        x <- if (m == "PET") sqrt(v) else v
        fit <- lm(y ~ x, weights = 1 / v)
        ct <- summary(fit)$coefficients
        ci <- confint(fit, level = 0.9)
        ours <- c(f$estimate[r], f$se[r], f$statistic[r], f$pval[r],
                  f$ci_lb[r], f$ci_ub[r], f$egger_statistic[r],
                  f$egger_pval[r])
        theirs <- c(ct[1L, ], ci[1L, ], ct[2L, 3:4])
        label <- sprintf("%s on series %d (selection %s)", m, r, selection)
        expect_lte(worst_gap(ours, theirs), 1e-10, label = label)
        compared <- compared + 1
      }
      expect_gt(compared, 40)
    }
  }
})

test_that("PET and PEESE fail where lm() has no test, and note a perfect fit", {
  cases <- list(
    list(yi = c(0.1, 0.3), vi = c(0.1, 0.2), problem = "fewer than 3 studies"),
    list(yi = c(NA, NA, NA), vi = c(1, 1, 1), problem = "no studies"),
    list(yi = c(0.1, 0.3, 0.2), vi = c(0.1, 0.1, 0.1),
         problem = "variances all alike"),
    # Variances that differ by less than lm()'s tolerance of 1e-7.
    list(yi = c(0.1, 0.3, 0.2), vi = c(0.1, 0.1 * (1 + 1e-9), 0.1),
         problem = "variances all alike"),
    list(yi = c(0.1, 0.3, 0.2), vi = c(0.1, 0, 0.2), problem = "a vi of 0")
  )
  for (case in cases) {
    fit <- suppressWarnings(correct_series(case$yi, case$vi,
                                           method = c("PET", "PEESE")))
    expect_identical(fit$problem, rep(case$problem, 2L))
    expect_identical(fit$converged, c(FALSE, FALSE))
    expect_true(all(is.na(fit[c("estimate", "se", "pval", "ci_lb",
                                "egger_statistic")])))
  }
  # Effects on a line in sqrt(vi): se 0, the estimate the intercept.
  vi <- c(0.04, 0.09, 0.16, 0.25)
  yi <- 0.5 + 2 * sqrt(vi)
  expect_warning(fit <- correct_series(yi, vi, method = "PET"),
                 class = "korvu_warning_fits")
  expect_identical(fit$se, 0)
  expect_identical(fit$pval, 0)
  expect_identical(fit$ci_lb, fit$estimate)
  expect_identical(fit$converged, TRUE)
  expect_identical(fit$problem, "perfect fit: se 0")
  expect_lte(abs(fit$estimate - 0.5), 1e-14)
  # Effects all 0: a residual sum of exactly 0, at the bound.
  zero <- suppressWarnings(correct_series(rep(0, 4), vi, method = "PET"))
  expect_identical(zero$problem, "perfect fit: se 0")
  expect_identical(zero$se, 0)
  # PET-PEESE that takes a perfect PEESE fit takes its note too.
  vi <- c(0.01, 0.04, 0.09, 0.16, 0.25)
  fits <- suppressWarnings(correct_series(0.5 + 2 * vi, vi,
                                          method = c("PEESE", "PET-PEESE")))
  expect_identical(fits$chosen, c(NA, "PEESE"))
  expect_identical(fits$problem, rep("perfect fit: se 0", 2L))
})

test_that("PET-PEESE takes PEESE where PET's intercept test rejects", {
  d <- correction_series(80, TRUE, 12)
  fits <- suppressWarnings(correct_series(
    d$yi, d$vi, method = c("PET", "PEESE", "PET-PEESE"), pet_alpha = 0.2
  ))
  pet <- fits[fits$method == "PET", ]
  peese <- fits[fits$method == "PEESE", ]
  both <- fits[fits$method == "PET-PEESE", ]
  use_peese <- !is.na(pet$pval) & pet$pval < 0.2
  expect_true(any(use_peese) && any(!use_peese & pet$converged))
  columns <- c("estimate", "se", "statistic", "pval", "ci_lb", "ci_ub",
               "converged", "problem")
  for (column in columns) {
    expect_identical(both[[column]][use_peese], peese[[column]][use_peese])
    expect_identical(both[[column]][!use_peese], pet[[column]][!use_peese])
  }
  expect_identical(both$chosen, ifelse(pet$converged,
                                       ifelse(use_peese, "PEESE", "PET"),
                                       NA_character_))
  # The funnel-asymmetry test is PET's whichever is chosen.
  expect_identical(both$egger_pval, pet$egger_pval)
  expect_true(all(is.na(pet$chosen)))
  # At the boundary: a p-value equal to pet_alpha keeps PET.
  r <- which(use_peese)[[1L]]
  at <- suppressWarnings(correct_series(d$yi[r, ], d$vi[r, ],
                                        method = "PET-PEESE",
                                        pet_alpha = pet$pval[[r]]))
  expect_identical(at$chosen, "PET")
})
