#' Euclidean distance between two vectors
#'
#' The square root of the sum of squared differences between `x` and `y`,
#' summed in index order so that the same inputs always give the same bits.
#'
#' @section Cost per call: Though they draw nothing, the distances load R's
#'   random number state before they compute and save it afterwards, as
#'   korvu's simulators do. That costs a few microseconds a call, more than
#'   base R's `sqrt(sum((x - y)^2))` on a dozen elements, and more still in
#'   a session whose generator has not been used yet, because R then seeds
#'   it anew for every call (the figures are in the Benchmarks article on
#'   korvu's site). To measure many simulated vectors
#'   against one observed vector, put them in the rows of a matrix and call
#'   [dist_euclidean_rows()] or [dist_weighted_euclidean_rows()] once.
#'
#' @section Random state: The state is saved as it was loaded, so the
#'   stream of draws is unchanged: a `.Random.seed` that R accepts is left
#'   as it was, and where there was none, none is left behind (also when
#'   the call fails). A `.Random.seed` that R does not accept (of the wrong
#'   type or length) is replaced by a new seed, with R's warning, as any
#'   use of the generator does.
#'
#' @param x,y Numeric, integer or logical vectors of the same length.
#'   Logical values count as 0 and 1.
#' @return A double of length one. `NA` or `NaN` in `x` or `y` make it `NA`
#'   or `NaN`, as in base R; empty vectors give 0.
#' @seealso [dist_weighted_euclidean()], [dist_euclidean_rows()]
#' @examples
#' dist_euclidean(c(0, 0), c(3, 4))
#' dist_euclidean(1:3, c(1, 2, 5))
#' @export
dist_euclidean <- function(x, y) {
  if (!plain_distance_args(x, y)) check_distance_args(x, y)
  # The routine loads and saves R's random number state, though it draws
  # nothing; where there was no state, none is left behind.
  if (is.null(.GlobalEnv$.Random.seed)) {
    return(leaving_no_seed(.Call(`_korvu_dist_euclidean`, x, y)))
  }
  .Call(`_korvu_dist_euclidean`, x, y)
}

#' Weighted Euclidean distance between two vectors
#'
#' The weighted root mean square of the differences between `x` and `y`:
#' `sqrt(sum(w * (x - y)^2) / (sum(w) + 1e-10))`, computed in one pass in
#' index order. The constant `1e-10` keeps the result finite when all
#' weights are zero (the distance is then 0).
#'
#' @inheritParams dist_euclidean
#' @param w Non-negative weights: a numeric, integer or logical vector of
#'   the same length as `x`.
#' @inheritSection dist_euclidean Cost per call
#' @inheritSection dist_euclidean Random state
#' @return A double of length one. `NA` or `NaN` in `x`, `y` or `w` make it
#'   `NA` or `NaN`, as in base R; empty vectors give 0.
#' @seealso [dist_euclidean()], [dist_weighted_euclidean_rows()]
#' @examples
#' dist_weighted_euclidean(c(0, 0), c(3, 4), c(1, 1))
#'
#' # Weights scale each difference's contribution; the total is normalised.
#' dist_weighted_euclidean(c(1, 2, 3), c(1, 2, 6), c(0.5, 0.25, 0.25))
#' @export
dist_weighted_euclidean <- function(x, y, w) {
  if (!plain_weighted_args(x, y, w)) {
    check_distance_args(x, y)
    check_weights(w, length(x), "x")
  }
  if (is.null(.GlobalEnv$.Random.seed)) {
    return(leaving_no_seed(.Call(`_korvu_dist_weighted_euclidean`, x, y, w)))
  }
  .Call(`_korvu_dist_weighted_euclidean`, x, y, w)
}

# Evaluates `code` (a routine that saves R's random number state) and
# removes the .Random.seed that it leaves, also when it fails: R's random
# state is then as it was, not yet seeded.
leaving_no_seed <- function(code) {
  on.exit(
    if (exists(".Random.seed", envir = .GlobalEnv, inherits = FALSE)) {
      rm(".Random.seed", envir = .GlobalEnv)
    }
  )
  code
}

