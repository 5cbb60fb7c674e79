# Replicates run under future.apply with future.seed = TRUE give the same
# results on any plan: korvu draws only from R's generator, so each
# replicate's L'Ecuyer-CMRG stream decides everything it draws.

replicate_both <- function(i) {
  binary <- korvu::simulate_binary_studies(
    n_control = c(12, 0, 7), n_treatment = c(9, 15, 7),
    p_control = c(0.2, 0.5, 0.9), log_odds_ratio = c(-1, 0.5, 2)
  )
  cont <- korvu::simulate_cont_studies(
    n_control = c(5, 11), n_treatment = c(8, 3), mean_control = 10,
    sd_control = c(1, 3), sd_treatment = 2, mean_difference = -1.5
  )
  list(
    binary = binary, cont = cont,
    distance = korvu::dist_weighted_euclidean(
      cont[, "outcome"], rev(cont[, "outcome"]), cont[, "arm"] + 1
    ),
    library = dirname(getNamespaceInfo("korvu", "path"))
  )
}

run_replicates <- function(strategy, ...) {
  old_plan <- future::plan(strategy, ...)
  on.exit(future::plan(old_plan), add = TRUE)
  withr::with_seed(
    20240611L,
    future.apply::future_lapply(1:6, replicate_both, future.seed = TRUE)
  )
}

test_that("replicates are identical on a sequential and a two-worker plan", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")

  in_sequence <- run_replicates(future::sequential)
  in_parallel <- run_replicates(future::multisession, workers = 2L)

  here <- dirname(getNamespaceInfo("korvu", "path"))
  libraries <- vapply(in_parallel, `[[`, "", "library")
  # The workers loaded the same korvu as this session.
  expect_identical(unique(libraries), here)
  expect_identical(in_parallel, in_sequence)

  # Every replicate drew from its own stream.
  binaries <- lapply(in_sequence, `[[`, "binary")
  expect_identical(length(unique(binaries)), 6L)
})
