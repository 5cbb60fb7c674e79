# Interrupts and time limits: the simulators poll R every 65536 rows, and
# a user's interrupt or a time limit that runs out ends the call there, as
# an interrupt or as R's error, after the call has released what it holds
# and saved the random state.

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
  # The longest the child may stay silent: it prints before every call.
  silence <- 120
  repeat {
    # Wait for the child to start the call, then let it draw a while. A
    # child that neither prints nor ends fails the test instead of hanging
    # the suite.
    line <- character()
    deadline <- Sys.time() + silence
    while (length(line) == 0L && p$is_alive()) {
      if (Sys.time() > deadline) {
        stop(sprintf("the child process printed nothing for %d s and is ",
                     silence), "still running", call. = FALSE)
      }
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

test_that("the simulators poll R every 65536 rows", {
  skip_on_cran()
  skip_on_os("windows")
  # An interrupt already pending when a call starts (this process sends it
  # to itself) ends the call at its first poll, after exactly 65536 rows,
  # however fast the machine runs. R also acts on a pending interrupt when
  # it collects garbage, which a collection just before the call makes
  # rare; an interrupt that lands before the first draw is sent again.
  cases <- list(
    simulate_cont_studies = list(args = list(7e4, 0, 0, 1, 1, 0),
                                 replay = function() rnorm(65536)),
    simulate_binary_studies = list(args = list(7e4, 0, 0.5, 0),
                                   replay = function() rbinom(65536, 1, 0.5))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    for (attempt in 1:3) {
      set.seed(15)
      invisible(gc())
      ended <- tryCatch({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        do.call(native, c(list(name), case$args))
        # A call that never polls leaves the interrupt pending: R acts on
        # it here.
        Sys.sleep(0.01)
        "finished"
      }, interrupt = function(e) "interrupted")
      after <- runif(3)
      set.seed(15)
      if (!identical(after, runif(3))) break
    }
    expect_identical(ended, "interrupted", label = paste("how", name, "ended"))
    set.seed(15)
    case$replay()
    expect_identical(after, runif(3), label = paste("the stream after", name))
  }
})
