# The accuracy of each arm's mean and standard deviation against exact
# values (helper-exact-mean.R computes exact means with integer digits).

# Participant data whose study s has arms[[2s - 1]] as its control arm and
# arms[[2s]] as its treatment arm (an odd count gets an empty last arm).
ipd_of_arms <- function(arms) {
  if (length(arms) %% 2L == 1L) arms <- c(arms, list(numeric()))
  sizes <- lengths(arms)
  k <- length(arms) / 2L
  cbind(study = rep(rep(seq_len(k), each = 2L), sizes),
        arm = rep(rep(0:1, k), sizes), outcome = unlist(arms))
}
arm_means <- function(s) c(rbind(s$mean_control, s$mean_treatment))
arm_sds <- function(s) c(rbind(s$sd_control, s$sd_treatment))

test_that("means and sds of arms whose exact values are known", {
  skip_without_extended_sums()
  # The doubles 0.1 and 0.9 add up to 1 + 2^-55 exactly, so the mean of
  # -1, 0.1 and 0.9 is 2^-55 / 3, rounded once (the division below). Their
  # deviations from it round to within 2^-54 of -1, 0.1 and 0.9, and adding
  # those errors to the mean would lose it.
  # 2^64, 1, -2^64 and 3: the sum is exact in extended precision, the mean
  # 1; 2^64 - 1 and -2^64 - 1 round to 2^64 and -2^64, so the deviations
  # add up to 2, not 0.
  # 1e9 and 1e9 + 2^-23, one unit in the last place apart: the exact mean
  # lies halfway and rounds to the even 1e9; the variance is
  # (2^-23)^2 / 2 = 2^-47 exactly, so the sd is sqrt(2^-47), rounded once.
  # Sums of squared deviations from the rounded mean, 2^-46, would give
  # 2^-23 instead.
  arms <- list(c(-1, 0.1, 0.9), c(2^64, 1, -2^64, 3), c(1e9, 1e9 + 2^-23),
               c(1, 2))
  ipd <- ipd_of_arms(arms)
  orders <- list(seq_len(nrow(ipd)), rev(seq_len(nrow(ipd))),
                 sample(nrow(ipd)))
  for (rows in lapply(orders, function(i) ipd[i, ])) {
    s <- summarise_cont_studies(rows)
    expect_bits(arm_means(s), c(2^-55 / 3, 1, 1e9, 1.5))
    expect_bits(arm_sds(s)[[3L]], sqrt(2^-47))
  }
  # The helper agrees with these values.
  expect_bits(vapply(arms, exact_mean, 0), c(2^-55 / 3, 1, 1e9, 1.5))
})

test_that("each mean is within the extended-precision bound of the exact", {
  skip_without_extended_sums()
  # Adding n numbers in extended precision (64-bit significands) errs by
  # at most about 2^-64 * sum(abs(x)); dividing by n and rounding to double
  # adds at most half a unit in the last place of the result. Arms with
  # outcomes far larger than their mean, where deviations from it round.
  set.seed(11)
  sizes <- c(2, 3, 4, 5, 7, 10, 20, 50, 100, 1000)
  arms <- c(
    lapply(rep(sizes, 3), function(n) rnorm(n)),
    lapply(rep(sizes, 3), function(n) rnorm(n, 3, 1e8)),
    lapply(rep(sizes, 3), function(n) rnorm(n) * 2^sample(-40:64, n, TRUE)),
    lapply(rep(sizes, 3), function(n) exp(rnorm(n, 0, 3))),
    lapply(rep(sizes, 2), function(n) rnorm(n, 1e9)),
    lapply(rep(sizes, 2), function(n) rnorm(n, 10, 2))
  )
  ipd <- ipd_of_arms(arms)
  for (rows in list(ipd, ipd[sample(nrow(ipd)), ])) {
    got <- arm_means(summarise_cont_studies(rows))[seq_along(arms)]
    error <- abs(mapply(exact_mean_error, got, arms))
    ulp <- 2^pmax(exponent_of(abs(got)) - 52, -1074)
    bound <- ulp / 2 + 2^-64 * vapply(arms, function(x) sum(abs(x)), 0) *
      (1 + 2^-20)
    expect_true(all(error <= bound),
                label = sprintf("error / bound up to %.3g in arm %d",
                                max(error / bound),
                                which.max(error / bound)))
  }
})
