test_that("the R functions give the routines' matrices with named columns", {
  set.seed(1)
  m <- simulate_binary_studies(c(2, 1), c(1, 3), 0.3, c(0.5, -0.5))
  set.seed(1)
  expect_identical(
    m,
    `dimnames<-`(native("simulate_binary_studies", c(2, 1), c(1, 3),
                        c(0.3, 0.3), c(0.5, -0.5)),
                 list(NULL, c("study", "arm", "outcome")))
  )
  set.seed(2)
  m <- simulate_cont_studies(c(2L, 1L), c(1L, 3L), 10, c(1, 2), 3, 0.5)
  set.seed(2)
  expect_identical(
    unnamed(m),
    native("simulate_cont_studies", c(2, 1), c(1, 3), c(10, 10), c(1, 2),
           c(3, 3), c(0.5, 0.5))
  )
  expect_identical(colnames(m), c("study", "arm", "outcome"))
  empty <- simulate_cont_studies(numeric(), numeric(), 0, 1, 1, 0)
  expect_identical(dim(empty), c(0L, 3L))
  expect_identical(colnames(empty), c("study", "arm", "outcome"))
})

test_that("naming the columns does not copy the matrix", {
  skip_if_not(capabilities("profmem"))
  log <- withr::local_tempfile()
  Rprofmem(log, threshold = 1e6)
  m <- simulate_binary_studies(1e5, 1e5, 0.5, 0)
  Rprofmem(NULL)
  large <- grep("^[0-9]+ :", readLines(log), value = TRUE)
  # One allocation of the matrix's size (6e5 doubles), and no copy of it.
  expect_length(large, 1L)
  expect_gte(as.numeric(sub(" :.*", "", large)), 8 * 6e5)
  expect_identical(colnames(m), c("study", "arm", "outcome"))
})

