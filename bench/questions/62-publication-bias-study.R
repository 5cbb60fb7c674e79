# A publication-bias study, end to end (per replicate)
#
# A simulation study of corrections for publication bias: 16 conditions
# (mu = 0 or 0.2, tau^2 = 0 or 0.04, no or strong selection, k = 10 or
# 30 published studies; inputs.R's bias_conditions) of 5,000 replicates
# each. Each condition is simulated (simulate_cont_summaries() over the
# candidates, then select_studies() under selection), pooled by REML
# (pool_series()) and corrected by PET-PEESE, trim and fill and the
# three-parameter selection model (correct_series(), one call per
# method). `korvu` runs the whole study with korvu, and its stages are
# timed within the same runs (`korvu_simulate`, `korvu_select`,
# `korvu_pool`, `korvu_pet_peese`, `korvu_tf`, `korvu_3psm`). `loop_fits`
# fits the same on the first 20 replicates of each condition (5 in a
# quick run) with a loop of one series at a time: rma() by REML, the two
# lm() fits of PET-PEESE, trimfill(rma()) and selmodel(rma(method =
# "ML")) (baselines.R), its stages scaled to 5,000 replicates
# (`loop_rma`, `loop_lm`, `loop_trimfill`, `loop_selmodel`); `loop` is
# that route end to end, korvu's simulations and selections of the same
# round plus the scaled fits. How much faster is korvu's whole study, and
# what share of each route's time does each stage take? Before timing, on
# the replicates the loop fits, the pooled fits must equal rma()'s to
# 1e-10, trim and fill and PET-PEESE as in the corrections' question, and
# the selection model hold its own against selmodel() (lib.R's
# agree_selection()). The check runs both routes once, so no round is
# dropped as a warm-up.
requires_korvu("correct_series")
conditions <- bias_conditions
replicates <- 5000L
subset <- if (quick_run()) 5L else 20L
quiet <- function(code) suppressWarnings(code, classes = "korvu_warning_fits")
korvu_stages <- c("simulate", "select", "pool", "pet_peese", "tf", "3psm")
loop_stages <- c("rma", "lm", "trimfill", "selmodel")
corrections <- c(pet_peese = "PET-PEESE", tf = "TF", `3psm` = "3PSM")
# Each run's seconds by stage, one element per run, in run order.
spent <- new.env()
spent$korvu <- list()
spent$loop <- list()

# The study with korvu, condition by condition, keeping every fit and,
# for the loop and the check, the first `keep` series of each condition.
bias_study <- function(keep = 0L) {
  seconds <- stats::setNames(numeric(length(korvu_stages)), korvu_stages)
  clock <- bench::hires_time()
  lap <- function(stage) {
    now <- bench::hires_time()
    seconds[[stage]] <<- seconds[[stage]] + (now - clock)
    clock <<- now
  }
  out <- lapply(seq_len(nrow(conditions)), function(i) {
    condition <- conditions[i, ]
    k <- condition$k
    s <- simulate_candidates(replicates, k, condition$mu, condition$tau2,
                             condition$strong)
    lap("simulate")
    if (condition$strong) s <- select_published(s, k)
    lap("select")
    fits <- list(pool = quiet(pool_series(s, method = "REML")))
    lap("pool")
    for (stage in names(corrections)) {
      fits[[stage]] <- quiet(correct_series(s, method = corrections[[stage]]))
      lap(stage)
    }
    if (keep > 0L) {
      rows <- s$replicate <= keep
      fits$yi <- summary_matrix(s[rows, ], "yi")
      fits$vi <- summary_matrix(s[rows, ], "vi")
    }
    fits
  })
  spent$korvu[[length(spent$korvu) + 1L]] <- seconds
  out
}

