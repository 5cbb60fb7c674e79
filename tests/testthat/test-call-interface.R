test_that("each R type converts as documented", {
  x <- c(0, 0)
  y <- c(3, 4)
  expect_identical(native("dist_euclidean", x, 3:4), 5)
  expect_identical(native("dist_euclidean", c(TRUE, FALSE), c(FALSE, FALSE)),
                   native("dist_euclidean", c(1, 0), c(0, 0)))
  expect_identical(native("dist_euclidean", as.raw(c(3, 4)), x), 5)
  expect_identical(native("dist_euclidean", c(3 + 0i, 4 + 0i), x), 5)
  expect_warning(
    expect_identical(native("dist_euclidean", c(3 + 1i, 4 + 0i), x), 5),
    "imaginary parts discarded"
  )
  # NA_integer_ coerces to NA_real_.
  expect_identical(native("dist_euclidean", c(1L, NA), c(0, 0)), NA_real_)
})

test_that("other types are refused with Rcpp's condition, naming the type", {
  bad <- list(
    NULL = NULL, character = "a", list = list(1), closure = function() 1,
    environment = globalenv(), symbol = quote(a), language = quote(f(x))
  )
  for (type in names(bad)) {
    err <- tryCatch(native("dist_euclidean", bad[[type]], 1),
                    error = identity)
    expect_identical(
      class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition")
    )
    expect_identical(
      conditionMessage(err),
      sprintf("Not compatible with requested type: [type=%s; target=double].",
              type)
    )
  }
})

test_that("arguments are converted from the last to the first", {
  msg <- function(type) {
    sprintf("Not compatible with requested type: [type=%s; target=double].",
            type)
  }
  # For every routine and every pair of positions i < j: the argument at j
  # is converted before the one at i. With an incompatible argument at j, a
  # complex argument at i is never coerced (no warning); with them the
  # other way round, the coercion warns and the call then fails on i.
  counts <- c(dist_euclidean = 2, dist_weighted_euclidean = 3,
              simulate_binary_studies = 4, simulate_cont_studies = 6)
  types <- list(NULL = NULL, list = list(1), character = "a",
                environment = globalenv(), closure = function() 1,
                symbol = quote(a))
  for (name in names(counts)) {
    n <- counts[[name]]
    # Every argument incompatible, each of another type: the last one's
    # type is reported.
    expect_error(do.call(native, c(name, unname(types[seq_len(n)])),
                         quote = TRUE),
                 msg(names(types)[[n]]), fixed = TRUE)
    for (pair in utils::combn(n, 2L, simplify = FALSE)) {
      args <- as.list(rep(1, n))
      args[[pair[[1L]]]] <- 1i
      args[pair[[2L]]] <- list(NULL)
      expect_no_warning(expect_error(do.call(native, c(name, args)),
                                     msg("NULL"), fixed = TRUE))
      args <- as.list(rep(1, n))
      args[pair[[1L]]] <- list(NULL)
      args[[pair[[2L]]]] <- 1i
      expect_warning(expect_error(do.call(native, c(name, args)),
                                  msg("NULL"), fixed = TRUE),
                     "imaginary parts discarded")
    }
  }
})

test_that("results are bare doubles and bare matrices", {
  d <- native("dist_weighted_euclidean", 1, 0, 1)
  expect_identical(typeof(d), "double")
  expect_length(d, 1L)
  expect_null(attributes(d))
  m <- native("simulate_binary_studies", 1, 1, 0.5, 0)
  expect_identical(attributes(m), list(dim = c(2L, 3L)))
})

test_that("every call loads and saves R's random number state", {
  calls <- list(
    function() native("dist_euclidean", 1, 2),
    function() native("dist_weighted_euclidean", 1, 2, 1),
    function() native("simulate_binary_studies", numeric(), numeric(), 0, 0),
    function() try(native("dist_euclidean", 1, "a"), silent = TRUE)
  )
  for (call in calls) {
    # With no saved state, loading seeds the generator and leaving the scope
    # saves the new state.
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    call()
    expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  }
  # A call that draws nothing leaves the stream where it was.
  set.seed(3)
  expected <- runif(2)
  set.seed(3)
  first <- runif(1)
  native("dist_euclidean", 1:3, 3:1)
  expect_identical(c(first, runif(1)), expected)
})
