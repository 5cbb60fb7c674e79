# Many series in one call: the arm-level simulators' `replicates`, their
# layout and draws (summary_matrix() has its own file).

# One-series calls of `fn`, one per replicate, on the rows of the matrix
# arguments (`args`, with `replicates` R), bound together as the one call
# lays them out.
series_by_series <- function(fn, args) {
  r <- args$replicates
  args$replicates <- NULL
  rows <- lapply(seq_len(r), function(i) {
    one <- lapply(args, function(x) if (is.matrix(x)) x[i, ] else x)
    cbind(replicate = i, do.call(fn, one))
  })
  s <- do.call(rbind, rows)
  rownames(s) <- NULL
  # cbind() makes a plain data frame of each one-series summary.
  class(s) <- c("korvu_summary", "data.frame")
  s
}

# Calls of `fn` on consecutive blocks of replicates (the rows of the matrix
# arguments in `args`), `sizes` replicates each, from one seed: the rows
# they give, without the `replicate` column, which numbers each call's own.
in_calls <- function(sizes, fn, args, seed = 5) {
  set.seed(seed)
  first <- cumsum(c(0L, head(sizes, -1L)))
  parts <- Map(function(from, r) {
    rows <- from + seq_len(r)
    block <- lapply(args, function(x) {
      if (is.matrix(x)) x[rows, , drop = FALSE] else x
    })
    s <- do.call(fn, c(block, list(replicates = r)))
    s[setdiff(names(s), "replicate")]
  }, first, sizes)
  s <- do.call(rbind, parts)
  rownames(s) <- NULL
  s
}

test_that("R binary replicates are R one-series calls, draw for draw", {
  effects <- matrix(c(0.5, -1, 0, 2, 0.3, -0.2), 3, 2, byrow = TRUE)
  sizes <- matrix(c(10, 0, 25, 7, 3, 12), 3, 2, byrow = TRUE)
  cases <- list(
    list(n_control = c(20, 5), n_treatment = sizes, p_control = 0.3,
         log_odds_ratio = effects, replicates = 3),
    list(n_control = sizes, n_treatment = 8, p_control = c(0.05, 0.5),
         log_risk_ratio = effects / 10, replicates = 3, measure = "RR",
         to = "if0all"),
    list(n_control = c(4, 6), n_treatment = c(4, 6),
         p_control = matrix(c(0, 0.5, 1, 0.2, 0.02, 0.1), 3, 2),
         risk_difference = 0, replicates = 3L, measure = "RD",
         drop00 = TRUE, add = 0.25)
  )
  for (case in cases) {
    set.seed(17)
    s <- do.call(simulate_binary_summaries, case)
    after <- .Random.seed
    set.seed(17)
    expect_identical(s, series_by_series(simulate_binary_summaries, case))
    expect_identical(.Random.seed, after)
  }
  # The documented call, by hand, for the first case.
  set.seed(17)
  s <- do.call(simulate_binary_summaries, cases[[1]])
  set.seed(17)
  events <- rbinom(12, size = c(t(cbind(20, sizes[, 1], 5, sizes[, 2]))),
                   prob = c(rbind(0.3, c(treatment_probability(0.3,
                                                               t(effects))))))
  expect_identical(c(rbind(s$events_control, s$events_treatment)), events)
})

test_that("binary blocks of replicates split into calls, continuous ones not", {
  # vignette("scaling-out"): a worker may take a block of binary replicates
  # in one call or in several, and draw the same; continuous replicates
  # (means first, then SDs) draw otherwise in every split, so their block
  # must be one call.
  effects <- matrix(c(0.5, -1, 0, 2, 0.3, -0.2, 1, 0.1), 4, 2, byrow = TRUE)
  splits <- list(one = 4L, ones = rep(1L, 4L), twos = c(2L, 2L))
  binary <- list(n_control = c(20, 5), n_treatment = c(12, 30),
                 p_control = 0.3, log_odds_ratio = effects)
  drawn <- lapply(splits, in_calls, fn = simulate_binary_summaries,
                  args = binary)
  expect_identical(drawn$ones, drawn$one)
  expect_identical(drawn$twos, drawn$one)

  cont <- list(n_control = c(5, 8), n_treatment = c(6, 4), mean_control = 10,
               sd_control = 2, sd_treatment = 3, mean_difference = effects)
  drawn <- lapply(splits, in_calls, fn = simulate_cont_summaries, args = cont)
  for (pair in list(c("one", "ones"), c("one", "twos"), c("ones", "twos"))) {
    for (column in c("mean_control", "sd_treatment")) {
      expect_false(identical(drawn[[pair[[1L]]]][[column]],
                             drawn[[pair[[2L]]]][[column]]),
                   label = paste(column, "alike in", pair[[1L]], "and",
                                 pair[[2L]]))
    }
  }
})

