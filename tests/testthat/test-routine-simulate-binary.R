binary <- function(n_control, n_treatment, p_control, log_odds_ratio) {
  native("simulate_binary_studies", n_control, n_treatment, p_control,
         log_odds_ratio)
}

test_that("outcomes are R's rbinom stream, row by row", {
  n_control <- c(5, 0, 12, 3)
  n_treatment <- c(4, 7, 0, 9)
  p_control <- c(0.2, 0.5, 0.9, 0.05)
  log_or <- c(log(2), -1, 0.3, 2.5)
  for (seed in c(1, 42, 2024)) {
    set.seed(seed)
    m <- binary(n_control, n_treatment, p_control, log_or)
    after <- runif(1)
    set.seed(seed)
    expected <- expected_matrix(n_control, n_treatment, function(k, arm, i) {
      p <- if (arm == 0) p_control[[i]] else
        treatment_probability(p_control[[i]], log_or[[i]])
      rbinom(k, 1, p)
    })
    expect_identical(m, expected)
    expect_identical(after, runif(1))
  }
})

test_that("rows run study by study, control before treatment", {
  m <- binary(c(2, 1), c(1, 3), c(0.5, 0.5), c(0, 0))
  expect_identical(dim(m), c(7L, 3L))
  expect_identical(m[, 1], c(1, 1, 1, 2, 2, 2, 2))
  expect_identical(m[, 2], c(0, 0, 1, 0, 1, 1, 1))
  # An empty control arm: the treatment rows follow the previous study's.
  m <- binary(c(1, 0, 1), c(1, 2, 0), rep(0.5, 3), rep(0, 3))
  expect_identical(m[, 1], c(1, 1, 2, 2, 3))
  expect_identical(m[, 2], c(0, 1, 1, 1, 0))
})

test_that("empty inputs and unwritten rows give zero rows", {
  set.seed(5)
  before <- .Random.seed
  expect_identical(binary(numeric(), numeric(), numeric(), numeric()),
                   matrix(numeric(), 0L, 3L))
  expect_identical(binary(numeric(), 3, numeric(), numeric()),
                   matrix(0, 3L, 3L))
  # Both arms empty: no row and no draw, though the parameters are read.
  expect_identical(binary(0, 0, 0.5, 0), matrix(numeric(), 0L, 3L))
  expect_identical(.Random.seed, before)
  # n_treatment longer than n_control: its extra sizes add rows that stay 0.
  m <- binary(2, c(1, 2), 0.5, 0)
  expect_identical(dim(m), c(5L, 3L))
  expect_identical(m[4:5, ], matrix(0, 2L, 3L))
  expect_identical(m[1:3, 1:2], cbind(c(1, 1, 1), c(0, 0, 1)))
})

test_that("arm sizes are truncated once per arm", {
  # 2.5 + 2.5 = 5 rows, of which 2 + 2 are written.
  m <- binary(2.5, 2.5, 0.5, 0)
  expect_identical(m[, 1], c(1, 1, 1, 1, 0))
  expect_identical(m[, 2], c(0, 0, 1, 1, 0))
  m <- binary(c(1.5, 1.5), c(1, 1), c(0.5, 0.5), c(0, 0))
  expect_identical(m[, 1], c(1, 1, 2, 2, 0))
  expect_identical(m[, 2], c(0, 1, 0, 1, 0))
  # A total of -0.5 gives 0 rows; the study runs and draws nothing.
  expect_identical(binary(-0.5, 0, 0.5, 0), matrix(numeric(), 0L, 3L))
})

test_that("the treatment probability has its stated edge values", {
  stream_after <- function(expr) {
    set.seed(9)
    force(expr)
    runif(1)
  }
  unadvanced <- stream_after(NULL)
  one_draw <- stream_after(runif(1))
  # p_control 0: probability 0 in both arms, and rbinom then draws nothing.
  m <- NULL
  expect_identical(stream_after(m <- binary(3, 3, 0, 2)), unadvanced)
  expect_identical(m[, 3], rep(0, 6))
  # p_control 1 with log odds ratio 0 gives 1 / (1 + 1e-10), not 1: unlike
  # probability 1, it takes a uniform from the stream.
  expect_identical(stream_after(binary(0, 1, 1, 0)), one_draw)
  expect_identical(stream_after(binary(1, 0, 1, 0)), unadvanced)
  expect_lt(treatment_probability(0.3, 0), 0.3)
  expect_equal(treatment_probability(0.2, log(2)), 0.4 / 1.2000000001,
               tolerance = 1e-15)
})

test_that("invalid probabilities reach the generator unchecked", {
  m <- binary(c(1, 1), c(1, 1), c(NaN, -0.5), c(0, 0))
  expect_identical(m[, 3], rep(NaN, 4))
})

test_that("short parameter vectors warn per read and yield NA draws", {
  r <- with_warnings(binary(c(2, 1), c(1, 1), 0.5, c(0, 0)))
  expect_identical(r$warnings, rep(oob(1, 1), 3))
  expect_identical(r$value[4:5, 3], c(NaN, NaN))
  r <- with_warnings(binary(c(1, 1), c(1, 1), c(0.5, 0.5), 0))
  expect_identical(r$warnings, oob(1, 1))
  r <- with_warnings(binary(c(1, 1), 2, c(0.5, 0.5), c(0, 0)))
  expect_identical(r$warnings, oob(1, 1))
  expect_identical(r$value[, 1:2], cbind(c(1, 1, 1, 2), c(0, 1, 1, 0)))
})

test_that("totals that are not counts end in R's allocation error, undrawn", {
  set.seed(7)
  before <- .Random.seed
  for (sizes in list(list(c(3, NA), c(3, 3)), list(Inf, 1), list(-3, 1),
                     list(3e9, 1), list(NaN, 0))) {
    expect_error(binary(sizes[[1]], sizes[[2]], 0.5, 0),
                 "negative length vectors are not allowed", fixed = TRUE)
  }
  expect_identical(.Random.seed, before)
})

test_that("sizes with more participants than rows are refused before drawing", {
  set.seed(7)
  before <- .Random.seed
  err <- tryCatch(binary(c(3, -2), c(3, 3), 0.5, 0), error = identity)
  expect_s3_class(err, "C++Error")
  expect_match(conditionMessage(err), "9 participants, more than the 7 rows",
               fixed = TRUE)
  expect_identical(.Random.seed, before)
})
