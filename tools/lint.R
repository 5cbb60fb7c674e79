# Lints korvu's R code (R/, tests/, tools/, bench/ and the vignette) with
# the linters and exclusions in .lintr, prints every lint and a count per
# linter, and exits non-zero when there is any lint.
#
# The object usage linter looks up the internal functions that R/ calls in
# korvu's installed namespace, so korvu must be installed where R_LIBS
# points (`make lint` installs it first).
#
# Usage: Rscript tools/lint.R
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
lints <- lintr::lint_dir(".")
if (length(lints) == 0L) {
  cat("lint: no lints\n")
  quit(status = 0L)
}
print(lints)
counts <- table(vapply(lints, `[[`, "", "linter"))
cat(sprintf("lint: %d lints (%s)\n", length(lints),
            paste(names(counts), counts, sep = " ", collapse = ", ")))
quit(status = 1L)
