# Do simulate_binary_studies() and simulate_cont_studies() run at the speed
# of compiled code that makes the same draws into the same matrix
# (floor.cpp), from 20 to 10^7 rows, and how far ahead are they of the same
# simulation written in R (pure_r, baselines.R)? `rbinom` and `rnorm` time
# the generator alone; at 20 rows the per-call floor (rng_scope) shows what
# entering and leaving the random-number scope costs alone. The results
# are labelled with the kind: the questions "binary" and "cont".
kinds <- list(
  binary = alist(
    korvu = simulate_binary_studies(nc, nt, pc, lor),
    korvu_call = .Call(k_bin, nc, nt, pc, lor),
    floor = .Call(f_bin, nc, nt, pc, lor),
    pure_r = sim_binary_r(nc, nt, pc, lor),
    rbinom = rbinom(rows, 1, 0.3),
    rng_scope = .Call(f_rng)
  ),
  cont = alist(
    korvu = simulate_cont_studies(nc, nt, mc, sc, st, md),
    korvu_call = .Call(k_cont, nc, nt, mc, sc, st, md),
    floor = .Call(f_cont, nc, nt, mc, sc, st, md),
    pure_r = sim_cont_r(nc, nt, mc, sc, st, md),
    rnorm = rnorm(rows),
    rng_scope = .Call(f_rng)
  )
)
grid <- expand.grid(size = sim_sizes, kind = names(kinds),
                    stringsAsFactors = FALSE)
do.call(rbind, Map(function(kind, size) {
  list2env(study_inputs(size), environment())
  exprs <- kinds[[kind]]
  # Each side draws after the same seed: the exported function gives the
  # pure-R matrix, and without its column names the routine's and the
  # floor's.
  v <- values_of(exprs[c("korvu", "pure_r", "korvu_call", "floor")],
                 seed = seed + 1L)
  agree(v[c("korvu", "pure_r")])
  agree(list(korvu_unnamed = unname(v$korvu), korvu_call = v$korvu_call,
             floor = v$floor))
  stopifnot(nrow(v$korvu) == rows)
  set.seed(seed)
  out <- timed(if (size > 20) exprs[names(exprs) != "rng_scope"] else exprs,
               size)
  cbind(question = kind, out, stringsAsFactors = FALSE)
}, grid$kind, grid$size))
