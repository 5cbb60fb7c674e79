# Data frames for one-stage models, and summaries kept aligned with
# `studies`.

test_that("ipd_data_frame() keeps the rows, with the study as a factor", {
  set.seed(1)
  ipd <- simulate_binary_studies(c(3, 0, 2), c(2, 0, 4), 0.4, 0)
  d <- ipd_data_frame(ipd)
  expect_identical(d, data.frame(study = factor(ipd[, "study"]),
                                 arm = as.integer(ipd[, "arm"]),
                                 outcome = ipd[, "outcome"]))
  # Any order, sparse numbers, integer outcomes: the rows stay in order.
  frame <- data.frame(outcome = c(5L, 7L, 1L, 2L, 9L), arm = c(1, 0, 0, 1, 0),
                      study = c(1e6, 2, 1e6, 2, 40))
  d <- ipd_data_frame(frame)
  expect_identical(levels(d$study), c("2", "40", "1000000"))
  expect_identical(as.integer(d$study), c(3L, 1L, 3L, 1L, 2L))
  expect_identical(d$arm, c(1L, 0L, 0L, 1L, 0L))
  expect_identical(d$outcome, frame$outcome)
  expect_identical(nrow(ipd_data_frame(ipd[0, ])), 0L)
  err <- tryCatch(ipd_data_frame(cbind(study = 0, arm = 0, outcome = 1)),
                  error = identity)
  expect_s3_class(err, "korvu_error_argument")
  expect_identical(conditionCall(err)[[1]], quote(ipd_data_frame))
})

test_that("arm_data_frame() gives one row per arm, control first", {
  s <- binary_effect_sizes(c(1, 4), c(10, 20), c(3, 0), c(12, 18))
  s$study <- c(7, 3)
  expect_identical(arm_data_frame(s), data.frame(
    study = factor(c(7, 7, 3, 3), levels = c(3, 7)), arm = c(0L, 1L, 0L, 1L),
    events = c(1L, 3L, 4L, 0L), n = c(10L, 12L, 20L, 18L)
  ))
  s <- cont_effect_sizes(c(1, 2), c(0.5, 1), c(5, 6), c(3, 4), c(1.5, 2),
                         c(7, 8))
  expect_identical(arm_data_frame(s), data.frame(
    study = factor(c(1, 1, 2, 2)), arm = c(0L, 1L, 0L, 1L),
    mean = c(1, 3, 2, 4), sd = c(0.5, 1.5, 1, 2), n = c(5L, 7L, 6L, 8L)
  ))
  expect_refusals(list(
    list(quote(arm_data_frame(list(study = 1))),
         paste("`s` must be a summary from korvu, a data frame with the",
               "columns `study`, `n_control`, `n_treatment` and each arm's",
               "events, or means and sds, of one kind; not a list."), "s"),
    list(quote(arm_data_frame(transform(s, study = NA))),
         paste("`s` column `study` must be a numeric vector of study",
               "numbers, not a logical vector."))
  ))
})

test_that("studies = keeps one row per listed study, in order", {
  ipd <- cbind(study = c(4, 4, 2, 2), arm = c(0, 1, 0, 1),
               outcome = c(1, 0, 0.5, 2))
  s <- summarise_binary_studies(ipd[c(1, 2), ], studies = c(9, 4, 1))
  expect_identical(s$study, c(9, 4, 1))
  expect_identical(s$n_control, c(0L, 1L, 0L))
  expect_identical(s[2, ], summarise_binary_studies(ipd[1:2, ]),
                   ignore_attr = TRUE)
  # An empty study's values: those of a simulated study without participants.
  expect_identical(s[c(1, 3), -1],
                   simulate_binary_summaries(c(0, 0), c(0, 0), 0.5, 0)[, -1],
                   ignore_attr = TRUE)
  c2 <- summarise_cont_studies(ipd, "SMD", studies = c(2, 3, 4))
  expect_identical(c2[c(1, 3), ], summarise_cont_studies(ipd, "SMD"),
                   ignore_attr = TRUE)
  expect_bits(unlist(c2[2, -1], use.names = FALSE),
              c(NaN, NA, 0, NaN, NA, 0, NA, NA))
  expect_refusals(list(
    list(quote(summarise_cont_studies(ipd, studies = 4)),
         "`studies` must list every study in `ipd`; study 2 is not.",
         "studies"),
    list(quote(summarise_cont_studies(ipd, studies = c(2, 4, 2))),
         "`studies` must not repeat a study; element 3 is 2."),
    list(quote(summarise_cont_studies(ipd, studies = c(2, 4, 0.5))),
         paste("`studies` must hold whole, positive study numbers;",
               "element 3 is 0.5.")),
    list(quote(summarise_cont_studies(ipd, studies = "2")),
         paste("`studies` must be a numeric vector of study numbers,",
               "not a character vector."))
  ))
})

