# korvu's demo. Simulates a meta-analysis of 12 two-arm studies with a
# binary outcome, summarises every study (events, participants, log odds
# ratio and its standard error), prints the table and draws a forest plot
# of the per-study estimates to a PNG file. A shorter part does the same
# for a continuous outcome.
#
# Usage: Rscript tools/demo.R [plot.png]
# Without an argument the plot goes to korvu-demo-forest.png in the
# system's temporary directory (the parent of tempdir(), which R removes
# when it exits).
library(korvu)

args <- commandArgs(trailingOnly = TRUE)
plot_path <- if (length(args) >= 1L) {
  args[[1L]]
} else {
  file.path(dirname(tempdir()), "korvu-demo-forest.png")
}

# The per-study table and the plot's data, from summarise_binary_studies():
# events and participants of each arm, the log odds ratio (yi) and its
# standard error (the square root of vi), and a note on the studies whose
# cells were corrected or which say nothing about the odds ratio.
binary_table <- function(s) {
  a <- s$events_treatment
  c <- s$events_control
  zero_cell <- pmin(a, s$n_treatment - a, c, s$n_control - c) == 0
  data.frame(
    study = s$study,
    events_c = c, n_c = s$n_control, events_t = a, n_t = s$n_treatment,
    log_or = s$yi, se = sqrt(s$vi),
    note = ifelse(is.na(s$yi), "no information",
                  ifelse(zero_cell, "0.5 added", ""))
  )
}

# Inverse-variance (common-effect) pooled estimate and its standard error,
# from the studies' estimates and their variances.
pool <- function(yi, vi) {
  keep <- !is.na(yi)
  w <- 1 / vi[keep]
  c(estimate = sum(w * yi[keep]) / sum(w), se = sqrt(1 / sum(w)))
}

# Opens a PNG device; when R cannot write PNG files here (no X11 or cairo),
# says so and writes a PDF next to the requested path instead.
open_plot <- function(path, width = 9, height = 6) {
  opened <- tryCatch(
    {
      if (!capabilities("png") && !capabilities("cairo")) {
        stop("this R has neither X11 nor cairo support for png()")
      }
      grDevices::png(path, width = width, height = height, units = "in",
                     res = 120)
      TRUE
    },
    error = function(e) {
      message("Cannot write a PNG file (", conditionMessage(e), ").")
      FALSE
    },
    warning = function(w) {
      message("Cannot write a PNG file (", conditionMessage(w), ").")
      FALSE
    }
  )
  if (opened) {
    return(path)
  }
  path <- sub("(\\.png)?$", ".pdf", path, ignore.case = TRUE)
  message("Writing the plot as a PDF file instead.")
  grDevices::pdf(path, width = width, height = height)
  path
}

