# The refusal battery of the effect sizes of published figures, the
# summaries of participant data, the data frames for one-stage models,
# summary_matrix() and select_studies() (helper-refusals.R runs the
# tables).

binary_options_cases <- function(base) {
  c(choice_cases(base, arg_slot("measure"), c("OR", "RR", "RD")),
    single_cases(base, arg_slot("add"), "add", 1 / 2),
    choice_cases(base, arg_slot("to"), c("only0", "all", "if0all", "none")),
    flag_cases(base, arg_slot("drop00")))
}

# --- published figures ------------------------------------------------------

published_binary <- list(events_control = c(2, 5, 3),
                         n_control = c(20, 25, 30),
                         events_treatment = c(4, 1, 6),
                         n_treatment = c(22, 24, 31))

test_that("binary_effect_sizes() counts", {
  cases <- list()
  for (arg in names(published_binary)) {
    cases <- c(cases, vector_cases(
      published_binary, arg_slot(arg), "published_count",
      absent = na_first(arg),
      # Events beyond their arm's size, or an arm of 0 below its events,
      # are refused by the rule of both.
      combined = if (startsWith(arg, "events")) "largest" else "0",
      length_tried = if (arg == "events_control") "n_control" else arg
    ))
  }
  expect_refusal_table("binary_effect_sizes", c(cases, given_cases(
    published_binary, list(
      list(events_control = c(2, 26, 3), ok = FALSE, at = 2L,
           tried = c("events_control", "n_control")),
      list(events_treatment = c(4, 1, 32), ok = FALSE, at = 3L,
           tried = c("events_treatment", "n_treatment")),
      list(events_control = c(20, 25, 30), ok = TRUE),
      list(events_control = matrix(c(2, 5, 3), 1L), ok = TRUE),
      list(n_control = matrix(c(20, 25, 30), 3L))
    ), "n_control"
  )))
})

test_that("binary_effect_sizes() options", {
  expect_refusal_table("binary_effect_sizes",
                       binary_options_cases(published_binary))
})

published_cont <- list(mean_control = c(1, 2, 3), sd_control = c(1, 1.5, 2),
                       n_control = c(20, 25, 30),
                       mean_treatment = c(1.5, 2.2, 2.5),
                       sd_treatment = c(1.2, 1.4, 2.1),
                       n_treatment = c(22, 24, 31))
published_cont_kinds <- c(mean_control = "any", sd_control = "published_sd",
                          n_control = "published_count",
                          mean_treatment = "any",
                          sd_treatment = "published_sd",
                          n_treatment = "published_count")

test_that("cont_effect_sizes() figures and measure", {
  cases <- list()
  for (arg in names(published_cont)) {
    cases <- c(cases, vector_cases(
      published_cont, arg_slot(arg), published_cont_kinds[[arg]],
      absent = na_first(arg),
      length_tried = if (arg == "mean_control") "sd_control" else arg
    ))
  }
  expect_refusal_table(
    "cont_effect_sizes",
    c(cases, choice_cases(published_cont, arg_slot("measure"),
                          c("MD", "SMD", "ROM")))
  )
})

# --- participant data ---------------------------------------------------------

ipd_binary <- data.frame(study = c(1, 1, 1, 1, 2, 2, 2, 2),
                         arm = c(0, 0, 1, 1, 0, 0, 1, 1),
                         outcome = c(0, 1, 1, 0, 0, 0, 1, 1))
ipd_cont <- transform(ipd_binary,
                      outcome = c(1.2, 0.5, 2.1, 1.7, -0.3, 0.4, 1.1, 0.9))

# The columns of participant data, as a data frame and as a matrix.
ipd_cases <- function(ipd, outcome_kind) {
  base <- list(ipd = ipd)
  matrix_base <- list(ipd = as.matrix(ipd))
  kinds <- c(study = "number", arm = "arm", outcome = outcome_kind)
  cases <- list()
  for (column in names(kinds)) {
    absent <- if (column == "outcome") {
      function(args) {
        args$ipd$outcome[[1L]] <- NA
        args
      }
    }
    cases <- c(
      cases,
      # A study column may be a factor whose levels are study numbers.
      vector_cases(base, column_slot("ipd", column), kinds[[column]],
                   absent = absent,
                   types_ok = if (column == "study") "factor" else
                     character()),
      vector_cases(matrix_base, matrix_column_slot("ipd", column),
                   kinds[[column]], types = FALSE)
    )
  }
  m <- matrix_base$ipd
  c(cases, given_cases(base, list(
    list(ipd = NULL, ok = FALSE),
    list(ipd = as.list(ipd), label = "ipd = <list of columns>", ok = FALSE),
    list(ipd = ipd[c("study", "outcome")], ok = FALSE),
    list(ipd = ipd[0L], ok = FALSE),
    list(ipd = ipd[0L, ], ok = TRUE),
    list(ipd = ipd[c(5:8, 1:4), ], ok = TRUE),
    list(ipd = transform(ipd, study = factor(study)), ok = TRUE),
    list(ipd = transform(ipd, study = factor(c("a", "a", "a", "a", "b", "b",
                                               "b", "b"))), ok = FALSE),
    list(ipd = ipd$outcome, ok = FALSE),
    list(ipd = unname(m), label = "ipd = <matrix without column names>",
         ok = FALSE),
    list(ipd = m[, c("study", "arm")], label = "ipd = <matrix without outcome>",
         ok = FALSE),
    list(ipd = structure(as.character(m), dim = dim(m), dimnames = dimnames(m)),
         label = "ipd = <character matrix>", ok = FALSE),
    list(ipd = structure(m == 1, dim = dim(m), dimnames = dimnames(m)),
         label = "ipd = <logical matrix>", ok = FALSE),
    list(ipd = structure(as.integer(m), dim = dim(m), dimnames = dimnames(m)),
         label = "ipd = <integer matrix>", ok = TRUE),
    list(ipd = array(m, c(dim(m), 1L), c(dimnames(m), list(NULL))),
         label = "ipd = <array>", ok = FALSE)
  ), "ipd"))
}

