# pool_series(mods = ) against a loop of metafor::rma(mods = ): the same
# coefficients, tests, heterogeneity and omnibus test, to 1e-10, for every
# method and test, on random series with continuous and binary moderators
# and absent studies; a failed fit exactly where rma() stops, and the
# notes of what rma() warns of; the forms of `mods`; its refusals.

skip_under_memcheck()

# rma()'s outputs of a meta-regression, by pool_series()'s names: per term
# and per fit.
term_outputs <- c(estimate = "b", se = "se", statistic = "zval",
                  pval = "pval", ci_lb = "ci.lb", ci_ub = "ci.ub")
fit_outputs <- c(df = "ddf", tau2 = "tau2", I2 = "I2", H2 = "H2",
                 R2 = "R2", Q = "QE", Q_pval = "QEp", QM = "QM",
                 QM_pval = "QMp")

# What pool_series()'s `problem` says where rma() stops or warns, by a
# phrase of rma()'s message.
regression_errors <- c(rma_errors,
                       "larger than the number of observations" =
                         "fewer studies than coefficients",
                       "not of full rank" = "design not of full rank")
regression_notes <- c("Redundant predictors dropped" =
                        "redundant moderators dropped",
                      "Studies with NAs omitted" =
                        "studies with NA moderators dropped",
                      "_NOT_ converged" = "root search not converged")

# rma()'s fit of one series with the moderators `x` (a k x q matrix): its
# outputs, the tau^2 of the same method without moderators (which R^2
# compares with), and the problem pool_series() is to report.
rma_regression <- function(yi, vi, x, method, test) {
  keep <- !is.na(yi)
  warned <- character()
  fit <- tryCatch(withCallingHandlers(
    metafor::rma(yi[keep], vi[keep], mods = x[keep, , drop = FALSE],
                 method = method, test = test),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  ), error = identity)
  if (inherits(fit, "error")) {
    hit <- vapply(names(regression_errors), grepl, NA, conditionMessage(fit),
                  fixed = TRUE)
    return(list(problem = if (any(hit)) regression_errors[hit][[1L]] else
      conditionMessage(fit)))
  }
  notes <- regression_notes[vapply(names(regression_notes), function(n) {
    any(grepl(n, warned, fixed = TRUE))
  }, NA)]
  # The order in which pool_series() joins them.
  order_of_notes <- c("root search not converged",
                      "redundant moderators dropped",
                      "studies with NA moderators dropped")
  notes <- unname(notes[order(match(notes, order_of_notes))])
  list(fit = fit,
       problem = if (length(notes)) paste(notes, collapse = "; ") else
         NA_character_)
}

# Expects pool_series(mods = ) on the rows of `yi`, `vi` and the list of
# moderator matrices `mods` to give rma()'s problem in every row, and its
# outputs in every row it fits: within 1e-10, and R^2 within 1e-10 or, as
# R^2 = 100 (tau2_0 - tau2) / tau2_0 amplifies the rounding of tau2_0 near
# 0, within 1e-13 of 100 / tau2_0. Returns the largest differences by
# method and test, invisibly.
expect_regression_agreement <- function(yi, vi, mods, methods, tests) {
  figures <- list()
  for (m in methods) {
    for (t in tests) {
      fits <- suppressWarnings(
        pool_series(yi, vi, method = m, test = t, mods = mods),
        classes = "korvu_warning_fits"
      )
      worst <- 0
      for (i in seq_len(nrow(yi))) {
        mine <- fits[fits$replicate == i, ]
        x <- do.call(cbind, lapply(mods, function(z) z[i, ]))
        ref <- rma_regression(yi[i, ], vi[i, ], x, m, t)
        where <- sprintf("%s, %s, row %d", m, t, i)
        expect_identical(mine$problem[[1L]], ref$problem,
                         label = paste("problem of", where))
        if (is.null(ref$fit)) {
          expect_true(all(is.na(mine$estimate)),
                      label = paste("NA estimates of the failed", where))
          next
        }
        fit <- ref$fit
        kept <- match(rownames(fit$beta), c("intrcpt", names(mods)))
        expect_true(all(is.na(mine$estimate[-kept])),
                    label = paste("NA for the dropped terms of", where))
        gaps <- c(
          vapply(names(term_outputs), function(o) {
            max(gap(mine[[o]][kept], as.double(fit[[term_outputs[[o]]]])))
          }, 0),
          vapply(setdiff(names(fit_outputs), "R2"), function(o) {
            b <- fit[[fit_outputs[[o]]]]
            gap(mine[[o]][[1L]], if (is.null(b)) NA_real_ else b)
          }, 0)
        )
        expect_lte(max(gaps), 1e-10,
                   label = sprintf("|%s - rma's| in %s",
                                   names(gaps)[which.max(gaps)], where))
        r2 <- if (is.null(fit$R2)) NA_real_ else fit$R2
        if (!(is.na(r2) && is.na(mine$R2[[1L]]))) {
          reference <- suppressWarnings(metafor::rma(fit$yi, fit$vi,
                                                     method = m))$tau2
          allowed <- 1e-10 + if (m %in% c("EE", "FE", "CE")) 0 else
            1e-13 * 100 / reference
          expect_lte(abs(mine$R2[[1L]] - r2), allowed,
                     label = paste("R^2 of", where))
        }
        worst <- max(worst, gaps)
      }
      figures[[paste(m, t)]] <- worst
    }
  }
  invisible(unlist(figures))
}

