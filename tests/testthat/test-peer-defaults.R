# Every default that a peer also has, against the peer's: pool_series()
# called without method, test, level or control against metafor::rma()
# called without them; the effect sizes without measure options against
# metafor::escalc() without add, to and drop00 (escalc() has no default
# measure: korvu's, "OR" and "MD", are given to it); select_studies()'s
# side of the p-value against metafor::selmodel()'s; correct_series()'s
# trim and fill without options against trimfill(rma()) without them, and
# its selection model against selmodel()'s three-parameter model.

# A few series: moderate heterogeneity, much of it, none (Q = 0), two
# studies, and ten simulated ones.
default_series <- local({
  set.seed(3)
  s <- simulate_binary_summaries(rep(60, 10), rep(60, 10), 0.3,
                                 rnorm(10, 0.4, 0.4))
  list(
    list(yi = c(0.1, 0.4, -0.2, 0.3, 0.05),
         vi = c(0.05, 0.08, 0.1, 0.04, 0.06)),
    list(yi = c(-0.5, 0.9, 0.2, 1.4), vi = c(0.02, 0.03, 0.05, 0.04)),
    list(yi = c(0.2, 0.2, 0.2), vi = c(0.1, 0.2, 0.3)),
    list(yi = c(0.3, -0.1), vi = c(0.1, 0.1)),
    list(yi = s$yi, vi = s$vi)
  )
})

# A fit of pool_series() against rma()'s, output by output, within 1e-10.
expect_rma_fit <- function(fit, peer, label) {
  want <- list(k = peer$k, estimate = as.vector(peer$b), se = peer$se,
               statistic = peer$zval, pval = peer$pval, ci_lb = peer$ci.lb,
               ci_ub = peer$ci.ub, tau2 = peer$tau2, I2 = peer$I2,
               H2 = peer$H2, Q = peer$QE, Q_pval = peer$QEp)
  expect_identical(fit$k, as.integer(want$k), label = paste("k of", label))
  for (name in names(want)[-1L]) {
    expect_lte(abs(fit[[name]] - want[[name]]), 1e-10,
               label = sprintf("%s of %s against rma()", name, label))
  }
}

test_that("pool_series()'s defaults are rma()'s", {
  skip_if_not_installed("metafor")
  rma_formals <- formals(metafor::rma.uni)
  ours <- formals(pool_series)
  for (name in c("method", "test", "level")) {
    expect_identical(ours[[name]], rma_formals[[name]], label = name)
  }
  for (i in seq_along(default_series)) {
    s <- default_series[[i]]
    fit <- pool_series(s$yi, s$vi)
    expect_identical(c(fit$method, fit$test), c("REML", "z"))
    expect_rma_fit(fit, metafor::rma(s$yi, s$vi), sprintf("series %d", i))
  }
})

test_that("without controls, every method is rma()'s without them", {
  skip_if_not_installed("metafor")
  methods <- c("REML", "ML", "EB", "PM", "DL", "HE", "SJ", "HS", "HSk",
               "EE", "FE", "CE")
  for (i in seq_along(default_series)) {
    s <- default_series[[i]]
    for (m in methods) {
      fit <- pool_series(s$yi, s$vi, m)
      peer <- suppressWarnings(metafor::rma(s$yi, s$vi, method = m))
      expect_rma_fit(fit, peer, sprintf("%s on series %d", m, i))
    }
  }
})

# Counts with zero cells, and a table without any participant.
default_counts <- list(events_control = c(2, 0, 5, 0, 3, 0),
                       n_control = c(20, 15, 25, 10, 30, 0),
                       events_treatment = c(4, 0, 25, 1, 0, 0),
                       n_treatment = c(22, 15, 25, 12, 31, 0))

# escalc()'s effect sizes of the counts `x` (korvu's names), with the
# measure and no other option.
escalc_binary <- function(x, measure) {
  metafor::escalc(measure, ai = x$events_treatment, n1i = x$n_treatment,
                  ci = x$events_control, n2i = x$n_control)
}

