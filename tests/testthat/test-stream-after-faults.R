# R's random stream after a fault: a call that ends part-way, from a
# warning made an error or from a handler that leaves it, leaves the stream
# after exactly the draws made before the fault, and the next call starts
# from there.

# Calls that warn part-way, after some draws, and the draws they make
# before the warning.
warning_faults <- list(
  list(
    call = function() {
      native("simulate_cont_studies", c(2, 2), c(1, 1), 0, c(1, 1), c(1, 1),
             c(0.5, 0.5))
    },
    warning = oob(1, 1),
    replay = function() {
      rnorm(2)
      rnorm(1, 0.5)
    }
  ),
  list(
    call = function() {
      native("simulate_cont_studies", c(2, 2), 1, c(0, 0), c(1, 1), c(1, 1),
             c(0.5, 0.5))
    },
    warning = oob(1, 1),
    replay = function() {
      rnorm(2)
      rnorm(1, 0.5)
      rnorm(2)
    }
  ),
  list(
    call = function() {
      native("simulate_binary_studies", c(1, 2), c(1, 1), 0.3, c(0, 0))
    },
    warning = oob(1, 1),
    replay = function() {
      rbinom(1, 1, 0.3)
      rbinom(1, 1, treatment_probability(0.3, 0))
    }
  ),
  list(
    call = function() {
      native("simulate_binary_studies", c(1, 2), 3, c(0.3, 0.6), c(1, -1))
    },
    warning = oob(1, 1),
    replay = function() {
      rbinom(1, 1, 0.3)
      rbinom(3, 1, treatment_probability(0.3, 1))
      rbinom(2, 1, 0.6)
    }
  ),
  list(
    call = function() native("dist_weighted_euclidean", 1:3, 3:1, c(1, 1)),
    warning = oob(2, 2),
    replay = function() NULL
  )
)

test_that("a call left from its warning leaves the stream after its draws", {
  for (how in names(leave)) {
    for (i in seq_along(warning_faults)) {
      fault <- warning_faults[[i]]
      label <- sprintf("fault %d, %s", i, how)
      set.seed(i)
      expect_identical(leave[[how]](fault$call), fault$warning, label = label)
      after <- runif(3)
      set.seed(i)
      fault$replay()
      expect_identical(runif(3), after, label = label)
    }
    # The session goes on: the next call follows set.seed() again.
    set.seed(8)
    m <- native("simulate_cont_studies", 2, 1, 1, 2, 3, 4)
    set.seed(8)
    expect_identical(m[, 3], c(rnorm(2, 1, 2), rnorm(1, 5, 3)))
  }
})

test_that("a failure after some draws leaves the stream after those draws", {
  withr::local_options(warn = 2)
  # Study 2 reads past the end of p_control after study 1's three draws.
  set.seed(21)
  expect_error(
    native("simulate_binary_studies", c(2, 2), c(1, 1), 0.4, c(0, 0)),
    oob(1, 1), fixed = TRUE
  )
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
