# A random-effects simulation study (per replicate)
#
# 1,000 replicates of 20 studies (arms of 40 to 150 participants,
# p_control 0.25, each study's log odds ratio drawn from
# N(log(0.7), 0.3^2), an R x k matrix): what does one
# simulate_binary_summaries() call with `replicates = 1000`, then
# summary_matrix() for yi and vi, cost against the step by hand
# (`hand`, replicates_r() in baselines.R, as in abc-bcg)?
requires_korvu("summary_matrix")
list2env(re_study_inputs(1000), environment())
exprs <- alist(
  korvu = replicates_korvu(n, n, pc, lor, replicates),
  hand = replicates_r(n, n, pc, lor)
)

# After the same seed, korvu draws the events of the step by hand, and its
# matrices equal the hand's to 1e-12.
v <- values_of(alist(
  s = simulate_binary_summaries(n, n, pc, log_odds_ratio = lor,
                                replicates = replicates),
  events = replicate_events_r(n, n, pc, t(lor)),
  hand = replicates_r(n, n, pc, lor)
), seed = seed + 1L)
agree_replicates(v$s, v$events, v$hand)

set.seed(seed)
timed(exprs, replicates, reps = 1L, rounds = plan(1e5)$rounds)
