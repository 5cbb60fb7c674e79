# korvu's demo: simulates a small meta-analysis of each kind, summarises
# every study, and compares two sets of summaries with the distances.
library(korvu)

set.seed(2026)
n_control <- c(40, 60, 25, 80, 50)
n_treatment <- c(40, 55, 30, 75, 50)

binary <- simulate_binary_studies(n_control, n_treatment,
                                  p_control = 0.3, log_odds_ratio = log(1.8))
events <- tapply(binary[, "outcome"],
                 list(binary[, "study"], binary[, "arm"]), sum)
summary_binary <- data.frame(
  study = seq_along(n_control),
  events_control = events[, "0"], n_control = n_control,
  events_treatment = events[, "1"], n_treatment = n_treatment
)
summary_binary$log_odds_ratio <- with(summary_binary, log(
  ((events_treatment + 0.5) / (n_treatment - events_treatment + 0.5)) /
    ((events_control + 0.5) / (n_control - events_control + 0.5))
))
cat("Binary outcomes: 5 studies, true log odds ratio", round(log(1.8), 3),
    "\n")
print(summary_binary, row.names = FALSE, digits = 3)

cont <- simulate_cont_studies(n_control, n_treatment, mean_control = 120,
                              sd_control = 15, sd_treatment = 15,
                              mean_difference = -5)
means <- tapply(cont[, "outcome"], list(cont[, "study"], cont[, "arm"]), mean)
summary_cont <- data.frame(
  study = seq_along(n_control),
  mean_control = means[, "0"], mean_treatment = means[, "1"],
  difference = means[, "1"] - means[, "0"]
)
cat("\nContinuous outcomes: 5 studies, true mean difference -5\n")
print(summary_cont, row.names = FALSE, digits = 4)

cat("\nDistance between the observed and the true log odds ratios:\n")
truth <- rep(log(1.8), 5)
weights <- n_control + n_treatment
cat("  Euclidean:         ",
    format(dist_euclidean(summary_binary$log_odds_ratio, truth)), "\n")
cat("  weighted Euclidean:",
    format(dist_weighted_euclidean(summary_binary$log_odds_ratio, truth,
                                   weights)), "\n")
