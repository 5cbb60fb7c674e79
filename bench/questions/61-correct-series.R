# Corrections for publication bias of 10,000 series (per fit)
#
# correct_series() corrects 10,000 series of 30 published studies (mean
# differences of no effect, tau^2 = 0.04, under strong selection: the
# first 30 published of 600 candidates, those with a one-sided p-value
# above 0.025 published 1 time in 10) by trim and fill (`korvu_TF`), the
# three-parameter selection model (`korvu_3PSM`) and PET-PEESE
# (`korvu_PET_PEESE`). What does a fit cost against a loop of one
# series at a time: metafor::trimfill(rma()) (`trimfill_loop`),
# metafor::selmodel(rma(method = "ML")) (`selmodel_loop`), and the two
# lm() fits of PET and PEESE with summary() and the choice between them
# (`lm_loop`; these loops are in baselines.R)? The loops run on the first
# 300, 100 and 1,000 series (100, 40 and 300 in a quick run), scaled to
# 10,000. Before timing, trim and fill's estimates, standard errors, tau^2
# and k0 must equal trimfill()'s to 1e-10, and PET-PEESE's estimates and
# standard errors lm()'s, with the same choice; the selection model's
# log-likelihood must be at least selmodel()'s less 1e-6 wherever
# selmodel() converges, and its estimate within 1e-4 of selmodel()'s where
# the two log-likelihoods are within 1e-9.
requires_korvu("correct_series")
list2env(correct_inputs(10000, 30), environment())
subsets <- if (quick_run()) {
  c(TF = 100L, `3PSM` = 40L, lm = 300L)
} else {
  c(TF = 300L, `3PSM` = 100L, lm = 1000L)
}
tf_rows <- seq_len(subsets[["TF"]])
sm_rows <- seq_len(subsets[["3PSM"]])
lm_rows <- seq_len(subsets[["lm"]])
quiet <- function(code) suppressWarnings(code, classes = "korvu_warning_fits")
correct <- function(rows, method) {
  quiet(correct_series(yi[rows, , drop = FALSE], vi[rows, , drop = FALSE],
                       method = method))
}

# korvu's columns and the loop's, with the largest absolute difference
# and the number of series that either leaves NA, for the run to report.
compare_fits <- function(name, korvu, loop, loop_name) {
  agree_absolute(korvu, loop, 1e-10,
                 c(paste("correct_series", name), loop_name))
  say("  %s on %d series: largest difference %.2g, %d failed", name,
      nrow(loop), max(0, abs(korvu - loop), na.rm = TRUE),
      sum(!stats::complete.cases(loop)))
}
tf <- correct(tf_rows, "TF")
compare_fits("TF", as.matrix(tf[c("estimate", "se", "tau2", "k0")]),
             trimfill_loop(yi[tf_rows, ], vi[tf_rows, ]), "trimfill_loop")
pp <- correct(lm_rows, "PET-PEESE")
compare_fits("PET-PEESE", cbind(as.matrix(pp[c("estimate", "se")]),
                                pp$chosen == "PEESE"),
             pet_peese_loop(yi[lm_rows, ], vi[lm_rows, ]), "pet_peese_loop")

# The selection model against selmodel() as lib.R's agree_selection()
# says: selmodel()'s search often stops short of the top.
a <- agree_selection(correct(sm_rows, "3PSM"),
                     selmodel_loop(yi[sm_rows, ], vi[sm_rows, ]))
say(paste("  3PSM on %d series: selmodel() converged on %d, korvu on %d,",
          "both on %d; korvu's logLik minus selmodel()'s from %.2g to %.2g;",
          "the same top (within 1e-9) on %d, estimates there within %.2g"),
    a[["series"]], a[["selmodel"]], a[["korvu"]], a[["both"]],
    a[["min_gap"]], a[["max_gap"]], a[["same_top"]], a[["estimate_gap"]])

exprs <- alist(
  korvu_TF = quiet(correct_series(yi, vi, method = "TF")),
  korvu_3PSM = quiet(correct_series(yi, vi, method = "3PSM")),
  korvu_PET_PEESE = quiet(correct_series(yi, vi, method = "PET-PEESE")),
  trimfill_loop = trimfill_loop(yi[tf_rows, ], vi[tf_rows, ]),
  selmodel_loop = selmodel_loop(yi[sm_rows, ], vi[sm_rows, ]),
  lm_loop = pet_peese_loop(yi[lm_rows, ], vi[lm_rows, ])
)
set.seed(seed)
rows <- timed(exprs, replicates, reps = 1L,
              rounds = if (quick_run()) 3L else 5L)
scale <- c(trimfill_loop = subsets[["TF"]], selmodel_loop = subsets[["3PSM"]],
           lm_loop = subsets[["lm"]])
looped <- rows$expr %in% names(scale)
rows$value[looped] <- rows$value[looped] * replicates /
  scale[rows$expr[looped]]
rows
