# Distances (per element)
#
# Do dist_euclidean() and dist_weighted_euclidean() run at the speed of the
# strict left-to-right sums compiled by hand (floor.cpp), from 3 to 10^7
# elements, and how far ahead are they of base R's sums and dist()? At 3
# elements, the per-call floor (rng_scope) shows what entering and leaving
# the random-number scope costs alone.
exprs <- alist(
  korvu = dist_euclidean(x, y),
  korvu_call = .Call(k_dist, x, y),
  floor = .Call(f_dist, x, y),
  r_sum = sqrt(sum((x - y)^2)),
  r_dist = dist(rbind(x, y)),
  w_korvu = dist_weighted_euclidean(x, y, w),
  w_korvu_call = .Call(k_wdist, x, y, w),
  w_floor = .Call(f_wdist, x, y, w),
  w_r_sum = sqrt(sum(w * (x - y)^2) / (sum(w) + 1e-10)),
  rng_scope = .Call(f_rng)
)
do.call(rbind, lapply(dist_sizes, function(n) {
  list2env(dist_inputs(n), environment())
  v <- values_of(exprs)
  agree(list(korvu = v$korvu, korvu_call = v$korvu_call, floor = v$floor,
             r_dist = as.vector(v$r_dist)))
  agree(v[c("w_korvu", "w_korvu_call", "w_floor")])
  # sum() accumulates in long double: close, not always the same bits.
  stopifnot(all.equal(c(v$korvu, v$w_korvu), c(v$r_sum, v$w_r_sum),
                      tolerance = 1e-12))
  if (n == 1e6) {
    say("  10^6 elements: sqrt(sum((x - y)^2)) %s dist_euclidean()",
        if (identical(v$korvu, v$r_sum)) "is bit-identical to"
        else "differs in its last bits from")
  }
  timed(if (n > 3) exprs[names(exprs) != "rng_scope"] else exprs, n)
}))
