# The check of `make document-check` and `make readme-check`: whether files
# that a generator wrote afresh are the files in the work tree. Sourced by
# tools/document.R and tools/readme.R.

# `generated` names, for each path of the work tree (its names), the file
# or folder that the generator wrote in its stead. Prints the differences
# (diff -ruN, each generated path shown as the work tree's), or that there
# are none; returns the exit status for the check, 0 when there are none
# and 1 otherwise. `name` starts each message; `command` is what writes the
# files.
compare_generated <- function(generated, name, command) {
  paths <- names(generated)
  # diff exits with 1 when the files differ, 2 when it could not compare
  # them.
  compare <- function(path) {
    out <- suppressWarnings(system2("diff", c("-ruN", path, generated[[path]]),
                                    stdout = TRUE))
    status <- attr(out, "status")
    if (!is.null(status) && status > 1L) {
      stop("diff could not compare ", path, call. = FALSE)
    }
    gsub(generated[[path]], path, out, fixed = TRUE)
  }
  differences <- unlist(lapply(paths, compare))
  shown <- paste(paths, collapse = " and ")
  if (length(differences) == 0L) {
    cat(sprintf("%s: %s: the same as `%s` writes\n", name, shown, command))
    return(0L)
  }
  writeLines(differences)
  cat(sprintf(paste("%s: %s: not what `%s` writes (+ lines above);",
                    "run `%s` and commit the result\n"),
              name, shown, command, command))
  1L
}
