# ABC on the BCG trials: one call per draw (per draw)
#
# The ABC step of abc-bcg written as a loop, one draw at a time: what do
# 2,000 simulate_binary_summaries() calls, each giving one draw's yi and
# vi (per_draw_korvu() in baselines.R), cost against the same loop by hand
# (`loop`, per_draw_r(): each draw's rbinom() over the 26 arms and the
# formulas of abc-bcg's step by hand)?
requires_korvu("summary_matrix")
list2env(bcg_inputs(2000), environment())
exprs <- alist(
  korvu = per_draw_korvu(nc, nt, pc, theta),
  loop = per_draw_r(nc, nt, pc, theta)
)

# After the same seed: korvu's loop gives what its one call with
# `replicates` gives (the same draws, the same numbers); the loop by hand
# draws, draw by draw, the events that the step by hand draws at once, and
# gives its matrices; and the two loops agree to 1e-12 (one log against
# two).
v <- values_of(c(exprs, alist(
  s = simulate_binary_summaries(nc, nt, pc, log_odds_ratio = lor,
                                replicates = draws),
  events = replicate_events_r(nc, nt, pc, t(lor)),
  events_per_draw = unlist(lapply(theta, function(one) {
    replicate_events_r(nc, nt, pc, one)
  })),
  hand = replicates_r(nc, nt, pc, lor)
)), seed = seed + 1L)
agree(v[c("events", "events_per_draw")])
agree(list(loop = v$loop, hand = v$hand))
agree(list(korvu = v$korvu, one_call = agree_replicates(v$s, v$events,
                                                         v$hand)))
agree_within(v[c("korvu", "loop")], 1e-12)

set.seed(seed)
timed(exprs, draws, reps = 1L, rounds = plan(1e6)$rounds)
