# The refusal battery of pool_series() (helper-refusals.R runs the tables),
# and the exact boundaries of its fits that no bad value reaches by itself.
# It runs only R code, so valgrind has nothing to check in it; each test
# skips there by itself, which keeps its snapshots.

pool_base <- list(yi = c(0.1, 0.4, -0.2), vi = c(0.05, 0.08, 0.1))

# An absent study is one whose effect is NA.
pool_absent <- function(args) {
  args$yi[[1L]] <- NA
  args
}

# A summary of two replicates of three studies, and one of one series.
pool_summary <- list(yi = data.frame(
  replicate = c(1, 1, 1, 2, 2, 2), study = c(1, 2, 3, 1, 2, 3),
  yi = c(0.1, 0.4, -0.2, 0.3, 0, 0.2),
  vi = c(0.05, 0.08, 0.1, 0.04, 0.06, 0.09)
))
pool_series_summary <- list(yi = data.frame(
  study = c(1, 2, 3), yi = c(0.1, 0.4, -0.2), vi = c(0.05, 0.08, 0.1)
))

summary_absent <- function(args) {
  args$yi$yi[[1L]] <- NA
  args
}

test_that("pool_series() yi: effects, finite or NA", {
  skip_under_memcheck()
  expect_refusal_table("pool_series", c(
    vector_cases(pool_base, arg_slot("yi"), "yi", absent = pool_absent,
                 length_tried = "vi"),
    given_cases(pool_base, list(
      list(yi = matrix(c(0.1, 0.4, -0.2), 1L), tried = "vi"),
      list(yi = array(c(0.1, 0.4, -0.2), c(1L, 3L, 1L))),
      list(yi = list(0.1, 0.4, -0.2)),
      list(yi = as.raw(1:3))
    ), "yi")
  ))
})

test_that("pool_series() vi: variances beside the effects", {
  skip_under_memcheck()
  # The bad value sits in the absent study's variance too: a check that
  # looked at absent studies would name element 1.
  expect_refusal_table("pool_series", c(
    vector_cases(pool_base, arg_slot("vi"), "vi", absent = pool_absent,
                 absent_too = TRUE),
    given_cases(pool_base, list(
      list(vi = matrix(c(0.05, 0.08, 0.1), 1L)),
      list(yi = c(NA, 0.1, 0.2), vi = c(-1, -2, 0.1), at = 2L, ok = FALSE),
      list(yi = c(NA, 0.1, 0.2), vi = c(Inf, Inf, 0.1), at = 2L, ok = FALSE),
      list(yi = c(NA, NA, 0.2), vi = c(NA, -1, 0.1), ok = TRUE),
      list(yi = pool_summary$yi, vi = c(0.05, 0.08, 0.1))
    ), "vi")
  ))
})

test_that("pool_series() summary columns replicate, study, yi and vi", {
  skip_under_memcheck()
  cases <- c(
    vector_cases(pool_summary, column_slot("yi", "replicate"), "number",
                 combined = "largest", unplaced = c("Inf", "fraction"),
                 extra = list(unsorted = c(2, 2, 2, 1, 1, 1),
                              ragged = c(1, 1, 2, 2, 2, 3))),
    vector_cases(pool_summary, column_slot("yi", "study"), "number",
                 combined = c("smallest", "largest"),
                 extra = list(reordered = c(1, 2, 3, 2, 1, 3))),
    vector_cases(pool_series_summary, column_slot("yi", "study"), "number",
                 combined = "smallest"),
    vector_cases(pool_summary, column_slot("yi", "yi"), "yi",
                 absent = summary_absent),
    vector_cases(pool_summary, column_slot("yi", "vi"), "vi",
                 absent = summary_absent, absent_too = TRUE),
    given_cases(pool_summary, list(
      list(yi = as.list(pool_summary$yi), label = "yi = <list of columns>"),
      list(yi = pool_summary$yi[0L], label = "yi = <no columns>"),
      list(yi = pool_summary$yi[0L, ], label = "yi = <no rows>", ok = TRUE)
    ), "yi")
  )
  expect_refusal_table("pool_series", cases)
})

test_that("pool_series() method and test", {
  skip_under_memcheck()
  methods <- c("REML", "ML", "EB", "PM", "DL", "HE", "SJ", "HS", "HSk", "EE",
               "FE", "CE")
  expect_refusal_table("pool_series", c(
    choice_cases(pool_base, arg_slot("method"), methods, multiple = TRUE),
    choice_cases(pool_base, arg_slot("test"), c("z", "t", "knha"),
                 multiple = TRUE)
  ))
})

test_that("pool_series() level", {
  skip_under_memcheck()
  expect_refusal_table("pool_series",
                       single_cases(pool_base, arg_slot("level"), "level", 95))
})