test_that("one-stage models fit the arms as they fit the participants", {
  skip_if_not_installed("lme4")
  skip_on_cran()
  set.seed(12)
  ipd <- simulate_binary_studies(rep(c(60, 90), 4), rep(c(60, 90), 4),
                                 rep(c(0.2, 0.35), each = 4),
                                 rnorm(8, -0.5, 0.3))
  formula <- ~ 0 + study + arm + (0 + arm | study)
  fit_participants <- lme4::glmer(update(formula, outcome ~ .),
                                  family = binomial,
                                  data = ipd_data_frame(ipd))
  arms <- arm_data_frame(summarise_binary_studies(ipd))
  fit_arms <- lme4::glmer(update(formula, cbind(events, n - events) ~ .),
                          family = binomial, data = arms)
  expect_equal(lme4::fixef(fit_arms)[["arm"]],
               lme4::fixef(fit_participants)[["arm"]], tolerance = 1e-3)
  # As ?arm_data_frame says: standard errors and likelihood-ratio tests
  # agree, log-likelihoods differ by the arms' binomial coefficients.
  se <- function(fit) sqrt(as.matrix(lme4::vcov.merMod(fit))["arm", "arm"])
  expect_equal(se(fit_arms), se(fit_participants), tolerance = 1e-3)
  log_lik <- function(fit) as.numeric(stats::logLik(fit))
  lr <- function(fit) {
    2 * (log_lik(fit) - log_lik(stats::update(fit, . ~ . - arm)))
  }
  expect_equal(lr(fit_arms), lr(fit_participants), tolerance = 1e-3)
  expect_equal(log_lik(fit_arms) - log_lik(fit_participants),
               sum(lchoose(arms$n, arms$events)), tolerance = 1e-6)
})

