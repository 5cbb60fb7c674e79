# pool_series()'s arguments: `level` as rma() reads it, the refusals of
# what it cannot read, naming the argument, and controls at the ends of
# their ranges.

skip_under_memcheck()

test_that("level reads a percentage or a proportion", {
  yi <- c(0.1, 0.5, -0.2, 0.3)
  vi <- c(0.05, 0.1, 0.08, 0.2)
  expect_identical(pool_series(yi, vi, level = 90),
                   pool_series(yi, vi, level = 0.9))
  expect_identical(pool_series(yi, vi, level = 95L), pool_series(yi, vi))
  wide <- pool_series(yi, vi, "DL", level = 99)
  narrow <- pool_series(yi, vi, "DL", level = 80)
  expect_lt(wide$ci_lb, narrow$ci_lb)
  expect_identical(wide$estimate - wide$ci_lb,
                   wide$se * qnorm(0.005, lower.tail = FALSE))
})

test_that("pool_series() refuses what it cannot read, naming the argument", {
  s <- binary_effect_sizes(c(12, 5, 20), c(100, 60, 150), c(6, 1, 14),
                           c(98, 61, 148))
  no_vi <- s
  no_vi$vi[[2L]] <- NA
  short <- structure(list(study = 1:3, yi = c(0.1, 0.3), vi = c(1, 1, 1)),
                     class = "data.frame", row.names = c(NA, -3L))
  short_vi <- structure(list(study = 1:3, yi = c(0.1, 0.3, 0.2), vi = 1),
                        class = "data.frame", row.names = c(NA, -3L))
  text_vi <- data.frame(study = 1:3, yi = c(0.1, 0.5, 0.3),
                        vi = c("0.1", "0.2", "0.1"))
  matrix_vi <- s
  matrix_vi$vi <- matrix(s$vi)
  backwards <- data.frame(replicate = c(2, 2, 1, 1), study = c(1, 2, 1, 2),
                          yi = 1:4, vi = 1)
  m <- matrix(c(0.1, 0.2, 0.3, 0.4), 2)
  expect_refusals(list(
    list(quote(pool_series(factor(1:3), c(1, 1, 1))),
         paste("`yi` must be a summary data frame, or a numeric matrix or",
               "vector, not an object of class <factor>."), "yi"),
    list(quote(pool_series(list(1, 2), c(1, 1))),
         paste("`yi` must be a summary data frame, or a numeric matrix or",
               "vector, not a list."), "yi"),
    list(quote(pool_series(array(1, c(2, 2, 2)), array(1, c(2, 2, 2)))),
         paste("`yi` must be a summary data frame, or a numeric matrix or",
               "vector, not a 2 x 2 x 2 array."), "yi"),
    list(quote(pool_series(1:3)),
         "`vi` must be a numeric vector like `yi`, not NULL.", "vi"),
    list(quote(pool_series(m, structure(m, class = "difftime"))),
         paste("`vi` must be a numeric matrix like `yi`, not an object of",
               "class <difftime>."), "vi"),
    list(quote(pool_series(1:3, 1:2)),
         "`vi` must have the same length as `yi` (3), not 2.", "vi"),
    list(quote(pool_series(1:4, m)),
         "`vi` must be a vector like `yi`, not a 2 x 2 matrix.", "vi"),
    list(quote(pool_series(m, c(1, 1, 1, 1))),
         "`vi` must be a 2 x 2 matrix like `yi`, not a double vector.", "vi"),
    list(quote(pool_series(m, t(cbind(m, m)))),
         "`vi` must be a 2 x 2 matrix like `yi`, not a 4 x 2 matrix.", "vi"),
    list(quote(pool_series(c(0.1, -Inf), c(1, 1))),
         "`yi` must be finite or NA; element 2 is -Inf.", "yi"),
    list(quote(pool_series(c(0.1, Inf, 0.3), c(1, 1, 1))),
         "`yi` must be finite or NA; element 2 is Inf.", "yi"),
    list(quote(pool_series(m, matrix(c(1, 1, NA, 1), 2))),
         "`vi` must not be NA where `yi` is not; row 1, column 2 is NA.",
         "vi"),
    list(quote(pool_series(m, matrix(c(1, 1, 1, -0.5), 2))),
         "`vi` must not be negative; row 2, column 2 is -0.5.", "vi"),
    list(quote(pool_series(m, matrix(c(1, Inf, 1, 1), 2))),
         "`vi` must be finite where `yi` is not NA; row 2, column 1 is Inf.",
         "vi"),
    list(quote(pool_series(s, s$vi)),
         paste("`vi` must not be given when `yi` is a data frame: its",
               "column `vi` holds the variances."), "vi"),
    list(quote(pool_series(s[c("study", "yi")])),
         paste("`yi` must be a summary from korvu, a data frame with the",
               "columns `study`, `yi` and `vi`; it has no `vi`."), "yi"),
    list(quote(pool_series(s[c("yi", "vi")])),
         paste("`yi` must be a summary from korvu, a data frame with the",
               "columns `study`, `yi` and `vi`; it has no `study`."), "yi"),
    list(quote(pool_series(short)),
         "`yi` column `yi` must have one element per row (3), not 2.", "yi"),
    list(quote(pool_series(short_vi)),
         "`yi` column `vi` must have one element per row (3), not 1.", "yi"),
    list(quote(pool_series(text_vi)),
         "`yi` column `vi` must be a numeric vector, not a character vector.",
         "yi"),
    list(quote(pool_series(transform(text_vi, yi = as.character(yi),
                                     vi = 0.1))),
         "`yi` column `yi` must be a numeric vector, not a character vector.",
         "yi"),
    list(quote(pool_series(transform(text_vi, vi = c(0.1, -0.2, 0.1)))),
         "`yi` column `vi` must not be negative; row 2 is -0.2.", "yi"),
    list(quote(pool_series(matrix_vi)),
         "`yi` column `vi` must be a numeric vector, not a double matrix.",
         "yi"),
    # An absent study's NA comes first; the offender is the next.
    list(quote(pool_series(c(NA, 0.1, 0.2), c(NA, NA, 0.1))),
         "`vi` must not be NA where `yi` is not; element 2 is NA.", "vi"),
    list(quote(pool_series(no_vi)),
         paste("`yi` column `vi` must not be NA where `yi` column `yi` is",
               "not; row 2 is NA."), "yi"),
    list(quote(pool_series(backwards)),
         paste("`yi` must have its rows replicate by replicate, in",
               "increasing order; row 3 has replicate 1 after replicate 2."),
         "yi"),
    list(quote(pool_series(m, m, method = "REML2")),
         paste("`method` must hold one or more of \"EE\", \"FE\", \"CE\",",
               "\"DL\", \"HE\", \"SJ\", \"ML\", \"REML\", \"EB\", \"PM\",",
               "\"HS\" and \"HSk\", not \"REML2\"."), "method"),
    list(quote(pool_series(m, m, method = character())),
         paste("`method` must hold one or more of \"EE\", \"FE\", \"CE\",",
               "\"DL\", \"HE\", \"SJ\", \"ML\", \"REML\", \"EB\", \"PM\",",
               "\"HS\" and \"HSk\", not a character vector of length 0."),
         "method"),
    list(quote(pool_series(m, m, method = c("DL", "PM", "DL"))),
         "`method` must not repeat a value; \"DL\" is there twice.",
         "method"),
    list(quote(pool_series(m, m, test = c("z", NA))),
         "`test` must hold one or more of \"z\", \"t\" and \"knha\", not NA.",
         "test"),
    list(quote(pool_series(m, m, level = 0.5)),
         paste("`level` must be a confidence level: a percentage of at least",
               "1 and below 100 (95), or a proportion above 0.5 and below 1",
               "(0.95); not 0.5."), "level"),
    list(quote(pool_series(m, m, level = 100)),
         paste("`level` must be a confidence level: a percentage of at least",
               "1 and below 100 (95), or a proportion above 0.5 and below 1",
               "(0.95); not 100."), "level"),
    list(quote(pool_series(m, m, control = c(maxiter = 5))),
         "`control` must be a list, not a double vector.", "control"),
    list(quote(pool_series(m, m, control = list(maxit = 5))),
         paste("`control` must name some of `threshold`, `maxiter`,",
               "`stepadj`, `tol`, `tau2.min`, `tau2.init` and `tau2.max`;",
               "`maxit` is not one of them."), "control"),
    list(quote(pool_series(m, m, control = list(5))),
         paste("`control` must name some of `threshold`, `maxiter`,",
               "`stepadj`, `tol`, `tau2.min`, `tau2.init` and `tau2.max`;",
               "element 1 has no name."), "control"),
    list(quote(pool_series(m, m, control = list(tol = 1, tol = 2))),
         paste("`control` must name some of `threshold`, `maxiter`,",
               "`stepadj`, `tol`, `tau2.min`, `tau2.init` and `tau2.max`;",
               "`tol` is there twice."), "control"),
    list(quote(pool_series(m, m, control = list(maxiter = 2.5))),
         paste("`control$maxiter` must be a single whole number from 1 to",
               "2147483647, not 2.5."), "control"),
    list(quote(pool_series(m, m, control = list(threshold = 0))),
         "`control$threshold` must be a single positive, finite number, not 0.",
         "control"),
    list(quote(pool_series(m, m, control = list(tol = 0))),
         "`control$tol` must be a single positive, finite number, not 0.",
         "control"),
    list(quote(pool_series(m, m, control = list(stepadj = Inf))),
         "`control$stepadj` must be a single positive, finite number, not Inf.",
         "control"),
    list(quote(pool_series(m, m, control = list(stepadj = 0))),
         "`control$stepadj` must be a single positive, finite number, not 0.",
         "control"),
    list(quote(pool_series(m, m, control = list(tau2.init = -1))),
         paste("`control$tau2.init` must be a single finite number of at",
               "least 0, not -1."), "control"),
    list(quote(pool_series(m, m, control = list(tau2.min = -0.1))),
         paste("`control$tau2.min` must be a single finite number of at",
               "least 0, not -0.1."), "control"),
    list(quote(pool_series(m, m, control = list(tau2.min = 1,
                                                tau2.init = 0.5))),
         paste("`control$tau2.init` must be a single finite number of at",
               "least `tau2.min`, not 0.5."), "control"),
    list(quote(pool_series(m, m, control = list(tau2.max = 0))),
         paste("`control$tau2.max` must be a single finite number above 0,",
               "not 0."), "control"),
    list(quote(pool_series(m, m, control = list(tol = "a"))),
         "`control$tol` must be a single positive, finite number, not \"a\".",
         "control")
  ))
})

test_that("controls at the ends of their ranges are taken", {
  yi <- c(0.1, 0.5, 0.3)
  vi <- c(0.1, 0.2, 0.1)
  ends <- list(list(maxiter = .Machine$integer.max),
               list(tau2.init = 0), list(tau2.min = 0.5, tau2.init = 0.5),
               list(tau2.max = 1e-300), list(stepadj = 1e-300))
  for (control in ends) {
    fit <- pool_series(yi, vi, control = control)
    expect_false(is.na(fit$tau2), label = deparse1(control))
  }
})