test_that("bad arguments are refused before any draw, naming them", {
  set.seed(3)
  before <- .Random.seed
  b <- function(...) {
    args <- utils::modifyList(
      list(n_control = c(2, 3), n_treatment = c(2, 3), p_control = 0.5,
           log_odds_ratio = 0), list(...))
    do.call(simulate_binary_studies, args)
  }
  k <- function(...) {
    args <- utils::modifyList(
      list(n_control = c(2, 3), n_treatment = c(2, 3), mean_control = 0,
           sd_control = 1, sd_treatment = 1, mean_difference = 0), list(...))
    do.call(simulate_cont_studies, args)
  }
  # Shared beginnings of the expected messages.
  sizes <- "must hold whole, non-negative arm sizes up to 2147483647;"
  per_study <- paste("must have length 1 or one element per study (2, as",
                     "`n_control` gives), not")
  cases <- list(
    list(quote(b(n_control = "2")),
         paste("`n_control` must be a numeric vector of arm sizes,",
               "not a character vector.")),
    list(quote(b(n_control = c(TRUE, TRUE))),
         paste("`n_control` must be a numeric vector of arm sizes,",
               "not a logical vector.")),
    list(quote(b(n_control = c(2, 2.5))),
         paste("`n_control`", sizes, "element 2 is 2.5.")),
    list(quote(b(n_control = c(-1, 2))),
         paste("`n_control`", sizes, "element 1 is -1.")),
    list(quote(b(n_treatment = c(2, NA))),
         paste("`n_treatment`", sizes, "element 2 is NA.")),
    list(quote(b(n_treatment = c(Inf, 1))),
         paste("`n_treatment`", sizes, "element 1 is Inf.")),
    list(quote(b(n_treatment = c(2, 3, 4))),
         paste("`n_treatment`", per_study, "3.")),
    list(quote(b(p_control = c(0.1, 0.2, 0.3))),
         paste("`p_control`", per_study, "3.")),
    list(quote(b(p_control = c(0.1, 1.5))),
         "`p_control` must hold probabilities in [0, 1]; element 2 is 1.5."),
    list(quote(b(p_control = NA_real_)),
         "`p_control` must hold probabilities in [0, 1]; element 1 is NA."),
    list(quote(b(p_control = list(0.5))),
         "`p_control` must be a numeric vector, not a list."),
    list(quote(b(log_odds_ratio = c(0, NA))),
         "`log_odds_ratio` must not be NA; element 2 is NA."),
    list(quote(b(log_odds_ratio = numeric())),
         paste("`log_odds_ratio`", per_study, "0.")),
    list(quote(b(n_control = 2^31, n_treatment = 1)),
         paste("`n_control`", sizes, "element 1 is 2147483648.")),
    list(quote(b(n_control = c(2^30, 2^30), n_treatment = 0)),
         paste("The arm sizes add up to 2147483648 participants, more than",
               "a result matrix can hold (2147483647 rows)."),
         c("n_control", "n_treatment")),
    # One arm size, recycled to every study, counts for each.
    list(quote(b(n_control = 8e8, n_treatment = c(1, 1, 1))),
         paste("The arm sizes add up to 2400000003 participants, more than",
               "a result matrix can hold (2147483647 rows)."),
         c("n_control", "n_treatment")),
    list(quote(k(mean_control = c(0, Inf))),
         "`mean_control` must be finite; element 2 is Inf."),
    list(quote(k(sd_control = -1)),
         "`sd_control` must be finite and non-negative; element 1 is -1."),
    list(quote(k(sd_treatment = c(1, NaN))),
         "`sd_treatment` must be finite and non-negative; element 2 is NaN."),
    list(quote(k(mean_difference = NA)),
         "`mean_difference` must be finite; element 1 is NA."),
    list(quote(b(log_odds_ratio = c(NA, NA))),
         "`log_odds_ratio` must not be NA; element 1 is NA."),
    list(quote(b(n_control = c(2, NA))),
         paste("`n_control`", sizes, "element 2 is NA.")),
    list(quote(b(n_control = c(NA, NA))),
         paste("`n_control`", sizes, "element 1 is NA.")),
    list(quote(b(n_control = c(2, 1 + 2^-52))),
         paste("`n_control`", sizes, "element 2 is 1.0000000000000002.")),
    list(quote(b(n_treatment = c(2, 2.0000001))),
         paste("`n_treatment`", sizes, "element 2 is 2.0000001.")),
    list(quote(b(p_control = c(0.5, 1 + 2^-52))),
         paste("`p_control` must hold probabilities in [0, 1];",
               "element 2 is 1.0000000000000002.")),
    list(quote(b(n_control = as.numeric(1:3e9))),
         "`n_control` must have at most 2147483647 elements, not 3000000000."),
    list(quote(b(p_control = as.numeric(1:3e9))),
         paste("`p_control`", per_study, "3000000000.")),
    list(quote(b(p_control = c(0.5, 0), log_odds_ratio = c(Inf, Inf))),
         paste("`p_control` and `log_odds_ratio` must give a treatment",
               "probability in [0, 1]; study 2 has 0 and Inf, giving NaN."),
         c("p_control", "log_odds_ratio")),
    list(quote(k(mean_control = c(1, 1e308), mean_difference = 1e308)),
         paste("`mean_control` and `mean_difference` must give a finite",
               "treatment mean; study 2 has 1e+308 and 1e+308.")),
    list(quote(k(mean_control = -1e308, mean_difference = c(0, -1e308))),
         paste("`mean_control` and `mean_difference` must give a finite",
               "treatment mean; study 2 has -1e+308 and -1e+308.")),
    list(quote(k(sd_control = expression(1))),
         "`sd_control` must be a numeric vector, not an expression vector."),
    list(quote(k(mean_difference = factor(1))),
         paste("`mean_difference` must be a numeric vector,",
               "not an object of class <factor>.")),
    # A matrix is read as one row per series and one column per study:
    # here one series, so never a column of studies.
    list(quote(b(n_control = matrix(c(5, 500)))),
         paste("`n_control` must be a vector or a 1 x 2 matrix",
               "(replicates x studies), not a 2 x 1 matrix.")),
    list(quote(b(p_control = matrix(c(0, 1)))),
         paste("`p_control` must be a vector or a 1 x 2 matrix",
               "(replicates x studies), not a 2 x 1 matrix.")),
    list(quote(k(mean_control = array(1, c(1, 2, 1)))),
         paste("`mean_control` must be a vector or a 1 x 2 matrix",
               "(replicates x studies), not a 1 x 2 x 1 array.")),
    list(quote(b(p_control = matrix(0.5, 1, 2), n_control = matrix(1, 2))),
         paste("`n_control` must be a vector or a 1 x 2 matrix",
               "(replicates x studies), not a 2 x 1 matrix.")),
    # Exactly one treatment effect, giving probabilities in [0, 1].
    list(quote(b(log_odds_ratio = NULL)),
         paste("`log_odds_ratio` (or `log_risk_ratio`, or `risk_difference`)",
               "must give the treatment effect; none is given."),
         c("log_odds_ratio", "log_risk_ratio", "risk_difference")),
    list(quote(b(log_risk_ratio = 0)),
         paste("`log_odds_ratio` and `log_risk_ratio` must not be given",
               "together: the treatment effect takes exactly one of them."),
         c("log_odds_ratio", "log_risk_ratio")),
    list(quote(b(log_odds_ratio = NULL, log_risk_ratio = 0,
                 risk_difference = 0)),
         paste("`log_risk_ratio` and `risk_difference` must not be given",
               "together: the treatment effect takes exactly one of them.")),
    list(quote(b(risk_difference = 0.1)),
         paste("`log_odds_ratio` and `risk_difference` must not be given",
               "together: the treatment effect takes exactly one of them."),
         c("log_odds_ratio", "risk_difference")),
    # (Values that take 17 digits: the digits shown then do not rest on R's
    # reading of decimals, which valgrind carries at double precision.)
    list(quote(b(log_odds_ratio = NULL, log_risk_ratio = c(0, 1))),
         paste("`p_control` and `log_risk_ratio` must give a treatment",
               "probability in [0, 1]; study 2 has 0.5 and 1, giving",
               "1.3591409142295225."),
         c("p_control", "log_risk_ratio")),
    list(quote(b(log_odds_ratio = as.difftime(1, units = "days"))),
         paste("`log_odds_ratio` must be a numeric vector, not an object",
               "of class <difftime>."), "log_odds_ratio"),
    list(quote(b(p_control = c(0, 0.5), log_odds_ratio = c(Inf, 0))),
         paste("`p_control` and `log_odds_ratio` must give a treatment",
               "probability in [0, 1]; study 1 has 0 and Inf, giving NaN."),
         c("p_control", "log_odds_ratio")),
    list(quote(b(log_odds_ratio = NULL, p_control = c(0, 0.5),
                 log_risk_ratio = Inf)),
         paste("`p_control` and `log_risk_ratio` must give a treatment",
               "probability in [0, 1]; study 1 has 0 and Inf, giving NaN.")),
    list(quote(b(log_odds_ratio = NULL, risk_difference = c(-0.75, 0))),
         paste("`p_control` and `risk_difference` must give a treatment",
               "probability in [0, 1]; study 1 has 0.5 and -0.75,",
               "giving -0.25."),
         c("p_control", "risk_difference")),
    list(quote(b(log_odds_ratio = NULL, risk_difference = c(0, NA))),
         "`risk_difference` must not be NA; element 2 is NA.",
         "risk_difference")
  )
  expect_refusals(cases, check_call = FALSE)
  expect_identical(.Random.seed, before)
})