test_that("pool_series() mods", {
  skip_under_memcheck()
  # A moderator finite or NA (the study then left out), one per study;
  # logical values count as 0 and 1.
  base <- c(pool_base, list(mods = c(1, 2, 4)))
  expect_refusal_table("pool_series",
                       vector_cases(base, arg_slot("mods"), "yi",
                                    types_ok = c("logical", "logical with NA")))
})

test_that("pool_series() tau2_ci", {
  skip_under_memcheck()
  expect_refusal_table("pool_series",
                       flag_cases(pool_base, arg_slot("tau2_ci")))
})

test_that("pool_series() control, and each of its elements", {
  skip_under_memcheck()
  base <- c(pool_base, list(control = list()))
  controls <- list(
    threshold = list("positive", 1e-5), maxiter = list("iterations", 100),
    stepadj = list("positive", 1), tol = list("positive", 1e-4),
    tau2.min = list("non_negative", 0), tau2.init = list("non_negative", 0.5),
    tau2.max = list("positive", 100)
  )
  cases <- list()
  for (name in names(controls)) {
    cases <- c(cases, single_cases(
      base, element_slot("control", name), controls[[name]][[1L]],
      controls[[name]][[2L]], null_ok = name %in% c("tau2.init", "tau2.max")
    ))
  }
  cases <- c(cases, given_cases(base, list(
    list(control = NULL, ok = FALSE),
    # An element without a name, or with NA for one, is named by its place.
    list(control = list(5), ok = FALSE, at = 1L),
    list(control = list(tol = 1e-4, 5), ok = FALSE, at = 2L),
    list(control = list(5, tol = 1e-4), ok = FALSE, at = 1L),
    list(control = structure(list(1e-4), names = NA_character_), ok = FALSE,
         at = 1L),
    list(control = structure(list(1e-4, 5), names = c("tol", NA)),
         ok = FALSE, at = 2L),
    list(control = list(tol = 1e-4, tol = 1e-3), ok = FALSE),
    list(control = list(tolerance = 1e-4), ok = FALSE),
    list(control = list(thresh = 1e-4), ok = FALSE),
    list(control = data.frame(tol = 1e-4), ok = FALSE),
    list(control = c(tol = 1e-4), ok = FALSE),
    list(control = "tol", ok = FALSE),
    # tau2.init and tau2.max against tau2.min.
    list(control = list(tau2.min = 1, tau2.max = 0.5), ok = FALSE),
    list(control = list(tau2.min = 1, tau2.max = 1), ok = FALSE),
    list(control = list(tau2.min = 1, tau2.max = 1 + 2^-52), ok = TRUE),
    list(control = list(tau2.max = 0.5, tau2.min = 1), ok = FALSE),
    list(control = list(tau2.min = 1, tau2.init = 1 - 2^-53), ok = FALSE),
    list(control = list(tau2.min = 1, tau2.init = 1), ok = TRUE),
    list(control = list(tau2.min = 1, tau2.init = 0.5, tau2.max = 0.5),
         ok = FALSE)
  ), "control"))
  expect_refusal_table("pool_series", cases)
})

# --- exact boundaries ---------------------------------------------------------