test_that("replicates lay out k rows each, replicate by replicate", {
  set.seed(2)
  s <- simulate_binary_summaries(c(10, 0, 5), c(10, 0, 6), 0.4,
                                 log_odds_ratio = matrix(0:5 / 5, 2, 3),
                                 replicates = 2)
  expect_identical(names(s), c("replicate", "study", "events_control",
                               "n_control", "events_treatment",
                               "n_treatment", "yi", "vi"))
  expect_identical(s$replicate, rep(1:2, each = 3))
  expect_identical(s$study, c(1, 2, 3, 1, 2, 3))
  expect_identical(s$n_control, c(10L, 0L, 5L, 10L, 0L, 5L))
  # The empty study keeps its rows, without an effect size.
  expect_bits(s$yi[c(2, 5)], c(NA_real_, NA_real_))
  # One replicate is one series: no replicate column, as without it.
  set.seed(2)
  one <- simulate_binary_summaries(c(10, 0, 5), c(10, 0, 6), 0.4, 0.2,
                                   replicates = 1)
  set.seed(2)
  expect_identical(one, simulate_binary_summaries(c(10, 0, 5), c(10, 0, 6),
                                                  0.4, 0.2))
  set.seed(2)
  expect_identical(
    simulate_binary_summaries(c(10, 0, 5), c(10, 0, 6), 0.4,
                              matrix(0.2, 1, 3)),
    one
  )
})

test_that("if0all corrects each replicate's tables on their own", {
  # Replicate 1 has a zero cell, replicate 2 none: only replicate 1's
  # studies get 1/2 in every cell.
  s <- simulate_binary_summaries(c(5, 5), c(5, 5),
                                 p_control = matrix(c(0, 0.5, 0.5, 0.5), 2),
                                 log_odds_ratio = 0, replicates = 2,
                                 to = "if0all")
  for (r in 1:2) {
    one <- s[s$replicate == r, ]
    expect_identical(
      one$yi,
      binary_effect_sizes(one$events_control, one$n_control,
                          one$events_treatment, one$n_treatment,
                          to = "if0all")$yi
    )
  }
})

test_that("continuous replicates draw as documented, means first", {
  mean_difference <- matrix(c(0.5, 1, -1, 2), 2, 2)
  # The treatment arms' SDs per replicate: study 1 has 1 then 3, study 2
  # has 4 then 5.
  sd_treatment <- matrix(c(1, 3, 4, 5), 2, 2)
  set.seed(8)
  s <- simulate_cont_summaries(c(5, 1), c(3, 2), 10, 2, sd_treatment,
                               mean_difference, measure = "MD",
                               replicates = 2)
  after <- .Random.seed
  n <- rep(c(5, 3, 1, 2), 2)
  mu <- c(10, 10.5, 10, 9, 10, 11, 10, 12)
  sigma <- c(2, 1, 2, 4, 2, 3, 2, 5)
  set.seed(8)
  arms <- cont_arms_by_hand(n, mu, sigma)
  means <- arms$means
  sds <- arms$sds
  expect_identical(.Random.seed, after)
  expect_identical(s$replicate, c(1L, 1L, 2L, 2L))
  expect_identical(c(rbind(s$mean_control, s$mean_treatment)), means)
  expect_bits(c(rbind(s$sd_control, s$sd_treatment)), sds)
})

