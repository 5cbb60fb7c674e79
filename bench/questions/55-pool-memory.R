# Pooling 10,000 series of 20 studies: memory (per fit)
#
# What memory does one pool_series() call need for 10,000 series of 20
# studies, with DL, REML or PM, against its two 10,000 x 20 input matrices
# (`inputs`: a copy of yi and of vi, 3.2 MB); and REML with a moderator,
# against the three (`mods_inputs`), and with the interval of tau^2?
# `peak_DL`, ... are the most memory in use at once during the call beyond
# what was in use before it (peak_memory() in lib.R; `peak_inputs` and
# `peak_mods_inputs` for the copies). `korvu_DL`, ... are bench::mark's
# mem_alloc for one call: all it allocates, which grows with the
# iterations, each allocating its matrices anew. pool and pool-regression
# check these fits' values.
requires_korvu("pool_series")
list2env(pool_inputs(10000, 20), environment())
pooled <- function(method) {
  suppressWarnings(pool_series(yi, vi, method), classes = "korvu_warning_fits")
}
set.seed(seed + 7L)
x <- matrix(rnorm(length(yi)), nrow(yi), ncol(yi))
exprs <- alist(
  korvu_DL = pooled("DL"), korvu_REML = pooled("REML"),
  korvu_PM = pooled("PM"),
  korvu_REML_mods = suppressWarnings(pool_series(yi, vi, "REML", mods = x),
                                     classes = "korvu_warning_fits"),
  korvu_REML_ci = suppressWarnings(pool_series(yi, vi, "REML",
                                               tau2_ci = TRUE),
                                   classes = "korvu_warning_fits"),
  inputs = list(yi + 0, vi + 0), mods_inputs = list(yi + 0, vi + 0, x + 0)
)
here <- environment()
peaks <- vapply(exprs, peak_memory, 0, env = here)
rbind(
  allocated(bench::mark(exprs = exprs, env = environment(), iterations = 3,
                        check = FALSE, filter_gc = FALSE), replicates),
  data.frame(size = replicates,
             expr = paste0("peak_", sub("korvu_", "", names(exprs))),
             round = 1L, value = unname(peaks), unit = "B",
             stringsAsFactors = FALSE)
)
