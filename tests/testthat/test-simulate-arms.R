# The arm-level simulators: their documented stream, their agreement in
# distribution with the participant-level route, and their checks.

test_that("binary summaries come from the one documented rbinom() call", {
  n_control <- c(12, 0, 40, 7)
  n_treatment <- c(10, 0, 35, 1)
  p <- c(0.2, 0.5, 1, 0)
  lor <- c(0.5, -1, -Inf, 3)
  set.seed(3)
  s <- simulate_binary_summaries(n_control, n_treatment, p, lor, "RR",
                                 to = "all")
  after <- .Random.seed
  set.seed(3)
  events <- rbinom(8, size = as.vector(rbind(n_control, n_treatment)),
                   prob = as.vector(rbind(p, treatment_probability(p, lor))))
  expect_identical(.Random.seed, after)
  control <- c(1, 3, 5, 7)
  # The same data frame, by the same code, as the published figures give.
  expect_identical(s, binary_effect_sizes(events[control], n_control,
                                          events[control + 1], n_treatment,
                                          "RR", to = "all"))
  # Recycled parameters, and a study without participants.
  set.seed(4)
  s <- simulate_binary_summaries(c(5, 0), c(6, 0), 0.3, 0.2)
  set.seed(4)
  events <- rbinom(4, c(5, 6, 0, 0), c(0.3, treatment_probability(0.3, 0.2)))
  expect_identical(s$events_treatment, events[c(2, 4)])
  expect_identical(s$study, c(1, 2))
  # Nothing observed, no effect size.
  expect_identical(c(s$yi[[2]], s$vi[[2]]), c(NA_real_, NA_real_))
})

test_that("continuous summaries come from the documented draws", {
  n_control <- c(5, 1, 0, 30)
  n_treatment <- c(2, 0, 3, 30)
  set.seed(5)
  # Silent: no draw is asked of an empty arm.
  expect_silent(
    s <- simulate_cont_summaries(n_control, n_treatment, c(1, 2, 3, 1e6), 2,
                                 c(0.5, 1, 0, 3), 0.25, "SMD")
  )
  after <- .Random.seed
  set.seed(5)
  n <- c(5, 2, 1, 0, 0, 3, 30, 30)
  mu <- c(1, 1.25, 2, 2.25, 3, 3.25, 1e6, 1e6 + 0.25)
  sigma <- c(2, 0.5, 2, 1, 2, 0, 2, 3)
  arms <- cont_arms_by_hand(n, mu, sigma)
  means <- arms$means
  sds <- arms$sds
  expect_identical(.Random.seed, after)
  control <- c(1, 3, 5, 7)
  expect_identical(s, cont_effect_sizes(
    means[control], sds[control], n_control, means[control + 1],
    sds[control + 1], n_treatment, "SMD"
  ))
  # An arm of one has a mean and no sd; an empty arm neither.
  expect_bits(s$sd_control[2:3], c(NA_real_, NA_real_))
  expect_bits(s$mean_control[[3]], NaN)
  expect_identical(s$sd_treatment[[3]], 0)
  # Every finite SD gives a finite arm SD, near the largest double too.
  huge <- simulate_cont_summaries(c(10, 10), 10, 0, c(1e300, 1), 1, 0)
  expect_true(all(is.finite(huge$sd_control)))
})

test_that("arms follow the participant route's distribution", {
  replicates <- 3000
  # Each study is one replicate of one of three designs.
  design <- rep(1:3, replicates)
  n_control <- c(8, 40, 3)[design]
  n_treatment <- c(5, 40, 1)[design]
  set.seed(11)
  participants <- summarise_binary_studies(simulate_binary_studies(
    n_control, n_treatment, c(0.1, 0.5, 0.8)[design], c(1, -0.5, 0)[design]
  ), studies = seq_along(design))
  arms <- simulate_binary_summaries(n_control, n_treatment,
                                    c(0.1, 0.5, 0.8)[design],
                                    c(1, -0.5, 0)[design])
  for (d in 1:3) {
    for (column in c("events_control", "events_treatment", "yi", "vi")) {
      expect_same_distribution(participants[[column]][design == d],
                               arms[[column]][design == d],
                               sprintf("%s in design %d", column, d))
    }
  }
  n_control <- c(10, 2, 30)[design]
  n_treatment <- c(4, 25, 1)[design]
  mean_control <- c(0, 100, -3)[design]
  sd_treatment <- c(1, 5, 0.1)[design]
  for (measure in c("MD", "SMD")) {
    participants <- summarise_cont_studies(simulate_cont_studies(
      n_control, n_treatment, mean_control, 2, sd_treatment, 0.5
    ), measure)
    arms <- simulate_cont_summaries(n_control, n_treatment, mean_control, 2,
                                    sd_treatment, 0.5, measure)
    for (d in 1:3) {
      for (column in c("mean_control", "sd_control", "mean_treatment",
                       "sd_treatment", "yi")) {
        expect_same_distribution(participants[[column]][design == d],
                                 arms[[column]][design == d],
                                 sprintf("%s (%s) in design %d", column,
                                         measure, d))
      }
    }
  }
})

