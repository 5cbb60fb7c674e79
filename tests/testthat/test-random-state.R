# Saving R's random state when a call leaves its random-number scope, where
# R refuses the save (a locked .Random.seed) or the save leaves the call (an
# active binding whose assignment warns into the caller's handler).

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

test_that("a save that jumps out of a failing call keeps nothing", {
  # .Random.seed is an active binding that warns when assigned, and the
  # caller leaves on that warning. A call that is failing already drops
  # the save's jump, so that its own error is the one reported, and must
  # release the token that the jump carried: a token kept would keep the
  # jump's value (the warning and its handler), some 340 cells per call.
  kept <- get0(".Random.seed", globalenv(), inherits = FALSE)
  withr::defer({
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    if (!is.null(kept)) assign(".Random.seed", kept, envir = globalenv())
  })
  set.seed(1)
  state <- .Random.seed
  rm(".Random.seed", envir = globalenv())
  makeActiveBinding(".Random.seed", function(value) {
    if (!missing(value)) warning("R's random state is read-only here")
    state
  }, globalenv())
  fail <- function() {
    tryCatch(native("dist_euclidean", 1, "a"), warning = conditionMessage,
             error = conditionMessage)
  }
  expect_identical(fail(), paste("Not compatible with requested type:",
                                 "[type=character; target=double]."))
  expect_no_growth(fail(), times = 200, cells = 2e4)
})
