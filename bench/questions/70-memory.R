# Memory (per row or element)
#
# What do the simulators allocate for 10^6 rows, against their result (a
# 10^6 x 3 double matrix, `result`), and the distances for 10^6 elements,
# against one vector of the input's length (`vector`) and base R's sum?
# Memory is bench::mark's mem_alloc for one call (R's memory profiling);
# the values of these calls are checked by the distance and simulator
# questions.
list2env(study_inputs(1e6), environment())
sims <- bench::mark(
  binary = simulate_binary_studies(nc, nt, pc, lor),
  cont = simulate_cont_studies(nc, nt, mc, sc, st, md),
  binary_call = .Call(k_bin, nc, nt, pc, lor),
  cont_call = .Call(k_cont, nc, nt, mc, sc, st, md),
  result = matrix(0, rows, 3),
  iterations = 3, check = FALSE, filter_gc = FALSE
)
list2env(dist_inputs(1e6), environment())
dists <- bench::mark(
  dist_euclidean = dist_euclidean(x, y),
  dist_weighted_euclidean = dist_weighted_euclidean(x, y, w),
  r_sum = sqrt(sum((x - y)^2)),
  vector = numeric(length(x)),
  iterations = 3, check = FALSE, filter_gc = FALSE
)
rbind(allocated(sims, 1e6), allocated(dists, 1e6))
