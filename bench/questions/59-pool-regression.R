# Meta-regression and intervals of tau^2 for 10,000 series (per fit)
#
# pool_series() fits REML and DL with one continuous moderator to 10,000
# simulated series of 20 log odds ratios (`korvu_REML_mods`,
# `korvu_DL_mods`), and REML with the Q-profile interval of tau^2
# (`korvu_REML_ci`). What does a fit cost against a loop of
# metafor::rma(mods = ) calls (`rma_REML_mods`, `rma_DL_mods`,
# rma_regression_loop() in baselines.R), and of rma() and confint() calls
# (`rma_REML_ci`, rma_confint_loop()), one per series? The loops run on
# the first 200 series (the confint() loop on 100), scaled to 10,000.
# Before timing, the coefficients, their standard errors and intervals and
# tau^2 must equal the loop's to 1e-10, and the interval of tau^2
# confint()'s to 1e-8.
requires_korvu("pool_series")
list2env(pool_inputs(10000, 20), environment())
set.seed(seed + 7L)
x <- matrix(rnorm(length(yi)), nrow(yi), ncol(yi))
yi <- yi + 0.1 * x
subset <- 200L
ci_subset <- 100L
head_rows <- seq_len(subset)
mods_columns <- function(fits) {
  wide <- lapply(c("estimate", "se", "ci_lb"), function(column) {
    matrix(fits[[column]], ncol = 2L, byrow = TRUE)
  })
  cbind(do.call(cbind, wide), fits$tau2[fits$term == "intrcpt"])
}
quiet <- function(code) suppressWarnings(code, classes = "korvu_warning_fits")
for (method in c("REML", "DL")) {
  agree_absolute(
    mods_columns(quiet(pool_series(yi[head_rows, ], vi[head_rows, ], method,
                                   mods = x[head_rows, ]))),
    rma_regression_loop(yi[head_rows, ], vi[head_rows, ], x[head_rows, ],
                        method),
    1e-10, c(paste("pool_series", method, "mods"), "rma_regression_loop")
  )
}
ci_rows <- seq_len(ci_subset)
agree_absolute(
  as.matrix(quiet(pool_series(yi[ci_rows, ], vi[ci_rows, ], "REML",
                              tau2_ci = TRUE))[c("tau2_lb", "tau2_ub")]),
  rma_confint_loop(yi[ci_rows, ], vi[ci_rows, ], "REML"), 1e-8,
  c("pool_series tau2_ci", "rma_confint_loop")
)

exprs <- alist(
  korvu_REML_mods = quiet(pool_series(yi, vi, "REML", mods = x)),
  korvu_DL_mods = quiet(pool_series(yi, vi, "DL", mods = x)),
  korvu_REML_ci = quiet(pool_series(yi, vi, "REML", tau2_ci = TRUE)),
  rma_REML_mods = rma_regression_loop(yi[head_rows, ], vi[head_rows, ],
                                      x[head_rows, ], "REML"),
  rma_DL_mods = rma_regression_loop(yi[head_rows, ], vi[head_rows, ],
                                    x[head_rows, ], "DL"),
  rma_REML_ci = rma_confint_loop(yi[ci_rows, ], vi[ci_rows, ], "REML")
)
set.seed(seed)
rows <- timed(exprs, replicates, reps = 1L,
              rounds = if (quick_run()) 5L else 11L)
rows$value[rows$expr %in% c("rma_REML_mods", "rma_DL_mods")] <-
  rows$value[rows$expr %in% c("rma_REML_mods", "rma_DL_mods")] *
  replicates / subset
rows$value[rows$expr == "rma_REML_ci"] <-
  rows$value[rows$expr == "rma_REML_ci"] * replicates / ci_subset
rows
