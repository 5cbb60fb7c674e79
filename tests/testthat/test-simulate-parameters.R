# The simulators' parameters: the binary simulators' three scales of the
# treatment effect, the treatment probability each gives, at both levels,
# exactly; and the shapes of per-study arguments, which must agree.

test_that("the arm level draws with p * exp(lrr) or p + rd", {
  n <- c(30, 12, 50)
  p <- c(0.2, 0.5, 0.9)
  for (scale in c("log_risk_ratio", "risk_difference")) {
    effect <- if (scale == "log_risk_ratio") log(c(1.5, 0.5, 1.1)) else
      c(0.3, -0.4, 0.05)
    treatment <- if (scale == "log_risk_ratio") p * exp(effect) else
      p + effect
    args <- list(n, n, p)
    args[[scale]] <- effect
    set.seed(6)
    s <- do.call(simulate_binary_summaries, args)
    set.seed(6)
    events <- rbinom(6, rep(n, each = 2), c(rbind(p, treatment)))
    expect_identical(c(rbind(s$events_control, s$events_treatment)),
                     events, label = scale)
  }
})

test_that("the participant level draws with the same probabilities", {
  n_control <- c(4, 0, 3)
  n_treatment <- c(2, 5, 0)
  p <- c(0.3, 0, 1)
  for (scale in c("log_risk_ratio", "risk_difference")) {
    # A risk difference from a p_control of 0, which no log odds ratio
    # gives, and a treatment probability of exactly 1.
    effect <- if (scale == "log_risk_ratio") c(log(2), 0, -Inf) else
      c(0.5, 0.6, -0.5)
    treatment <- if (scale == "log_risk_ratio") p * exp(effect) else
      p + effect
    args <- list(n_control, n_treatment, p)
    args[[scale]] <- effect
    set.seed(9)
    ipd <- do.call(simulate_binary_studies, args)
    after <- .Random.seed
    set.seed(9)
    expected <- expected_matrix(n_control, n_treatment, function(k, arm, i) {
      prob <- if (arm == 0) p[[i]] else treatment[[i]]
      vapply(seq_len(k), function(j) rbinom(1, 1, prob), 0)
    })
    expect_identical(unnamed(ipd), expected, label = scale)
    expect_identical(.Random.seed, after)
    expect_identical(colnames(ipd), c("study", "arm", "outcome"))
  }
})

test_that("both levels agree in distribution on every scale", {
  replicates <- 3000
  design <- rep(1:3, replicates)
  n_control <- c(8, 40, 3)[design]
  n_treatment <- c(5, 40, 2)[design]
  p_control <- c(0.1, 0.5, 0.8)[design]
  effects <- list(log_odds_ratio = c(1, -0.5, 0),
                  log_risk_ratio = c(log(3), log(0.6), log(1.2)),
                  risk_difference = c(0.4, -0.3, 0.15))
  set.seed(31)
  for (scale in names(effects)) {
    args <- list(n_control, n_treatment, p_control)
    args[[scale]] <- effects[[scale]][design]
    participants <- summarise_binary_studies(
      do.call(simulate_binary_studies, args), studies = seq_along(design)
    )
    arms <- do.call(simulate_binary_summaries, args)
    for (d in 1:3) {
      expect_same_distribution(participants$events_treatment[design == d],
                               arms$events_treatment[design == d],
                               sprintf("treatment events on %s, design %d",
                                       scale, d))
    }
    # The treatment events' mean is n * p_treatment, within 5 standard
    # errors.
    p_treatment <- switch(scale,
      log_odds_ratio = plogis(qlogis(p_control) + args[[scale]]),
      log_risk_ratio = p_control * exp(args[[scale]]),
      risk_difference = p_control + args[[scale]]
    )
    for (level in list(participants, arms)) {
      expected <- n_treatment * p_treatment
      se <- sqrt(sum(n_treatment * p_treatment * (1 - p_treatment)))
      expect_lte(abs(sum(level$events_treatment) - sum(expected)), 5 * se)
    }
  }
})

test_that("existing calls take the log odds ratio as before", {
  set.seed(3)
  a <- simulate_binary_summaries(c(10, 20), c(10, 20), 0.3, log(2), "RR")
  set.seed(3)
  b <- simulate_binary_summaries(c(10, 20), c(10, 20), 0.3,
                                 log_odds_ratio = log(2), measure = "RR")
  expect_identical(a, b)
  set.seed(3)
  events <- rbinom(4, c(10, 10, 20, 20),
                   c(0.3, treatment_probability(0.3, log(2))))
  expect_identical(c(rbind(a$events_control, a$events_treatment)), events)
})