# A forest plot: one row per study with its estimate (a square whose area
# grows with the study's weight) and 95% interval, the pooled estimate as a
# diamond, no effect as a grey line and the true value as a red line.
forest_plot <- function(summary, pooled, truth) {
  k <- nrow(summary)
  y <- rev(seq_len(k)) + 1.5
  lower <- summary$log_or - 1.96 * summary$se
  upper <- summary$log_or + 1.96 * summary$se
  pooled_ci <- pooled[["estimate"]] + c(-1.96, 1.96) * pooled[["se"]]
  xlim <- range(c(lower, upper, pooled_ci, truth, 0), na.rm = TRUE)
  xlim <- xlim + c(-0.03, 0.03) * diff(xlim)
  top <- k + 2.6

  old <- par(mar = c(5.5, 10, 4, 12), las = 1, xpd = FALSE)
  on.exit(par(old))
  plot(NA, xlim = xlim, ylim = c(0.4, top + 0.4), xaxt = "n", yaxt = "n",
       xlab = "", ylab = "", bty = "n")
  title(sprintf("Simulated meta-analysis of %d binary-outcome studies", k),
        line = 2.5)
  ticks <- pretty(xlim, 8)
  ticks <- ticks[ticks >= xlim[1L] & ticks <= xlim[2L]]
  axis(1, at = ticks, cex.axis = 0.85)
  mtext("log odds ratio, treatment vs control (95% interval)", side = 1,
        line = 2.4)
  mtext(c("\u2190 favours treatment", "favours control \u2192"), side = 1,
        line = 3.8, at = c(0, 0), adj = c(1.05, -0.05), cex = 0.8,
        col = "grey35")

  segments(0, 0.4, 0, top - 0.9, col = "grey60")
  segments(truth, 0.4, truth, top - 0.9, col = "firebrick", lty = 2, lwd = 2)
  abline(h = 1.2, col = "grey85")

  labels <- sprintf("Study %d  (%d)", summary$study,
                    summary$n_c + summary$n_t)
  axis(2, at = y, labels = labels, tick = FALSE, cex.axis = 0.85)
  axis(2, at = 0.7, labels = "Pooled", tick = FALSE, font = 2,
       cex.axis = 0.9)
  axis(2, at = top, labels = "Study  (participants)", tick = FALSE,
       font = 2, cex.axis = 0.85)

  shown <- !is.na(summary$log_or)
  segments(lower[shown], y[shown], upper[shown], y[shown], lwd = 1.5)
  w <- 1 / summary$se^2
  size <- 0.7 + 1.8 * sqrt(w / max(w, na.rm = TRUE))
  corrected <- summary$note != ""
  points(summary$log_or[shown], y[shown], pch = 15, cex = size[shown],
         col = ifelse(corrected[shown], "darkorange3", "black"))
  polygon(c(pooled_ci[1L], pooled[["estimate"]], pooled_ci[2L],
            pooled[["estimate"]]), 0.7 + c(0, 0.3, 0, -0.3),
          col = "grey30", border = NA)

  estimate_text <- function(est, lo, hi) {
    sprintf("%5.2f [%5.2f, %5.2f]", est, lo, hi)
  }
  ci_text <- ifelse(shown,
                    estimate_text(summary$log_or, lower, upper),
                    "not estimable")
  ci_text[corrected & shown] <- paste(ci_text[corrected & shown], "*")
  axis(4, at = c(y, 0.7), tick = FALSE, cex.axis = 0.8, family = "mono",
       labels = c(ci_text, estimate_text(pooled[["estimate"]],
                                         pooled_ci[1L], pooled_ci[2L])),
       line = -0.5)
  axis(4, at = top, labels = "log OR [95% interval]", tick = FALSE,
       font = 2, cex.axis = 0.85, line = -0.5)

  par(xpd = NA)
  legend(x = mean(xlim), y = top + 0.9, xjust = 0.5, yjust = 0,
         legend = c(sprintf("true value (%.2f)", truth), "no effect",
                    "* 0.5 added (zero cell)"),
         col = c("firebrick", "grey60", "darkorange3"), lty = c(2, 1, NA),
         pch = c(NA, NA, 15), lwd = c(2, 1, NA), bty = "n", horiz = TRUE,
         cex = 0.8)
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
# Each study's log odds ratio (yi) and its variance (vi), the values of
# metafor::escalc(). A study with a zero cell (no events, or only events,
# in an arm) gets 0.5 added to each of its four cells; the other studies
# are left as they are. A study with no events in both arms (or only
# events in both) says nothing about the odds ratio: drop00 = TRUE makes
# its estimate NA, and it is left out of the pooled estimate.
studies <- summarise_binary_studies(binary, drop00 = TRUE)
pooled <- pool(studies$yi, studies$vi)
summary_binary <- binary_table(studies)

cat(sprintf(paste0(
  "Binary outcome: %d studies, %d participants, true log odds ratio %.3f ",
  "(odds ratio %.2f)\n\n"
), nrow(summary_binary), nrow(binary), true_log_or, exp(true_log_or)))
printed <- summary_binary
printed[c("log_or", "se")] <- round(printed[c("log_or", "se")], 3)
print(printed, row.names = FALSE)
cat(sprintf(paste0(
  "\nPooled (inverse variance): log odds ratio %.3f, 95%% interval ",
  "[%.3f, %.3f]\n"
), pooled[["estimate"]], pooled[["estimate"]] - 1.96 * pooled[["se"]],
pooled[["estimate"]] + 1.96 * pooled[["se"]]))
cat("Zero cells: 0.5 is added to all four cells of a study only when one",
    "of them is zero.\n")

plot_path <- open_plot(plot_path)
forest_plot(summary_binary, pooled, true_log_or)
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
summary_cont <- data.frame(
  study = s$study,
  n_c = s$n_control, mean_c = round(s$mean_control, 1),
  n_t = s$n_treatment, mean_t = round(s$mean_treatment, 1),
  difference = round(s$yi, 2), se = round(sqrt(s$vi), 2)
)
pooled_cont <- pool(s$yi, s$vi)
cat("\nContinuous outcome: 6 studies, true mean difference -6\n\n")
print(summary_cont, row.names = FALSE)
cat(sprintf("\nPooled mean difference %.2f (standard error %.2f)\n",
            pooled_cont[["estimate"]], pooled_cont[["se"]]))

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
