# R code that runs in the middle of a call: the handlers of its warnings.
# They may draw random numbers, assign .Random.seed or call korvu again;
# the call's own draws continue from the random state they leave, and the
# guards keep nothing behind.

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

test_that("a handler that assigns .Random.seed sets where the draws go on", {
  # Study 2 reads past the end of `mean_difference` before its control
  # arm's two draws, and the handler puts another seed's state in
  # .Random.seed. The routine loads R's random state again after the
  # handler: its next draws are that seed's, and so is the state it saves.
  set.seed(99)
  assigned <- .Random.seed
  set.seed(14)
  m <- withCallingHandlers(
    native("simulate_cont_studies", c(1, 2), c(1, 1), c(0, 0), c(1, 1),
           c(1, 1), 0),
    warning = function(w) {
      assign(".Random.seed", assigned, envir = globalenv())
      invokeRestart("muffleWarning")
    }
  )
  after <- runif(1)
  set.seed(14)
  first <- rnorm(2)
  set.seed(99)
  # Study 2's treatment mean is NA: R's generator gives NaN without drawing.
  expect_bits(m[, 3], c(first, rnorm(2), NaN))
  expect_bits(after, runif(1))
})

test_that("korvu called from a warning handler leaves no token behind", {
  # Each of the outer call's 200 warnings runs a handler that calls korvu.
  # The inner call's guards find no spare token (the outer guard holds
  # it), make their own and leave it as the spare; the outer guard must
  # then give its token back. One kept per warning, some 5 cells, would
  # grow without bound.
  inner <- NULL
  nested <- function() {
    withCallingHandlers(
      native("dist_euclidean", numeric(200), numeric()),
      warning = function(w) {
        inner <<- native("dist_euclidean", c(0, 0), c(3, 4))
        invokeRestart("muffleWarning")
      }
    )
  }
  expect_bits(nested(), NA_real_)
  expect_identical(inner, 5)
  expect_no_growth(nested(), times = 5, cells = 2000)
})
