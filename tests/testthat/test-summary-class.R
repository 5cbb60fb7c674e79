# The summary class and its one validator: every function that builds a
# summary returns a korvu_summary; every function that takes one checks it
# the same way, so that a plain data frame works as the classed one does
# and the same fault gets the same refusal from each.

summary_builders <- function() {
  set.seed(8)
  ipd_b <- simulate_binary_studies(c(20, 30), c(25, 30), 0.3, 0.5)
  ipd_c <- simulate_cont_studies(c(20, 30), c(25, 30), 0, 1, 1, 0.5)
  list(
    summarise_binary_studies = summarise_binary_studies(ipd_b),
    summarise_cont_studies = summarise_cont_studies(ipd_c),
    simulate_binary_summaries = simulate_binary_summaries(c(20, 30), 30,
                                                          0.3, 0.5),
    simulate_binary_replicates = simulate_binary_summaries(
      c(20, 30), 30, 0.3, 0.5, replicates = 3
    ),
    simulate_cont_summaries = simulate_cont_summaries(c(20, 30), 30, 0, 1,
                                                      1, 0.5),
    simulate_cont_replicates = simulate_cont_summaries(
      c(20, 30), 30, 0, 1, 1, 0.5, replicates = 3
    ),
    binary_effect_sizes = binary_effect_sizes(c(3, 5), c(20, 30), c(6, 9),
                                              c(25, 30)),
    cont_effect_sizes = cont_effect_sizes(c(0, 0.1), c(1, 1), c(20, 30),
                                          c(0.5, 0.4), c(1, 1.2),
                                          c(25, 30)),
    select_studies = select_studies(
      simulate_cont_summaries(rep(30, 6), 30, 0, 1, 1, 0.5, replicates = 2),
      weights = c(1, 0.5), steps = c(0.025, 1)
    )
  )
}

test_that("every function that builds a summary returns a korvu_summary", {
  for (name in names(built <- summary_builders())) {
    expect_identical(class(built[[name]]), c("korvu_summary", "data.frame"),
                     label = name)
    # The class hides no column: it prints as the data frame it is.
    expect_identical(capture.output(print(built[[name]])),
                     capture.output(print(as.data.frame(built[[name]]))),
                     label = name)
  }
})

test_that("plain data frames and subsets are read as summaries are", {
  set.seed(9)
  s <- simulate_binary_summaries(c(20, 30, 40), 30, 0.3,
                                 matrix(rnorm(12, 0.3, 0.2), 4),
                                 replicates = 4)
  plain <- as.data.frame(s)
  expect_identical(class(plain), "data.frame")
  expect_identical(pool_series(plain, method = "DL"),
                   pool_series(s, method = "DL"))
  expect_identical(summary_matrix(plain, "vi"), summary_matrix(s, "vi"))
  expect_identical(arm_data_frame(plain), arm_data_frame(s))
  set.seed(1)
  from_plain <- select_studies(plain, c(1, 0.5), c(0.025, 1))
  set.seed(1)
  expect_identical(from_plain, select_studies(s, c(1, 0.5), c(0.025, 1)))
  # A subset keeps the class; the validator reads its columns all the
  # same.
  dropped <- s[s$replicate != 2, ]
  expect_s3_class(dropped, "korvu_summary")
  expect_identical(pool_series(dropped, method = "DL")$replicate,
                   c(1L, 3L, 4L))
  # The columns a function does not read may be missing from a plain
  # frame: pool_series() and summary_matrix() read no arms.
  effects <- plain[c("replicate", "study", "yi", "vi")]
  expect_identical(pool_series(effects, method = "DL"),
                   pool_series(s, method = "DL"))
})

