cont <- function(n_control, n_treatment, mean_control, sd_control,
                 sd_treatment, mean_difference) {
  native("simulate_cont_studies", n_control, n_treatment, mean_control,
         sd_control, sd_treatment, mean_difference)
}

test_that("outcomes are R's rnorm stream, row by row", {
  n_control <- c(4, 0, 10, 2)
  n_treatment <- c(6, 3, 0, 8)
  mean_control <- c(10, -1, 0.5, 100)
  sd_control <- c(1, 2, 0.1, 15)
  sd_treatment <- c(2, 0.5, 3, 10)
  mean_difference <- c(1.5, 0, -2, 7)
  for (seed in c(1, 99)) {
    set.seed(seed)
    m <- cont(n_control, n_treatment, mean_control, sd_control,
              sd_treatment, mean_difference)
    after <- runif(1)
    set.seed(seed)
    expected <- expected_matrix(n_control, n_treatment, function(k, arm, i) {
      if (arm == 0) {
        rnorm(k, mean_control[[i]], sd_control[[i]])
      } else {
        rnorm(k, mean_difference[[i]] + mean_control[[i]], sd_treatment[[i]])
      }
    })
    expect_identical(m, expected)
    expect_identical(after, runif(1))
  }
})

test_that("zero standard deviations give the means themselves", {
  m <- cont(c(2, 1), c(1, 3), c(0.1, 5), c(0, 0), c(0, 0), c(0.2, -1))
  expect_identical(m[, 1], c(1, 1, 1, 2, 2, 2, 2))
  expect_identical(m[, 2], c(0, 0, 1, 0, 1, 1, 1))
  expect_identical(m[, 3], c(0.1, 0.1, 0.2 + 0.1, 5, 4, 4, 4))
})

test_that("a fractional size draws up to the next whole number", {
  # 2.5 + 2 + 1 = 5.5 gives 5 rows: 3 control and 2 treatment participants.
  set.seed(4)
  m <- cont(2.5, c(2, 1), 0, 1, 1, 0)
  set.seed(4)
  expect_identical(m, cbind(1, c(0, 0, 0, 1, 1), rnorm(5)))
  expect_identical(cont(-0.5, 0, 0, 1, 1, 0), matrix(numeric(), 0L, 3L))
  expect_identical(cont(numeric(), 3, numeric(), numeric(), numeric(),
                        numeric()), matrix(0, 3L, 3L))
})

test_that("short parameter vectors warn once per study beyond their end", {
  set.seed(6)
  r <- with_warnings(cont(c(1, 1), c(1, 1), 0, c(1, 1), c(1, 1), c(0, 0)))
  expect_identical(r$warnings, oob(1, 1))
  expect_bits(r$value[3:4, 3], c(NaN, NaN))
  # The warning comes at the start of study 2, after study 1's two draws:
  # made an error, it ends the call with the stream standing after them.
  set.seed(6)
  withr::local_options(warn = 2)
  expect_error(cont(c(1, 1), c(1, 1), 0, c(1, 1), c(1, 1), c(0, 0)),
               oob(1, 1), fixed = TRUE)
  after <- runif(1)
  set.seed(6)
  rnorm(2)
  expect_identical(after, runif(1))
  withr::local_options(warn = 0)
  # A short n_treatment warns at the one test of each arm beyond its end.
  r <- with_warnings(cont(c(1, 1, 1), 2, c(0, 0, 0), c(1, 1, 1), c(1, 1, 1),
                          c(0, 0, 0)))
  expect_identical(r$warnings, c(oob(1, 1), oob(2, 1)))
})

test_that("sizes that do not fit the rows are refused before drawing", {
  set.seed(8)
  before <- .Random.seed
  expect_error(cont(c(3, NA), c(3, 3), 0, 1, 1, 0),
               "negative length vectors are not allowed", fixed = TRUE)
  # 2.5 + 2.5 = 5 rows, but 3 + 3 participants.
  expect_error(cont(2.5, 2.5, 0, 1, 1, 0),
               "6 participants, more than the 5 rows", fixed = TRUE)
  expect_error(cont(c(1e10, -1e10 + 5), c(0, 0), 0, 1, 1, 0),
               "participants")
  expect_identical(.Random.seed, before)
})