test_that("summarise_binary_studies() participant data", {
  expect_refusal_table("summarise_binary_studies",
                       ipd_cases(ipd_binary, "binary_outcome"))
})

test_that("summarise_binary_studies() options and studies", {
  base <- list(ipd = ipd_binary)
  expect_refusal_table("summarise_binary_studies", c(
    binary_options_cases(base),
    vector_cases(c(base, list(studies = c(1, 2, 3))), arg_slot("studies"),
                 "number", combined = c("smallest", "largest")),
    given_cases(base, list(
      list(studies = c(2, 1), ok = TRUE),
      list(studies = 1, ok = FALSE),
      list(studies = c(1, 2, 2), ok = FALSE),
      list(studies = matrix(c(1, 2), 1L))
    ), "studies")
  ))
})

test_that("summarise_cont_studies() participant data, measure and studies", {
  base <- list(ipd = ipd_cont)
  expect_refusal_table("summarise_cont_studies", c(
    ipd_cases(ipd_cont, "any"),
    choice_cases(base, arg_slot("measure"), c("MD", "SMD", "ROM")),
    vector_cases(c(base, list(studies = c(1, 2, 3))), arg_slot("studies"),
                 "number", combined = c("smallest", "largest"))
  ))
})

test_that("ipd_data_frame() participant data", {
  expect_refusal_table("ipd_data_frame", ipd_cases(ipd_cont, "any"))
})

# --- summaries ----------------------------------------------------------------

summary_binary <- data.frame(
  replicate = c(1, 1, 1, 2, 2, 2), study = c(1, 2, 3, 1, 2, 3),
  events_control = c(2, 5, 3, 4, 1, 0), n_control = c(20, 25, 30, 20, 25, 30),
  events_treatment = c(4, 1, 6, 3, 2, 5),
  n_treatment = c(22, 24, 31, 22, 24, 31),
  yi = c(0.1, 0.4, -0.2, 0.3, 0, 0.2),
  vi = c(0.05, 0.08, 0.1, 0.04, 0.06, 0.09)
)
summary_cont <- data.frame(
  replicate = c(1, 1, 1, 2, 2, 2), study = c(1, 2, 3, 1, 2, 3),
  mean_control = c(1, 2, 3, 1.1, 2.1, 2.9), sd_control = c(1, 1.5, 2, 1, 1, 2),
  n_control = c(20, 25, 30, 20, 25, 30),
  mean_treatment = c(1.5, 2.2, 2.5, 1.4, 2, 3),
  sd_treatment = c(1.2, 1.4, 2.1, 1, 1.3, 2),
  n_treatment = c(22, 24, 31, 22, 24, 31),
  yi = c(0.5, 0.2, -0.5, 0.3, -0.1, 0.1),
  vi = c(0.1, 0.15, 0.2, 0.1, 0.12, 0.2)
)

# The absent study of a summary: its first row's value NA.
first_row_na <- function(arg, column) {
  function(args) {
    args[[arg]][[column]][[1L]] <- NA
    args
  }
}

# The columns of a summary `s` (the argument `arg` of `base`) by kind,
# each given the values of its kind; `combined` gives, by column, the
# values that a rule of the column with another refuses.
summary_cases <- function(base, arg, kinds, combined = list()) {
  cases <- list()
  for (column in names(kinds)) {
    absent <- if (!kinds[[column]] %in% c("number", "vi")) {
      first_row_na(arg, column)
    }
    cases <- c(cases, vector_cases(
      base, column_slot(arg, column), kinds[[column]], absent = absent,
      combined = if (is.null(combined[[column]])) character() else
        combined[[column]],
      unplaced = if (column == "replicate") c("Inf", "fraction") else
        character()
    ))
  }
  cases
}

binary_summary_kinds <- c(replicate = "number", study = "number",
                          events_control = "published_count",
                          n_control = "published_count",
                          events_treatment = "published_count",
                          n_treatment = "published_count")
cont_summary_kinds <- c(replicate = "number", study = "number",
                        mean_control = "any", sd_control = "published_sd",
                        n_control = "published_count", mean_treatment = "any",
                        sd_treatment = "published_sd",
                        n_treatment = "published_count")
