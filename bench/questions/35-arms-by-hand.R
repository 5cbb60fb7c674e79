# Summaries: korvu against the step by hand (per participant)
#
# What does simulate_binary_summaries() cost over the count-level step
# written by hand (binary_counts_r() in baselines.R: the same rbinom() over
# the arms, the log odds ratios and variances written out, no checks) on
# the 12 studies?
requires_korvu("simulate_binary_summaries")
list2env(twelve_studies(), environment())
exprs <- alist(
  korvu = simulate_binary_summaries(snc, snt, spc, slor),
  by_hand = binary_counts_r(snc, snt, spc, slor)
)
# The same log odds ratios and variances after the same seed; also on
# small arms with rare events, where tables have a zero cell.
same_effects <- function(exprs) {
  v <- values_of(exprs, seed = seed + 1L)
  agree(list(korvu = as.list(v$korvu[c("yi", "vi")]), by_hand = v$by_hand))
  v$korvu
}
same_effects(exprs)
rare <- same_effects(alist(
  korvu = simulate_binary_summaries(rep(5, 12), rep(5, 12), 0.05, 0),
  by_hand = binary_counts_r(rep(5, 12), rep(5, 12), 0.05, 0)
))
stopifnot(any(rare$events_control == 0 | rare$events_treatment == 0))
timed(exprs, 1854, reps = 100L, rounds = plan(20)$rounds)
