# ABC on the BCG trials: memory (per draw)
#
# What does abc-bcg's one call allocate (simulate_binary_summaries() with
# `replicates` of 10,000 or 100,000 draws, then summary_matrix() for yi and
# vi) against the step by hand (`hand`, replicates_r() in baselines.R)?
# Memory is bench::mark's mem_alloc for one call (R's memory profiling).
requires_korvu("summary_matrix")
abc_bcg_memory <- function(draws) {
  list2env(bcg_inputs(draws), environment())
  exprs <- alist(
    korvu = replicates_korvu(nc, nt, pc, lor, draws),
    hand = replicates_r(nc, nt, pc, lor)
  )
  # The two give the same matrices (to 1e-12) after the same seed, as
  # abc-bcg checks in full.
  v <- values_of(exprs, seed = seed + 1L)
  agree_within(list(korvu = lapply(v$korvu, unname), hand = v$hand), 1e-12)
  v <- NULL
  set.seed(seed)
  allocated(bench::mark(exprs = exprs, env = environment(), iterations = 3,
                        check = FALSE, filter_gc = FALSE), draws)
}
rbind(abc_bcg_memory(1e4), abc_bcg_memory(1e5))
