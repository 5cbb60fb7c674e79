# Simulating continuous summaries (per participant)
#
# What does simulate_cont_summaries(), drawing each arm's mean and SD
# directly, cost against simulate_cont_studies() then
# summarise_cont_studies() on the 12 studies?
requires_korvu("simulate_cont_summaries")
list2env(twelve_studies(), environment())
exprs <- alist(
  participants = summarise_cont_studies(
    simulate_cont_studies(snc, snt, smc, ssc, sst, smd)
  ),
  summaries = simulate_cont_summaries(snc, snt, smc, ssc, sst, smd)
)
# The two sides draw differently: they give the same columns, studies and
# arm sizes, and each side's mean differences and variances are those of
# its means and SDs.
v <- values_of(exprs, seed = seed + 1L)
agree(lapply(v, `[`, c("study", "n_control", "n_treatment")))
for (s in v) {
  agree(list(korvu = as.list(s[c("yi", "vi")]),
             by_hand = with(s, list(
               yi = mean_treatment - mean_control,
               vi = sd_treatment^2 / n_treatment + sd_control^2 / n_control
             ))))
}
timed(exprs, 1854, reps = 100L, rounds = plan(20)$rounds)
