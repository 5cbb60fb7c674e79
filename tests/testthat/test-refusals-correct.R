# The refusal battery of correct_series() (helper-refusals.R runs the
# tables): the series as pool_series() takes them, and each option of the
# corrections.

correct_base <- list(yi = c(0.1, 0.4, -0.2), vi = c(0.05, 0.08, 0.1),
                     method = "TF")
correct_summary_frame <- data.frame(
  replicate = c(1, 1, 1, 2, 2, 2), study = c(1, 2, 3, 1, 2, 3),
  yi = c(0.1, 0.4, -0.2, 0.3, 0, 0.2),
  vi = c(0.05, 0.08, 0.1, 0.04, 0.06, 0.09)
)

test_that("correct_series() yi and vi", {
  skip_under_memcheck()
  absent <- function(args) {
    args$yi[[1L]] <- NA
    args
  }
  expect_refusal_table("correct_series", c(
    vector_cases(correct_base, arg_slot("yi"), "yi", absent = absent,
                 length_tried = "vi"),
    vector_cases(correct_base, arg_slot("vi"), "vi", absent = absent,
                 absent_too = TRUE),
    given_cases(correct_base, list(
      list(yi = correct_summary_frame, vi = NULL, ok = TRUE),
      list(yi = correct_summary_frame, vi = c(0.05, 0.08, 0.1), tried = "vi")
    ), "yi")
  ))
})

test_that("correct_series() method, tau2_method, estimator and side", {
  skip_under_memcheck()
  expect_refusal_table("correct_series", c(
    choice_cases(correct_base, arg_slot("method"),
                 c("PET", "PEESE", "PET-PEESE", "TF"), multiple = TRUE),
    choice_cases(correct_base, arg_slot("tau2_method"),
                 c("REML", "ML", "EB", "PM", "DL", "HE", "SJ", "HS", "HSk",
                   "EE", "FE", "CE")),
    choice_cases(correct_base, arg_slot("estimator"), c("L0", "R0", "Q0")),
    choice_cases(correct_base, arg_slot("side"), c("left", "right"),
                 null_ok = TRUE)
  ))
})

test_that("correct_series() level, pet_alpha and steps", {
  skip_under_memcheck()
  base <- c(correct_base, list(steps = c(0.025, 1)))
  expect_refusal_table("correct_series", c(
    single_cases(base, arg_slot("level"), "level", 95),
    single_cases(base, arg_slot("pet_alpha"), "proportion", 0.1),
    vector_cases(base, arg_slot("steps"), "step",
                 combined = c("smallest", "largest")),
    given_cases(base, list(
      list(steps = c(0.5, 0.025, 1), at = 2L, ok = FALSE),
      list(steps = c(0.025, 0.5), ok = FALSE),
      list(steps = 1, ok = TRUE)
    ), "steps")
  ))
})

test_that("correct_series() control", {
  skip_under_memcheck()
  base <- c(correct_base, list(control = list()))
  expect_refusal_table("correct_series", c(
    single_cases(base, element_slot("control", "maxiter"), "iterations", 100),
    given_cases(base, list(
      list(control = NULL, ok = FALSE),
      list(control = list(tolerance = 1e-4), ok = FALSE),
      list(control = list(tau2.min = 1, tau2.init = 0.5), ok = FALSE),
      list(control = list(tau2.init = 0.5, threshold = 1e-8), ok = TRUE)
    ), "control")
  ))
})
