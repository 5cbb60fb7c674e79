# Replicates run in parallel give the same results on any backend and any
# split of the work: korvu draws only from R's generator, so each
# replicate's L'Ecuyer-CMRG stream decides everything it draws.

replicate_all <- function(i) {
  binary <- korvu::simulate_binary_studies(
    n_control = c(12, 0, 7), n_treatment = c(9, 15, 7),
    p_control = c(0.2, 0.5, 0.9), log_odds_ratio = c(-1, 0.5, 2)
  )
  cont <- korvu::simulate_cont_studies(
    n_control = c(5, 11), n_treatment = c(8, 3), mean_control = 10,
    sd_control = c(1, 3), sd_treatment = 2, mean_difference = -1.5
  )
  arms <- korvu::simulate_binary_summaries(
    c(30, 60), c(30, 55), p_control = 0.25,
    log_odds_ratio = matrix(stats::rnorm(8, -0.4, 0.3), 4, 2),
    replicates = 4
  )
  list(
    binary = binary, cont = cont, arms = arms,
    distance = korvu::dist_weighted_euclidean(
      cont[, "outcome"], rev(cont[, "outcome"]), cont[, "arm"] + 1
    ),
    library = dirname(getNamespaceInfo("korvu", "path"))
  )
}

run_replicates <- function(strategy, ..., chunk_size = NULL) {
  old_plan <- future::plan(strategy, ...)
  on.exit(future::plan(old_plan), add = TRUE)
  withr::with_seed(
    20240611L,
    future.apply::future_lapply(1:6, replicate_all, future.seed = TRUE,
                                future.chunk.size = chunk_size)
  )
}

skip_without_future <- function() {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
}

test_that("replicates are identical on every backend and every split", {
  skip_without_future()
  here <- dirname(getNamespaceInfo("korvu", "path"))
  in_sequence <- run_replicates(future::sequential)
  # Every replicate drew from its own stream.
  expect_identical(length(unique(lapply(in_sequence, `[[`, "arms"))), 6L)

  runs <- list(
    multisession = run_replicates(future::multisession, workers = 2L),
    one_per_future = run_replicates(future::multisession, workers = 2L,
                                    chunk_size = 1L),
    cluster = run_replicates(future::cluster,
                             workers = rep("localhost", 2L))
  )
  if (requireNamespace("future.batchtools", quietly = TRUE)) {
    runs$batchtools_local <- withr::with_tempdir(
      run_replicates(future.batchtools::batchtools_local)
    )
  }
  for (backend in names(runs)) {
    # The workers loaded the same korvu as this session.
    expect_identical(unique(vapply(runs[[backend]], `[[`, "", "library")),
                     here, label = backend)
    expect_identical(runs[[backend]], in_sequence, label = backend)
  }
})

