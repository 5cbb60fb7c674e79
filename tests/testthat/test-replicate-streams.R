# replicate_streams(): one L'Ecuyer-CMRG stream per replicate from one seed,
# the streams that future.apply gives for `future.seed = seed`, leaving the
# session's random state as it was.

test_that("the streams are future.apply's for the same seed", {
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::sequential)
  withr::defer(future::plan(old_plan))
  # A seed of each sign, 0 and the largest; one replicate and several.
  for (seed in list(2024, -7L, 0, 2147483647)) {
    for (n in c(1, 5)) {
      by_future <- future.apply::future_lapply(
        seq_len(n), function(i) .Random.seed, future.seed = seed
      )
      expect_identical(replicate_streams(n, seed), by_future,
                       label = sprintf("replicate_streams(%g, %g)", n, seed))
    }
  }
})

test_that("replicate i starts the i-th stream's first substream", {
  local_random_state()
  set.seed(11, kind = "L'Ecuyer-CMRG")
  state <- .Random.seed
  streams <- replicate_streams(4L, 11L)
  expect_length(streams, 4L)
  for (i in 1:4) {
    expect_identical(streams[[i]], parallel::nextRNGSubStream(state),
                     label = sprintf("stream %d", i))
    state <- parallel::nextRNGStream(state)
  }
  # Each replicate draws its own numbers.
  first_draws <- vapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    runif(1L)
  }, 0)
  expect_identical(length(unique(first_draws)), 4L)
  # Whole numbers of either type, with names or without, give the same.
  expect_identical(replicate_streams(c(n = 4), seed = c(s = 11)), streams)
})

test_that("the first state is set.seed()'s, for any seed and kinds", {
  local_random_state()
  # Seeds near the ends of the integers, whose scrambling wraps at 2^32,
  # and a session's other kinds of normal and sample generation, which the
  # first element records. Two seeds whose arithmetic lands on an edge:
  # -1990828124 steps to m2 itself, which is stepped past, and 1741922965
  # to 2^31, R's NA_integer_ in .Random.seed.
  seeds <- c(-2147483647, -1990828124, -1073741824, -69069, -1, 0, 1, 42,
             69069, 123456789, 987654321, 1073741824, 1741922965,
             2147483646, 2147483647)
  for (normal in c("Inversion", "Box-Muller", "Kinderman-Ramage",
                   "Ahrens-Dieter")) {
    suppressWarnings(RNGkind(normal.kind = normal, sample.kind = "Rounding"))
    for (seed in seeds) {
      set.seed(seed, kind = "L'Ecuyer-CMRG")
      expected <- parallel::nextRNGSubStream(.Random.seed)
      RNGkind("Mersenne-Twister")
      expect_no_warning(streams <- replicate_streams(1, seed))
      expect_identical(streams[[1L]], expected,
                       label = sprintf("seed %.0f under %s", seed, normal))
    }
  }
})

test_that("under Box-Muller, the next normal deviate is not lost", {
  local_random_state()
  # Box-Muller makes deviates two at a time and keeps the second for the
  # next rnorm(), outside .Random.seed: set.seed() would discard it.
  RNGkind(normal.kind = "Box-Muller")
  set.seed(5)
  expected <- rnorm(3)
  set.seed(5)
  first <- rnorm(1)
  replicate_streams(3, 99)
  expect_identical(c(first, rnorm(2)), expected)
})

test_that("the session's random state is left as it was", {
  local_random_state()

  # A seeded session, with R's default kinds and with others.
  for (kinds in list(c("Mersenne-Twister", "Inversion", "Rejection"),
                     c("Knuth-TAOCP-2002", "Box-Muller", "Rounding"))) {
    suppressWarnings(set.seed(3, kind = kinds[[1]], normal.kind = kinds[[2]],
                              sample.kind = kinds[[3]]))
    before <- .Random.seed
    replicate_streams(3, 99)
    expect_identical(.Random.seed, before)
    expect_identical(RNGkind(), kinds)
  }

  # A session not yet seeded stays so, its next draw seeding the session's
  # own kind of generator.
  suppressWarnings(RNGkind("Marsaglia-Multicarry", "Inversion", "Rejection"))
  rm(".Random.seed", envir = globalenv())
  replicate_streams(3, 99)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  expect_identical(RNGkind()[[1]], "Marsaglia-Multicarry")
})

test_that("the count and the seed are refused unless whole numbers", {
  n_rule <- "`n` must be a single whole number from 1 to 10000000, not"
  seed_rule <- paste("`seed` must be a single whole number from -2147483647",
                     "to 2147483647, not")
  expect_refusals(list(
    list(quote(replicate_streams(0, 1)), paste(n_rule, "0."), "n"),
    list(quote(replicate_streams(-1, 1)), paste(n_rule, "-1."), "n"),
    list(quote(replicate_streams(2.5, 1)), paste(n_rule, "2.5."), "n"),
    list(quote(replicate_streams(1e7 + 1, 1)), paste(n_rule, "10000001."),
         "n"),
    list(quote(replicate_streams(2^31 - 1, 1)), paste(n_rule, "2147483647."),
         "n"),
    list(quote(replicate_streams(Inf, 1)), paste(n_rule, "Inf."), "n"),
    list(quote(replicate_streams(NA, 1)), paste(n_rule, "NA."), "n"),
    list(quote(replicate_streams(NaN, 1)), paste(n_rule, "NaN."), "n"),
    list(quote(replicate_streams(1:2, 1)),
         paste(n_rule, "an integer vector of length 2."), "n"),
    list(quote(replicate_streams(integer(), 1)),
         paste(n_rule, "an integer vector of length 0."), "n"),
    list(quote(replicate_streams("3", 1)), paste(n_rule, "\"3\"."), "n"),
    list(quote(replicate_streams(factor(3), 1)),
         paste(n_rule, "an object of class <factor>."), "n"),
    list(quote(replicate_streams(NULL, 1)), paste(n_rule, "NULL."), "n"),
    list(quote(replicate_streams(3, 2^31)), paste(seed_rule, "2147483648."),
         "seed"),
    list(quote(replicate_streams(3, -2^31)),
         paste(seed_rule, "-2147483648."), "seed"),
    list(quote(replicate_streams(3, NA_integer_)), paste(seed_rule, "NA."),
         "seed"),
    list(quote(replicate_streams(3, 1.5)), paste(seed_rule, "1.5."), "seed"),
    list(quote(replicate_streams(3, -Inf)), paste(seed_rule, "-Inf."),
         "seed"),
    list(quote(replicate_streams(3, TRUE)), paste(seed_rule, "TRUE."),
         "seed"),
    list(quote(replicate_streams(3, as.Date("2024-06-11"))),
         paste(seed_rule, "an object of class <Date>."), "seed")
  ))
})