test_that("errors report the user's call", {
  err <- tryCatch(simulate_binary_studies(1, 1, 2, 0), error = identity)
  expect_identical(conditionCall(err),
                   quote(simulate_binary_studies(1, 1, 2, 0)))
})

test_that("results follow set.seed and parallel-safe generators", {
  withr::local_seed(10, .rng_kind = "L'Ecuyer-CMRG")
  a <- simulate_cont_studies(c(5, 5), c(5, 5), 0, 1, 1, 0.5)
  set.seed(10, kind = "L'Ecuyer-CMRG")
  expect_identical(unname(a[, 3]), c(rnorm(5), rnorm(5, 0.5), rnorm(5),
                                     rnorm(5, 0.5)))
})

test_that("one arm size serves every study, and no study gives no noise", {
  # Each study's arm sizes, control then treatment, from the rows.
  arm_sizes <- function(ipd) tabulate(2 * ipd[, "study"] - 1 + ipd[, "arm"])
  set.seed(4)
  expect_identical(
    arm_sizes(simulate_binary_studies(c(1, 3), 1, 0.5, log_odds_ratio = 0)),
    c(1L, 1L, 3L, 1L)
  )
  expect_identical(
    arm_sizes(simulate_cont_studies(2, c(1, 3), 0, 1, 1, 0)),
    c(2L, 1L, 2L, 3L)
  )
  s <- simulate_binary_summaries(c(1, 3), 2, 0.5, 0)
  expect_identical(c(s$n_control, s$n_treatment), c(1L, 3L, 2L, 2L))
  # No studies: empty results, without a warning.
  expect_silent(s <- simulate_binary_summaries(numeric(), numeric(),
                                               numeric(), numeric()))
  expect_identical(nrow(s), 0L)
  expect_silent(s <- simulate_cont_summaries(numeric(), numeric(), 0, 1, 1,
                                             numeric()))
  expect_identical(nrow(s), 0L)
})
