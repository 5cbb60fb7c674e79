# The refusal battery of the four distances (helper-refusals.R runs the
# tables). Their vectors take any numbers, and logical values; an NA or NaN
# is measured, not refused (absent, it is the first element); a weight
# must not be negative.

distance_cases <- function(base) {
  # A matrix `x` cut to another length is no matrix.
  rows <- is.matrix(base$x)
  cases <- list()
  for (arg in names(base)) {
    kind <- if (arg == "w") "weight" else "any"
    cases <- c(cases, vector_cases(
      base, arg_slot(arg), kind, absent = na_first(arg),
      # The length of a vector `x` sets that of the others.
      length_tried = if (arg == "x" && !rows) "y" else arg,
      # (The other types of a matrix `x` are vectors, no matrix.)
      types_ok = if (arg != "x" || !rows) c("logical", "logical with NA")
    ))
  }
  cases
}

test_that("dist_euclidean() x and y", {
  base <- list(x = c(1, 2, 3), y = c(0.5, 4, 1))
  expect_refusal_table("dist_euclidean", c(
    distance_cases(base),
    given_cases(base, list(
      list(x = matrix(c(1, 2, 3), 1L), ok = TRUE),
      list(x = list(1, 2, 3), ok = FALSE),
      list(x = as.raw(1:3), ok = FALSE)
    ), "x")
  ))
})

test_that("dist_weighted_euclidean() x, y and w", {
  base <- list(x = c(1, 2, 3), y = c(0.5, 4, 1), w = c(1, 0.5, 2))
  expect_refusal_table("dist_weighted_euclidean", c(
    distance_cases(base),
    given_cases(base, list(
      list(w = c(0, 0, 0), ok = TRUE),
      list(w = c(-0, 1, 1), ok = TRUE)
    ), "w")
  ))
})

# The rows' distances: `x` a matrix (its elements set one at a time), `y`
# and `w` one element per column.
rows_base <- list(x = matrix(c(1, 2, 0.5, 3, 1.5, -1), 2L), y = c(0.5, 4, 1))

test_that("dist_euclidean_rows() x and y", {
  expect_refusal_table("dist_euclidean_rows", c(
    distance_cases(rows_base),
    given_cases(rows_base, list(
      list(x = c(1, 2, 3), ok = FALSE),
      list(x = matrix(c(1, 2, 3, 4), 2L), tried = "y", ok = FALSE),
      list(x = matrix(numeric(), 0L, 3L), ok = TRUE),
      list(x = matrix(TRUE, 2L, 3L), ok = TRUE),
      list(x = matrix("1", 2L, 3L), ok = FALSE),
      list(x = array(1, c(2L, 3L, 1L)), ok = FALSE),
      list(x = data.frame(a = 1:2, b = 1:2, c = 1:2), ok = FALSE)
    ), "x")
  ))
})

test_that("dist_weighted_euclidean_rows() x, y and w", {
  base <- c(rows_base, list(w = c(1, 0.5, 2)))
  expect_refusal_table("dist_weighted_euclidean_rows", c(
    distance_cases(base),
    given_cases(base, list(
      list(x = matrix(c(1, 2, 3, 4), 2L), tried = "y", ok = FALSE),
      list(w = matrix(c(1, 0.5, 2), 1L), ok = TRUE)
    ), "w")
  ))
})
