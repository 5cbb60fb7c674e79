# Installs the R packages named on the command line that are missing, and
# does nothing (quickly) when all are there. As root on Debian it takes the
# prebuilt r-cran-* packages; whatever is still missing comes from the
# repository that R is configured with.
packages <- commandArgs(trailingOnly = TRUE)
missing <- function() {
  packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
}

todo <- missing()
if (length(todo) == 0L) quit(status = 0L)

apt <- Sys.which("apt-get")
if (nzchar(apt) && identical(unname(Sys.info()[["user"]]), "root")) {
  debs <- paste0("r-cran-", tolower(todo))
  install <- function() {
    system2(apt, c("install", "-y", "-q", "--no-install-recommends", debs),
            env = "DEBIAN_FRONTEND=noninteractive",
            stdout = FALSE, stderr = FALSE)
  }
  message("Installing ", paste(debs, collapse = ", "), " with apt-get")
  if (install() != 0L) {
    system2(apt, c("update", "-q"), stdout = FALSE, stderr = FALSE)
    install()
  }
  todo <- missing()
}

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
