# The installed help pages cite what an installed korvu has: no file of
# bench/ and no make command (neither ships with the package), and only
# vignettes that it holds.

help_pages <- tools::Rd_db("korvu")

# The text of every \code{} and \verb{} of an Rd object, in order
# (roxygen2 writes code that does not parse as R, such as a shell command,
# as \verb{}).
code_of <- function(rd) {
  if (isTRUE(attr(rd, "Rd_tag") %in% c("\\code", "\\verb"))) {
    return(paste(unlist(rd), collapse = ""))
  }
  if (is.list(rd)) unlist(lapply(rd, code_of)) else character()
}

test_that("the help pages cite neither bench/ nor a make command", {
  expect_gt(length(help_pages), 0L)
  for (page in names(help_pages)) {
    text <- paste(unlist(help_pages[[page]]), collapse = "")
    expect_false(grepl("bench/", text, fixed = TRUE), label = page)
    expect_false(any(grepl("^make( |$)", code_of(help_pages[[page]]))),
                 label = page)
  }
})

test_that("every vignette that a help page names is installed", {
  installed <- vignette(package = "korvu")$results[, "Item"]
  skip_if(length(installed) == 0L, "korvu installed without its vignettes")
  # The topic of each vignette("topic", ...) (not of `vignette()` alone).
  named <- unique(unlist(lapply(help_pages, function(rd) {
    calls <- lapply(grep("^vignette\\(", code_of(rd), value = TRUE),
                    function(code) parse(text = code)[[1L]])
    calls <- Filter(function(call) length(call) > 1L, calls)
    vapply(calls, function(call) as.character(call[[2L]]), "")
  })))
  expect_true(all(c("korvu", "validation") %in% named))
  expect_identical(setdiff(named, installed), character())
})
