# Simulating the summaries directly (per participant)
#
# How much time does simulate_binary_summaries(), drawing each arm's events
# at once, save over simulating every participant and summarising them: in
# the ABC step on the 12 studies, and on 100 studies of 1,000 participants
# per arm?
requires_korvu("simulate_binary_summaries")
list2env(twelve_studies(), environment())

# The two sides draw differently, so each is checked against the same step
# written out over the same draws: the ABC steps against the distance of
# the log odds ratios counted with tapply() or by the count-level step.
v <- values_of(alist(
  participants = abc_step_korvu(theta, snc, snt, spc, obs_yi, obs_w),
  tapply = dist_weighted_euclidean(summary_tapply_binary(
    simulate_binary_studies(snc, snt, spc, theta)
  )$yi, obs_yi, obs_w),
  summaries = abc_step_summaries(theta, snc, snt, spc, obs_yi, obs_w),
  by_hand = dist_weighted_euclidean(
    binary_counts_r(snc, snt, spc, theta)$yi, obs_yi, obs_w
  )
), seed = seed + 3L)
agree(v[c("participants", "tapply")])
agree(v[c("summaries", "by_hand")])
abc <- timed(alist(
  participants = abc_step_korvu(theta, snc, snt, spc, obs_yi, obs_w),
  summaries = abc_step_summaries(theta, snc, snt, spc, obs_yi, obs_w)
), 1854, reps = 100L, rounds = plan(20)$rounds)

# On 100 studies, both sides give the same columns, studies and arm sizes,
# and each side's log odds ratios and variances are those of its counts.
list2env(hundred_studies(), environment())
exprs <- alist(
  participants = summarise_binary_studies(
    simulate_binary_studies(nc, nt, pc, lor)
  ),
  summaries = simulate_binary_summaries(nc, nt, pc, lor)
)
v <- values_of(exprs, seed = seed + 3L)
agree(lapply(v, `[`, c("study", "n_control", "n_treatment")))
for (s in v) {
  agree(list(korvu = as.list(s[c("yi", "vi")]),
             by_hand = with(s, log_odds_ratio_r(events_treatment, n_treatment,
                                                events_control, n_control))))
}
rbind(abc, timed(exprs, 2e5, reps = 1L, rounds = plan(2e5)$rounds))
