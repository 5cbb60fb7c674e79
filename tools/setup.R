# Installs the R packages named on the command line that are missing, and
# does nothing (quickly) when all are there. As root on Debian it takes the
# prebuilt r-cran-* packages (through tools/install-system.sh); whatever is
# still missing comes from the repository that R is configured with.
packages <- commandArgs(trailingOnly = TRUE)
# Installed, that is: found in the library paths. Loading each one to see
# would take seconds (metafor's dependencies), on every make command.
missing <- function(names = packages) {
  found <- vapply(names, function(p) system.file(package = p), "")
  names[!nzchar(found)]
}

todo <- missing()
if (length(todo) == 0L) quit(status = 0L)

# The Debian packages first, where tools/install-system.sh can install them
# (as root, with apt-get); it fails quietly elsewhere.
script_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (length(file) == 1L) dirname(file) else "tools"
}
debian <- function(names) {
  debs <- paste0("r-cran-", tolower(names))
  system2(file.path(script_dir(), "install-system.sh"), c("--try", debs))
}
debian(todo)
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
  # CRAN's newest version of a dependency may need a newer R, or a newer
  # Matrix, than the machine's (MatrixModels, which abc needs through
  # quantreg, does on R 4.2), while Debian's build of it fits the R that
  # Debian ships. So the dependencies that are missing are tried as
  # Debian packages too, and CRAN gets only what Debian lacks.
  deps <- tools::package_dependencies(
    todo, db = utils::available.packages(repos = repos), recursive = TRUE
  )
  deps <- missing(unique(unlist(deps, use.names = FALSE)))
  if (length(deps) > 0L) debian(deps)
  message("Installing ", paste(todo, collapse = ", "), " from CRAN")
  utils::install.packages(todo, lib = lib, repos = repos, quiet = TRUE,
                          Ncpus = max(1L, parallel::detectCores()))
  todo <- missing()
}

if (length(todo) > 0L) {
  stop("Could not install: ", paste(todo, collapse = ", "), call. = FALSE)
}