# korvu's effect sizes `s` against escalc()'s, `peer`. A study without
# participants has none in korvu (on purpose, as its help says), where
# escalc() gives the effect size of four cells of `add`.
expect_escalc <- function(s, peer, label) {
  empty <- s$n_control + s$n_treatment == 0
  for (column in c("yi", "vi")) {
    ours <- s[[column]]
    theirs <- as.vector(peer[[column]])
    expect_true(all(is.na(ours[empty])),
                label = sprintf("%s of %s without participants", column,
                                label))
    expect_identical(is.na(ours[!empty]), is.na(theirs[!empty]),
                     label = sprintf("NA in %s of %s", column, label))
    expect_lte(max(abs(ours - theirs)[!empty], na.rm = TRUE), 1e-12,
               label = sprintf("%s of %s against escalc()", column, label))
  }
}

test_that("the effect sizes' zero-cell defaults are escalc()'s", {
  skip_if_not_installed("metafor")
  peer <- formals(metafor::escalc)
  for (fn in c("binary_effect_sizes", "summarise_binary_studies",
               "simulate_binary_summaries")) {
    ours <- formals(getExportedValue("korvu", fn))
    for (name in c("add", "to", "drop00")) {
      expect_identical(eval(ours[[name]]), eval(peer[[name]]),
                       label = sprintf("%s of %s", name, fn))
    }
  }
  # The values, without any option: korvu's default measure given to
  # escalc(), which has none.
  expect_identical(formals(binary_effect_sizes)$measure, "OR")
  expect_escalc(do.call(binary_effect_sizes, default_counts),
                escalc_binary(default_counts, "OR"), "binary_effect_sizes()")
  ipd <- simulate_binary_studies(c(20, 15, 25), c(22, 15, 25),
                                 c(0.2, 0, 0.999999), c(0.5, 0, 30))
  s <- summarise_binary_studies(ipd)
  expect_identical(formals(summarise_binary_studies)$measure, "OR")
  expect_escalc(s, escalc_binary(s, "OR"), "summarise_binary_studies()")
  # The arm-level simulator's measure follows the effect's scale.
  set.seed(2)
  s <- simulate_binary_summaries(c(20, 15, 25, 10), c(22, 15, 25, 10),
                                 c(0.05, 0, 0.9, 0.3), c(0.5, 0, 3, 0))
  expect_escalc(s, escalc_binary(s, "OR"), "simulate_binary_summaries()")
  s <- simulate_binary_summaries(c(20, 15), c(22, 15), c(0.05, 0),
                                 log_risk_ratio = c(0.5, 0))
  expect_escalc(s, escalc_binary(s, "RR"),
                "simulate_binary_summaries(log_risk_ratio)")
  s <- simulate_binary_summaries(c(20, 15), c(22, 15), c(0.05, 0),
                                 risk_difference = c(0.1, 0))
  expect_escalc(s, escalc_binary(s, "RD"),
                "simulate_binary_summaries(risk_difference)")
})

test_that("the continuous effect sizes' default measure is given escalc()", {
  skip_if_not_installed("metafor")
  escalc_cont <- function(x) {
    metafor::escalc("MD", m1i = x$mean_treatment, sd1i = x$sd_treatment,
                    n1i = x$n_treatment, m2i = x$mean_control,
                    sd2i = x$sd_control, n2i = x$n_control)
  }
  for (fn in c("cont_effect_sizes", "summarise_cont_studies",
               "simulate_cont_summaries")) {
    expect_identical(formals(getExportedValue("korvu", fn))$measure, "MD",
                     label = fn)
  }
  s <- cont_effect_sizes(c(1, 2, 3), c(1, 1.5, 2), c(20, 25, 30),
                         c(1.5, 2.2, 2.5), c(1.2, 1.4, 2.1), c(22, 24, 31))
  expect_escalc(s, escalc_cont(s), "cont_effect_sizes()")
  set.seed(4)
  s <- summarise_cont_studies(simulate_cont_studies(c(5, 8), c(6, 7), 1, 1,
                                                    2, 0.5))
  expect_escalc(s, escalc_cont(s), "summarise_cont_studies()")
  s <- simulate_cont_summaries(c(5, 8), c(6, 7), 1, 1, 2, 0.5)
  expect_escalc(s, escalc_cont(s), "simulate_cont_summaries()")
})

