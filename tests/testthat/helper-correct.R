# Series for the tests of correct_series(): log odds ratios of studies of
# 20 to 200 participants per arm, after selection of the significant ones,
# or all of 2 to `k` studies with some absent (NA).
correction_series <- function(replicates, selection, seed, k = 20) {
  set.seed(seed)
  n <- matrix(sample(20:200, replicates * k, TRUE), replicates, k)
  s <- simulate_binary_summaries(
    n_control = n, n_treatment = n, p_control = 0.3,
    log_odds_ratio = matrix(rnorm(replicates * k, 0.1, 0.3), replicates, k),
    replicates = replicates
  )
  if (selection) {
    s <- suppressWarnings(select_studies(s, weights = c(1, 0.1),
                                         steps = c(0.025, 1)))
  }
  yi <- summary_matrix(s, "yi")
  vi <- summary_matrix(s, "vi")
  if (!selection) {
    last <- sample(2:k, replicates, TRUE)
    yi[col(yi) > last] <- NA
    yi[sample(length(yi), 10)] <- NA
  }
  list(yi = yi, vi = vi)
}