test_that("the same fault gets the same refusal from every function", {
  set.seed(10)
  s <- as.data.frame(simulate_binary_summaries(c(20, 30, 40), 30, 0.3, 0.4,
                                               replicates = 2))
  with <- function(column, value) {
    s[[column]] <- value
    s
  }
  # A fault, and the functions that read the column: the keys are read by
  # all, the arms by select_studies() and arm_data_frame(), the effects by
  # select_studies() and pool_series().
  keys <- c("select", "matrix", "pool", "arms")
  faults <- list(
    list(with("study", c(1, 2, NA, 1, 2, 3)), keys),
    list(with("study", c(1, 2, 2.5, 1, 2, 3)), keys),
    list(with("study", as.character(s$study)), keys),
    list(with("replicate", c(1, 1, 1, 2, 2, -2)), keys),
    list(with("replicate", factor(s$replicate)), keys),
    list(with("study", c(1, 2, 1, 1, 2, 3)), keys),
    list(structure(c(as.list(s), extra = list(1:2)), class = "data.frame",
                   row.names = c(NA, -6L)), keys),
    list(with("n_control", c(20, 30, 40.5, 20, 30, 40)), c("select", "arms")),
    list(with("events_treatment", c(31L, 1L, 1L, 1L, 1L, 1L)),
         c("select", "arms")),
    list(with("yi", c(0.1, Inf, 0.1, 0.1, 0.1, 0.1)), c("select", "pool")),
    list(with("vi", c(0.1, 0.1, -1, 0.1, 0.1, 0.1)), c("select", "pool")),
    list(with("vi", c(0.1, 0.1, 0.1, Inf, 0.1, 0.1)), c("select", "pool")),
    list(with("vi", rep("0.1", 6)), c("select", "pool"))
  )
  calls <- list(
    select = function(x) select_studies(x, c(1, 0.5), c(0.025, 1)),
    matrix = function(x) summary_matrix(x, "yi"),
    pool = function(x) pool_series(x, method = "DL"),
    arms = function(x) arm_data_frame(x)
  )
  for (i in seq_along(faults)) {
    fault <- faults[[i]]
    messages <- vapply(fault[[2L]], function(f) {
      e <- tryCatch(calls[[f]](fault[[1L]]), error = identity)
      expect_s3_class(e, "korvu_error_argument")
      expect_identical(e$arg, if (f == "pool") "yi" else "s")
      # The argument's name aside, the same words.
      gsub("`yi` (column|must)", "`s` \\1", conditionMessage(e))
    }, "")
    expect_identical(unname(messages), rep(messages[[1L]], length(messages)),
                     label = sprintf("fault %d (%s)", i, messages[[1L]]))
  }
})

test_that("an absent study's variance is not read", {
  # NA marks a study without an effect: its variance, whatever it holds,
  # is neither checked nor used, as in the matrices of pool_series().
  s <- data.frame(study = 1:3, yi = c(NA, 0.2, 0.4), vi = c(-1, 0.1, 0.2))
  expect_identical(pool_series(s, method = "DL"),
                   pool_series(c(NA, 0.2, 0.4), c(-1, 0.1, 0.2), "DL"))
  expect_error(pool_series(transform(s, vi = c(-1, -2, 0.2)), method = "DL"),
               "`yi` column `vi` must not be negative; row 2 is -2.",
               fixed = TRUE, class = "korvu_error_argument")
})

test_that("a layout's keys are checked in every block, not only at its ends", {
  # summary_matrix() and pool_series() test a replicate's number where its
  # block starts; a bad number in a middle block, whose studies line up
  # with the others', is refused as everywhere else.
  s <- data.frame(replicate = c(1, 1, 2.5, 2.5, 3, 3),
                  study = c(1, 2, 1, 2, 1, 2),
                  yi = c(0.1, 0.3, 0.2, 0.5, 0.4, 0.1), vi = 0.1)
  message <- paste("column `replicate` must hold whole, positive replicate",
                   "numbers; row 3 is 2.5.")
  expect_error(summary_matrix(s, "yi"), paste("`s`", message), fixed = TRUE,
               class = "korvu_error_argument")
  expect_error(pool_series(s, method = "DL"), paste("`yi`", message),
               fixed = TRUE, class = "korvu_error_argument")
  # So is a bad study number in a middle block.
  s$replicate[3:4] <- 2
  s$study[[4]] <- 2.5
  expect_error(summary_matrix(s, "yi"),
               paste("`s` column `study` must hold whole, positive study",
                     "numbers; row 4 is 2.5."), fixed = TRUE,
               class = "korvu_error_argument")
})