test_that("select_studies()'s p-value side is selmodel()'s default", {
  skip_if_not_installed("metafor")
  selmodel <- utils::getS3method("selmodel", "rma.uni",
                                 envir = asNamespace("metafor"))
  expect_identical(formals(select_studies)$alternative,
                   formals(selmodel)$alternative)
  # And the p-values that the default gives are the one-sided ones of
  # "greater": large for negative effects.
  s <- binary_effect_sizes(c(2, 5, 3), c(20, 25, 30), c(4, 1, 6),
                           c(22, 24, 31))
  seen <- NULL
  select_studies(s, function(p, yi, vi) {
    seen <<- p
    rep(1, length(p))
  })
  expect_identical(seen, pnorm(s$yi / sqrt(s$vi), lower.tail = FALSE))
})

test_that("correct_series()'s trim and fill defaults are trimfill(rma())'s", {
  skip_if_not_installed("metafor")
  ours <- formals(correct_series)
  expect_identical(ours$tau2_method, formals(metafor::rma.uni)$method)
  expect_identical(ours$estimator,
                   formals(metafor:::trimfill.rma.uni)$estimator)
  expect_identical(ours$level, formals(metafor::rma.uni)$level)
  for (i in seq_along(default_series)) {
    s <- default_series[[i]]
    label <- sprintf("series %d", i)
    fit <- suppressWarnings(correct_series(s$yi, s$vi, method = "TF"))
    # (trimfill() warns of the NaN of its standard error of k0.)
    peer <- tryCatch(
      suppressWarnings(metafor::trimfill(metafor::rma(s$yi, s$vi))),
      error = identity
    )
    if (inherits(peer, "error")) {
      expect_false(fit$converged, label = label)
      next
    }
    expect_identical(fit$k0, as.integer(peer$k0), label = label)
    expect_identical(fit$side, peer$side, label = label)
    want <- list(estimate = as.vector(peer$b), se = peer$se,
                 pval = peer$pval, ci_lb = peer$ci.lb, ci_ub = peer$ci.ub,
                 tau2 = peer$tau2)
    for (name in names(want)) {
      expect_lte(abs(fit[[name]] - want[[name]]), 1e-10,
                 label = sprintf("%s of %s against trimfill()", name, label))
    }
  }
})

test_that("correct_series()'s selection model by default is selmodel()'s", {
  skip_if_not_installed("metafor")
  # selmodel() asks for `steps`; the default is the three-parameter model.
  expect_identical(formals(correct_series)$steps, quote(c(0.025, 1)))
  set.seed(8)
  s <- simulate_cont_summaries(rep(40, 12 * 8), rep(40, 12 * 8), 0, 1, 1,
                               0.3, replicates = 8)
  for (i in 1:8) {
    one <- s[s$replicate == i, ]
    fit <- correct_series(one$yi, one$vi, method = "3PSM")
    peer <- suppressWarnings(metafor::selmodel(
      metafor::rma(one$yi, one$vi, method = "ML"), type = "stepfun",
      steps = c(0.025, 1)
    ))
    label <- sprintf("replicate %d", i)
    # At least selmodel()'s optimum; at the same optimum, its estimates.
    expect_gte(fit$logLik, as.numeric(logLik(peer)) - 1e-6, label = label)
    if (abs(fit$logLik - as.numeric(logLik(peer))) < 1e-9) {
      expect_equal(fit$estimate, as.vector(peer$beta), tolerance = 1e-4,
                   label = label)
      expect_equal(fit$tau2, peer$tau2, tolerance = 1e-4, label = label)
      expect_equal(fit$delta_2, peer$delta[[2L]], tolerance = 1e-3,
                   label = label)
      expect_equal(fit$LRT, peer$LRT, tolerance = 1e-4, label = label)
      expect_equal(c(fit$ci_lb, fit$ci_ub), c(peer$ci.lb, peer$ci.ub),
                   tolerance = 1e-4, label = label)
    }
    # The Wald interval at the 95% that rma() and selmodel() default to.
    half <- qnorm(0.975) * fit$se
    expect_equal(c(fit$ci_lb, fit$ci_ub),
                 c(fit$estimate - half, fit$estimate + half),
                 tolerance = 1e-14, label = label)
  }
})