binary_summary_combined <- list(study = "smallest",
                                events_control = "largest",
                                events_treatment = "largest",
                                n_control = "0", n_treatment = "0")

# Whole summaries that are not one: of no kind, of both, not data frames.
summary_shapes <- function(base, arg, s) {
  both <- cbind(summary_binary, summary_cont[c("mean_control", "sd_control",
                                               "mean_treatment",
                                               "sd_treatment")])
  given_cases(base, list(
    list(s = NULL, ok = FALSE),
    list(s = as.list(s), label = "s = <list of columns>", ok = FALSE),
    list(s = as.matrix(s), label = "s = <matrix>", ok = FALSE),
    list(s = s[0L], label = "s = <no columns>", ok = FALSE),
    list(s = s[0L, ], label = "s = <no rows>", ok = TRUE),
    list(s = both, label = "s = <columns of both kinds>", ok = FALSE),
    list(s = s[setdiff(names(s), "replicate")],
         label = "s = <without replicate>", ok = FALSE)
  ), arg)
}

test_that("arm_data_frame() binary summaries", {
  base <- list(s = summary_binary)
  expect_refusal_table("arm_data_frame", c(
    summary_cases(base, "s", binary_summary_kinds, binary_summary_combined),
    summary_shapes(base, "s", summary_binary)
  ))
})

test_that("arm_data_frame() continuous summaries", {
  base <- list(s = summary_cont)
  expect_refusal_table("arm_data_frame", c(
    summary_cases(base, "s", cont_summary_kinds, list(study = "smallest")),
    summary_shapes(base, "s", summary_cont)
  ))
})

test_that("summary_matrix() summary and value", {
  base <- list(s = summary_binary[c("replicate", "study", "yi", "vi")])
  expect_refusal_table("summary_matrix", c(
    summary_cases(base, "s", c(replicate = "number", study = "number"),
                  list(replicate = "largest",
                       study = c("smallest", "largest"))),
    # Without its column, the value is not one of the summary's.
    vector_cases(base, column_slot("s", "yi"), "any",
                 absent = first_row_na("s", "yi"), null_tried = "value",
                 types_ok = c("logical", "logical with NA")),
    choice_cases(base, arg_slot("value"), c("yi", "vi")),
    given_cases(base, list(
      list(s = NULL, ok = FALSE),
      list(s = base$s["yi"], ok = FALSE),
      list(s = transform(base$s, yi = yi > 0), ok = TRUE),
      list(s = transform(base$s, yi = as.character(yi)), ok = FALSE)
    ), "s")
  ))
})

test_that("select_studies() summary", {
  base <- list(s = summary_binary, weights = c(0.2, 1), steps = c(0.025, 1))
  expect_refusal_table("select_studies", c(
    summary_cases(base, "s", c(binary_summary_kinds, yi = "yi",
                               vi = "vi_or_na"), binary_summary_combined),
    summary_shapes(base, "s", summary_binary)
  ))
})

test_that("select_studies() weights, steps, k and alternative", {
  base <- list(s = summary_binary, weights = c(0.2, 1), steps = c(0.025, 1))
  rule <- function(w) function(p, yi, vi) w(p)
  # Functions that return what a probability cannot be.
  by_function <- base
  by_function["steps"] <- list(NULL)
  returned <- list(
    "a function returning NA" = function(p) rep(NA_real_, length(p)),
    "a function returning 1.5" = function(p) rep(1.5, length(p)),
    "a function returning -1 after a valid value" = function(p) {
      c(0.5, rep(-1, length(p) - 1L))
    },
    "a function returning one value" = function(p) 0.5,
    "a function returning characters" = function(p) rep("1", length(p)),
    "a function returning NULL" = function(p) NULL,
    "a function returning a factor" = function(p) factor(rep(1, length(p)))
  )
  expect_refusal_table("select_studies", c(
    vector_cases(base, arg_slot("weights"), "probability",
                 types_ok = "logical"),
    vector_cases(base, arg_slot("steps"), "step",
                 combined = c("smallest", "largest")),
    given_cases(base, list(
      list(steps = c(0.5, 0.025, 1), weights = c(0.1, 0.2, 1), at = 2L,
           ok = FALSE),
      list(steps = c(0.025, 0.5), ok = FALSE),
      list(steps = NULL, weights = rule(function(p) p > 0.5), ok = TRUE,
           label = "weights = function(p, yi, vi) p > 0.5, steps = NULL"),
      list(weights = rule(function(p) p > 0.5), ok = FALSE,
           label = "weights = function(p, yi, vi) p > 0.5",
           tried = c("steps", "weights")),
      list(steps = NULL, ok = FALSE, tried = "steps")
    ), "steps"),
    given_cases(by_function, Map(function(what, w) {
      list(weights = rule(w), ok = FALSE, label = paste("weights:", what))
    }, names(returned), returned), "weights"),
    single_cases(base, arg_slot("k"), "count_or_null", 2, null_ok = TRUE),
    choice_cases(base, arg_slot("alternative"),
                 c("greater", "less", "two.sided"))
  ))
})
