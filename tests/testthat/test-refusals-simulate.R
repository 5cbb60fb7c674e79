# The refusal battery of the four simulators and replicate_streams()
# (helper-refusals.R runs the tables), and the exact boundaries of their
# rules that no bad value reaches by itself.

binary_base <- list(n_control = c(10, 20, 30), n_treatment = c(12, 18, 30),
                    p_control = c(0.2, 0.3, 0.4),
                    log_odds_ratio = c(0.5, -0.2, 0.1))
binary_rr <- c(binary_base[1:3], list(log_risk_ratio = c(0.1, -0.2, 0.3)))
binary_rd <- c(binary_base[1:3], list(risk_difference = c(0.1, -0.1, 0.2)))
cont_base <- list(n_control = c(10, 20, 30), n_treatment = c(12, 18, 30),
                  mean_control = c(1, -0.5, 2), sd_control = c(1, 2, 1.5),
                  sd_treatment = c(1.2, 1.8, 1),
                  mean_difference = c(0.3, 0, -0.4))

# An absent study is one without participants.
no_participants <- function(args) {
  args$n_control[[1L]] <- 0
  args$n_treatment[[1L]] <- 0
  args
}

# The cases of every parameter of a simulator, from `base` and the bases
# of the other effect scales (binary simulators). `sizes_combined` names
# the arm sizes that only the participant level refuses, by their sum.
parameter_cases <- function(base, kinds, sizes_combined = character(),
                            scales = list()) {
  cases <- list()
  for (arg in names(kinds)) {
    cases <- c(cases, vector_cases(
      base, arg_slot(arg), kinds[[arg]], absent = no_participants,
      combined = if (startsWith(arg, "n_")) sizes_combined else character(),
      length_tried = if (arg == "n_control") "n_treatment" else arg
    ))
  }
  # The effect on the other scales: a treatment probability outside [0, 1]
  # is refused naming the pair.
  for (scale in names(scales)) {
    cases <- c(cases, vector_cases(
      scales[[scale]]$base, arg_slot(scale), "effect",
      absent = no_participants, combined = scales[[scale]]$combined
    ))
  }
  cases
}

binary_kinds <- c(n_control = "count", n_treatment = "count",
                  p_control = "probability", log_odds_ratio = "effect")
cont_kinds <- c(n_control = "count", n_treatment = "count",
                mean_control = "finite", sd_control = "sd",
                sd_treatment = "sd", mean_difference = "finite")
binary_scales <- list(
  log_risk_ratio = list(base = binary_rr, combined = c("Inf", "largest")),
  risk_difference = list(base = binary_rd,
                         combined = c("Inf", "-Inf", "-1", "largest",
                                      "-largest"))
)

# Cases of two arguments at once: treatment probabilities and means at the
# ends of what they may be, the effect given on no scale or on two.
binary_pairs <- function(base) {
  given_cases(base, list(
    list(p_control = c(0.5, 0.5, 0.5), log_odds_ratio = NULL,
         log_risk_ratio = c(0, log(2), 0), ok = TRUE),
    list(p_control = c(0.5, 0.5, 0.5), log_odds_ratio = NULL,
         log_risk_ratio = c(0, log(2) + 2^-52, 0), at = 2L, ok = FALSE,
         tried = c("p_control", "log_risk_ratio")),
    list(p_control = c(0.75, 0.75, 0.75), log_odds_ratio = NULL,
         risk_difference = c(0, 0.25, 0), ok = TRUE),
    list(p_control = c(0.75, 0.75, 0.75), log_odds_ratio = NULL,
         risk_difference = c(0, 0.25 + 2^-52, 0), at = 2L, ok = FALSE,
         tried = c("p_control", "risk_difference")),
    list(p_control = c(0.25, 0, 0.25), log_odds_ratio = NULL,
         risk_difference = c(0, -2^-1074, 0), at = 2L, ok = FALSE,
         tried = c("p_control", "risk_difference")),
    list(p_control = c(0.3, 0, 0.3), log_odds_ratio = c(0, Inf, 0),
         at = 2L, ok = FALSE, tried = c("p_control", "log_odds_ratio")),
    list(p_control = c(0.3, 1, 0.3), log_odds_ratio = c(0, -Inf, 0),
         ok = TRUE),
    list(log_odds_ratio = NULL, ok = FALSE,
         tried = c("log_odds_ratio", "log_risk_ratio", "risk_difference")),
    list(log_risk_ratio = c(0.1, 0.1, 0.1), ok = FALSE,
         tried = c("log_odds_ratio", "log_risk_ratio")),
    list(log_odds_ratio = NULL, log_risk_ratio = 0, risk_difference = 0,
         ok = FALSE, tried = c("log_risk_ratio", "risk_difference"))
  ), character())
}

