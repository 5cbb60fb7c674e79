# korvu's Slurm template for batchtools and future.batchtools
# (inst/templates/batchtools.slurm.tmpl), rendered by batchtools itself: a
# stand-in for sbatch keeps each job script that batchtools submits.

# Runs `submit` (a function) with stand-ins for sbatch and squeue on the
# PATH, in a temporary working directory; returns the job scripts that it
# submitted, one character vector of lines each, in order.
submitted_scripts <- function(submit) {
  dir <- withr::local_tempdir()
  bin <- file.path(dir, "bin")
  kept <- file.path(dir, "submitted")
  dir.create(bin)
  dir.create(kept)
  writeLines(c("#!/bin/sh",
               "n=$(ls \"$KORVU_SUBMITTED\" | wc -l)",
               "cp \"$1\" \"$KORVU_SUBMITTED/job-$n.sh\"",
               "echo \"Submitted batch job $((n + 1))\""),
             file.path(bin, "sbatch"))
  writeLines(c("#!/bin/sh", "exit 0"), file.path(bin, "squeue"))
  Sys.chmod(file.path(bin, c("sbatch", "squeue")), "0755")
  withr::local_path(bin, action = "prefix")
  withr::local_envvar(KORVU_SUBMITTED = kept)
  withr::with_dir(dir, suppressMessages(submit(dir)))
  jobs <- file.path(kept, sprintf("job-%d.sh", seq_along(dir(kept)) - 1L))
  lapply(jobs, readLines)
}

sbatch_options <- function(script) {
  options <- grep("^#SBATCH ", script, value = TRUE)
  stats::setNames(sub("^#SBATCH --[^=]+=", "", options),
                  sub("^#SBATCH --([^=]+)=.*", "\\1", options))
}

expect_job_script <- function(script, expected, label) {
  options <- sbatch_options(script)
  # Slurm refuses an option without a value.
  expect_true(all(nzchar(options)), label = paste(label, "has no empty option"))
  expect_identical(options[names(expected)], expected, label = label)
  expect_identical(setdiff(names(options), c(names(expected), "job-name",
                                             "output", "error", "ntasks")),
                   character(), label = paste(label, "has no other option"))
  # The job keeps the R_LIBS it inherits.
  expect_false(any(grepl("R_LIBS", script, fixed = TRUE)),
               label = paste(label, "sets R_LIBS"))
  expect_match(tail(script, 1L),
               "^Rscript -e 'batchtools::doJobCollection\\(\".+\\.rds\"\\)'$",
               label = paste(label, "ends running the job"))
}

test_that("a future submitted without resources gets the defaults", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future.batchtools")
  scripts <- submitted_scripts(function(dir) {
    old_plan <- future::plan(future.batchtools::batchtools_slurm,
                             template = slurm_template())
    on.exit(future::plan(old_plan))
    future::future(1)
  })
  expect_length(scripts, 1L)
  expect_job_script(scripts[[1]], c(time = "60", `mem-per-cpu` = "2048",
                                    `cpus-per-task` = "1"),
                    "future without resources")
})

test_that("a registry's resources and array jobs reach Slurm", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("batchtools")
  scripts <- submitted_scripts(function(dir) {
    reg <- batchtools::makeRegistry(file.path(dir, "registry"),
                                    make.default = FALSE)
    reg$cluster.functions <-
      batchtools::makeClusterFunctionsSlurm(slurm_template())
    batchtools::batchMap(identity, 1:5, reg = reg)
    ids <- batchtools::findJobs(reg = reg)
    ids$chunk <- c(1L, 2L, 2L, 2L, 3L)
    batchtools::submitJobs(ids[1:4, ], reg = reg, resources = list(
      walltime = 150, memory = 500, ncpus = 2, partition = "short",
      chunks.as.arrayjobs = TRUE
    ))
    batchtools::submitJobs(ids[5, ], reg = reg, resources = list(
      memory = 4000
    ))
  })
  expect_length(scripts, 3L)
  given <- c(time = "3", `mem-per-cpu` = "500", `cpus-per-task` = "2",
             partition = "short")
  expect_job_script(scripts[[1]], c(given, array = "1-1"),
                    "chunk of one as an array job")
  expect_job_script(scripts[[2]], c(given, array = "1-3"),
                    "chunk of three as an array job")
  expect_job_script(scripts[[3]], c(time = "60", `mem-per-cpu` = "4000",
                                    `cpus-per-task` = "1"),
                    "job with memory alone")
})
