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
  # Each leaked call would keep a fresh 10^6-element double vector alive.
  expect_no_growth(fail())
})

test_that("handlers that leave the call leak nothing either", {
  x <- seq_len(1e6)
  expect_no_growth(warm_up = NULL, {
    tryCatch(native("dist_euclidean", x, 1:2), warning = function(w) NULL)
    tryCatch(native("dist_euclidean", x, 1:2 + 0i), warning = function(w) NULL)
  })
  # A coercion warning made an error ends the call from inside R's coercion.
  withr::local_options(warn = 2)
  expect_error(native("dist_euclidean", 1i, 1), "imaginary parts discarded")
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

test_that("a refused allocation releases the coerced inputs", {
  # Integer sizes are coerced to a fresh vector; their total is no count.
  n_control <- seq_len(1e6)
  expect_no_growth(times = 10, warm_up = NULL, expect_error(
    native("simulate_cont_studies", n_control, 0L, 0L, 1L, 1L, 0L),
    "negative length"
  ))
})

test_that("nothing keeps a routine's values once it has returned", {
  # A result of 3 * 10^6 cells that the caller drops must be freed.
  simulate <- function(rows) {
    native("simulate_cont_studies", rows, 0, 0, 1, 1, 0)
    NULL
  }
  expect_no_growth(simulate(1e6), times = 1, warm_up = simulate(1))

  # Results are the caller's alone: changing one does not copy it.
  skip_if_not(capabilities("profmem"), "R without memory profiling")
  copies <- function(make) {
    m <- make()
    tracemem(m)
    on.exit(untracemem(m))
    capture.output(m[1L] <- -1)
  }
  expect_identical(copies(function() {
    native("simulate_cont_studies", 2, 2, 0, 1, 1, 0)
  }), character())
  expect_identical(copies(function() simulate_binary_studies(2, 2, 0.5, 0)),
                   character())
})

test_that("a refused ALTREP expansion releases what was converted before it", {
  # A compact sequence makes its 8 * 10^7 bytes only when its data pointer
  # is first taken. Under a heap limit that refuses them, the call must end
  # with R's error, keeping nothing: here a leak would keep the coerced
  # 10^7-element `w` (the last argument, converted first) after every call.
  x <- as.numeric(seq_len(1e7))
  w <- rep(1L, 1e7)
  fail <- function() {
    with_heap_limit(120, tryCatch(native("dist_weighted_euclidean", x, x, w),
                                  error = conditionMessage))
  }
  expect_match(fail(), "vector memory exhausted", fixed = TRUE)
  expect_no_growth(fail(), times = 10)

  # Through the exported function: `y` expands, `x` cannot; once the caller
  # drops `y`, its 10^7 elements must be freed.
  fail_exported <- function() {
    y <- as.numeric(seq_len(1e7))
    x <- as.numeric(seq_len(1e7))
    with_heap_limit(120, tryCatch(dist_euclidean(x, y),
                                  error = conditionMessage))
  }
  expect_no_growth(times = 1, warm_up = NULL, expect_match(
    fail_exported(), "vector memory exhausted", fixed = TRUE
  ))
})

test_that("a coercion that fails releases the vectors made before it", {
  # `y`, converted first, is a fresh 10^6-element vector; `x`'s coercion
  # then warns, and the warning made an error ends the call.
  withr::local_options(warn = 2)
  y <- seq_len(1e6)
  fail <- function() {
    expect_error(native("dist_euclidean", 1i, y), "imaginary parts discarded")
  }
  expect_no_growth(fail())
  # The scope was left: the next call follows set.seed() again.
  set.seed(2)
  m <- native("simulate_binary_studies", 3, 0, 0.5, 0)
  set.seed(2)
  expect_bits(m[, 3], as.double(rbinom(3, 1, 0.5)))
})

test_that("a locked .Random.seed fails the call without keeping anything", {
  set.seed(1)
  lockBinding(".Random.seed", globalenv())
  withr::defer(unlockBinding(".Random.seed", globalenv()))
  locked <- "cannot change value of locked binding for '.Random.seed'"
  simulate <- function() {
    tryCatch({
      native("simulate_cont_studies", 1e6, 0, 0, 1, 1, 0)
      "returned"
    }, error = conditionMessage)
  }
  expect_identical(simulate(), locked)
  # A leaked 10^6-row result would keep 3 * 10^6 cells per call.
  expect_no_growth(simulate(), times = 10)

  # A call that is failing already reports its own error.
  own <- list(
    list(function() native("dist_euclidean", 1, "a"),
         paste("Not compatible with requested type:",
               "[type=character; target=double].")),
    list(function() {
      native("simulate_binary_studies", c(-3, 5), c(1, 0), 0.5, 0)
    }, paste("the arm sizes give 6 participants, more than the 3 rows that",
             "their sum allows")),
    list(function() {
      withr::with_options(
        list(warn = 2),
        native("simulate_cont_studies", c(1, 1), 1, 0, 1, 1, 0)
      )
    }, paste0("(converted from warning) ", oob(1, 1)))
  )
  for (case in own) {
    expect_identical(tryCatch(case[[1]](), error = conditionMessage),
                     case[[2]])
  }
})
