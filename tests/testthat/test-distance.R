test_that("the R functions compute what the routines compute", {
  expect_identical(dist_euclidean(c(0, 0), c(3, 4)), 5)
  expect_identical(dist_euclidean(1:2, c(TRUE, FALSE)), sqrt(4))
  expect_identical(dist_weighted_euclidean(c(0, 0), c(3, 4), c(1, 1)),
                   0x1.c48c6001c0147p+1)
  expect_identical(dist_weighted_euclidean(numeric(), numeric(), numeric()), 0)
  expect_bits(dist_euclidean(c(1, NA), c(0, 0)), NA_real_)
  expect_true(is.na(dist_weighted_euclidean(1:2, 1:2, c(1, NA))))
})

test_that("bad arguments are refused with errors that name them", {
  # Shared beginnings of the expected messages.
  not_numeric <- "must be a numeric or logical vector, not"
  cases <- list(
    list(quote(dist_euclidean("a", 1)),
         paste("`x`", not_numeric, "a character vector.")),
    list(quote(dist_euclidean(1, NULL)), paste("`y`", not_numeric, "NULL.")),
    list(quote(dist_euclidean(1, list(1))),
         paste("`y`", not_numeric, "a list.")),
    list(quote(dist_euclidean(factor("a"), 1)),
         paste("`x`", not_numeric, "an object of class <factor>.")),
    list(quote(dist_euclidean(1i, 1)),
         paste("`x`", not_numeric, "a complex vector.")),
    list(quote(dist_euclidean(1:3, 1:2)),
         "`y` must have the same length as `x` (3), not 2."),
    list(quote(dist_weighted_euclidean(1:3, 1:3, 1)),
         "`w` must have the same length as `x` (3), not 1."),
    list(quote(dist_weighted_euclidean(1:2, 1:2, function() 1)),
         paste("`w`", not_numeric, "a function.")),
    list(quote(dist_weighted_euclidean(1:2, 1:2, c(1, -1))),
         "`w` must not be negative; element 2 is -1.", "w"),
    list(quote(dist_weighted_euclidean(1:2, 1:2, c(NA, -1))),
         "`w` must not be negative; element 2 is -1."),
    list(quote(dist_weighted_euclidean(c(1, 2), c(1, 2), c(-0.5, 1))),
         "`w` must not be negative; element 1 is -0.5."),
    list(quote(dist_euclidean(as.numeric(1:3e9), 1)),
         "`y` must have the same length as `x` (3000000000), not 1."),
    list(quote(dist_euclidean(expression(1), 1)),
         paste("`x`", not_numeric, "an expression vector."))
  )
  expect_refusals(cases)
})

test_that("the distances leave R's random state as they found it", {
  calls <- list(
    function() dist_euclidean(1, 2),
    function() dist_weighted_euclidean(c(1, 2), c(0, 1), c(1, 1)),
    function() try(dist_euclidean(1, "a"), silent = TRUE)
  )
  for (call in calls) {
    expect_false(seed_created_by(call()))
    set.seed(4)
    before <- .Random.seed
    call()
    expect_identical(.Random.seed, before)
  }
})