#' Euclidean distances from each row of a matrix to a vector
#'
#' The distance of every row of `x` to `y`, each the same double, bit for
#' bit, as [dist_euclidean()] gives for that row: the squared differences
#' are summed in column order, one row at a time, from 0. `x` holds one
#' vector of summaries per row, as the `sumstat` matrix of the abc package
#' does, so one call measures all the simulations of an ABC run.
#'
#' The work runs column by column on whole columns with R's own arithmetic,
#' so that each operation rounds as in [dist_euclidean()]; for many short
#' rows it is much faster than calling [dist_euclidean()] on each row,
#' whose every call has a fixed cost.
#'
#' @param x A numeric, integer or logical matrix with one vector per row.
#'   A plain vector is refused, as it could be one row or one column: use
#'   `matrix(x, nrow = 1)` for a single vector (or [dist_euclidean()]).
#' @param y A numeric, integer or logical vector with one element per
#'   column of `x`. Logical values count as 0 and 1.
#' @return A double vector with one distance per row of `x` (`numeric(0)`
#'   for a matrix without rows; 0 for each row of a matrix without
#'   columns). `NA` or `NaN` in a row or in `y` make the row's distance `NA`
#'   or `NaN`, as in [dist_euclidean()]; where `NA` and `NaN` meet, which of
#'   the two results is not defined, as in base R.
#' @seealso [dist_euclidean()] for one vector, [dist_weighted_euclidean_rows()]
#' @examples
#' x <- rbind(c(0, 0), c(3, 4), c(1, 1))
#' dist_euclidean_rows(x, c(0, 0))
#'
#' # The same values as row-by-row calls
#' identical(dist_euclidean_rows(x, c(1, 2)),
#'           apply(x, 1, dist_euclidean, y = c(1, 2)))
#' @export
dist_euclidean_rows <- function(x, y) {
  if (!plain_rows_args(x, y)) check_rows_args(x, y)
  y <- as.double(y)
  if (wide(x)) {
    return(each_row(x, function(row) {
      .Call(`_korvu_dist_euclidean`, row, y)
    }))
  }
  # Each row's sum, a column at a time: each operation rounds as the
  # compiled loop's does. The new term comes first: the sum is the same
  # either way, and when NA meets NaN that order gives the one of the two
  # that dist_euclidean() gives in korvu's usual builds (which one is
  # otherwise undefined, as in base R).
  sum_of_squares <- numeric(nrow(x))
  for (j in seq_along(y)) {
    d <- x[, j] - y[[j]]
    sum_of_squares <- d * d + sum_of_squares
  }
  sqrt(sum_of_squares)
}

#' Weighted Euclidean distances from each row of a matrix to a vector
#'
#' The weighted distance of every row of `x` to `y`, each the same double,
#' bit for bit, as [dist_weighted_euclidean()] gives for that row: the
#' weighted squares `(d * w) * d` are summed in column order from 0, the
#' weights likewise, and the result is
#' `sqrt(sum / (sum of weights + 1e-10))`, the constant added once after
#' the last weight.
#'
#' The work runs column by column on whole columns with R's own arithmetic,
#' so that each operation rounds as in [dist_weighted_euclidean()]; for many
#' short rows, such as the simulations of an ABC run, it is much faster
#' than calling [dist_weighted_euclidean()] on each row.
#'
#' @inheritParams dist_euclidean_rows
#' @param w Non-negative weights, one per column of `x`: a numeric, integer
#'   or logical vector.
#' @return A double vector with one distance per row of `x` (`numeric(0)`
#'   for a matrix without rows; 0 for each row of a matrix without
#'   columns). `NA` or `NaN` in a row, in `y` or in `w` make the distance
#'   `NA` or `NaN`, as in [dist_weighted_euclidean()]; where `NA` and `NaN`
#'   meet, which of the two results is not defined, as in base R.
#' @seealso [dist_weighted_euclidean()] for one vector, [dist_euclidean_rows()]
#' @examples
#' set.seed(1)
#' sumstat <- matrix(rnorm(12), nrow = 4)
#' observed <- c(0, 0.5, -0.5)
#' dist_weighted_euclidean_rows(sumstat, observed, w = c(1, 2, 1))
#'
#' # The same values as row-by-row calls
#' identical(
#'   dist_weighted_euclidean_rows(sumstat, observed, w = c(1, 2, 1)),
#'   apply(sumstat, 1, dist_weighted_euclidean, y = observed, w = c(1, 2, 1))
#' )
#' @export
dist_weighted_euclidean_rows <- function(x, y, w) {
  if (!plain_weighted_rows_args(x, y, w)) {
    check_rows_args(x, y)
    check_weights(w, ncol(x), "columns of `x`")
  }
  y <- as.double(y)
  w <- as.double(w)
  if (wide(x)) {
    return(each_row(x, function(row) {
      .Call(`_korvu_dist_weighted_euclidean`, row, y, w)
    }))
  }
  weighted_sum <- numeric(nrow(x))
  weight_total <- 0
  for (j in seq_along(y)) {
    d <- x[, j] - y[[j]]
    # (d * w) * d, not (d * d) * w: the two round differently. The new
    # term comes first, as in dist_euclidean_rows().
    weighted_sum <- (d * w[[j]]) * d + weighted_sum
    weight_total <- weight_total + w[[j]]
  }
  sqrt(weighted_sum / (weight_total + 1e-10))
}

