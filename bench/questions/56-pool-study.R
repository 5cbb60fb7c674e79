# A simulation study with pooling, end to end (per replicate)
#
# The recipes vignette's study at 9 conditions (k = 5, 10 or 20 studies,
# tau^2 = 0, 0.1 or 0.3) of 1,000 replicates, each replicate pooled by DL,
# by REML and by REML with the Hartung-Knapp test. `korvu` runs it end to
# end with korvu: one simulate_binary_summaries() call per condition, then
# pool_series(s, method = c("DL", "REML"), test = c("z", "knha")) (a DL fit
# with Hartung-Knapp comes with it). `rma_loop` runs the same simulations,
# then three rma() calls per replicate (study_rma_loop() in baselines.R):
# the loop is timed on the first 20 replicates of each condition
# (`rma_fits`) and scaled to 1,000 (times 50), added to the simulations'
# own time, `simulate`, which is timed alone in the same rounds. How much
# faster is korvu end to end, and what share of each route's time is
# korvu's simulation?
requires_korvu("pool_series")
list2env(study_inputs_pool(1000), environment())
subset <- 20L
pool_study <- function(sims) {
  lapply(sims, function(s) {
    suppressWarnings(pool_series(s, method = c("DL", "REML"),
                                 test = c("z", "knha")),
                     classes = "korvu_warning_fits")
  })
}

# Before timing: on the first 20 replicates of each condition, korvu's fits
# equal the loop's to 1e-10.
set.seed(seed + 1L)
sims <- simulate_study(parameters, replicates)
pooled <- pool_study(sims)
looped <- study_rma_loop(sims, subset)
for (i in seq_along(sims)) {
  for (fit in names(study_fits)) {
    agree_absolute(pool_columns(pooled[[i]], study_fits[[fit]],
                                seq_len(subset)),
                   looped[[i]][[fit]], 1e-10,
                   c(paste("pool_series", fit), "rma_loop"))
  }
}

exprs <- alist(
  korvu = pool_study(simulate_study(parameters, replicates)),
  simulate = simulate_study(parameters, replicates),
  rma_fits = study_rma_loop(sims, subset)
)
set.seed(seed)
rows <- timed(exprs, 9L * replicates, reps = 1L,
              rounds = if (quick_run()) 5L else 11L)
# The loop's route: the simulations, then rma() for every replicate.
fits <- rows[rows$expr == "rma_fits", ]
loop <- fits
loop$expr <- "rma_loop"
loop$value <- rows$value[rows$expr == "simulate"] +
  fits$value * replicates / subset
rbind(rows, loop)