# `n` random series of up to `k_max` studies with a continuous and a binary
# moderator (NA at random where `missing`), and effects that depend on
# both.
regression_series <- function(n, k_max = 50, missing = 0) {
  k <- sample(2:k_max, n, replace = TRUE)
  vi <- matrix(runif(n * k_max, 0.005, 0.3), n, k_max)
  size <- matrix(rnorm(n * k_max), n, k_max)
  group <- matrix(rbinom(n * k_max, 1, 0.4), n, k_max)
  tau2 <- sample(c(0, 0.01, 0.1, 0.5), n, replace = TRUE)
  yi <- matrix(rnorm(n * k_max, 0.2 + 0.3 * size - 0.2 * group,
                     sqrt(vi + tau2)), n, k_max)
  yi[col(yi) > k] <- NA
  yi[runif(n * k_max) < 0.03] <- NA
  size[runif(n * k_max) < missing] <- NA
  list(yi = yi, vi = vi, mods = list(size = size, group = group))
}

test_that("every method and test gives rma()'s numbers on random series", {
  skip_if_not_installed("metafor")
  skip_on_cran()
  set.seed(41)
  s <- regression_series(150, k_max = 50, missing = 0.02)
  expect_regression_agreement(s$yi, s$vi, s$mods, rma_methods, rma_tests)
  # One moderator, as a matrix: its term named "mods".
  expect_regression_agreement(s$yi[1:60, ], s$vi[1:60, ],
                              list(mods = s$mods$size[1:60, ]),
                              c("REML", "DL", "PM"), c("z", "knha"))
})

test_that("fits fail, or drop moderators, where rma() stops or drops", {
  skip_if_not_installed("metafor")
  # Few studies (3 for 2 moderators), a constant moderator, a moderator
  # that is another's double, one on a scale whose X'X is short of full
  # rank for rma(), a study without its moderator, a vi of 0, and a tau^2
  # far above the variances.
  k <- 6
  yi <- rbind(c(0.1, 0.4, 0.2, NA, NA, NA), c(0.1, 0.5, 0.2, 0.8, 0.3, 0.6),
              c(0.1, 0.5, 0.2, 0.8, 0.3, 0.6), c(0.1, 0.5, 0.2, 0.8, 0.3, 0.6),
              c(0.1, 0.5, 0.2, 0.8, 0.3, 0.6), c(0.1, 0.5, 0.2, 0.8, 0.3, 0.6),
              c(3.1, -4.2, 5.5, 0.3, 2.2, -1))
  vi <- matrix(c(0.05, 0.1, 0.08, 0.2, 0.1, 0.06), nrow(yi), k, byrow = TRUE)
  vi[6, 2] <- 0
  a <- matrix(c(1, 2, 3, 4, 5, 6), nrow(yi), k, byrow = TRUE)
  b <- matrix(c(0, 1, 0, 1, 1, 0), nrow(yi), k, byrow = TRUE)
  a[2, ] <- 2
  b[3, ] <- 2 * a[3, ]
  a[4, ] <- a[4, ] * 1e-5
  b[4, ] <- b[4, ] * 1e-5
  a[5, 3] <- NA
  expect_regression_agreement(yi, vi, list(a = a, b = b), rma_methods,
                              rma_tests)
})