# --- the checks ---------------------------------------------------------------

# Fast tests of the common case, plain double vectors of one length (and
# non-negative weights free of NA), recognised with primitives alone, as
# on short vectors a call to a check function costs as much as the
# distance itself. Each must never pass what its full check refuses:
# test-fast-paths.R runs both on the same cases.
plain_distance_args <- function(x, y) {
  is.double(x) && is.double(y) && !is.object(x) && !is.object(y) &&
    length(y) == length(x)
}

plain_weighted_args <- function(x, y, w) {
  n <- length(x)
  is.double(x) && is.double(y) && is.double(w) && !is.object(x) &&
    !is.object(y) && !is.object(w) && length(y) == n && length(w) == n &&
    !anyNA(w) && (n == 0L || min(w) >= 0)
}

plain_rows_args <- function(x, y) {
  is.double(x) && is.matrix(x) && !is.object(x) && is.double(y) &&
    !is.object(y) && length(y) == ncol(x)
}

plain_weighted_rows_args <- function(x, y, w) {
  k <- ncol(x)
  is.double(x) && is.matrix(x) && !is.object(x) && is.double(y) &&
    !is.object(y) && is.double(w) && !is.object(w) && length(y) == k &&
    length(w) == k && !anyNA(w) && (k == 0L || min(w) >= 0)
}

# The full checks of the vectors `x` and `y`.
check_distance_args <- function(x, y, call = sys.call(-1L)) {
  check_numbers(x, allow_logical = TRUE, call = call)
  check_numbers(y, allow_logical = TRUE, call = call)
  check_same_length(y, length(x), n_arg = "x", call = call)
}

# The full checks of the row-wise distances' matrix `x` and vector `y`.
check_rows_args <- function(x, y, call = sys.call(-1L)) {
  if (!is.matrix(x) || !is_numbers(x, allow_logical = TRUE)) {
    abort_argument(
      sprintf(paste0("`x` must be a numeric or logical matrix with one ",
                     "vector per row, not %s."), describe_type(x)),
      "x", call
    )
  }
  # Integer and logical columns become doubles in the arithmetic with `y`,
  # which is made double.
  check_numbers(y, allow_logical = TRUE, call = call)
  check_one_per_column(y, ncol(x), call = call)
}

# The weights `w`: non-negative numbers, `n` of them, one per element of
# `x` or (`per` = "columns of `x`") per column.
check_weights <- function(w, n, per, call = sys.call(-1L)) {
  check_numbers(w, allow_logical = TRUE, call = call)
  if (per == "x") {
    check_same_length(w, n, n_arg = "x", call = call)
  } else {
    check_one_per_column(w, n, call = call)
  }
  check_non_negative(w, call = call)
}

check_one_per_column <- function(x, k, ..., arg = caller_arg(x),
                                 call = sys.call(-1L)) {
  check_dots_empty(...)
  if (length(x) != k) {
    abort_argument(
      sprintf("`%s` must have one element per column of `x` (%s), not %s.",
              arg, format_count(k), format_count(length(x))),
      arg, call
    )
  }
}

# Whether a matrix has so few rows for its columns that measuring it a row
# at a time, with the compiled routine, is faster than a column at a time
# in R, whose every column costs a fixed interpreted step. The two fixed
# costs, in nanoseconds, are those of a call of the routine (with the
# extraction of its row) and of a column's step on a 2-core server; the
# per-element costs of the two ways are alike and cancel out.
# bench/questions/25-shapes.R checks that no shape is slower than calling
# the scalar function on each row.
wide <- function(x) {
  nrow(x) * row_step_ns < ncol(x) * column_step_ns
}
row_step_ns <- 3000
column_step_ns <- 700

# The distance of each row of `x`, by `distance` (a routine that saves R's
# random number state): where there was no state, none is left behind.
each_row <- function(x, distance) {
  rows <- function() vapply(seq_len(nrow(x)), function(i) distance(x[i, ]), 0)
  if (is.null(.GlobalEnv$.Random.seed)) leaving_no_seed(rows()) else rows()
}
