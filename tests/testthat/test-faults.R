# Faults injected while a routine runs: a warning made an error, handlers
# that leave the call, a user interrupt, and an allocation that R refuses.
# After each the session goes on, R's random stream stands after exactly
# the draws made before the fault, and repeating the fault does not make
# the memory in use grow. (test-unwind.R covers the first faults on the
# distances and on the binary simulator's short log odds ratio.)

# Calls that warn part-way, after some draws, and the draws they make
# before the warning.
warning_faults <- list(
  list(
    call = function() {
      native("simulate_cont_studies", c(2, 2), c(1, 1), 0, c(1, 1), c(1, 1),
             c(0.5, 0.5))
    },
    warning = oob(1, 1),
    replay = function() {
      rnorm(2)
      rnorm(1, 0.5)
    }
  ),
  list(
    call = function() {
      native("simulate_cont_studies", c(2, 2), 1, c(0, 0), c(1, 1), c(1, 1),
             c(0.5, 0.5))
    },
    warning = oob(1, 1),
    replay = function() {
      rnorm(2)
      rnorm(1, 0.5)
      rnorm(2)
    }
  ),
  list(
    call = function() {
      native("simulate_binary_studies", c(1, 2), c(1, 1), 0.3, c(0, 0))
    },
    warning = oob(1, 1),
    replay = function() {
      rbinom(1, 1, 0.3)
      rbinom(1, 1, treatment_probability(0.3, 0))
    }
  ),
  list(
    call = function() {
      native("simulate_binary_studies", c(1, 2), 3, c(0.3, 0.6), c(1, -1))
    },
    warning = oob(1, 1),
    replay = function() {
      rbinom(1, 1, 0.3)
      rbinom(3, 1, treatment_probability(0.3, 1))
      rbinom(2, 1, 0.6)
    }
  ),
  list(
    call = function() native("dist_weighted_euclidean", 1:3, 3:1, c(1, 1)),
    warning = oob(2, 2),
    replay = function() NULL
  )
)

# Ways to leave a call from its warning; each returns the message it saw.
leave <- list(
  "warn = 2" = function(call) {
    withr::with_options(list(warn = 2), tryCatch(call(), error = function(e) {
      sub("^\\(converted from warning\\) ", "", conditionMessage(e))
    }))
  },
  "exiting handler" = function(call) {
    tryCatch(call(), warning = conditionMessage)
  },
  "restart" = function(call) {
    withRestarts(
      withCallingHandlers(call(), warning = function(w) {
        invokeRestart("skip_call", conditionMessage(w))
      }),
      skip_call = identity
    )
  }
)

test_that("a call left from its warning leaves the stream after its draws", {
  for (how in names(leave)) {
    for (i in seq_along(warning_faults)) {
      fault <- warning_faults[[i]]
      label <- sprintf("fault %d, %s", i, how)
      set.seed(i)
      expect_identical(leave[[how]](fault$call), fault$warning, label = label)
      after <- runif(3)
      set.seed(i)
      fault$replay()
      expect_identical(runif(3), after, label = label)
    }
    # The session goes on: the next call follows set.seed() again.
    set.seed(8)
    m <- native("simulate_cont_studies", 2, 1, 1, 2, 3, 4)
    set.seed(8)
    expect_identical(m[, 3], c(rnorm(2, 1, 2), rnorm(1, 5, 3)))
  }
})

test_that("repeated faults on large inputs leave no memory behind", {
  skip_on_cran()
  # The fault comes after 10^5 draws into a 3 x 100001 matrix, with a
  # coerced 10^6-element sd_control: a leak would keep 1.3 * 10^6 doubles
  # per call.
  sd_control <- rep(1L, 1e6)
  call <- function() {
    native("simulate_cont_studies", c(1e5, 1), c(0, 0), 0, sd_control,
           c(1, 1), c(0, 0))
  }
  for (how in names(leave)) {
    expect_no_growth(expect_identical(leave[[how]](call), oob(1, 1)),
                     label = paste("faults left by", how))
  }
})

# Runs `code` (a function) in a child R process whose address space is
# limited to `kb` kilobytes, with the helper functions in `...` (see
# for_child()); returns its value.
run_limited <- function(code, kb, ...) {
  script <- withr::local_tempfile(fileext = ".R")
  fn <- withr::local_tempfile(fileext = ".rds")
  out <- withr::local_tempfile(fileext = ".rds")
  saveRDS(for_child(code, ...), fn)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf("saveRDS(readRDS(%s)(), %s)", deparse(fn), deparse(out))
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  processx::run("sh", c("-c", sprintf("ulimit -v %d && exec '%s' '%s'", kb,
                                      rscript, script)),
                error_on_status = TRUE)
  readRDS(out)
}

test_that("an allocation that R refuses ends the call and nothing else", {
  skip_on_cran()
  skip_if_not_installed("processx")
  # The sanitizers reserve more address space than the limit allows.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "runs under ASan")
  got <- run_limited(function() {
    library(korvu)
    refuse <- function() {
      tryCatch(simulate_cont_studies(c(3e7, 3e7), c(2e7, 2e7), 0, 1, 1, 0),
               error = conditionMessage)
    }
    set.seed(4)
    first <- refuse()
    seed_kept <- identical(.Random.seed, {
      set.seed(4)
      .Random.seed
    })
    grown <- cells_grown_by(refuse)
    set.seed(5)
    m <- simulate_binary_studies(3, 2, 0.5, 0)
    set.seed(5)
    list(first = first, seed_kept = seed_kept, grown = grown,
         next_ok = identical(unname(m[, 3]), as.double(c(
           rbinom(3, 1, 0.5),
           rbinom(2, 1, treatment_probability(0.5, 0))
         ))))
  }, kb = 1.5e6, treatment_probability = treatment_probability,
  cells_grown_by = cells_grown_by, cells_in_use = cells_in_use)
  expect_match(got$first, "^cannot allocate vector of size")
  expect_true(got$seed_kept)
  expect_lt(got$grown, 5e5)
  expect_true(got$next_ok)
})