test_that("designs at the edges of rank and redundancy are rma()'s", {
  skip_if_not_installed("metafor")
  yi <- matrix(c(0.1, 0.5, 0.2, 0.8, 0.3, 0.6), 3, 6, byrow = TRUE)
  vi <- matrix(c(0.05, 0.1, 0.08, 0.2, 0.1, 0.06), 3, 6, byrow = TRUE)
  # A moderator on a scale just small enough for X'X to be short of full
  # rank (rma() stops); one nearly, not quite, a multiple of another
  # (rma() keeps both); and an NA in the second moderator.
  a <- rbind((1:6) * 5e-5, 1000 * (1:6), 1:6)
  b <- rbind(rep(0, 6), 1000 * (1:6) + c(0.01, -0.02, 0.015, 0, -0.01, 0.02),
             c(0, 1, NA, 1, 0, 1))
  expect_regression_agreement(yi[1, , drop = FALSE], vi[1, , drop = FALSE],
                              list(mods = a[1, , drop = FALSE]),
                              c("REML", "DL"), "z")
  expect_regression_agreement(yi[3, , drop = FALSE], vi[3, , drop = FALSE],
                              list(a = a[3, , drop = FALSE],
                                   b = b[3, , drop = FALSE]),
                              c("REML", "DL", "EE"), c("z", "t"))
  # The near multiple is so ill-conditioned that its coefficients rest on
  # rounding, here and in rma(): the decision to keep it is compared.
  near <- pool_series(yi[2, ], vi[2, ], "REML",
                      mods = list(a = a[2, ], b = b[2, ]))
  peer <- metafor::rma(yi[2, ], vi[2, ], mods = cbind(a = a[2, ], b = b[2, ]))
  expect_identical(rownames(peer$beta), near$term)
  expect_false(anyNA(near$estimate))
  expect_identical(near$problem, rep(NA_character_, 3))
  fits <- suppressWarnings(pool_series(yi[3, ], vi[3, ], "REML",
                                       mods = list(a = a[3, ], b = b[3, ])))
  expect_identical(fits$k, rep(5L, 3))
  # Sidik-Jonkman from the start that tau2.init gives, with moderators.
  ours <- pool_series(yi[3, ], vi[3, ], "SJ", mods = a[3, ],
                      control = list(tau2.init = 0.5))
  peer <- metafor::rma(yi[3, ], vi[3, ], mods = a[3, ], method = "SJ",
                       control = list(tau2.init = 0.5))
  expect_lte(abs(ours$tau2[[1L]] - peer$tau2), 1e-12)
})

test_that("failed fits and dropped terms have no df and no se", {
  failed <- suppressWarnings(pool_series(c(0.1, 0.4), c(0.05, 0.08), "REML",
                                         "t", mods = c(1, 2)))
  expect_true(all(is.na(failed$df)))
  dropped <- suppressWarnings(pool_series(
    c(0.1, 0.4, -0.2, 0.3), c(0.05, 0.08, 0.1, 0.04), "REML",
    mods = list(a = 1:4, b = rep(1, 4))
  ))
  expect_identical(is.na(dropped$se), c(FALSE, FALSE, TRUE))
})

test_that("one study is fitted without its moderators, as rma() fits it", {
  skip_if_not_installed("metafor")
  # A single study makes every moderator redundant: what is left is the
  # model of one study, whose tau^2 is 0 (rma() fits it; with only one
  # study, a t test has no degrees of freedom).
  yi <- rbind(c(0.3, NA, NA), c(NA, -0.2, NA))
  vi <- matrix(c(0.1, 0.2, 0.3), 2, 3, byrow = TRUE)
  mods <- list(a = matrix(c(2, 5, 1), 2, 3), b = matrix(0, 2, 3))
  expect_regression_agreement(yi, vi, mods, rma_methods, "z")
  fits <- suppressWarnings(pool_series(yi, vi, "REML", c("t", "knha"),
                                       mods = mods))
  first <- fits[fits$term == "intrcpt", ]
  expect_equal(first$estimate, c(0.3, -0.2, 0.3, -0.2), tolerance = 1e-14)
  expect_identical(first$se, c(sqrt(0.1), sqrt(0.2), NA, NA))
  expect_identical(unique(first$problem),
                   "redundant moderators dropped; one study: no t test")
  expect_true(all(is.na(first$pval)))
})

