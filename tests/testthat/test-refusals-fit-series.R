# The refusal battery of fit_series() (helper-refusals.R runs the tables):
# the series, as pool_series() reads them, the fit, its seed and chunks.

weighted_fit <- function(studies) {
  c(mean = weighted.mean(studies$yi, 1 / studies$vi))
}
# A seed, so that an accepted call leaves R's random state as it was.
fit_base <- list(yi = c(0.1, 0.4, -0.2), vi = c(0.05, 0.08, 0.1),
                 fn = weighted_fit, seed = 42)

fit_absent <- function(args) {
  args$yi[[1L]] <- NA
  args
}

test_that("fit_series() yi and vi: the series", {
  skip_under_memcheck()
  summary <- c(list(yi = data.frame(
    replicate = c(1, 1, 2), study = c(1, 2, 1), yi = c(0.1, 0.4, -0.2),
    vi = c(0.05, 0.08, 0.1)
  )), fit_base[c("fn", "seed")])
  expect_refusal_table("fit_series", c(
    vector_cases(fit_base, arg_slot("yi"), "yi", absent = fit_absent,
                 length_tried = "vi"),
    vector_cases(fit_base, arg_slot("vi"), "vi", absent = fit_absent,
                 absent_too = TRUE),
    vector_cases(summary, column_slot("yi", "vi"), "vi"),
    given_cases(fit_base, list(
      list(yi = matrix(c(0.1, 0.4, -0.2), 1L), tried = "vi"),
      list(yi = list(0.1, 0.4, -0.2)),
      list(yi = summary$yi, vi = c(0.05, 0.08, 0.1), tried = "vi"),
      list(yi = summary$yi[0L, ], vi = NULL, label = "yi = <no rows>",
           ok = TRUE)
    ), "yi")
  ))
})

test_that("fit_series() fn: a function that returns named numbers", {
  skip_under_memcheck()
  returning <- function(value) {
    force(value)
    function(studies) value
  }
  expect_refusal_table("fit_series", given_cases(fit_base, list(
    list(fn = "weighted_fit", ok = FALSE),
    list(fn = NULL, ok = FALSE),
    list(fn = NA, ok = FALSE),
    list(fn = list(weighted_fit), ok = FALSE),
    list(fn = mean, ok = FALSE, label = "fn = mean"),
    list(fn = returning(c(a = 1L)), ok = TRUE, label = "fn returns c(a = 1L)"),
    list(fn = returning(list(a = 1, b = NA_real_)), ok = TRUE,
         label = "fn returns list(a = 1, b = NA_real_)"),
    list(fn = returning(c(a = NA)), ok = FALSE,
         label = "fn returns c(a = NA)"),
    list(fn = returning(c(a = "1")), ok = FALSE,
         label = "fn returns c(a = \"1\")"),
    list(fn = returning(1), ok = FALSE, label = "fn returns 1"),
    list(fn = returning(integer()), ok = FALSE,
         label = "fn returns integer()"),
    list(fn = returning(factor(c(a = "x"))), ok = FALSE,
         label = "fn returns a factor"),
    list(fn = returning(c(problem = 1)), ok = FALSE,
         label = "fn returns c(problem = 1)")
  ), "fn"))
})

test_that("fit_series() seed and chunk_size", {
  skip_under_memcheck()
  expect_refusal_table("fit_series", c(
    single_cases(fit_base, arg_slot("seed"), "seed", 42, null_ok = TRUE),
    single_cases(fit_base, arg_slot("chunk_size"), "count_or_null", 2,
                 null_ok = TRUE)
  ))
})
