# R errors raised while a routine runs (a warning made an error, a handler
# that leaves the call, a refused allocation) must still release what the
# routine holds and save R's random number state.

test_that("failing calls on large coerced inputs leak no protection", {
  withr::local_options(warn = 2)
  x <- seq_len(1e6)
  y <- 1:2
  fail <- function() {
    expect_error(native("dist_euclidean", x, y), oob(2, 2), fixed = TRUE)
    expect_error(native("dist_weighted_euclidean", x, x, y), oob(2, 2),
                 fixed = TRUE)
  }
  fail()
  before <- cells_in_use()
  for (i in 1:20) fail()
  # Each leaked call would keep a fresh 10^6-element double vector alive.
  expect_lt(cells_in_use() - before, 5e5)
})

test_that("handlers that leave the call leak nothing either", {
  x <- seq_len(1e6)
  before <- cells_in_use()
  for (i in 1:20) {
    tryCatch(native("dist_euclidean", x, 1:2), warning = function(w) NULL)
    tryCatch(native("dist_euclidean", x, 1:2 + 0i), warning = function(w) NULL)
  }
  expect_lt(cells_in_use() - before, 5e5)
  # A coercion warning made an error ends the call from inside R's coercion.
  withr::local_options(warn = 2)
  expect_error(native("dist_euclidean", 1i, 1), "imaginary parts discarded")
})

test_that("a failure after some draws leaves the stream after those draws", {
  withr::local_options(warn = 2)
  # Study 2 reads past the end of p_control after study 1's three draws.
  set.seed(21)
  expect_error(native("simulate_binary_studies", c(2, 2), c(1, 1), 0.4, c(0, 0)),
               oob(1, 1), fixed = TRUE)
  after <- runif(2)
  set.seed(21)
  rbinom(2, 1, 0.4)
  rbinom(1, 1, treatment_probability(0.4, 0))
  expect_identical(after, runif(2))

  # The same when a handler leaves the call on the warning.
  set.seed(21)
  withr::with_options(list(warn = 0), tryCatch(
    native("simulate_binary_studies", c(2, 2), c(1, 1), 0.4, c(0, 0)),
    warning = function(w) NULL
  ))
  expect_identical(after, runif(2))

  # The scope was left: later calls follow set.seed() again.
  set.seed(5)
  m <- native("simulate_binary_studies", 10, 10, 0.5, 0)
  set.seed(5)
  expect_identical(m[1:10, 3], as.double(rbinom(10, 1, 0.5)))
})

test_that("a refused allocation releases the coerced inputs", {
  # Integer sizes are coerced to a fresh vector; their total is no count.
  n_control <- seq_len(1e6)
  before <- cells_in_use()
  for (i in 1:10) {
    expect_error(native("simulate_cont_studies", n_control, 0L, 0L, 1L, 1L, 0L),
                 "negative length")
  }
  expect_lt(cells_in_use() - before, 5e5)
})

test_that("nothing keeps a routine's values once it has returned", {
  # A result of 3 * 10^6 cells that the caller drops must be freed.
  simulate <- function(rows) {
    native("simulate_cont_studies", rows, 0, 0, 1, 1, 0)
    NULL
  }
  simulate(1)
  before <- cells_in_use()
  simulate(1e6)
  expect_lt(cells_in_use() - before, 5e5)

  # Results are the caller's alone: changing one does not copy it.
  skip_if_not(capabilities("profmem"), "R without memory profiling")
  copies <- function(make) {
    m <- make()
    tracemem(m)
    on.exit(untracemem(m))
    capture.output(m[1L] <- -1)
  }
  expect_identical(copies(function() native("simulate_cont_studies", 2, 2, 0,
                                            1, 1, 0)), character())
  expect_identical(copies(function() simulate_binary_studies(2, 2, 0.5, 0)),
                   character())
})
