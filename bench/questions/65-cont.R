# Simulators: continuous (per row)
#
# Does simulate_cont_studies() run at the speed of compiled code that
# makes the same draws into the same matrix (floor.cpp), from 20 to 10^7
# rows, and how far ahead is it of the same simulation written in R
# (pure_r, baselines.R)? `rnorm` times the generator alone; at 20 rows the
# per-call floor (rng_scope) shows what entering and leaving the
# random-number scope costs alone.
simulator_rows(alist(
  korvu = simulate_cont_studies(nc, nt, mc, sc, st, md),
  korvu_call = .Call(k_cont, nc, nt, mc, sc, st, md),
  floor = .Call(f_cont, nc, nt, mc, sc, st, md),
  pure_r = sim_cont_r(nc, nt, mc, sc, st, md),
  rnorm = rnorm(rows),
  rng_scope = .Call(f_rng)
), sizes = sim_sizes, inputs = study_inputs, seed = seed)