test_that("an interrupted simulation leaves the stream after its draws", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # Interrupts, each during a simulation of 5 * 10^7 rows (a 1.2 GB matrix);
  # the child reports what it saw after each. An interrupt that arrives
  # while R is still allocating the matrix ends the call before its first
  # draw (R acts on it when its collector finishes); that is sound too, but
  # it does not reach the loop, so the child asks for a longer wait and
  # tries again, until three interrupts have landed inside the loop.
  p <- callr::r_bg(function(cells_in_use, polls_made) {
    library(korvu)
    rows <- 5e7
    seen <- list()
    wait <- 0.7
    in_loop <- 0
    while (in_loop < 3 && length(seen) < 10) {
      i <- length(seen) + 1L
      set.seed(i)
      cat("ready", wait, "\n")
      flush(stdout())
      ended <- tryCatch({
        simulate_cont_studies(rows, 0, 0, 1, 1, 0)
        "finished"
      }, interrupt = function(e) "interrupted")
      after <- .Random.seed
      gc(full = TRUE)
      # The stream must stand after a whole number of polls' draws.
      polls <- polls_made(i, after, rows)
      seen[[i]] <- list(ended = ended, polls = polls, cells = cells_in_use())
      if (identical(polls, 0L)) wait <- min(2 * wait, 2.8)
      else in_loop <- in_loop + 1
    }
    set.seed(9)
    m <- simulate_cont_studies(c(2, 1), c(1, 2), 3, 1, 2, -1)
    set.seed(9)
    list(seen = seen, next_ok = identical(unname(m[, 3]), c(
      rnorm(2, 3, 1), rnorm(1, 2, 2), rnorm(1, 3, 1), rnorm(2, 2, 2)
    )))
  }, args = list(cells_in_use = for_child(cells_in_use),
                 polls_made = for_child(polls_made)),
  libpath = .libPaths(), stdout = "|", stderr = "|")
  withr::defer(p$kill())
  repeat {
    # Wait for the child to start the call, then let it draw a while.
    line <- character()
    while (length(line) == 0L && p$is_alive()) {
      p$poll_io(10000)
      line <- p$read_output_lines(n = 1)
    }
    if (length(line) == 0L) break
    Sys.sleep(as.numeric(sub("^ready ", "", line)))
    p$interrupt()
  }
  p$wait(120000)
  expect_false(p$is_alive())
  got <- p$get_result()
  polls <- vapply(got$seen, function(s) s$polls, integer(1))
  expect_identical(vapply(got$seen, function(s) s$ended, ""),
                   rep("interrupted", length(got$seen)))
  # Every interrupt left the stream after a whole number of polls' draws
  # and before the last row; three of them inside the loop.
  expect_true(all(!is.na(polls) & polls < 5e7 %/% 65536),
              label = sprintf("polls %s", toString(polls)))
  expect_gte(sum(polls >= 1L), 3L)
  # No matrix of 1.2 GB (1.5 * 10^8 cells) stays behind.
  cells <- vapply(got$seen, function(s) s$cells, numeric(1))
  expect_lt(max(cells) - cells[[1]], 5e5)
  expect_true(got$next_ok)
})

test_that("a time limit that runs out mid-simulation ends it as an error", {
  skip_on_cran()
  # R raises the limit's error where the routine polls, after every 65536th
  # row; it must reach the caller's handlers as that error, catchable, and
  # leave the stream after the draws made.
  rows <- 2e7
  set.seed(12)
  ended <- withr::with_options(list(warn = 0), tryCatch({
    setTimeLimit(elapsed = 0.05, transient = TRUE)
    native("simulate_cont_studies", rows, 0, 0, 1, 1, 0)
    "finished"
  }, error = conditionMessage, interrupt = function(e) "interrupt",
  finally = setTimeLimit()))
  after <- .Random.seed
  expect_match(ended, "reached elapsed time limit", fixed = TRUE)
  polls <- polls_made(12, after, rows)
  expect_true(isTRUE(polls >= 1), label = sprintf("polls %s", polls))
})

test_that("handlers that draw while a call runs continue its stream", {
  # Study 2 reads past the end of `mean_control`; the warning's handler
  # draws. Its draw and the routine's must be the stream's next numbers in
  # the order they were made, none of them repeated.
  drawn <- NULL
  set.seed(13)
  m <- withCallingHandlers(
    native("simulate_cont_studies", c(2, 1), c(1, 1), 0, c(1, 1), c(1, 1),
           c(0.5, 0.5)),
    warning = function(w) {
      drawn <<- runif(1)
      invokeRestart("muffleWarning")
    }
  )
  after <- runif(1)
  set.seed(13)
  first <- c(rnorm(2), rnorm(1, 0.5))
  handler <- runif(1)
  # Study 2's mean is NA: R's generator gives NaN without drawing.
  expect_bits(m[, 3], c(first, NaN, NaN))
  expect_bits(drawn, handler)
  expect_bits(after, runif(1))
})
