# Publication bias (per replicate)
#
# 1,000 replicates of 60 candidate studies (a continuous outcome, arms of
# 20 to 80 participants): what does select_studies() cost, keeping the
# first 15 studies of each replicate published under a step function of
# their one-sided p-values (up to 0.025 always, others 3 times in 10),
# against the same selection written by hand (`hand`, select_r() in
# baselines.R), and against the simulate_cont_summaries() call that made
# its input (`simulate`)? `check` is the check of the summary that
# select_studies() makes first (korvu's one validator of summaries,
# check_summary(), with the arms and effect sizes it reads), for
# information.
requires_korvu("select_studies")
list2env(select_inputs(1000), environment())
exprs <- alist(
  korvu = select_studies(s, weights, steps, k = k),
  hand = select_r(s, weights, steps, k, candidates),
  simulate = simulate(),
  check = korvu:::check_summary(s, arms = TRUE, effects = TRUE)
)

# After the same seed, the two selections are identical: the same draws,
# rows and columns. No replicate publishes fewer than 15 studies here, so
# korvu issues no warning, and the hand's version, which has no row for a
# replicate without studies, is complete.
v <- values_of(exprs[c("korvu", "hand")], seed = seed + 1L)
agree(v)
stopifnot(!any(v$korvu$short), nrow(v$korvu) == k * replicates,
          min(v$korvu$candidates) < candidates)

set.seed(seed)
timed(exprs, replicates, reps = 1L, rounds = plan(1e5)$rounds)
