# Rows of mixed magnitudes and signs, with zeros, infinities, NaN and NA.
random_rows <- function(n, k) {
  x <- matrix(sample(c(-1, 1), n * k, replace = TRUE) *
                10^runif(n * k, -12, 12), n, k)
  x[sample(length(x), n %/% 4)] <- rep_len(c(0, -0, Inf, -Inf, NaN, NA),
                                           n %/% 4)
  x
}

# Rows holding an NA: where NA meets NaN, which of the two a distance is
# is not defined, so only its being missing is compared.
has_na <- function(x) rowSums(is.na(x) & !is.nan(x)) > 0

expect_rows_match <- function(rows, one_by_one, x) {
  plain <- !has_na(x)
  expect_true(identical(rows[plain], one_by_one[plain], num.eq = FALSE))
  expect_identical(is.na(rows), is.na(one_by_one))
}

test_that("each row's distance is the scalar function's, bit for bit", {
  set.seed(42)
  # Narrow matrices go a column at a time, wide ones a row at a time.
  for (shape in list(c(3000, 1), c(3000, 2), c(3000, 7), c(3000, 13),
                     c(1, 5000), c(4, 2000))) {
    k <- shape[[2]]
    x <- random_rows(shape[[1]], k)
    for (y in list(rnorm(k, 0, 1e3), replace(rnorm(k), 1, NaN))) {
      w <- runif(k) * 10^runif(k, -3, 3)
      w[sample(k, k %/% 3)] <- 0
      expect_rows_match(
        dist_euclidean_rows(x, y),
        vapply(seq_len(nrow(x)), function(i) dist_euclidean(x[i, ], y), 0),
        x
      )
      expect_rows_match(
        dist_weighted_euclidean_rows(x, y, w),
        vapply(seq_len(nrow(x)),
               function(i) dist_weighted_euclidean(x[i, ], y, w), 0),
        x
      )
    }
  }
})

test_that("sums run in column order with the scalar functions' rounding", {
  # The exact doubles of test-routine-distance.R: 0x1.7d78400000001p+26 is
  # 100000000.00000001, and (d * w) * d gives 0x1.9999999990cddp-4 where
  # (d * d) * w would not.
  x <- rbind(c(1e8, 1, 1), c(1, 1, 1e8), c(0, 0, 0))
  expect_identical(dist_euclidean_rows(x, c(0, 0, 0)),
                   c(1e8, 0x1.7d78400000001p+26, 0))
  expect_identical(dist_weighted_euclidean_rows(cbind(c(0.1, 0)), 0, 10),
                   c(0x1.9999999990cddp-4, 0))
  # The guard is added once, after the last weight.
  expect_identical(dist_weighted_euclidean_rows(rbind(c(1, 1)), c(0, 0),
                                                c(10, 10)),
                   sqrt(20 / (20 + 1e-10)))
  expect_identical(dist_weighted_euclidean_rows(rbind(c(3, 4)), c(0, 0),
                                                c(0, 0)), 0)
})

test_that("integer and logical inputs count as doubles; empty shapes", {
  x <- rbind(c(1L, 2L, 3L), c(.Machine$integer.max, 0L, -5L))
  y <- c(TRUE, FALSE, TRUE)
  w <- c(2L, 0L, 1L)
  expect_identical(dist_euclidean_rows(x, y),
                   c(dist_euclidean(x[1, ], y), dist_euclidean(x[2, ], y)))
  expect_identical(dist_weighted_euclidean_rows(x, y, w),
                   dist_weighted_euclidean_rows(x + 0, as.double(y), w + 0))
  expect_identical(dist_euclidean_rows(x > 1L, 1:3),
                   dist_euclidean_rows((x > 1L) + 0, 1:3))
  expect_identical(dist_euclidean_rows(matrix(numeric(), 3, 0), numeric()),
                   c(0, 0, 0))
  expect_identical(dist_weighted_euclidean_rows(matrix(numeric(), 2, 0),
                                                numeric(), numeric()),
                   c(0, 0))
  expect_identical(dist_euclidean_rows(matrix(numeric(), 0, 3), 1:3),
                   numeric())
  expect_identical(dist_weighted_euclidean_rows(matrix(numeric(), 0, 2),
                                                1:2, 1:2), numeric())
})

test_that("bad arguments are refused with errors that name them", {
  m <- matrix(1:6, 2)
  d <- m + 0.5
  not_x <- "`x` must be a numeric or logical matrix with one vector per row,"
  cases <- list(
    list(quote(dist_euclidean_rows(c(1, 2, 3), c(1, 2, 3))),
         paste(not_x, "not a double vector.")),
    list(quote(dist_weighted_euclidean_rows(1:3, 1:3, 1:3)),
         paste(not_x, "not an integer vector.")),
    list(quote(dist_euclidean_rows(NULL, numeric())),
         paste(not_x, "not NULL.")),
    list(quote(dist_euclidean_rows(data.frame(a = 1), 1)),
         paste(not_x, "not an object of class <data.frame>.")),
    list(quote(dist_euclidean_rows(matrix("a"), 1)),
         paste(not_x, "not a character matrix.")),
    list(quote(dist_euclidean_rows(m, 1:2)),
         "`y` must have one element per column of `x` (3), not 2."),
    list(quote(dist_euclidean_rows(m, c("a", "b", "c"))),
         "`y` must be a numeric or logical vector, not a character vector."),
    list(quote(dist_weighted_euclidean_rows(m, 1:3, 1:4)),
         "`w` must have one element per column of `x` (3), not 4."),
    list(quote(dist_weighted_euclidean_rows(m, 1:3, factor(1:3))),
         paste("`w` must be a numeric or logical vector,",
               "not an object of class <factor>.")),
    list(quote(dist_weighted_euclidean_rows(m, 1:3, c(1, NA, -1))),
         "`w` must not be negative; element 3 is -1."),
    list(quote(dist_euclidean_rows(array(1:8, c(2, 2, 2)), 1:2)),
         paste(not_x, "not an integer array.")),
    # A double matrix, whose checks the fast path mirrors.
    list(quote(dist_weighted_euclidean_rows(d, c(1, 2, 3), c(1, -2, 1))),
         "`w` must not be negative; element 2 is -2.", "w"),
    list(quote(dist_euclidean_rows(d, c(1, 2))),
         "`y` must have one element per column of `x` (3), not 2.", "y"),
    list(quote(dist_weighted_euclidean_rows(d, c(1, 2), c(1, 1, 1))),
         "`y` must have one element per column of `x` (3), not 2."),
    list(quote(dist_weighted_euclidean_rows(d, c(1, 2, 3), c(1, 1))),
         "`w` must have one element per column of `x` (3), not 2.")
  )
  expect_refusals(cases)
  # As for dist_weighted_euclidean(), NA weights are accepted and give NA.
  expect_true(all(is.na(dist_weighted_euclidean_rows(m, 1:3, c(1, NA, 1)))))
  expect_bits(dist_weighted_euclidean_rows(d, c(1, 2, 3), c(1, NA, 1)),
              c(NA_real_, NA_real_))
})

test_that("wide and narrow matrices leave R's random state as they found it", {
  for (x in list(matrix(1:6, 2), matrix(1:6000, 2))) {
    y <- seq_len(ncol(x))
    for (f in list(function() dist_euclidean_rows(x, y),
                   function() dist_weighted_euclidean_rows(x, y, y))) {
      expect_false(seed_created_by(f()))
      set.seed(8)
      before <- .Random.seed
      f()
      expect_identical(.Random.seed, before)
    }
  }
})
