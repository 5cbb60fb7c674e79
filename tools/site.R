# Builds korvu's documentation site with pkgdown, as _pkgdown.yml lays it
# out, into docs/ (ignored by git and by R CMD build): the home page from
# README.md, the reference pages from man/ with their examples run, the
# vignettes as articles, and the news from NEWS.md. `make site` runs it,
# after installing pkgdown and what the vignettes use; `make site-check`
# (tools/site-check.R) then opens the pages in a headless browser.
#
# korvu is installed (without its vignette, by tools/install.sh) into a
# temporary library, not into .lib, and pkgdown runs the examples and the
# vignettes with that install. The site is built into a temporary folder
# that replaces docs/ only once the build has finished: a build that fails
# leaves no half-built site behind. It fails on any warning of pkgdown's
# (a topic of man/ missing from the reference index, an image missing from
# the README, say), naming each. Before that replacement it mends two
# things of pkgdown 2.0.7's pages (see below): the home page's links to
# files of the source tree, and an empty logo image.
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

# Two things the site needs that pkgdown 2.0.7 does not do.
#
# README.md links to files of the source tree, as a repository browser
# shows them; on the site, that link goes nowhere. On the home page, a
# link to NEWS.md goes to the news page instead, one to a vignette's .Rmd
# to its article, and one to another file of the source tree, which the
# site does not carry (bench/README.md, say), becomes the plain text of
# the link. A link to a file that exists neither on the site nor in the
# source tree stays as it is, for `make site-check` to report.
home_links <- function(build) {
  path <- file.path(build, "index.html")
  html <- readLines(path, warn = FALSE, encoding = "UTF-8")
  links <- regmatches(html, gregexpr('<a href="[^"#:]+(#[^"]*)?">[^<]*</a>',
                                     html))
  for (link in unique(unlist(links))) {
    href <- sub('^<a href="([^"#]+).*', "\\1", link)
    if (file.exists(file.path(build, href))) next
    article <- sub("^vignettes/(.+)\\.Rmd$", "articles/\\1.html", href)
    source <- c(href, sub("\\.html$", ".md", href))
    to <- if (href == "NEWS.html") {
      "news/index.html"
    } else if (article != href && file.exists(file.path(build, article))) {
      article
    } else if (any(file.exists(source))) {
      ""
    } else {
      next
    }
    text <- sub("^<a [^>]*>(.*)</a>$", "\\1", link)
    new <- if (nzchar(to)) sub(href, to, link, fixed = TRUE) else text
    html <- gsub(link, new, html, fixed = TRUE)
    cat(sprintf("site: home page: the link to %s %s\n", href,
                if (nzchar(to)) paste("now goes to", to)
                else "is plain text (the site does not carry that file)"))
  }
  writeLines(html, path, useBytes = TRUE)
}
home_links(build)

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
