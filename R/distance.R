#' Euclidean distance between two vectors
#'
#' The square root of the sum of squared differences between `x` and `y`,
#' summed in index order so that the same inputs always give the same bits.
#'
#' @param x,y Numeric, integer or logical vectors of the same length.
#'   Logical values count as 0 and 1.
#' @return A double of length one. `NA` or `NaN` in `x` or `y` make it `NA`
#'   or `NaN`, as in base R; empty vectors give 0.
#' @seealso [dist_weighted_euclidean()]
#' @examples
#' dist_euclidean(c(0, 0), c(3, 4))
#' dist_euclidean(1:3, c(1, 2, 5))
#' @export
dist_euclidean <- function(x, y) {
  # Plain double vectors of one length, the common case in tight loops, are
  # recognised with primitives alone: on short vectors a call to a check
  # function costs as much as the distance itself.
  if (!(is.double(x) && is.double(y) && !is.object(x) && !is.object(y) &&
          length(y) == length(x))) {
    check_numeric(x, "x")
    check_numeric(y, "y")
    check_same_length(y, "y", length(x), "x")
  }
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
#' @return A double of length one. `NA` or `NaN` in `x`, `y` or `w` make it
#'   `NA` or `NaN`, as in base R; empty vectors give 0.
#' @seealso [dist_euclidean()]
#' @examples
#' dist_weighted_euclidean(c(0, 0), c(3, 4), c(1, 1))
#'
#' # Weights scale each difference's contribution; the total is normalised.
#' dist_weighted_euclidean(c(1, 2, 3), c(1, 2, 6), c(0.5, 0.25, 0.25))
#' @export
dist_weighted_euclidean <- function(x, y, w) {
  n <- length(x)
  # As in dist_euclidean(), with non-negative weights free of NA.
  if (!(is.double(x) && is.double(y) && is.double(w) && !is.object(x) &&
          !is.object(y) && !is.object(w) && length(y) == n &&
          length(w) == n && !anyNA(w) && (n == 0L || min(w) >= 0))) {
    check_numeric(x, "x")
    check_numeric(y, "y")
    check_numeric(w, "w")
    check_same_length(y, "y", n, "x")
    check_same_length(w, "w", n, "x")
    check_non_negative(w, "w")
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