test_that("the arm level's measure follows the effect's scale unless given", {
  n <- c(30, 12, 50)
  scales <- list(log_odds_ratio = c("OR", 0.4), log_risk_ratio = c("RR", 0.1),
                 risk_difference = c("RD", 0.05))
  for (scale in names(scales)) {
    args <- list(n, n, 0.3)
    args[[scale]] <- as.numeric(scales[[scale]][[2L]])
    set.seed(1)
    default <- do.call(simulate_binary_summaries, args)
    set.seed(1)
    named <- do.call(simulate_binary_summaries,
                     c(args, measure = scales[[scale]][[1L]]))
    expect_identical(default, named, label = scale)
    # A measure given explicitly wins over the scale.
    set.seed(1)
    odds <- do.call(simulate_binary_summaries, c(args, measure = "OR"))
    expect_identical(odds, binary_effect_sizes(
      odds$events_control, odds$n_control, odds$events_treatment,
      odds$n_treatment, "OR"
    ), label = scale)
  }
})

test_that("impossible = \"na\" draws around the studies it marks", {
  n <- c(20, 30, 40)
  # Replicate 1 is possible throughout; replicate 2's second study and
  # replicate 3's third are not.
  effect <- rbind(c(0.1, 0.2, 0.3), c(0.1, 0.9, 0.3), c(0.1, 0.2, -0.5))
  p <- c(0.2, 0.5, 0.4)
  set.seed(3)
  expect_warning(
    s <- simulate_binary_summaries(n, n, p, risk_difference = effect,
                                   replicates = 3, impossible = "na"),
    paste("`p_control` and `risk_difference` give a treatment probability",
          "outside [0, 1] in 2 of 9 studies (replicate 2, study 2 has 0.5",
          "and 0.9, giving 1.4): they are simulated without draws, with NA",
          "events, `yi` and `vi`."),
    fixed = TRUE, class = "korvu_warning_impossible"
  )
  after <- .Random.seed
  marked <- c(5L, 9L)
  treatment <- c(t(effect) + p)
  size <- rep(rep(n, each = 2), 3)
  prob <- c(rbind(rep(p, 3), treatment))
  drawn <- rep(!seq_len(9) %in% marked, each = 2)
  set.seed(3)
  events <- rep(NA_integer_, 18)
  events[drawn] <- rbinom(sum(drawn), size[drawn], prob[drawn])
  expect_identical(.Random.seed, after)
  expect_identical(c(rbind(s$events_control, s$events_treatment)), events)
  expect_identical(which(is.na(s$yi)), marked)
  expect_identical(which(is.na(s$vi)), marked)
  expect_identical(s$n_treatment, rep(as.integer(n), 3))
  # The same in blocks of replicates, and with the effect the same in every
  # replicate (each marked element counts once per replicate).
  expect_warning(
    simulate_binary_summaries(n, n, c(0.2, 0.5, 0.9), log_risk_ratio = 0.2,
                              replicates = 4, impossible = "na"),
    "in 4 of 12 studies", class = "korvu_warning_impossible"
  )
  # The default still refuses, and so does a bad choice.
  expect_refusals(list(
    list(quote(simulate_binary_summaries(n, n, p, risk_difference = effect,
                                         replicates = 3)),
         paste("`p_control` and `risk_difference` must give a treatment",
               "probability in [0, 1]; replicate 2, study 2 has 0.5 and",
               "0.9, giving 1.4.")),
    list(quote(simulate_binary_summaries(n, n, p, 0, impossible = "skip")),
         "`impossible` must be one of \"error\" or \"na\", not \"skip\".",
         "impossible")
  ))
})

test_that("lengths that disagree name the argument that set the study count", {
  # The number of studies is set by the first per-study argument that is
  # not a single value (or the first matrix of one row per replicate); a
  # later one of another length is refused, naming both, since either may
  # be wrong.
  cases <- list(
    list(quote(simulate_binary_summaries(100, c(100, 90),
                                         c(0.2, 0.3, 0.1), 0)),
         "p_control", "(2, as `n_treatment` gives), not 3."),
    list(quote(simulate_cont_studies(10, 10, c(0, 1, 2), 1, 1, c(0, 1))),
         "mean_difference", "(3, as `mean_control` gives), not 2."),
    list(quote(simulate_cont_summaries(10, 10, 0, matrix(1, 2, 3), 1,
                                       c(0, 1), replicates = 2)),
         "mean_difference", "(3, as `sd_control` gives), not 2."),
    list(quote(simulate_binary_studies(c(10, 20), 10, 0.5,
                                       log_risk_ratio = c(0, 0, 0))),
         "log_risk_ratio", "(2, as `n_control` gives), not 3.")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(e, "korvu_error_argument")
    expect_identical(e$arg, case[[2L]])
    expect_identical(conditionMessage(e), sprintf(
      "`%s` must have length 1 or one element per study %s", case[[2L]],
      case[[3L]]
    ))
  }
})
