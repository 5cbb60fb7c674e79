# One bench::mark run (per row or element)
#
# What does a plain bench::mark run, which times each expression's
# iterations in a block, say of korvu against base R's sum at 10^6
# elements and against the pure-R simulators at 10^6 rows? Each
# iteration's time is a round.
iterations <- function(bm, size) {
  data.frame(size = size,
             expr = rep(as.character(bm$expression), lengths(bm$time)),
             round = sequence(lengths(bm$time)),
             value = as.numeric(unlist(bm$time)), unit = "s",
             stringsAsFactors = FALSE)
}
list2env(dist_inputs(1e6), environment())
stopifnot(all.equal(dist_euclidean(x, y), sqrt(sum((x - y)^2)),
                    tolerance = 1e-12))
dists <- bench::mark(
  korvu = dist_euclidean(x, y), base = sqrt(sum((x - y)^2)),
  iterations = if (quick_run()) 20 else 100, check = FALSE,
  filter_gc = FALSE
)
list2env(study_inputs(1e6), environment())
exprs <- alist(
  binary_korvu = simulate_binary_studies(nc, nt, pc, lor),
  binary_pure_r = sim_binary_r(nc, nt, pc, lor),
  cont_korvu = simulate_cont_studies(nc, nt, mc, sc, st, md),
  cont_pure_r = sim_cont_r(nc, nt, mc, sc, st, md)
)
v <- values_of(exprs, seed = seed + 1L)
agree(v[c("binary_korvu", "binary_pure_r")])
agree(v[c("cont_korvu", "cont_pure_r")])
set.seed(seed)
sims <- bench::mark(exprs = exprs, env = environment(),
                    iterations = if (quick_run()) 5 else 20, check = FALSE,
                    filter_gc = FALSE)
rbind(iterations(dists, 1e6), iterations(sims, 1e6))
