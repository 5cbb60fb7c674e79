# Runs korvu's test suite against the installed package and ends with one
# line "N passed, N failed, N skipped" (errors count as failures). Exits
# non-zero when a test fails or when nothing was tested.
#
# The progress spinner is for a person at a terminal: without one (standard
# input or output not a terminal, or CI set) each test file gets one line,
# so that a log holds no spinner frames.
library(testthat)
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args)) args[[1L]] else NULL
# Every failure is reported, and counted in the last line.
set_max_fails(Inf)
progress <- ProgressReporter$new(show_praise = FALSE)
if (!isatty(stdin()) || !isatty(stdout()) || nzchar(Sys.getenv("CI"))) {
  progress$update_interval <- Inf
}

results <- test_dir(
  "tests/testthat", package = "korvu", load_package = "installed",
  filter = filter, reporter = progress,
  stop_on_failure = FALSE, stop_on_warning = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped) - sum(df$warning)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0L || passed == 0L) 1L else 0L)
