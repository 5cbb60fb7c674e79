test_that("exactly the four .Call routines are registered, with their counts", {
  routines <- getDLLRegisteredRoutines("korvu")
  calls <- routines$.Call
  expect_setequal(names(calls), c(
    "_korvu_dist_euclidean", "_korvu_dist_weighted_euclidean",
    "_korvu_simulate_binary_studies", "_korvu_simulate_cont_studies"
  ))
  counts <- vapply(calls, function(r) r$numParameters, integer(1))
  expect_identical(unname(counts[c(
    "_korvu_dist_euclidean", "_korvu_dist_weighted_euclidean",
    "_korvu_simulate_binary_studies", "_korvu_simulate_cont_studies"
  )]), c(2L, 3L, 4L, 6L))
  for (kind in c(".C", ".Fortran", ".External")) {
    expect_length(routines[[kind]], 0L)
  }
  expect_false(unclass(getLoadedDLLs()[["korvu"]])[["dynamicLookup"]])
})

test_that("routines are callable by string, by symbol and from the namespace", {
  by_string <- .Call("_korvu_dist_euclidean", c(0, 0), c(3, 4),
                     PACKAGE = "korvu")
  symbol <- getNativeSymbolInfo("_korvu_dist_euclidean", "korvu")
  by_symbol <- .Call(symbol, c(0, 0), c(3, 4))
  by_object <- .Call(korvu:::`_korvu_dist_euclidean`, c(0, 0), c(3, 4))
  expect_identical(by_string, 5)
  expect_identical(by_symbol, 5)
  expect_identical(by_object, 5)
})

test_that("R refuses a wrong number of arguments before any code runs", {
  cases <- list(
    list("_korvu_dist_euclidean", list(1)),
    list("_korvu_dist_euclidean", list(1, 2, 3)),
    list("_korvu_dist_weighted_euclidean", list(1, 2)),
    list("_korvu_simulate_binary_studies", list(1, 1, 0.5)),
    list("_korvu_simulate_cont_studies", list(1, 1, 0, 1, 1))
  )
  for (case in cases) {
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    expect_error(
      do.call(.Call, c(list(case[[1]]), case[[2]], PACKAGE = "korvu")),
      "Incorrect number of arguments", fixed = TRUE
    )
    # Nothing of the library ran: the random-number scope was never entered.
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  }
})

test_that("names not in the table are not found, though the library has them", {
  expect_false(is.loaded("R_init_korvu", PACKAGE = "korvu"))
  expect_error(.Call("R_init_korvu", PACKAGE = "korvu"), "not available")
  expect_error(.Call("dist_euclidean", 1, 1, PACKAGE = "korvu"),
               "not available")
})
