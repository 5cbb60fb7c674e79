# The scale-out recipes of vignette("scaling-out") on a real Slurm cluster
# of one node, through korvu's template (inst/templates/batchtools.slurm.tmpl):
# a batchtools registry with array jobs, future.batchtools' batchtools_slurm
# plan (with future_lapply() and with fit_series()), and a study resumed
# from a new R session after one job was cancelled and one failed. `make
# test-slurm` starts the cluster (tools/slurm-cluster.sh) and runs them;
# elsewhere they are skipped.

# Skips unless the cluster that tools/slurm-cluster.sh starts is running
# (the script sets the environment that batchtools needs to use it): the
# tests keep their registries in temporary folders, which only a cluster
# on this machine sees (on a real cluster's login node the jobs would
# fail).
skip_without_slurm_cluster <- function() {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("batchtools")
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("callr")
  unavailable <- Sys.getenv("KORVU_SLURM_UNAVAILABLE")
  if (nzchar(unavailable)) {
    skip(paste("the Slurm cluster did not start:", unavailable))
  }
  if (!nzchar(Sys.getenv("KORVU_SLURM_CLUSTER"))) {
    skip(paste("no Slurm cluster on this machine: `make test-slurm` starts",
               "one and runs these tests"))
  }
  answer <- suppressWarnings(system2("sinfo", c("-h", "-o", "%a"),
                                     stdout = TRUE, stderr = TRUE))
  if (!identical(answer, "up")) {
    stop("the Slurm cluster in ", Sys.getenv("KORVU_SLURM_CLUSTER"),
         " does not answer: ", paste(answer, collapse = " "), call. = FALSE)
  }
}

# One replicate, drawn from whatever stream is set: both arm-level
# simulators, with random study effects.
one_replicate <- function(i) {
  list(
    binary = korvu::simulate_binary_summaries(
      c(20, 40, 30), c(25, 35, 30), 0.3,
      log_odds_ratio = stats::rnorm(3, -0.5, 0.2)
    ),
    cont = korvu::simulate_cont_summaries(
      c(10, 12), c(11, 9), 0, 1, 1.5,
      mean_difference = stats::rnorm(2, 0.3, 0.1)
    )
  )
}

# The Slurm job that runs this R session ("" where there is none).
where_run <- function() {
  as.list(Sys.getenv(c("SLURM_JOB_ID", "SLURM_ARRAY_JOB_ID",
                       "SLURM_ARRAY_TASK_ID")))
}

# The replicates of `streams` run here, one after the other.
locally <- function(streams) {
  lapply(seq_along(streams), function(i) {
    withr::with_preserve_seed({
      assign(".Random.seed", streams[[i]], envir = globalenv())
      one_replicate(i)
    })
  })
}

values <- function(results) lapply(results, `[[`, "value")
ran_in <- function(results, what = "SLURM_JOB_ID") {
  vapply(results, function(r) r$slurm[[what]], "")
}

new_registry <- function(dir) {
  reg <- suppressMessages(batchtools::makeRegistry(
    file.path(dir, "registry"), seed = 1L, make.default = FALSE
  ))
  reg$cluster.functions <-
    batchtools::makeClusterFunctionsSlurm(slurm_template())
  reg
}

# A job of a registry: the replicate from its stream, and where it ran.
replicate_job <- for_child(function(i, stream) {
  assign(".Random.seed", stream, envir = globalenv())
  list(value = one_replicate(i), slurm = where_run())
}, one_replicate = one_replicate, where_run = where_run)

resources <- list(walltime = 600, memory = 500)

test_that("a registry's array jobs on Slurm give the replicates run here", {
  skip_without_slurm_cluster()
  dir <- withr::local_tempdir()
  reg <- new_registry(dir)
  streams <- korvu::replicate_streams(6L, 7L)
  suppressMessages({
    batchtools::batchMap(replicate_job, i = 1:6, stream = streams,
                         reg = reg)
    ids <- batchtools::findJobs(reg = reg)
    ids$chunk <- rep(1:2, each = 3L)
    batchtools::submitJobs(ids, reg = reg, resources = c(
      resources, chunks.as.arrayjobs = TRUE
    ))
    expect_true(batchtools::waitForJobs(sleep = 0.5, timeout = 120,
                                        reg = reg))
  })
  results <- batchtools::reduceResultsList(reg = reg)
  expect_identical(values(results), locally(streams))

  # Two array jobs of three tasks, as batchtools recorded them and as the
  # jobs saw themselves.
  batch <- batchtools::getJobTable(reg = reg)$batch.id
  arrays <- sub("_[0-9]+$", "", batch)
  expect_match(batch, "^[0-9]+_[1-3]$")
  expect_identical(length(unique(arrays)), 2L)
  expect_identical(ran_in(results, "SLURM_ARRAY_JOB_ID"), arrays)
  expect_identical(ran_in(results, "SLURM_ARRAY_TASK_ID"),
                   as.character(rep(1:3, 2L)))
  expect_identical(length(unique(ran_in(results))), 6L)
})

test_that("future_lapply() on batchtools_slurm gives the replicates run here", {
  skip_without_slurm_cluster()
  streams <- korvu::replicate_streams(8L, 2024L)
  on_slurm <- withr::with_tempdir({
    old_plan <- future::plan(future.batchtools::batchtools_slurm,
                             template = slurm_template(), resources = resources)
    withr::defer(future::plan(old_plan))
    future.apply::future_lapply(1:8, function(i) {
      list(value = one_replicate(i), slurm = where_run())
    }, future.seed = streams, future.chunk.size = 2L)
  })
  expect_identical(values(on_slurm), locally(streams))
  # A Slurm job per chunk of two replicates.
  jobs <- ran_in(on_slurm)
  expect_true(all(nzchar(jobs)))
  expect_identical(jobs, rep(unique(jobs), each = 2L))
  expect_identical(length(unique(jobs)), 4L)
})