test_that("the arm level takes any arm that rbinom() draws", {
  # 4,000 arms of a million: no participant matrix, so no limit on the
  # total.
  set.seed(1)
  s <- simulate_binary_summaries(rep(1e6, 2000), rep(1e6, 2000), 0.1, 0)
  expect_identical(nrow(s), 2000L)
  expect_lt(abs(mean(s$events_control) / 1e5 - 1), 0.01)
  # An arm of exactly .Machine$integer.max, and one more refused.
  big <- .Machine$integer.max
  s <- simulate_binary_summaries(big, 0, 0.5, 0, replicates = 2)
  expect_identical(s$n_control, c(big, big))
  expect_lt(max(abs(s$events_control / big - 0.5)), 1e-3)
  expect_refusals(list(
    list(quote(simulate_binary_summaries(big + 1, 0, 0.5, 0)),
         paste("`n_control` must hold whole, non-negative arm sizes up to",
               "2147483647; element 1 is 2147483648."))
  ))
})

test_that("bad replicates and shapes are refused, naming them", {
  sizes <- c(10, 20)
  expect_refusals(list(
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5, 0,
                                         replicates = 0)),
         paste("`replicates` must be a single whole number from 1 to",
               "2147483647, not 0."), "replicates"),
    list(quote(simulate_cont_summaries(sizes, sizes, 0, 1, 1, 0,
                                       replicates = 2.5)),
         paste("`replicates` must be a single whole number from 1 to",
               "2147483647, not 2.5.")),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5, 0,
                                         replicates = NA)),
         paste("`replicates` must be a single whole number from 1 to",
               "2147483647, not NA.")),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5, 0,
                                         replicates = 2^31)),
         paste("`replicates` must be a single whole number from 1 to",
               "2147483647, not 2147483648.")),
    # Replicates that fit an integer, whose rows do not.
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5, 0,
                                         replicates = 2^30)),
         paste("`replicates` must be at most 1073741823 for 2 studies, so",
               "that the result's rows fit one data frame (2147483647),",
               "not 1073741824; simulate the replicates in batches."),
         "replicates"),
    list(quote(simulate_cont_summaries(1:3, 5, 0, 1, 1, 0,
                                       replicates = .Machine$integer.max)),
         paste("`replicates` must be at most 715827882 for 3 studies, so",
               "that the result's rows fit one data frame (2147483647),",
               "not 2147483647; simulate the replicates in batches.")),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5, 0,
                                         replicates = c(2, 2))),
         paste("`replicates` must be a single whole number from 1 to",
               "2147483647, not a double vector of length 2.")),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5, 0,
                                         replicates = "2")),
         paste("`replicates` must be a single whole number from 1 to",
               "2147483647, not \"2\".")),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5,
                                         matrix(0, 2, 3), replicates = 2)),
         paste("`log_odds_ratio` must be a vector or a 2 x 2 matrix",
               "(replicates x studies), not a 2 x 3 matrix."),
         "log_odds_ratio"),
    # A matrix's offending cell by its row and its column.
    list(quote(simulate_binary_summaries(sizes, sizes,
                                         rbind(0.5, 0.5, c(1.5, 0.5)), 0,
                                         replicates = 3)),
         paste("`p_control` must hold probabilities in [0, 1]; row 3,",
               "column 1 is 1.5."), "p_control"),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5,
                                         matrix(0, 3, 2), replicates = 2)),
         paste("`log_odds_ratio` must be a vector or a 2 x 2 matrix",
               "(replicates x studies), not a 3 x 2 matrix.")),
    list(quote(simulate_binary_summaries(matrix(c(5, 500)),
                                         matrix(c(5, 500)), 0.9, 0)),
         paste("`n_control` must be a vector or a matrix with one row per",
               "replicate (1), not a 2 x 1 matrix; for 2 replicates, set",
               "`replicates = 2`.")),
    # A forgotten `replicates`, and one too small.
    list(quote(simulate_cont_summaries(c(10, 20, 30), 10, 0, 1, 1,
                                       matrix(0, 100, 3))),
         paste("`mean_difference` must be a vector or a 1 x 3 matrix",
               "(replicates x studies), not a 100 x 3 matrix; for 100",
               "replicates, set `replicates = 100`.")),
    list(quote(simulate_binary_summaries(10, 10, 0.2, matrix(0, 100, 3),
                                         replicates = 50)),
         paste("`log_odds_ratio` must be a vector or a matrix with one row",
               "per replicate (50), not a 100 x 3 matrix.")),
    list(quote(simulate_cont_summaries(sizes, sizes, matrix(1:2), 1, 1, 0)),
         paste("`mean_control` must be a vector or a 1 x 2 matrix",
               "(replicates x studies), not a 2 x 1 matrix.")),
    # The same of each per-study argument, and classed values, with the
    # others plain.
    list(quote(simulate_binary_summaries(c(10, 20, 30), 10, 0.3,
                                         log_odds_ratio = matrix(0, 3, 1))),
         paste("`log_odds_ratio` must be a vector or a 1 x 3 matrix",
               "(replicates x studies), not a 3 x 1 matrix."),
         "log_odds_ratio"),
    list(quote(simulate_cont_summaries(c(10, 20, 30), 10, 0, 1,
                                       matrix(1, 3, 1), 0)),
         paste("`sd_treatment` must be a vector or a 1 x 3 matrix",
               "(replicates x studies), not a 3 x 1 matrix."),
         "sd_treatment"),
    list(quote(simulate_cont_summaries(10, 10, structure(5, class = "foo"),
                                       1, 1, matrix(0, 1, 1))),
         paste("`mean_control` must be a numeric vector, not an object of",
               "class <foo>."), "mean_control"),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5,
                                         log_odds_ratio = 0,
                                         risk_difference = 0.1)),
         paste("`log_odds_ratio` and `risk_difference` must not be given",
               "together: the treatment effect takes exactly one of them.")),
    list(quote(simulate_binary_summaries(sizes, sizes, 0.5,
                                         risk_difference = matrix(
                                           c(0.1, 0.2, 0.3, 0.6), 2),
                                         replicates = 2)),
         paste("`p_control` and `risk_difference` must give a treatment",
               "probability in [0, 1]; replicate 2, study 2 has 0.5 and",
               "0.6, giving 1.1."))
  ))
})