test_that("matrices, vectors and a formula give the same fits", {
  set.seed(42)
  s <- simulate_cont_summaries(rep(c(20, 60), 4), rep(c(20, 60), 4), 0, 1, 1,
                               0.3, replicates = 5)
  s$dose <- rep(c(1, 2, 4, 8), 10)
  yi <- summary_matrix(s, "yi")
  vi <- summary_matrix(s, "vi")
  dose <- summary_matrix(s, "dose")
  se <- sqrt(vi)
  by_matrix <- pool_series(yi, vi, "REML", "knha", mods = list(dose = dose,
                                                               se = se))
  by_formula <- pool_series(s, method = "REML", test = "knha",
                            mods = ~ dose + sqrt(vi))
  expect_identical(unique(by_formula$term), c("intrcpt", "dose", "sqrt(vi)"))
  expect_identical(by_formula[names(by_formula) != "term"],
                   by_matrix[names(by_matrix) != "term"])
  one <- pool_series(yi[2, ], vi[2, ], "DL", mods = dose[2, ])
  expect_identical(one$term, c("intrcpt", "mods"))
  expect_identical(one[-(1:2)], pool_series(yi[2, , drop = FALSE],
                                            vi[2, , drop = FALSE], "DL",
                                            mods = dose[2, , drop = FALSE])[
                                              -(1:3)])
  # One row per series, method, test and term, the terms of each series
  # together.
  two <- pool_series(yi, vi, c("DL", "REML"), c("z", "t"), mods = dose)
  expect_identical(nrow(two), 5L * 2L * 2L * 2L)
  expect_identical(two$replicate, rep(rep(1:5, each = 2L), 4L))
  expect_identical(two$term, rep(c("intrcpt", "mods"), 20L))
  expect_identical(
    names(two),
    c("replicate", "method", "test", "term", "k", "estimate", "se",
      "statistic", "df", "pval", "ci_lb", "ci_ub", "tau2", "I2", "H2", "R2",
      "Q", "Q_pval", "QM", "QM_pval", "converged", "problem")
  )
})

test_that("a formula of whole columns is evaluated series by series", {
  skip_if_not_installed("metafor")
  # scale() and a character column depend on the rows they see: as rma()
  # on each series' rows sees them.
  set.seed(43)
  s <- simulate_cont_summaries(rep(30, 6), rep(30, 6), 0, 1, 1, 0.3,
                               replicates = 4)
  s$n <- rep(c(10, 20, 40, 80, 160, 320), 4) * rep(1:4, each = 6)
  s$arm <- rep(c("low", "high", "mid"), 8)
  # Replicates of different sizes, and one without the first level of
  # `arm`, whose own first level is its baseline, as in rma().
  s <- s[!(s$replicate == 3 & s$study == 6), ]
  s$arm[s$replicate == 2] <- rep(c("low", "mid"), 3)
  # With scale() and without it (a character column alone is evaluated
  # series by series too).
  for (mods in list(~ scale(n) + arm, ~ arm)) {
    fits <- suppressWarnings(pool_series(s, method = "REML", mods = mods))
    terms <- c("intrcpt", if (length(all.vars(mods)) == 2L) "scale(n)",
               "armlow", "armmid")
    for (r in 1:4) {
      one <- s[s$replicate == r, ]
      fit <- suppressWarnings(metafor::rma(yi, vi, mods = mods, data = one,
                                           method = "REML"))
      mine <- fits[fits$replicate == r, ]
      expect_identical(mine$term, terms)
      kept <- match(rownames(fit$beta), mine$term)
      expect_false(anyNA(kept))
      expect_lte(max(abs(mine$estimate[kept] - fit$beta[, 1])), 1e-10)
      expect_true(all(is.na(mine$estimate[-kept])))
    }
  }
})