test_that("a worker that dies halfway loses no finished replicate", {
  skip_without_future()
  skip_if_not_installed("batchtools")
  dir <- withr::local_tempdir()
  died <- file.path(dir, "died")
  # Replicate 5 ends its worker's R session the first time it runs, as a
  # node that fails would; the worker has then finished replicate 4 of
  # the same chunk.
  job <- function(i, stream, died) {
    assign(".Random.seed", stream, envir = globalenv())
    if (i == 5L && !file.exists(died)) {
      file.create(died)
      quit(save = "no", status = 1L)
    }
    korvu::simulate_binary_summaries(c(20, 40), c(25, 35), 0.3,
                                     log_odds_ratio = stats::rnorm(2, -0.5))
  }
  streams <- korvu::replicate_streams(6L, 42L)

  reg <- suppressMessages(batchtools::makeRegistry(
    file.path(dir, "registry"), seed = 1L, make.default = FALSE
  ))
  reg$cluster.functions <-
    batchtools::makeClusterFunctionsInteractive(external = TRUE)
  suppressMessages({
    batchtools::batchMap(job, i = 1:6, stream = streams,
                         more.args = list(died = died), reg = reg)
    ids <- batchtools::findJobs(reg = reg)
    ids$chunk <- rep(1:2, each = 3L)
    batchtools::submitJobs(ids, reg = reg)
    batchtools::waitForJobs(sleep = 0.1, reg = reg)
  })
  expect_true(file.exists(died))
  # The first chunk finished; the replicate whose worker died did not.
  expect_identical(batchtools::findDone(reg = reg)$job.id[1:3], 1:3)
  expect_true(all(5:6 %in% batchtools::findNotDone(reg = reg)$job.id))

  suppressMessages({
    batchtools::submitJobs(batchtools::findNotDone(reg = reg), reg = reg)
    batchtools::waitForJobs(sleep = 0.1, reg = reg)
  })
  resumed <- batchtools::reduceResultsList(reg = reg)

  # The same streams in this session, in one go.
  uninterrupted <- lapply(1:6, function(i) {
    withr::with_preserve_seed(job(i, streams[[i]], died))
  })
  expect_identical(resumed, uninterrupted)
  # A study run with future.apply from the same seed gives them too: it can
  # be resumed as jobs, and the other way round.
  expect_identical(
    future.apply::future_lapply(1:6, function(i) {
      korvu::simulate_binary_summaries(c(20, 40), c(25, 35), 0.3,
                                       log_odds_ratio = stats::rnorm(2, -0.5))
    }, future.seed = 42L),
    uninterrupted
  )
})

test_that("multisession workers find korvu set up as the README says", {
  skip_without_future()
  # The README's set-up: korvu's library on R_LIBS, in a new R session.
  library <- dirname(getNamespaceInfo("korvu", "path"))
  in_new_session <- function(code) {
    rscript <- file.path(R.home("bin"), "Rscript")
    suppressWarnings(system2(
      rscript, c("--vanilla", "-e", shQuote(code)), stdout = TRUE,
      stderr = TRUE, env = paste0("R_LIBS=", shQuote(library))
    ))
  }
  worker <- paste(
    "library(korvu); future::plan(future::multisession, workers = 1L);",
    "f <- future::future(dirname(getNamespaceInfo('korvu', 'path')));",
    "cat(future::value(f), '\\n')"
  )
  expect_identical(trimws(tail(in_new_session(worker), 1L)),
                   normalizePath(library))
})

test_that("SimDesign's future runs give the same results on any plan", {
  skip_without_future()
  skip_if_not_installed("SimDesign")
  withr::local_envvar(TZ = "UTC")
  run_design <- function(strategy, ...) {
    old_plan <- future::plan(strategy, ...)
    on.exit(future::plan(old_plan), add = TRUE)
    # (suppressMessages: SimDesign's check of package versions on future
    # workers reports a difference where there is none.)
    suppressMessages(SimDesign::SimResults(SimDesign::runSimulation(
      SimDesign::createDesign(k = c(2, 4)), replications = 6,
      generate = function(condition, fixed_objects) {
        korvu::simulate_cont_summaries(
          rep(20, condition$k), rep(20, condition$k), 0, 1, 1,
          mean_difference = stats::rnorm(condition$k, 0.3, 0.2)
        )
      },
      # korvu's values as they are: a sum could differ between this
      # session and its workers (valgrind, say, adds at double precision
      # only in the session it runs).
      analyse = function(condition, dat, fixed_objects) {
        c(first = dat$yi[[1L]], last = dat$vi[[condition$k]])
      },
      summarise = function(condition, results, fixed_objects) {
        c(first = mean(results[, "first"]))
      },
      seed = c(3, 4), parallel = "future", store_results = TRUE,
      verbose = FALSE, progress = FALSE
    )))
  }
  serially <- run_design(future::sequential)
  expect_identical(nrow(serially), 12L)
  expect_identical(length(unique(serially$first)), 12L)
  expect_identical(run_design(future::multisession, workers = 2L), serially)
})
