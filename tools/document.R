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
# diff exits with 1 when the files differ, 2 when it could not compare
# them; its output names the copy's files by their place in the work tree.
compare <- function(path) {
  out <- suppressWarnings(
    system2("diff", c("-ruN", path, file.path(copy, path)), stdout = TRUE)
  )
  status <- attr(out, "status")
  if (!is.null(status) && status > 1L) {
    stop("diff could not compare ", path, call. = FALSE)
  }
  gsub(paste0(copy, "/"), "", out, fixed = TRUE)
}
differences <- unlist(lapply(generated, compare))
unlink(dirname(copy), recursive = TRUE)
if (length(differences) == 0L) {
  cat("document: man/ and NAMESPACE are what `make document` writes\n")
  quit(status = 0L)
}
writeLines(differences)
cat("document: man/ or NAMESPACE differ from what `make document` writes",
    "(+ lines above); run `make document` and commit the result\n")
quit(status = 1L)
