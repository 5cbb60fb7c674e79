# Pooling 10,000 series of 20 studies (per fit)
#
# pool_series() fits DL, REML and PM to 10,000 simulated series of 20 log
# odds ratios, one call per method (`korvu_DL`, ...), with their
# prediction intervals. What does a fit cost against a loop of
# metafor::rma() and predict() calls, one of each per series (`rma_DL`,
# ..., rma_loop() in baselines.R)? So that a round takes seconds, the loop
# runs on the first 200 series, and its time is scaled to 10,000 series
# (times 50): the figures are per fit either way. The six expressions are timed
# interleaved, in one run. Before timing, pool_series()'s estimates,
# standard errors, intervals, prediction intervals and tau^2 must equal
# the loop's to 1e-10 on those 200 series.
requires_korvu("pool_series")
list2env(pool_inputs(10000, 20), environment())
subset <- 200L
head_yi <- yi[seq_len(subset), ]
head_vi <- vi[seq_len(subset), ]
for (method in c("DL", "REML", "PM")) {
  agree_absolute(
    pool_columns(pool_series(head_yi, head_vi, method), c(method, "z"),
                 seq_len(subset), predict = TRUE),
    rma_loop(head_yi, head_vi, method, predict = TRUE), 1e-10,
    c(paste("pool_series", method), "rma_loop")
  )
}

# A few of the 10,000 REML fits do not converge, as in rma(): the warning
# that counts them is muffled here.
pooled <- function(method) {
  suppressWarnings(pool_series(yi, vi, method), classes = "korvu_warning_fits")
}
exprs <- alist(
  korvu_DL = pooled("DL"),
  korvu_REML = pooled("REML"),
  korvu_PM = pooled("PM"),
  rma_DL = rma_loop(head_yi, head_vi, "DL", predict = TRUE),
  rma_REML = rma_loop(head_yi, head_vi, "REML", predict = TRUE),
  rma_PM = rma_loop(head_yi, head_vi, "PM", predict = TRUE)
)
set.seed(seed)
rows <- timed(exprs, replicates, reps = 1L,
              rounds = if (quick_run()) 5L else 15L)
loop <- startsWith(rows$expr, "rma_")
rows$value[loop] <- rows$value[loop] * replicates / subset
rows
