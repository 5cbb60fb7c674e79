# Simulators: binary (per row)
#
# Does simulate_binary_studies() run at the speed of compiled code that
# makes the same draws into the same matrix (floor.cpp), from 20 to 10^7
# rows, and how far ahead is it of the same simulation written in R
# (pure_r, baselines.R)? `rbinom` times the generator alone; at 20 rows the
# per-call floor (rng_scope) shows what entering and leaving the
# random-number scope costs alone.
simulator_rows(alist(
  korvu = simulate_binary_studies(nc, nt, pc, lor),
  korvu_call = .Call(k_bin, nc, nt, pc, lor),
  floor = .Call(f_bin, nc, nt, pc, lor),
  pure_r = sim_binary_r(nc, nt, pc, lor),
  rbinom = rbinom(rows, 1, 0.3),
  rng_scope = .Call(f_rng)
), sizes = sim_sizes, inputs = study_inputs, seed = seed)