# What pool_series() must give at the exact boundaries of its rules, and
# what rma() gives there: the Hartung-Knapp residual sum of squares at and
# above .Machine$double.eps (a factor of 0 at it), a weight 1 / vi that
# overflows and one that does not, one study under each test, and a
# variance of 0 where tau^2 is 0. `expected` holds exact values; `rma` is
# rma()'s call for the same fit, whose outputs must agree within 1e-10, or
# `rma_error` the error that rma() stops with. (Within 1e-10 of the value,
# for values beyond 1.)
pool_boundaries <- list(
  list(call = quote(pool_series(c(-2^-27, 2^-27), c(0.5, 0.5), "EE", "knha")),
       expected = list(estimate = 0, se = 0, tau2 = 0, problem = NA_character_),
       rma = quote(metafor::rma(c(-2^-27, 2^-27), c(0.5, 0.5), method = "EE",
                                test = "knha"))),
  list(call = quote(pool_series(c(-2^-26, 2^-26), c(0.5, 0.5), "EE", "knha")),
       expected = list(estimate = 0, se = 2^-26, problem = NA_character_),
       rma = quote(metafor::rma(c(-2^-26, 2^-26), c(0.5, 0.5), method = "EE",
                                test = "knha"))),
  list(call = quote(pool_series(c(1, 2, 3), c(1e-310, 1, 1), "EE")),
       expected = list(estimate = NA_real_, se = NA_real_, tau2 = NA_real_,
                       converged = FALSE, problem = "division by zero"),
       rma_error = "Division by zero"),
  list(call = quote(pool_series(c(1, 2, 3), c(1e-300, 1e-300, 1e-300), "EE")),
       expected = list(estimate = 2, tau2 = 0, problem = NA_character_),
       rma = quote(metafor::rma(c(1, 2, 3), c(1e-300, 1e-300, 1e-300),
                                method = "EE"))),
  list(call = quote(pool_series(c(1, 2, 3), c(1e-310, 1e-310, 1e-310), "EE")),
       expected = list(estimate = NA_real_, problem = "division by zero"),
       rma_error = "Division by zero"),
  list(call = quote(pool_series(c(1, 2, 3), c(0, 1, 1), "DL")),
       expected = list(tau2 = NA_real_, problem = "a vi of 0"),
       rma_error = "non-positive sampling variances"),
  list(call = quote(pool_series(0.3, 0, "EE", "z")),
       expected = list(estimate = NA_real_, problem = "division by zero"),
       rma_error = "Division by zero"),
  list(call = quote(pool_series(0.3, 0, "EE", "t")),
       expected = list(estimate = NA_real_, problem = "division by zero"),
       rma_error = "Division by zero"),
  list(call = quote(pool_series(0.3, 0, "EE", "knha")),
       expected = list(estimate = NA_real_, problem = "division by zero"),
       rma_error = "Division by zero"),
  list(call = quote(pool_series(0.3, 0.1, "EE", "z")),
       expected = list(estimate = 0.3, k = 1L, problem = NA_character_),
       rma = quote(metafor::rma(0.3, 0.1, method = "EE"))),
  list(call = quote(pool_series(0.3, 0.1, "REML", "t")),
       expected = list(estimate = 0.3, tau2 = 0, pval = NA_real_,
                       ci_lb = NA_real_, problem = "one study: no t test")),
  list(call = quote(pool_series(0.3, 0.1, "DL", "knha")),
       expected = list(estimate = 0.3, se = NA_real_, statistic = NA_real_,
                       problem = "one study: no t test")),
  list(call = quote(pool_series(c(0.3, NA), c(0.1, -1), "DL", "t")),
       expected = list(estimate = 0.3, k = 1L,
                       problem = "one study: no t test")),
  list(call = quote(pool_series(c(0.1, 0.4, -0.2), c(0.05, 0.08, 0.1))),
       expected = list(method = "REML", test = "z", problem = NA_character_),
       rma = quote(metafor::rma(c(0.1, 0.4, -0.2), c(0.05, 0.08, 0.1))))
)

# rma()'s outputs under pool_series()'s names.
rma_outputs <- function(fit) {
  list(estimate = as.vector(fit$b), se = fit$se, statistic = fit$zval,
       pval = fit$pval, ci_lb = fit$ci.lb, ci_ub = fit$ci.ub,
       tau2 = fit$tau2, I2 = fit$I2, H2 = fit$H2, Q = fit$QE,
       Q_pval = fit$QEp)
}

test_that("pool_series() at the exact boundaries of its rules", {
  skip_under_memcheck()
  for (row in pool_boundaries) {
    label <- deparse1(row$call)
    fit <- suppressWarnings(eval(row$call))
    expect_identical(nrow(fit), 1L, label = label)
    for (name in names(row$expected)) {
      expect_identical(fit[[name]], row$expected[[name]],
                       label = sprintf("%s of %s", name, label))
    }
  }
})

test_that("pool_series() agrees with rma() at those boundaries", {
  skip_under_memcheck()
  skip_if_not_installed("metafor")
  for (row in pool_boundaries) {
    label <- deparse1(row$call)
    fit <- suppressWarnings(eval(row$call))
    if (!is.null(row[["rma"]])) {
      peer <- rma_outputs(suppressWarnings(eval(row[["rma"]])))
      for (name in names(peer)) {
        got <- fit[[name]]
        want <- as.vector(peer[[name]])
        # rma() gives NA where pool_series() gives NaN (0 / 0).
        expect_identical(is.na(got), is.na(want),
                         label = sprintf("NA in %s of %s", name, label))
        if (!is.na(want)) {
          expect_lte(abs(got - want), 1e-10 * max(1, abs(want)),
                     label = sprintf("%s of %s against rma()", name, label))
        }
      }
    }
    if (!is.null(row[["rma_error"]])) {
      peer <- row$call
      peer[[1L]] <- quote(metafor::rma)
      names(peer) <- c("", "yi", "vi", "method", "test")[seq_along(peer)]
      err <- tryCatch(suppressWarnings(eval(peer)), error = identity)
      expect_s3_class(err, "error")
      expect_match(conditionMessage(err), row[["rma_error"]], fixed = TRUE,
                   label = sprintf("rma()'s error for %s", label))
    }
  }
})