cont_pairs <- function(base) {
  given_cases(base, list(
    list(mean_control = c(1, 1e308, 1), mean_difference = c(0, 9e307, 0),
         at = 2L, ok = FALSE, tried = c("mean_control", "mean_difference")),
    list(mean_control = c(1, -1e308, 1), mean_difference = c(0, -9e307, 0),
         at = 2L, ok = FALSE, tried = c("mean_control", "mean_difference")),
    list(mean_control = c(1, 1e308, 1), mean_difference = c(0, 7e307, 0),
         ok = TRUE),
    list(mean_control = c(1, largest_double, 1),
         mean_difference = c(0, -largest_double, 0), ok = TRUE),
    list(n_control = 1, n_treatment = 1, mean_control = 1e308,
         sd_control = 1, sd_treatment = 1, mean_difference = 9e307,
         at = 1L, ok = FALSE, tried = c("mean_control", "mean_difference"))
  ), character())
}

# The options of the arm-level binary simulator's effect sizes, and its
# replicates and rule for impossible probabilities.
binary_options <- function(base) {
  c(choice_cases(base, arg_slot("measure"), c("OR", "RR", "RD"),
                 null_ok = TRUE),
    single_cases(base, arg_slot("add"), "add", 1 / 2),
    choice_cases(base, arg_slot("to"), c("only0", "all", "if0all", "none")),
    flag_cases(base, arg_slot("drop00")),
    choice_cases(base, arg_slot("impossible"), c("error", "na")))
}

replicate_cases <- function(base) {
  c(single_cases(base, arg_slot("replicates"), "count", 1),
    given_cases(base, list(
      # The largest count of replicates that three studies' rows allow,
      # plus one (the largest itself would fill all memory).
      list(replicates = largest_count %/% 3 + 1, ok = FALSE),
      list(replicates = matrix(2)),
      list(replicates = 2, n_control = matrix(c(10, 20, 30), 1L),
           tried = "n_control")
    ), "replicates"))
}

test_that("simulate_binary_summaries() parameters", {
  expect_refusal_table("simulate_binary_summaries", c(
    parameter_cases(binary_base, binary_kinds, scales = binary_scales),
    binary_pairs(binary_base)
  ))
})

test_that("simulate_binary_summaries() options and replicates", {
  expect_refusal_table("simulate_binary_summaries", c(
    binary_options(binary_base), replicate_cases(binary_base),
    given_cases(binary_base, list(
      # Impossible probabilities made NA, with a warning.
      list(log_odds_ratio = NULL, log_risk_ratio = c(0, 5, 0),
           impossible = "na", ok = TRUE)
    ), "impossible")
  ))
})

test_that("simulate_cont_summaries() parameters", {
  expect_refusal_table("simulate_cont_summaries", c(
    parameter_cases(cont_base, cont_kinds), cont_pairs(cont_base)
  ))
})

test_that("simulate_cont_summaries() measure and replicates", {
  expect_refusal_table("simulate_cont_summaries", c(
    choice_cases(cont_base, arg_slot("measure"), c("MD", "SMD", "ROM")),
    replicate_cases(cont_base)
  ))
})

# Arm sizes whose sum exceeds the rows of one result. (A sum of the
# largest count itself would be taken, and fill all memory.)
participant_totals <- function(base) {
  given_cases(base, list(
    list(n_control = c(largest_count, 0, 0), n_treatment = c(0, 1, 0),
         ok = FALSE),
    list(n_control = c(2^30, 2^30, 0), n_treatment = c(0, 0, 0), ok = FALSE)
  ), c("n_control", "n_treatment"))
}

test_that("simulate_binary_studies() parameters", {
  # One row per participant: the largest arm size beside others is
  # refused by the sizes' sum.
  cases <- c(parameter_cases(binary_base, binary_kinds,
                             sizes_combined = "largest",
                             scales = binary_scales),
             binary_pairs(binary_base), participant_totals(binary_base))
  expect_refusal_table("simulate_binary_studies", cases)
})

test_that("simulate_cont_studies() parameters", {
  expect_refusal_table("simulate_cont_studies", c(
    parameter_cases(cont_base, cont_kinds, sizes_combined = "largest"),
    cont_pairs(cont_base), participant_totals(cont_base)
  ))
})

