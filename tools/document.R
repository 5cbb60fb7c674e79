# Writes korvu's help pages (man/) and NAMESPACE from the roxygen2 comments
# in R/, their one source. With --check it writes them into a copy of the
# sources instead, and fails, showing the differences, when they are not
# the files in man/ and NAMESPACE: someone changed R/ and did not run
# `make document`, or edited a generated file by hand.
#
# roxygen2 inspects korvu's functions by sourcing R/ (load_code = "source"):
# nothing is compiled or installed, so it works even when NAMESPACE names
# a function that R/ no longer has, a state in which korvu cannot be
# installed and which `make document` is there to mend.
#
# Usage: Rscript tools/document.R [--check]
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
check <- identical(commandArgs(trailingOnly = TRUE), "--check")

document <- function(dir) {
  roxygen2::roxygenise(dir, load_code = "source")
}

if (!check) {
  document(".")
  quit(status = 0L)
}

generated <- c("man", "NAMESPACE")
copy <- file.path(tempfile("korvu-document-"), "korvu")
dir.create(copy, recursive = TRUE)
invisible(file.copy(c("DESCRIPTION", "R", generated), copy, recursive = TRUE))
suppressMessages(document(copy))
source(file.path("tools", "compare-generated.R"))
status <- compare_generated(
  stats::setNames(file.path(copy, generated), generated), "document",
  "make document"
)
unlink(dirname(copy), recursive = TRUE)
quit(status = status)