# The loop's fits of the series `series` (each condition's yi and vi).
bias_loop <- function(series) {
  seconds <- stats::setNames(numeric(length(loop_stages)), loop_stages)
  clock <- bench::hires_time()
  lap <- function(stage) {
    now <- bench::hires_time()
    seconds[[stage]] <<- seconds[[stage]] + (now - clock)
    clock <<- now
  }
  out <- lapply(series, function(x) {
    fits <- list(rma = rma_loop(x$yi, x$vi, "REML"))
    lap("rma")
    fits$lm <- pet_peese_loop(x$yi, x$vi)
    lap("lm")
    fits$trimfill <- trimfill_loop(x$yi, x$vi)
    lap("trimfill")
    fits$selmodel <- selmodel_loop(x$yi, x$vi)
    lap("selmodel")
    fits
  })
  spent$loop[[length(spent$loop) + 1L]] <- seconds
  out
}

# Before timing: korvu's fits of the loop's replicates against the loop's.
set.seed(seed + 1L)
study <- bias_study(keep = subset)
series <- lapply(study, `[`, c("yi", "vi"))
looped <- bias_loop(series)
head_rows <- seq_len(subset)
selection <- NULL
for (i in seq_along(study)) {
  fits <- lapply(study[[i]][names(corrections)],
                 function(f) f[f$replicate <= subset, ])
  loop <- looped[[i]]
  agree_absolute(pool_columns(study[[i]]$pool, c("REML", "z"), head_rows),
                 loop$rma, 1e-10, c("pool_series REML", "rma_loop"))
  agree_absolute(cbind(as.matrix(fits$pet_peese[c("estimate", "se")]),
                       fits$pet_peese$chosen == "PEESE"),
                 loop$lm, 1e-10,
                 c("correct_series PET-PEESE", "pet_peese_loop"))
  agree_absolute(as.matrix(fits$tf[c("estimate", "se", "tau2", "k0")]),
                 loop$trimfill, 1e-10, c("correct_series TF", "trimfill_loop"))
  selection <- rbind(selection, agree_selection(fits$`3psm`, loop$selmodel))
}
say(paste("  3PSM on %d series: selmodel() converged on %d, korvu on %d,",
          "both on %d; korvu's logLik minus selmodel()'s from %.2g to %.2g;",
          "the same top (within 1e-9) on %d, estimates there within %.2g"),
    sum(selection[, "series"]), sum(selection[, "selmodel"]),
    sum(selection[, "korvu"]), sum(selection[, "both"]),
    min(selection[, "min_gap"]), max(selection[, "max_gap"]),
    sum(selection[, "same_top"]), max(selection[, "estimate_gap"]))
rm(study)

exprs <- alist(
  korvu = bias_study(),
  loop_fits = bias_loop(series)
)
spent$korvu <- list()
spent$loop <- list()
set.seed(seed)
size <- nrow(conditions) * replicates
rows <- timed(exprs, size, reps = 1L, rounds = if (quick_run()) 1L else 3L,
              warmup = 0L)
# Each stage's seconds in each round, as rows of results; the loop's
# scaled to every replicate.
stage_rows <- function(runs, prefix, scale = 1) {
  seconds <- do.call(rbind, runs)
  data.frame(size = size,
             expr = rep(paste0(prefix, colnames(seconds)),
                        each = nrow(seconds)),
             round = rep(seq_len(nrow(seconds)), ncol(seconds)),
             value = as.vector(seconds) * scale, unit = "s",
             stringsAsFactors = FALSE)
}
korvu_rows <- stage_rows(spent$korvu, "korvu_")
loop_rows <- stage_rows(spent$loop, "loop_", replicates / subset)
# The loop's route: korvu's simulations and selections of the same round,
# then the loop's fits of every replicate.
sampled <- function(stage) korvu_rows$value[korvu_rows$expr == stage]
loop <- rows[rows$expr == "loop_fits", ]
loop$expr <- "loop"
loop$value <- sampled("korvu_simulate") + sampled("korvu_select") +
  loop$value * replicates / subset
rbind(rows, korvu_rows, loop_rows, loop)
