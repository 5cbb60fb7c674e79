# One call on 12 elements (per element)
#
# What does one call of a distance cost on 12 elements (one ABC step's
# log odds ratios), against base R's sums, and in a session whose random
# number generator has not been used yet (no .Random.seed, so that R seeds
# it anew for every call)? `no_seed` pays for without_seed() removing and
# restoring the state, which `seed_swap` times alone.
set.seed(seed)
x <- rnorm(12)
y <- rnorm(12)
w <- runif(12)
exprs <- alist(
  korvu = dist_euclidean(x, y),
  r_sum = sqrt(sum((x - y)^2)),
  w_korvu = dist_weighted_euclidean(x, y, w),
  w_r_sum = sqrt(sum(w * (x - y)^2) / (sum(w) + 1e-10)),
  no_seed = without_seed(dist_euclidean(x, y)),
  seed_swap = without_seed(NULL)
)
v <- values_of(exprs)
agree(v[c("korvu", "no_seed")])
state <- .Random.seed
stopifnot(all.equal(c(v$korvu, v$w_korvu), c(v$r_sum, v$w_r_sum),
                    tolerance = 1e-12),
          !without_seed(exists(".Random.seed", envir = globalenv())),
          identical(.Random.seed, state))
timed(exprs, 12, reps = 2000L)
