# Row-wise distances (per row)
#
# How much faster is dist_weighted_euclidean_rows() on 20,000 simulations
# of 8 summaries each than dist_weighted_euclidean() called on each row?
set.seed(seed)
sumstat <- matrix(rnorm(20000 * 8), 20000, 8)
target <- rnorm(8)
target_w <- runif(8)
exprs <- alist(
  rows = dist_weighted_euclidean_rows(sumstat, target, target_w),
  per_row = dist_per_row(sumstat, target, target_w)
)
agree(values_of(exprs))
timed(exprs, 20000, reps = 1L, rounds = if (quick_run()) 5L else 11L)
