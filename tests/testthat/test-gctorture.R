# Under gctorture(TRUE) R collects garbage at every allocation, so an
# object that a routine uses without protecting it is freed and overwritten
# at once. Every routine runs on tiny inputs through each way it can end:
# a result, warnings, a warning made an error, a handler that leaves the
# call, each kind of error. The outcome (value or error, warnings, random
# stream) must match the one without torture. The calls run in a fresh R
# process, whose small heap keeps each of the many collections quick.

test_that("every routine ends the same under gctorture", {
  skip_on_cran()
  skip_if_not_installed("callr")
  observe <- for_child(outcome, with_warnings = with_warnings)
  got <- callr::r(function(observe) {
    library(korvu)
    routine <- function(name) {
      getNativeSymbolInfo(paste0("_korvu_", name), "korvu")$address
    }
    dist <- routine("dist_euclidean")
    wdist <- routine("dist_weighted_euclidean")
    binary <- routine("simulate_binary_studies")
    cont <- routine("simulate_cont_studies")
    torture <- FALSE
    # Calls `fn` on `args`, with gctorture on for the call alone when
    # `torture` is TRUE.
    run <- function(fn, ...) {
      gctorture(torture)
      on.exit(gctorture(FALSE))
      fn(...)
    }
    calls <- list(
      function() run(.Call, dist, 1:3, c(1, 2.5)),
      function() run(.Call, wdist, c(TRUE, FALSE), 2:1, 1i),
      function() run(.Call, dist, "a", 1:2),
      function() run(.Call, binary, c(2L, 1L), c(1, 2), 0.4, 0),
      function() run(.Call, binary, c(2, 1), c(1, 2, 3), 0.4, as.raw(1)),
      function() run(.Call, binary, c(-2, 3), 0, 0.5, 0),
      function() run(.Call, cont, 2.5, c(2, 1), 0L, 1, 1, 0),
      function() run(.Call, cont, c(1, NA), 1, 0, 1, 1, 0),
      function() run(.Call, cont, c(1, 1), 1, 0, 1, 1, list()),
      function() {
        op <- options(warn = 2)
        on.exit(options(op))
        run(.Call, cont, c(2, 2), c(1, 1), 0, 1, 1, 0)
      },
      function() tryCatch(run(.Call, dist, 1:3, 1), warning = conditionMessage),
      function() run(simulate_binary_studies, c(2, 1), 1:2, 0.3, 0),
      function() run(simulate_cont_studies, 2L, 1L, 0, 1, 2, -1),
      function() run(dist_weighted_euclidean, 1:2, 0:1, c(1, 2)),
      function() run(dist_euclidean, 1:2, "a")
    )
    lapply(seq_along(calls), function(i) {
      ends <- list()
      for (t in c(FALSE, TRUE)) {
        torture <<- t
        set.seed(i)
        ends[[length(ends) + 1L]] <- observe(calls[[i]]())
      }
      ends
    })
  }, args = list(observe = observe), libpath = .libPaths())
  for (i in seq_along(got)) {
    expect_identical(got[[i]][[2L]], got[[i]][[1L]],
                     label = sprintf("call %d under gctorture", i))
  }
  # The calls reach results, warnings and errors.
  ends <- unlist(lapply(got, function(g) {
    c(if (is.null(g[[1L]]$error)) "value" else "error",
      if (length(g[[1L]]$warnings)) "warning")
  }))
  expect_setequal(ends, c("value", "error", "warning"))
})
