# Trim and fill against metafor's trimfill(rma()) on simulated series with
# and without selection and with absent studies, with each estimator, a
# given side and other estimators of tau^2; and where it fails.

skip_under_memcheck()

# trimfill()'s outputs under correct_series()'s names.
trimfill_outputs <- function(tf) {
  list(estimate = as.vector(tf$b), se = tf$se, statistic = tf$zval,
       pval = tf$pval, ci_lb = tf$ci.lb, ci_ub = tf$ci.ub, tau2 = tf$tau2)
}

# Expects correct_series(method = "TF") on the rows of `yi` and `vi` to
# give trimfill(rma())'s fit, k0 and side within 1e-10 (relative beyond
# 1), and to fail where trimfill() stops.
expect_trimfill_agreement <- function(yi, vi, tau2_method = "REML",
                                      estimator = "L0", side = NULL,
                                      level = 95) {
  fits <- suppressWarnings(correct_series(
    yi, vi, method = "TF", tau2_method = tau2_method, estimator = estimator,
    side = side, level = level
  ))
  fitted <- 0
  for (r in seq_len(nrow(yi))) {
    ok <- !is.na(yi[r, ])
    label <- sprintf("TF %s %s side %s on series %d", tau2_method, estimator,
                     format(side), r)
    peer <- tryCatch(suppressWarnings({
      fit <- metafor::rma(yi[r, ok], vi[r, ok], method = tau2_method,
                          level = level)
      args <- list(fit, estimator = estimator, level = level)
      if (!is.null(side)) args$side <- side
      do.call(metafor::trimfill, args)
    }), error = identity)
    if (inherits(peer, "error")) {
      expect_true(is.na(fits$estimate[[r]]) && !fits$converged[[r]],
                  label = paste(label, "fails as trimfill() does"))
      next
    }
    fitted <- fitted + 1
    expect_identical(fits$k0[[r]], as.integer(peer$k0), label = label)
    expect_identical(fits$side[[r]], peer$side, label = label)
    want <- trimfill_outputs(peer)
    for (name in names(want)) {
      expect_lte(abs(fits[[name]][[r]] - want[[name]]) /
                   max(1, abs(want[[name]])), 1e-10,
                 label = sprintf("%s of %s", name, label))
    }
  }
  fitted
}

test_that("trim and fill is trimfill(rma())'s, with and without selection", {
  skip_on_cran()
  skip_if_not_installed("metafor")
  for (selection in c(FALSE, TRUE)) {
    d <- correction_series(40, selection, 21 + selection, k = 25)
    expect_gt(expect_trimfill_agreement(d$yi, d$vi), 30)
  }
})

test_that("trim and fill's estimators, sides and tau^2 are trimfill()'s", {
  skip_on_cran()
  skip_if_not_installed("metafor")
  d <- correction_series(15, TRUE, 23, k = 25)
  variants <- list(
    list(estimator = "R0"), list(estimator = "Q0"), list(side = "left"),
    list(side = "right", tau2_method = "DL"), list(tau2_method = "EE"),
    list(tau2_method = "PM", level = 90)
  )
  for (v in variants) {
    expect_gt(do.call(expect_trimfill_agreement, c(d, v)), 5)
  }
})

test_that("trim and fill fails where trimfill() stops", {
  cases <- list(
    list(yi = 0.3, vi = 0.1, problem = "one study"),
    list(yi = c(0.1, 0.5), vi = c(0.1, 0.2),
         problem = "side: fewer studies than coefficients"),
    list(yi = c(0.1, 0.5, 0.2), vi = c(0.1, 0.1, 0.1),
         problem = "side: variances all alike"),
    list(yi = c(0.1, 0.5, 0.2), vi = c(0.1, 0.1, 0.1), side = "left",
         estimator = "R0", problem = NA_character_),
    list(yi = c(NA, NA), vi = c(1, 1), problem = "no studies"),
    # The second round keeps the first study alone, and rma() puts its
    # estimate a bit below it: the study counts as above, and the third
    # round has none left.
    list(yi = c(-0.6, -0.1), vi = c(0.072, 0.5), side = "left",
         problem = "every study trimmed"),
    # A vi of 0 where REML's tau^2 is 0: an infinite weight in a round.
    list(yi = c(0.3502, 0.6751, -0.1685, 0.5566, 0.2877, 0.5576),
         vi = c(0, 0.1474, 0.0712, 0.0710, 0.1589, 0.0682),
         problem = "division by zero")
  )
  for (case in cases) {
    args <- list(case$yi, case$vi, method = "TF", side = case$side,
                 estimator = if (is.null(case$estimator)) "L0" else
                   case$estimator)
    fit <- suppressWarnings(do.call(correct_series, args))
    expect_identical(fit$problem, case$problem)
    expect_identical(fit$converged, is.na(case$problem))
    expect_identical(is.na(fit$estimate), !is.na(case$problem))
    # A failed fit has no k0 and no side, even where it knew them.
    expect_identical(is.na(fit$k0), !is.na(case$problem))
    expect_identical(is.na(fit$side), !is.na(case$problem))
    if (requireNamespace("metafor", quietly = TRUE)) {
      ok <- !is.na(case$yi)
      peer <- tryCatch(suppressWarnings(do.call(metafor::trimfill, c(
        list(metafor::rma(case$yi[ok], case$vi[ok])),
        args[c("side", "estimator")]
      ))), error = identity)
      expect_identical(inherits(peer, "error"), !is.na(case$problem),
                       label = paste("trimfill() on", deparse1(case$yi)))
    }
  }
})

test_that("rows that settle early keep their fit as the others go on", {
  # The same series alone and among others give the same fit.
  d <- correction_series(30, TRUE, 24, k = 25)
  all <- suppressWarnings(correct_series(d$yi, d$vi, method = "TF"))
  expect_true(length(unique(all$k0[!is.na(all$k0)])) > 2L)
  for (r in c(1L, 7L, 30L)) {
    alone <- suppressWarnings(correct_series(d$yi[r, , drop = FALSE],
                                             d$vi[r, , drop = FALSE],
                                             method = "TF"))
    row <- all[r, ]
    rownames(row) <- NULL
    expect_identical(alone, row)
  }
})
