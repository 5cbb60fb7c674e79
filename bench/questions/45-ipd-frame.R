# ipd_data_frame() (per participant)
#
# Does ipd_data_frame() take at most the time of the simulate call that
# made its input (the 12 studies' 1,854 participants)?
requires_korvu("ipd_data_frame")
list2env(twelve_studies(), environment())
exprs <- alist(
  simulate = simulate_binary_studies(snc, snt, spc, slor),
  data_frame = ipd_data_frame(ipd_b)
)
# `simulate` draws `ipd_b`; the data frame holds its rows, the study a
# factor.
v <- values_of(exprs, seed = ipd_seed)
agree(list(ipd_b = ipd_b, simulate = v$simulate))
agree(list(ipd_b = lapply(as.data.frame(ipd_b), as.character),
           data_frame = lapply(v$data_frame[colnames(ipd_b)], as.character)))
stopifnot(is.factor(v$data_frame$study))
timed(exprs, 1854, reps = 100L, rounds = plan(20)$rounds)
