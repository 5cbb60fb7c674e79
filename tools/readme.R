# Writes README.md from README.Rmd, its one source, running its code with
# knitr and the korvu that R_LIBS finds first (./.lib under make). With
# --check it writes into a temporary file instead, and fails, showing the
# differences, when that is not README.md: someone changed README.Rmd or
# korvu's output and did not run `make readme`, or edited README.md by
# hand.
#
# Usage: Rscript tools/readme.R [--check]
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
check <- identical(commandArgs(trailingOnly = TRUE), "--check")

output <- if (check) tempfile("README-", fileext = ".md") else "README.md"
# Knitted in a fresh environment, with the figures (none yet) kept out of
# the sources.
knitr::opts_chunk$set(fig.path = file.path(tempdir(), "README-"))
invisible(knitr::knit("README.Rmd", output, quiet = TRUE,
                       envir = new.env()))

if (!check) {
  cat("readme: README.md written from README.Rmd\n")
  quit(status = 0L)
}
source(file.path("tools", "compare-generated.R"))
quit(status = compare_generated(c(README.md = output), "readme",
                                "make readme"))