test_that("blocks of replicates give what one block gives, draws included", {
  # korvu simulates large calls in blocks of replicates; with blocks of a
  # few rows, small calls take that path too.
  with_block_rows <- function(rows, code) {
    ns <- asNamespace("korvu")
    saved <- ns$block_rows
    unlockBinding("block_rows", ns)
    assign("block_rows", rows, envir = ns)
    on.exit({
      assign("block_rows", saved, envir = ns)
      lockBinding("block_rows", ns)
    })
    code
  }
  r <- 7
  m <- function(x) matrix(x, r, 3, byrow = TRUE)
  calls <- list(
    # Arm sizes of their own in every replicate, an empty arm among them.
    quote(simulate_binary_summaries(
      m(c(rbind(0, 5 + seq_len(r), 40 - seq_len(r)))), c(12, 1, 30),
      c(0.02, 0.5, 0.9),
      log_odds_ratio = m(seq(-2, 2, length.out = 3 * r)), to = "if0all",
      replicates = r)),
    quote(simulate_binary_summaries(c(3, 8, 0), 4, 0.1,
                                    risk_difference = m(runif(3 * r, 0, 0.5)),
                                    measure = "RD", drop00 = TRUE,
                                    replicates = r)),
    quote(suppressWarnings(simulate_binary_summaries(
      c(5, 6, 7), 9, c(0.3, 0.6, 0.2),
      log_risk_ratio = m(seq(-1, 1, length.out = 3 * r)),
      impossible = "na", replicates = r))),
    quote(simulate_cont_summaries(m(c(1, 0, 6)), c(2, 9, 1), m(1:(3 * r)),
                                  2, m(rep(c(0, 1, 3), r)), 0.5,
                                  measure = "SMD", replicates = r)),
    # Every arm with an SD, so that every effect rests on drawn means.
    quote(simulate_cont_summaries(c(4, 9, 2), m(c(3, 5, 7)), m(1:(3 * r)),
                                  m(seq(0.5, 2, length.out = 3 * r)), 1,
                                  m(rep(c(0, 0.5, -2), r)), replicates = r)),
    quote(simulate_cont_summaries(5, c(2, 6, 3), c(10, 4, 7), 2, 3,
                                  m(seq(-3, 3, length.out = 3 * r)),
                                  measure = "ROM", replicates = r))
  )
  for (call in calls) {
    # Blocks of fewer rows than a replicate has studies, too.
    for (rows in c(2L, 3L, 6L, 7L, 20L)) {
      set.seed(11)
      blocks <- with_block_rows(rows, eval(call))
      after_blocks <- .Random.seed
      set.seed(11)
      whole <- eval(call)
      expect_identical(blocks, whole, label = deparse1(call))
      expect_identical(after_blocks, .Random.seed)
    }
  }
})
