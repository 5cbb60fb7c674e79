# R code that runs in the middle of a call: the handlers of its warnings.
# They may draw random numbers; the call's own draws continue from the
# state they leave.

test_that("handlers that draw while a call runs continue its stream", {
  # Study 2 reads past the end of `mean_control`; the warning's handler
  # draws. Its draw and the routine's must be the stream's next numbers in
  # the order they were made, none of them repeated.
  drawn <- NULL
  set.seed(13)
  m <- withCallingHandlers(
    native("simulate_cont_studies", c(2, 1), c(1, 1), 0, c(1, 1), c(1, 1),
           c(0.5, 0.5)),
    warning = function(w) {
      drawn <<- runif(1)
      invokeRestart("muffleWarning")
    }
  )
  after <- runif(1)
  set.seed(13)
  first <- c(rnorm(2), rnorm(1, 0.5))
  handler <- runif(1)
  # Study 2's mean is NA: R's generator gives NaN without drawing.
  expect_bits(m[, 3], c(first, NaN, NaN))
  expect_bits(drawn, handler)
  expect_bits(after, runif(1))
})
