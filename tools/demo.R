# korvu's demo: korvu simulates and summarises a meta-analysis, metafor
# pools and draws it. Simulates 12 two-arm studies with a binary outcome,
# summarises every study (events, participants, log odds ratio yi and its
# variance vi), pools them with metafor::rma() and draws the forest plot
# with metafor::forest() to a PNG file. A shorter part does the same,
# without the plot, for a continuous outcome, and measures distances as an
# ABC loop would.
#
# Usage: Rscript tools/demo.R [plot.png]
# Without an argument the plot goes to korvu-demo-forest.png in the working
# directory. The script prints the path it wrote.
library(korvu)

args <- commandArgs(trailingOnly = TRUE)
plot_path <- if (length(args) >= 1L) args[[1L]] else "korvu-demo-forest.png"

# Opens a PNG device; when R cannot write PNG files here (no X11 or cairo),
# says so and writes a PDF next to the requested path instead.
open_plot <- function(path, width = 9, height = 6.5) {
  if (capabilities("png") || capabilities("cairo")) {
    grDevices::png(path, width = width, height = height, units = "in",
                   res = 120)
    return(path)
  }
  path <- sub("(\\.png)?$", ".pdf", path, ignore.case = TRUE)
  message("This R cannot write PNG files (no X11 or cairo): ",
          "writing the plot as a PDF file instead.")
  grDevices::pdf(path, width = width, height = height)
  path
}

# --- Binary outcome ---------------------------------------------------------
set.seed(2026)
true_log_or <- log(0.6)
n_control <- c(20, 45, 120, 32, 80, 250, 15, 60, 150, 38, 95, 24)
n_treatment <- c(22, 45, 115, 30, 84, 245, 16, 58, 155, 40, 90, 25)
p_control <- c(0.18, 0.25, 0.12, 0.30, 0.20, 0.10,
               0.08, 0.22, 0.15, 0.35, 0.16, 0.05)
binary <- simulate_binary_studies(n_control, n_treatment,
                                  p_control = p_control,
                                  log_odds_ratio = true_log_or)
# Each study's events and participants per arm, its log odds ratio (yi)
# and its variance (vi), as metafor::escalc() computes them: a study with a
# zero cell gets 0.5 added to its four cells, and one with no events in
# both arms (or only events) says nothing about the odds ratio, so
# drop00 = TRUE makes its yi NA and rma() leaves it out.
studies <- summarise_binary_studies(binary, drop00 = TRUE)
cat(sprintf(paste0(
  "Binary outcome: %d studies, %d participants, true log odds ratio %.3f ",
  "(odds ratio %.2f)\n\n"
), nrow(studies), nrow(binary), true_log_or, exp(true_log_or)))
print(studies, digits = 3, row.names = FALSE)

# The common-effect (inverse-variance) pooled log odds ratio.
fit <- metafor::rma(yi, vi, data = studies, method = "EE")
print(fit)

plot_path <- open_plot(plot_path)
drawn <- metafor::forest(
  fit, header = c("Study  (participants)", "Log OR [95% interval]"),
  slab = sprintf("Study %d  (%d)", study, n_control + n_treatment),
  mlab = "Pooled (common effect)",
  xlab = "Log odds ratio, treatment vs control"
)
# The true value, from the top study to the pooled estimate, as the
# no-effect line that forest() draws at 0.
segments(true_log_or, drawn$ylim[1L], true_log_or, max(drawn$rows) + 1,
         col = "firebrick", lty = 2, lwd = 1.5)
legend("top", legend = c(sprintf("true value (%.2f)", true_log_or),
                         "no effect"),
       col = c("firebrick", "black"), lty = c(2, 3), lwd = c(1.5, 1),
       horiz = TRUE, bty = "n", cex = 0.85)
title(sprintf("Simulated meta-analysis of %d binary-outcome studies",
              nrow(studies)))
invisible(grDevices::dev.off())
cat("Forest plot written to", normalizePath(plot_path), "\n")

# --- Continuous outcome -----------------------------------------------------
n_control <- c(30, 55, 80, 42, 120, 64)
n_treatment <- c(28, 60, 75, 45, 118, 66)
cont <- simulate_cont_studies(n_control, n_treatment, mean_control = 140,
                              sd_control = 18, sd_treatment = 20,
                              mean_difference = -6)
# Each arm's mean, SD and size, and each study's mean difference (yi) and
# its variance (vi).
s <- summarise_cont_studies(cont)
cat("\nContinuous outcome: 6 studies, true mean difference -6\n\n")
print(s[c("study", "n_control", "mean_control", "n_treatment",
          "mean_treatment", "yi", "vi")], digits = 4, row.names = FALSE)
fit <- metafor::rma(yi, vi, data = s, method = "EE")
cat(sprintf("\nPooled (common effect) mean difference %.2f [%.2f, %.2f]\n",
            fit$b[[1L]], fit$ci.lb, fit$ci.ub))

# --- Distances, as an ABC loop would use them -------------------------------
# Each candidate mean difference, repeated for every study, is one row of
# a matrix; dist_weighted_euclidean_rows() measures every row against the
# observed differences in one call, each study weighted by 1 / vi.
candidates <- c(-12, -6, 0)
distances <- dist_weighted_euclidean_rows(
  matrix(candidates, nrow = length(candidates), ncol = nrow(s)),
  s$yi, 1 / s$vi
)
cat("\nWeighted Euclidean distance between the observed differences and\n")
cat(sprintf("  a mean difference of %3d: %.4f\n", candidates, distances),
    sep = "")
