# Summaries and the ABC step (per participant)
#
# On the 12 studies (1,854 participants): what do summarise_binary_studies()
# and summarise_cont_studies() cost, against the simulation that made their
# input and against counting with tapply(), and how does a participant-level
# ABC step with korvu compare with the same step in plain R? `draws` is the
# rbinom() call both ABC steps pay for; `columns` is the extraction of the
# matrix's three columns, which any summary of it in R does first.
list2env(twelve_studies(), environment())
sizes <- c(rbind(snc, snt))
arm_of_row <- rep(seq_along(sizes), sizes)
p_rep <- rep(c(rbind(spc, p_treatment(spc, theta))), sizes)
n_rep <- sum(sizes)
exprs <- alist(
  sim_binary = simulate_binary_studies(snc, snt, spc, slor),
  summary_binary = summarise_binary_studies(ipd_b),
  tapply_binary = summary_tapply_binary(ipd_b),
  sim_cont = simulate_cont_studies(snc, snt, smc, ssc, sst, smd),
  summary_cont = summarise_cont_studies(ipd_c),
  tapply_cont = summary_tapply_cont(ipd_c),
  columns = {
    ipd_b[, 1L]
    ipd_b[, 2L]
    ipd_b[, 3L]
  },
  abc_korvu = abc_step_korvu(theta, snc, snt, spc, obs_yi, obs_w),
  abc_r = abc_step_r(theta, snc, snt, spc, sizes, arm_of_row, obs_yi, obs_w),
  draws = rbinom(n_rep, 1L, p_rep)
)

# The summaries give the counts and effect sizes of the tapply() versions
# (the continuous means and SDs to 1e-12: mean() and sd() accumulate in
# long double), and `sim_binary` draws the matrix they summarise.
v <- values_of(exprs[c("sim_binary", "summary_binary", "tapply_binary",
                       "summary_cont", "tapply_cont")], seed = ipd_seed)
agree(list(ipd_b = ipd_b, sim_binary = v$sim_binary))
agree(v[c("summary_binary", "tapply_binary")])
agree(list(korvu = v$summary_cont[c("study", "n_control", "n_treatment")],
           tapply = v$tapply_cont[c("study", "n_control", "n_treatment")]))
stopifnot(nrow(ipd_b) == 1854L, nrow(v$summary_binary) == 12L)
agree_within(v[c("summary_cont", "tapply_cont")], 1e-12)
# Both ABC steps draw the outcomes that `draws` draws, and give the same
# distance (to 1e-12: the plain step's sum() accumulates in long double).
v <- values_of(alist(
  korvu = as.integer(simulate_binary_studies(snc, snt, spc, theta)[, 3L]),
  draws = rbinom(n_rep, 1L, p_rep),
  abc_korvu = abc_step_korvu(theta, snc, snt, spc, obs_yi, obs_w),
  abc_r = abc_step_r(theta, snc, snt, spc, sizes, arm_of_row, obs_yi, obs_w)
), seed = seed + 3L)
agree(v[c("korvu", "draws")])
stopifnot(all.equal(v$abc_korvu, v$abc_r, tolerance = 1e-12))

set.seed(seed)
timed(exprs, 1854, reps = 20L, rounds = plan(20)$rounds)