test_that("replicate_streams() n and seed", {
  base <- list(n = 2, seed = 42)
  expect_refusal_table("replicate_streams", c(
    single_cases(base, arg_slot("n"), "count", 2),
    single_cases(base, arg_slot("seed"), "seed", 42)
  ))
})

# --- exact boundaries ---------------------------------------------------------

test_that("replicate_streams() keeps the session's normal kind", {
  # The streams are those that set.seed(seed, kind = "L'Ecuyer-CMRG") and
  # parallel's stream functions make under the session's normal kind, as
  # future's seeds are: under Box-Muller too.
  withr::local_preserve_seed()
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[[1L]], kinds[[2L]], kinds[[3L]]), add = TRUE)
  by_hand <- function(n, seed) {
    set.seed(seed, kind = "L'Ecuyer-CMRG")
    state <- .Random.seed
    lapply(seq_len(n), function(i) {
      stream <- parallel::nextRNGSubStream(state)
      state <<- parallel::nextRNGStream(state)
      stream
    })
  }
  for (normal in c("Inversion", "Box-Muller")) {
    RNGkind("Mersenne-Twister", normal)
    set.seed(7)
    expected <- by_hand(3, 42)
    RNGkind("Mersenne-Twister", normal)
    set.seed(7)
    before <- .Random.seed
    streams <- replicate_streams(3, 42)
    expect_identical(streams, expected, label = normal)
    # The first element of a state codes the kinds: the normal kind stays.
    expect_identical(streams[[1L]][[1L]] %/% 100L %% 100L,
                     before[[1L]] %/% 100L %% 100L, label = normal)
    expect_identical(.Random.seed, before, label = normal)
    expect_identical(RNGkind()[[2L]], normal)
  }
})

test_that("replicate_streams() gives future's seeds, under Box-Muller too", {
  skip_if_not_installed("future.apply")
  withr::local_preserve_seed()
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[[1L]], kinds[[2L]], kinds[[3L]]), add = TRUE)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  for (normal in c("Inversion", "Box-Muller")) {
    RNGkind("Mersenne-Twister", normal)
    set.seed(7)
    seeds <- future.apply::future_lapply(seq_len(3), function(i) {
      get(".Random.seed", envir = globalenv())
    }, future.seed = 42L)
    RNGkind("Mersenne-Twister", normal)
    expect_identical(replicate_streams(3, 42), seeds, label = normal)
  }
})

test_that("the simulators' parameters at the exact ends of their rules", {
  # Each row: a call and what it must give (a value's column, or a
  # refusal's message).
  rows <- list(
    list(quote(simulate_cont_summaries(1, 1, 1e308, 1, 1, 9e307)),
         paste("`mean_control` and `mean_difference` must give a finite",
               "treatment mean; study 1 has 1e+308 and 9e+307.")),
    list(quote(simulate_cont_summaries(1, 1, -9e307, 1, 1, -1e308)),
         paste("`mean_control` and `mean_difference` must give a finite",
               "treatment mean; study 1 has -9e+307 and -1e+308.")),
    list(quote(simulate_cont_summaries(c(10, 10), 10, 0, c(1, Inf), 1, 0)),
         "`sd_control` must be finite and non-negative; element 2 is Inf."),
    list(quote(simulate_cont_studies(c(2, 2), 2, 0, 1, c(1, Inf), 0)),
         "`sd_treatment` must be finite and non-negative; element 2 is Inf."),
    list(quote(simulate_binary_summaries(10, 10, 0.5,
                                         log_risk_ratio = log(2) + 2^-52)),
         paste("`p_control` and `log_risk_ratio` must give a treatment",
               "probability in [0, 1]; study 1 has 0.5 and",
               "0.6931471805599455, giving 1.0000000000000002."))
  )
  for (row in rows) {
    err <- tryCatch(eval(row[[1L]]), error = identity)
    expect_s3_class(err, "korvu_error_argument")
    expect_identical(conditionMessage(err), row[[2L]],
                     label = deparse1(row[[1L]]))
  }
  # The largest finite mean is taken, and its sum with the largest
  # negative difference (an SD of 0 draws the mean itself).
  s <- simulate_cont_summaries(2, 2, largest_double, 0, 0, -largest_double)
  expect_identical(s$mean_control, largest_double)
  expect_identical(s$mean_treatment, 0)
})
