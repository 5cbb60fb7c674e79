test_that("distances are exact to the bit", {
  # Hexadecimal literals name the exact doubles: 0x1.c48c6001c0147p+1 is
  # 3.5355339058443493, just below sqrt(12.5) because of the 1e-10 guard;
  # 0x1.7d78400000001p+26 is 100000000.00000001; 0x1.9999999990cddp-4 is
  # 0.0999999999995 ((d * d) * w would give 0.09999999999950002); and
  # 0x1.0000000036f9cp+0 is 1.00000000005.
  cases <- list(
    list(x = numeric(), y = numeric(), w = numeric(), d = 0, wd = 0),
    list(x = numeric(), y = 1:3, w = -1, d = 0, wd = 0),
    list(x = c(0, 0), y = c(3, 4), w = c(1, 1),
         d = 5, wd = 0x1.c48c6001c0147p+1),
    # Sums run in index order.
    list(x = c(1e8, 1, 1), y = c(0, 0, 0), w = c(1, 1, 1),
         d = 100000000, wd = NULL),
    list(x = c(1, 1, 1e8), y = c(0, 0, 0), w = NULL,
         d = 0x1.7d78400000001p+26, wd = NULL),
    # (d * w) * d rounds differently from (d * d) * w.
    list(x = 0.1, y = 0, w = 10, d = 0.1, wd = 0x1.9999999990cddp-4),
    list(x = c(1, 2), y = c(3, 5), w = c(0, 0), d = sqrt(13), wd = 0),
    list(x = 1, y = 0, w = -1, d = 1, wd = 0x1.0000000036f9cp+0),
    list(x = c(1, 0), y = c(0, 0), w = c(-1, 2), d = 1, wd = NaN),
    list(x = c(1, 0), y = c(0, 0), w = c(1e-10, -2e-10), d = 1, wd = Inf),
    list(x = c(0, 0), y = c(3, 4, 100), w = c(1, 1, 1), d = 5,
         wd = 0x1.c48c6001c0147p+1)
  )
  for (case in cases) {
    expect_identical(native("dist_euclidean", case$x, case$y), case$d)
    if (!is.null(case$wd)) {
      expect_no_warning(expect_identical(
        native("dist_weighted_euclidean", case$x, case$y, case$w), case$wd
      ))
    }
  }
  # The guard is added after the last weight, not used as the start.
  expect_identical(
    native("dist_weighted_euclidean", c(1, 1), c(0, 0), c(10, 10)),
    sqrt(20 / (20 + 1e-10))
  )
})

test_that("NA and NaN propagate as in base R", {
  expect_bits(native("dist_euclidean", c(1, NA), c(0, 0)), NA_real_)
  expect_bits(native("dist_euclidean", c(1, 2), c(NaN, 0)), NaN)
  expect_true(is.na(native("dist_weighted_euclidean", 1:2, 1:2, c(1, NA))))
  expect_true(is.nan(native("dist_weighted_euclidean", 1:2, 1:2, c(1, NaN))))
})

test_that("short vectors warn once per missing element, y before w", {
  # A read past the end stands for NA, not NaN.
  r <- with_warnings(native("dist_euclidean", c(1, 2, 3), c(1, 2)))
  expect_identical(r$warnings, oob(2, 2))
  expect_bits(r$value, NA_real_)
  r <- with_warnings(native("dist_weighted_euclidean", c(1, 2), c(1, 2), 1))
  expect_bits(r$value, NA_real_)

  r <- with_warnings(native("dist_weighted_euclidean", c(1, 2), 1, 1))
  expect_identical(r$warnings, c(oob(1, 1), oob(1, 1)))

  r <- with_warnings(native("dist_weighted_euclidean", 1:4, 1:2, 1:3))
  expect_identical(r$warnings, c(oob(2, 2), oob(3, 2), oob(3, 3)))

  r <- with_warnings(native("dist_euclidean", 1:3, numeric()))
  expect_identical(r$warnings, c(oob(0, 0), oob(1, 0), oob(2, 0)))
})

test_that("long sums match R's own arithmetic, one rounding per operation", {
  set.seed(11)
  x <- runif(1000)
  y <- runif(1000)
  w <- runif(1000)
  expect_identical(native("dist_euclidean", x, y), model_dist_euclidean(x, y))
  expect_identical(native("dist_weighted_euclidean", x, y, w),
                   model_dist_weighted_euclidean(x, y, w))
})

test_that("random inputs of every magnitude match R's in-order arithmetic", {
  # R's arithmetic rounds every operation on its own, so the routines'
  # models (helper-battery.R) are exact references: a product fused into a
  # multiply-add, a reordered sum or a wider accumulator shows on some of
  # these inputs. Run in every build, including `make fma-check`'s.
  mixed <- function(n) {
    sample(c(-1, 1), n, TRUE) * runif(n) * 10^runif(n, -12, 12)
  }
  set.seed(2000)
  wrong <- 0
  for (case in 1:2000) {
    n <- sample(1:9, 1L)
    x <- mixed(n)
    y <- mixed(n)
    w <- if (case %% 4 == 0) mixed(n) else abs(mixed(n))
    got <- c(native("dist_euclidean", x, y),
             native("dist_weighted_euclidean", x, y, w))
    expected <- c(model_dist_euclidean(x, y),
                  model_dist_weighted_euclidean(x, y, w))
    if (!identical(got, expected)) wrong <- wrong + 1
  }
  expect_identical(wrong, 0)
})