test_that("moderators it cannot read are refused, naming `mods`", {
  m <- matrix(c(0.1, 0.3, 0.2, 0.4), 2)
  v <- matrix(0.1, 2, 2)
  s <- data.frame(study = 1:3, yi = c(0.1, 0.3, 0.2), vi = 0.1, n = 1:3)
  cases <- list(
    list(quote(pool_series(m, v, mods = matrix(1, 2, 3))),
         paste("`mods` must be a 2 x 2 matrix like `yi`, of numbers, not a",
               "2 x 3 matrix.")),
    list(quote(pool_series(m, v, mods = 1:2)),
         paste("`mods` must be a 2 x 2 matrix like `yi`, of numbers, not an",
               "integer vector of length 2.")),
    list(quote(pool_series(m, v, mods = matrix("a", 2, 2))),
         paste("`mods` must be a 2 x 2 matrix like `yi`, of numbers, not a",
               "character matrix.")),
    list(quote(pool_series(m, v, mods = list(a = m, m))),
         paste("`mods` must be a matrix or vector of moderator values, or a",
               "list of them named by their terms; element 2 has no name.")),
    list(quote(pool_series(m, v, mods = list(a = m, a = m))),
         paste("`mods` must be a matrix or vector of moderator values, or a",
               "list of them named by their terms; `a` is there twice.")),
    list(quote(pool_series(m, v, mods = list(intrcpt = m))),
         paste("`mods` must be a matrix or vector of moderator values, or a",
               "list of them named by their terms; \"intrcpt\" names the",
               "intercept.")),
    list(quote(pool_series(m, v, mods = list(a = m, b = m[1, ]))),
         paste("`mods$b` must be a 2 x 2 matrix like `yi`, of numbers, not a",
               "double vector of length 2.")),
    list(quote(pool_series(m, v, mods = matrix(c(1, Inf, 2, 3), 2))),
         "`mods` must be finite or NA; row 2, column 1 is Inf."),
    # The element named after an NA.
    list(quote(pool_series(c(0.1, 0.4, -0.2), c(0.05, 0.08, 0.1),
                           mods = c(NA, Inf, 1))),
         "`mods` must be finite or NA; element 2 is Inf."),
    # One series: a 1 x k matrix is not its vector.
    list(quote(pool_series(c(0.1, 0.4, -0.2), c(0.05, 0.08, 0.1),
                           mods = matrix(c(1, 2, 4), 1))),
         paste("`mods` must be a vector of 3 elements like `yi`, of numbers,",
               "not a 1 x 3 matrix.")),
    list(quote(pool_series(s, mods = ~ 1)),
         "`mods` must name at least one moderator."),
    # A term that a transformation makes infinite.
    list(quote(pool_series(transform(s, n = 0:2), mods = ~ log(n))),
         "`mods` term `log(n)` must be finite or NA; element 1 is -Inf."),
    list(quote(pool_series(c(0.1, 0.3, 0.2), c(0.1, 0.1, 0.1),
                           mods = c(1, 2))),
         paste("`mods` must be a vector of 3 elements like `yi`, of numbers,",
               "not a double vector of length 2.")),
    list(quote(pool_series(m, v, mods = ~ x)),
         paste("`mods` must be a matrix, a vector or a named list of them",
               "when `yi` is not a summary: a formula is evaluated over a",
               "summary's columns.")),
    list(quote(pool_series(c(0.1, 0.3, 0.2), c(0.1, 0.1, 0.1),
                           mods = data.frame(a = 1:3))),
         paste("`mods` must be a vector of 3 elements like `yi`, of numbers,",
               "not an object of class <data.frame>.")),
    list(quote(pool_series(s, mods = ~ .)),
         paste("`mods` must name the columns it takes: `.`, every column,",
               "would take the keys and the effect sizes too.")),
    list(quote(pool_series(s, mods = ~ dose)),
         "`mods` must name columns of `yi`; it has no `dose`."),
    list(quote(pool_series(s, mods = yi ~ n)),
         paste("`mods` must be a one-sided formula over the columns of `yi`,",
               "such as ~ sqrt(vi), when `yi` is a summary; not a two-sided",
               "formula.")),
    list(quote(pool_series(s, mods = s$n)),
         paste("`mods` must be a one-sided formula over the columns of `yi`,",
               "such as ~ sqrt(vi), when `yi` is a summary; not an integer",
               "vector.")),
    list(quote(pool_series(s, mods = ~ n - 1)),
         paste("`mods` must keep the intercept: every meta-regression here",
               "has one.")),
    list(quote(pool_series(m, v, mods = m, tau2_ci = TRUE)),
         paste("`tau2_ci` must be FALSE with `mods`: the interval of tau^2",
               "is given for fits without moderators."), "tau2_ci")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(e, "korvu_error_argument")
    expect_identical(conditionMessage(e), case[[2L]])
    expect_identical(e$arg, if (length(case) > 2L) case[[3L]] else "mods")
  }
})

test_that("one warning counts the fits that failed or dropped a moderator", {
  yi <- rbind(c(0.1, 0.4, 0.3), c(0.2, 0.5, 0.1), c(0.1, 0.4, NA))
  vi <- matrix(0.1, 3, 3)
  x <- rbind(c(1, 2, 3), c(2, 2, 2), c(1, 2, 3))
  w <- tryCatch(pool_series(yi, vi, "REML", mods = x),
                korvu_warning_fits = identity)
  expect_identical(w$problems, c("fewer studies than coefficients" = 1L,
                                 "redundant moderators dropped" = 1L))
  expect_match(conditionMessage(w), "^2 of 3 fits have a problem")
})
