# Builds korvu's documentation site with pkgdown, as _pkgdown.yml lays it
# out, into docs/ (ignored by git and by R CMD build): the home page from
# pkgdown/index.md, the reference pages from man/ with their examples run,
# the vignettes as articles, the site-only articles of vignettes/articles/
# (benchmarks.Rmd shows bench/README.md, whose figures bench/report.R
# writes), and the news from NEWS.md. `make site` runs
# it, after installing pkgdown and what the vignettes use; `make
# site-check` (tools/site-check.R) then checks the pages.
#
# The site works without network access: pkgdown/templates/head.html
# loads the scripts that pkgdown's pages need from copies in
# pkgdown/assets/vendor/ (pkgdown/README.md says which), and the icons
# from the fontawesome package, which this script copies into the site.
#
# korvu is installed (without its vignettes, by tools/install.sh) into a
# temporary library, not into .lib, and pkgdown runs the examples and the
# vignettes with that install. The site is built into a temporary folder
# that replaces docs/ only once the build has finished: a build that fails
# leaves no half-built site behind. It fails on any warning of pkgdown's
# (a topic of man/ missing from the reference index, an image missing from
# the README, say), naming each. Before that replacement it mends one
# thing of pkgdown 2.0.7's pages (see below), an empty logo image.
#
# pkgdown.internet = FALSE: pkgdown 2.0.7 otherwise looks korvu up in the
# package repositories, which fails on a machine without network access.
#
# Usage: Rscript tools/site.R
#        Rscript tools/site.R --suggests   prints the names of the packages
#          that DESCRIPTION suggests, which the vignettes use (for `make
#          site` to install)
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
if (identical(commandArgs(trailingOnly = TRUE), "--suggests")) {
  suggests <- strsplit(read.dcf("DESCRIPTION", "Suggests")[[1L]], ",")[[1L]]
  cat(sub("[[:space:]]*\\(.*", "", trimws(suggests)), sep = " ")
  cat("\n")
  quit(status = 0L)
}
options(pkgdown.internet = FALSE)
site <- "docs"

lib <- tempfile("korvu-site-lib-")
dir.create(lib)
cat("site: installing korvu into a temporary library\n")
status <- system2(file.path("tools", "install.sh"), c("--no-vignette", lib))
if (status != 0L) stop("could not install korvu", call. = FALSE)
# For this process and every R process it starts: pkgdown renders each
# vignette in a new one, and a vignette may start workers.
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))

build <- tempfile("korvu-site-")
warned <- character()
withCallingHandlers(
  pkgdown::build_site(".", override = list(destination = build),
                      preview = FALSE, new_process = FALSE, install = FALSE),
  warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
)
if (length(warned) > 0L) {
  stop("pkgdown warned (the site is not written to ", site, "/):\n",
       paste0("  ", warned, collapse = "\n"), call. = FALSE)
}

# The icons of the pages (the copy buttons'), where
# pkgdown/templates/head.html looks for them.
icons <- fontawesome::fa_html_dependency()
icons_from <- file.path(system.file(package = icons$package), icons$src$file)
icons_dir <- file.path(build, "deps", "font-awesome")
dir.create(icons_dir, recursive = TRUE)
copied <- file.copy(file.path(icons_from, c("css", "webfonts")), icons_dir,
                    recursive = TRUE)
if (!all(copied)) stop("could not copy the icons into the site", call. = FALSE)

# An article or reference page of a package without a logo holds an
# image with an empty address where the logo would be: removed.
for (page in list.files(build, "\\.html$", recursive = TRUE,
                        full.names = TRUE)) {
  html <- readLines(page, warn = FALSE, encoding = "UTF-8")
  empty <- '<img src="" class="logo" alt="">'
  if (any(grepl(empty, html, fixed = TRUE))) {
    writeLines(gsub(empty, "", html, fixed = TRUE), page, useBytes = TRUE)
  }
}

unlink(site, recursive = TRUE)
if (!file.rename(build, site)) {
  dir.create(site)
  copied <- file.copy(list.files(build, all.files = TRUE, no.. = TRUE,
                                 full.names = TRUE),
                      site, recursive = TRUE)
  if (!all(copied)) stop("could not copy the site to ", site, "/")
  unlink(build, recursive = TRUE)
}
cat(sprintf("site: written to %s/ (open %s/index.html)\n", site, site))