test_that("arm_data_frame() never merges studies", {
  a <- binary_effect_sizes(c(1, 4), c(10, 20), c(3, 0), c(12, 18))
  s <- rbind(a, a)
  case <- function(column, value) {
    s <- a
    s[[column]] <- value
    s
  }
  expect_refusals(list(
    list(quote(arm_data_frame(s)),
         "`s` column `study` must not repeat a study; row 3 is 1.", "s"),
    list(quote(arm_data_frame(case("study", c(1.5, 2)))),
         paste("`s` column `study` must hold whole, positive study numbers;",
               "row 1 is 1.5.")),
    list(quote(arm_data_frame(case("study", c(1, -1)))),
         paste("`s` column `study` must hold whole, positive study numbers;",
               "row 2 is -1.")),
    list(quote(arm_data_frame(case("n_control", c("10", "20")))),
         paste("`s` column `n_control` must be a numeric vector of arm",
               "sizes, not a character vector.")),
    list(quote(arm_data_frame(case("events_treatment", c(13, 0)))),
         paste("`s` column `events_treatment` must not exceed column",
               "`n_treatment`; row 1 has 13 and 12.")),
    list(quote(arm_data_frame(case("n_control", c(10, 20.5)))),
         paste("`s` column `n_control` must hold whole, non-negative arm",
               "sizes up to 2147483647; row 2 is 20.5.")),
    list(quote(arm_data_frame(cbind(a, mean_control = 1, sd_control = 1,
                                    mean_treatment = 1, sd_treatment = 1))),
         paste("`s` must be a summary from korvu, a data frame with the",
               "columns `study`, `n_control`, `n_treatment` and each arm's",
               "events, or means and sds, of one kind; it has the columns",
               "of both kinds.")),
    list(quote(arm_data_frame(transform(cont_effect_sizes(1, 1, 5, 2, 1, 5),
                                        sd_control = -1))),
         "`s` column `sd_control` must not be negative; row 1 is -1."),
    list(quote(arm_data_frame(transform(
      cont_effect_sizes(c(1, 1), c(NA, 1), c(5, 5), c(2, 2), c(1, 1),
                        c(5, 5)),
      sd_control = c(NA, -1)
    ))),
         "`s` column `sd_control` must not be negative; row 2 is -1."),
    list(quote(arm_data_frame(transform(cont_effect_sizes(1, 1, 5, 2, 1, 5),
                                        sd_treatment = -2))),
         "`s` column `sd_treatment` must not be negative; row 1 is -2."),
    # The replicate column is checked as the study column is, and the
    # repeat named is the first.
    list(quote(arm_data_frame(cbind(replicate = c(0.5, 0.5),
                                    a[c("study", "events_control",
                                        "n_control", "events_treatment",
                                        "n_treatment")]))),
         paste("`s` column `replicate` must hold whole, positive replicate",
               "numbers; row 1 is 0.5.")),
    list(quote(arm_data_frame(data.frame(
      replicate = c(2, 2, 1, 1), study = 1, events_control = 1,
      n_control = 5, events_treatment = 1, n_treatment = 5
    ))),
         paste("`s` column `study` must not repeat a study within a",
               "replicate; row 2 is 1.")),
    # Columns are read by their exact names.
    list(quote(arm_data_frame(setNames(a, sub("^study$", "study_id",
                                              names(a))))),
         paste("`s` must be a summary from korvu, a data frame with the",
               "columns `study`, `n_control`, `n_treatment` and each arm's",
               "events, or means and sds, of one kind; it has no `study`."))
  ))
  # A column named like `replicate` is not taken for it.
  seeded <- transform(a, replicate_seed = c(7, 7))
  expect_identical(arm_data_frame(seeded), arm_data_frame(a))
  # Renumbered, the four studies are four levels.
  s$study <- 1:4
  expect_identical(levels(arm_data_frame(s)$study), c("1", "2", "3", "4"))
})

test_that("arm_data_frame() keeps each replicate's rows apart", {
  set.seed(5)
  s <- simulate_binary_summaries(c(10, 20), c(12, 18), 0.3, 0.2,
                                 replicates = 3)
  d <- arm_data_frame(s)
  expect_identical(names(d), c("replicate", "study", "arm", "events", "n"))
  expect_identical(d$replicate, rep(1:3, each = 4))
  expect_identical(as.integer(d$study), rep(c(1L, 1L, 2L, 2L), 3))
  expect_identical(d[d$replicate == 2, -1],
                   arm_data_frame(s[s$replicate == 2, -1]),
                   ignore_attr = TRUE)
})

test_that("ipd_data_frame()'s rows go back to the summaries", {
  set.seed(1)
  ipd <- simulate_binary_studies(c(3, 4), c(5, 2), 0.4, 0.3)
  ipd[, "study"] <- ipd[, "study"] * 1e5
  d <- ipd_data_frame(ipd)
  expect_identical(levels(d$study), c("100000", "200000"))
  expect_identical(summarise_binary_studies(d),
                   summarise_binary_studies(ipd))
  expect_identical(summarise_cont_studies(d, "SMD"),
                   summarise_cont_studies(ipd, "SMD"))
})