test_that("the arm-level simulators check as the participant ones do", {
  set.seed(1)
  before <- .Random.seed
  cases <- list(
    list(quote(simulate_binary_studies(c(1, 2), c(3, 4, 5), 0.5, 0)),
         quote(simulate_binary_summaries(c(1, 2), c(3, 4, 5), 0.5, 0))),
    list(quote(simulate_binary_studies(0, 2^31, 0.5, 0)),
         quote(simulate_binary_summaries(0, 2^31, 0.5, 0))),
    list(quote(simulate_binary_studies(1, 1, 0, Inf)),
         quote(simulate_binary_summaries(1, 1, 0, Inf))),
    list(quote(simulate_binary_studies(1.5, 1, 0.2, 0)),
         quote(simulate_binary_summaries(1.5, 1, 0.2, 0))),
    list(quote(simulate_cont_studies(1, 1, 0, -1, 1, 0)),
         quote(simulate_cont_summaries(1, 1, 0, -1, 1, 0))),
    list(quote(simulate_cont_studies(1, 1, 1e308, 1, 1, 1e308)),
         quote(simulate_cont_summaries(1, 1, 1e308, 1, 1, 1e308)))
  )
  for (case in cases) {
    participants <- tryCatch(eval(case[[1]]), error = identity)
    arms <- tryCatch(eval(case[[2]]), error = identity)
    expect_s3_class(arms, "korvu_error_argument")
    expect_identical(conditionMessage(arms), conditionMessage(participants))
    expect_identical(arms$arg, participants$arg)
  }
  expect_refusals(list(
    # Any option given is checked, alone too.
    list(quote(simulate_binary_summaries(1, 1, 0.5, 0, drop00 = NA)),
         "`drop00` must be TRUE or FALSE."),
    list(quote(simulate_binary_summaries(1, 1, 0.5, 0, add = -1)),
         "`add` must be a single finite, non-negative number, not -1."),
    list(quote(simulate_binary_summaries(1, 1, 0.5, 0, to = NA_character_)),
         paste("`to` must be one of \"only0\", \"all\", \"if0all\" or",
               "\"none\", not NA.")),
    # One arm's standard deviation wrong, the other's right.
    list(quote(simulate_cont_summaries(1, 1, 0, 1, -1, 0)),
         "`sd_treatment` must be finite and non-negative; element 1 is -1."),
    list(quote(simulate_cont_studies(c(2, 3), 3, 0, 1, c(2, -1), 0)),
         "`sd_treatment` must be finite and non-negative; element 2 is -1."),
    list(quote(simulate_binary_summaries(1, 1, 0.5, 0, measure = "MD")),
         "`measure` must be one of \"OR\", \"RR\" or \"RD\", not \"MD\"."),
    list(quote(simulate_cont_summaries(1, 1, 0, 1, 1, 0, measure = "OR")),
         "`measure` must be one of \"MD\", \"SMD\" or \"ROM\", not \"OR\".")
  ))
  expect_identical(.Random.seed, before)
})

test_that("the continuous default is the mean difference", {
  set.seed(2)
  a <- simulate_cont_summaries(c(10, 20), c(10, 20), 1, 1, 2, 0.5)
  set.seed(2)
  b <- simulate_cont_summaries(c(10, 20), c(10, 20), 1, 1, 2, 0.5, "MD")
  expect_identical(a, b)
  expect_identical(a$yi, a$mean_treatment - a$mean_control)
})