test_that("fit_series() on batchtools_slurm gives the fits run here", {
  skip_without_slurm_cluster()
  # Four series; a fit that draws (a bootstrap of the weighted mean) and
  # that fails on the series of one study.
  yi <- rbind(c(0.1, 0.4, -0.2, 0.3), c(0.3, NA, NA, NA),
              c(0.5, 0.2, 0.1, NA), c(-0.1, 0, 0.2, 0.4))
  vi <- matrix(c(0.05, 0.08, 0.1, 0.04), 4, 4, byrow = TRUE)
  boot <- function(studies) {
    if (nrow(studies) < 2L) stop("one study")
    means <- replicate(50, {
      i <- sample.int(nrow(studies), replace = TRUE)
      stats::weighted.mean(studies$yi[i], 1 / studies$vi[i])
    })
    c(se = stats::sd(means), job = as.numeric(Sys.getenv("SLURM_JOB_ID")))
  }
  here <- suppressWarnings(korvu::fit_series(yi, vi, fn = boot, seed = 7L),
                           classes = "korvu_warning_fits")
  on_slurm <- withr::with_tempdir({
    old_plan <- future::plan(future.batchtools::batchtools_slurm,
                             template = slurm_template(), resources = resources)
    withr::defer(future::plan(old_plan))
    suppressWarnings(korvu::fit_series(yi, vi, fn = boot, seed = 7L,
                                       chunk_size = 2L),
                     classes = "korvu_warning_fits")
  })
  expect_identical(on_slurm[names(on_slurm) != "job"],
                   here[names(here) != "job"])
  expect_identical(on_slurm$problem[[2L]], "error: one study")
  # Two Slurm jobs, each of a chunk of two series.
  jobs <- on_slurm$job[-2L]
  expect_true(all(is.finite(jobs)))
  expect_identical(length(unique(c(on_slurm$job[[1L]], jobs))), 2L)
})

test_that("a study resumed in a new session after scancel and a failure", {
  skip_without_slurm_cluster()
  dir <- withr::local_tempdir()
  reg <- new_registry(dir)
  streams <- korvu::replicate_streams(6L, 42L)
  # Job 2 sleeps on its first run, until it is cancelled; job 4 fails on
  # its first run. Each leaves a file when it starts.
  job <- for_child(function(i, stream, dir) {
    ran <- file.path(dir, sprintf("ran-%d", i))
    first <- !file.exists(ran)
    file.create(ran)
    if (first && i == 2L) {
      Sys.sleep(300)
      file.create(file.path(dir, "slept"))
    }
    if (first && i == 4L) stop("the node died")
    assign(".Random.seed", stream, envir = globalenv())
    list(value = one_replicate(i), slurm = where_run())
  }, one_replicate = one_replicate, where_run = where_run)
  suppressMessages({
    batchtools::batchMap(job, i = 1:6, stream = streams,
                         more.args = list(dir = dir), reg = reg)
    batchtools::submitJobs(reg = reg, resources = resources)
  })
  first_batch <- batchtools::getJobTable(reg = reg)$batch.id

  # Cancelled while it runs.
  deadline <- Sys.time() + 60
  while (!file.exists(file.path(dir, "ran-2")) && Sys.time() < deadline) {
    Sys.sleep(0.1)
  }
  expect_true(file.exists(file.path(dir, "ran-2")))
  # batchtools sees it run (with USER unset it would see no job at all).
  expect_true(2L %in% batchtools::findRunning(reg = reg)$job.id,
              label = "job 2 among the jobs that batchtools sees run")
  expect_identical(system2("scancel", first_batch[[2L]]), 0L)
  suppressMessages(expect_false(batchtools::waitForJobs(
    sleep = 0.5, timeout = 120, reg = reg
  )))
  expect_false(file.exists(file.path(dir, "slept")))
  expect_identical(batchtools::findDone(reg = reg)$job.id, c(1L, 3L, 5L, 6L))
  expect_identical(batchtools::findExpired(reg = reg)$job.id, 2L)
  expect_identical(batchtools::findErrors(reg = reg)$job.id, 4L)

  # The vignette's recipe, in a new R session, in a folder without a
  # batchtools.conf.R.
  resume <- function(registry, template, resources) {
    library(batchtools)
    reg <- loadRegistry(registry, writeable = TRUE)
    reg$cluster.functions <- makeClusterFunctionsSlurm(template)
    submitJobs(findNotDone(), resources = resources)
    waitForJobs(sleep = 0.5, timeout = 120)
  }
  resumed <- callr::r(resume, list(file.path(dir, "registry"), slurm_template(),
                                   resources),
                      wd = dir, timeout = 180)
  expect_true(resumed)

  reg <- suppressMessages(batchtools::loadRegistry(
    file.path(dir, "registry"), make.default = FALSE
  ))
  results <- batchtools::reduceResultsList(reg = reg)
  expect_identical(batchtools::findDone(reg = reg)$job.id, 1:6)
  expect_identical(values(results), locally(streams))
  # The resumed jobs ran on Slurm, as new jobs, not in the new session:
  # each recorded the job that batchtools submitted.
  batch <- batchtools::getJobTable(reg = reg)$batch.id
  expect_identical(batch[-c(2L, 4L)], first_batch[-c(2L, 4L)])
  expect_match(batch[c(2L, 4L)], "^[0-9]+$")
  expect_false(any(batch[c(2L, 4L)] %in% first_batch))
  expect_identical(ran_in(results), batch)
})
