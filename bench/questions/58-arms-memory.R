# Arm-level simulation: peak memory (per row)
#
# How much memory does one simulate_binary_summaries() or
# simulate_cont_summaries() call with `replicates` hold at its peak, for
# 200,000 replicates of 13 studies (2.6 million rows), against the data
# frame it returns (`binary_result`, `cont_result`: the size of its
# columns)? `binary`, `cont` are the most memory in use at once during the
# call beyond what was in use before it (peak_memory() in lib.R). The
# replicates question checks these calls' values.
replicates <- 2e5
k <- 13
set.seed(seed)
n <- rep(c(30, 60, 120, 45), length.out = k)
lor <- matrix(rnorm(replicates * k, log(0.7), 0.3), replicates, k)
md <- matrix(rnorm(replicates * k, 0.3, 0.2), replicates, k)
exprs <- alist(
  binary = simulate_binary_summaries(n, n, 0.2, log_odds_ratio = lor,
                                     replicates = replicates),
  cont = simulate_cont_summaries(n, n, 0, 1, 1, md, replicates = replicates)
)
here <- environment()
peaks <- vapply(exprs, peak_memory, 0, env = here)
results <- vapply(exprs, function(expr) {
  s <- eval(expr, here)
  sum(vapply(s, function(column) as.numeric(utils::object.size(column)), 0))
}, 0)
data.frame(size = replicates * k,
           expr = c(names(exprs), paste0(names(exprs), "_result")),
           round = 1L, value = c(peaks, results), unit = "B",
           stringsAsFactors = FALSE)
