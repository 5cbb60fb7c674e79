# ABC on the BCG trials: 10,000 and 100,000 draws in one call (per draw)
#
# A rejection ABC on metafor's dat.bcg (13 trials, each with its observed
# control proportion) simulates the trials at 10,000 or 100,000 log odds
# ratios drawn from the prior. What does one simulate_binary_summaries()
# call with `replicates`, then summary_matrix() for the draws x trials
# matrices of yi and vi, cost against the same step written by hand
# (`hand`, replicates_r() in baselines.R: the treatment probabilities, one
# rbinom() over all 2 x 13 x draws arms in korvu's order, the log odds
# ratios and variances with 1/2 added to the cells of a table with a zero
# cell and one log of the cross-product ratio, the two matrices)? `draws`
# is that rbinom() call alone, which no route can avoid.
requires_korvu("summary_matrix")
abc_bcg_rows <- function(draws) {
  list2env(bcg_inputs(draws), environment())
  size <- c(rbind(nc, nt))
  prob <- c(rbind(pc, c(p_treatment(pc, t(lor)))))
  exprs <- alist(
    korvu = replicates_korvu(nc, nt, pc, lor, draws),
    hand = replicates_r(nc, nt, pc, lor),
    draws = rbinom(length(prob), size, prob)
  )

  # After the same seed, korvu draws the events that the step by hand and
  # `draws` draw, and its matrices equal the hand's to 1e-12; some tables
  # have a zero cell, so the 1/2 rule is compared too.
  v <- values_of(alist(
    s = simulate_binary_summaries(nc, nt, pc, log_odds_ratio = lor,
                                  replicates = draws),
    events = replicate_events_r(nc, nt, pc, t(lor)),
    draws = rbinom(length(prob), size, prob),
    hand = replicates_r(nc, nt, pc, lor)
  ), seed = seed + 1L)
  agree(v[c("events", "draws")])
  agree_replicates(v$s, v$events, v$hand)
  stopifnot(with(v$s, any(events_control == 0 | events_control == n_control |
                            events_treatment == 0 |
                            events_treatment == n_treatment)))
  v <- NULL

  set.seed(seed)
  timed(exprs, draws, reps = 1L, rounds = plan(1e6)$rounds)
}
rbind(abc_bcg_rows(1e4), abc_bcg_rows(1e5))
