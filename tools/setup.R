# Installs the R packages named on the command line that are missing, and
# does nothing (quickly) when all are there. As root on Debian it takes the
# prebuilt r-cran-* packages (through tools/install-system.sh); whatever is
# still missing comes from the repository that R is configured with.
packages <- commandArgs(trailingOnly = TRUE)
# Installed, that is: found in the library paths. Loading each one to see
# would take seconds (metafor's dependencies), on every make command.
missing <- function() {
  found <- vapply(packages, function(p) system.file(package = p), "")
  packages[!nzchar(found)]
}

todo <- missing()
if (length(todo) == 0L) quit(status = 0L)

# The Debian packages first, where tools/install-system.sh can install them
# (as root, with apt-get); it fails quietly elsewhere.
script_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (length(file) == 1L) dirname(file) else "tools"
}
debs <- paste0("r-cran-", tolower(todo))
system2(file.path(script_dir(), "install-system.sh"), c("--try", debs))
todo <- missing()

if (length(todo) > 0L) {
  lib <- .libPaths()[file.access(.libPaths(), 2L) == 0L][1L]
  if (is.na(lib)) {
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
  }
  repos <- getOption("repos")
  if (is.null(repos) || "@CRAN@" %in% repos) {
    stop("No CRAN mirror is configured: set options(repos = ...) in your ",
         "Rprofile, or install ", paste(todo, collapse = ", "), " by hand.",
         call. = FALSE)
  }
  message("Installing ", paste(todo, collapse = ", "), " from CRAN")
  utils::install.packages(todo, lib = lib, repos = repos, quiet = TRUE,
                          Ncpus = max(1L, parallel::detectCores()))
  todo <- missing()
}

if (length(todo) > 0L) {
  stop("Could not install: ", paste(todo, collapse = ", "), call. = FALSE)
}
