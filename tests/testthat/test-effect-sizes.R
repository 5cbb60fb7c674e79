# Effect sizes from published figures: escalc()'s values, the summaries'
# own code, NA, and the checks.

# The largest difference of `a` from `b`, relative to `b` (0 where both are
# 0).
relative_difference <- function(a, b) {
  max(0, abs(a - b) / pmax(abs(b), .Machine$double.xmin))
}

# Published 2 x 2 tables: zero cells, all events, an empty arm, NA.
published <- list(
  events_control = c(3, 0, 4, 0, 5, 0, 2, NA, 1),
  n_control = c(10, 8, 4, 6, 5, 0, 9, 10, 7),
  events_treatment = c(5, 2, 3, 0, 6, 0, 4, 3, 0),
  n_treatment = c(12, 9, 6, 7, 6, 4, 8, 10, NA)
)

test_that("binary effect sizes are escalc()'s, case by case", {
  skip_if_not_installed("metafor")
  for (measure in c("OR", "RR", "RD")) {
    for (to in c("only0", "all", "if0all", "none")) {
      for (drop00 in c(FALSE, TRUE)) {
        s <- do.call(binary_effect_sizes,
                     c(published, measure = measure, to = to,
                       drop00 = drop00, add = 0.25))
        e <- suppressWarnings(metafor::escalc(
          measure, ai = published$events_treatment,
          n1i = published$n_treatment, ci = published$events_control,
          n2i = published$n_control, to = to, drop00 = drop00, add = 0.25
        ))
        label <- paste(measure, to, drop00)
        # escalc() keeps an empty arm's table; korvu's effect sizes are
        # NA wherever escalc()'s would be infinite or NaN.
        ok <- !is.na(e$yi) & !is.na(e$vi)
        expect_identical(is.na(s$yi), !ok, label = label)
        expect_lte(relative_difference(s$yi[ok], e$yi[ok]), 1e-12,
                   label = label)
        expect_lte(relative_difference(s$vi[ok], e$vi[ok]), 1e-12,
                   label = label)
      }
    }
  }
})

test_that("continuous effect sizes are escalc()'s", {
  skip_if_not_installed("metafor")
  arms <- list(mean_control = c(10, -3.5, 1e6, 2, NA, 5),
               sd_control = c(2, 1, 0.5, 0, 1, 1),
               n_control = c(20, 3, 50, 2, 10, 7),
               mean_treatment = c(11.5, -3, 1e6 + 0.2, 2, 1, 6),
               sd_treatment = c(2.5, 0.5, 0.7, 0, 1, NA),
               n_treatment = c(25, 2, 48, 2, 10, 7))
  for (measure in c("MD", "SMD")) {
    s <- do.call(cont_effect_sizes, c(arms, measure = measure))
    e <- suppressWarnings(metafor::escalc(
      measure, m1i = arms$mean_treatment, sd1i = arms$sd_treatment,
      n1i = arms$n_treatment, m2i = arms$mean_control,
      sd2i = arms$sd_control, n2i = arms$n_control
    ))
    ok <- !is.na(e$yi) & !is.na(e$vi) & is.finite(e$yi) & is.finite(e$vi)
    expect_identical(!is.na(s$yi) & !is.na(s$vi), ok)
    expect_lte(relative_difference(s$yi[ok], e$yi[ok]), 1e-12)
    expect_lte(relative_difference(s$vi[ok], e$vi[ok]), 1e-12)
  }
})

test_that("published and summarised studies take one path", {
  set.seed(2)
  ipd <- simulate_binary_studies(c(10, 0, 30), c(12, 5, 0), 0.3, 0.5)
  s <- summarise_binary_studies(ipd, "RD", to = "if0all")
  expect_identical(binary_effect_sizes(s$events_control, s$n_control,
                                       s$events_treatment, s$n_treatment,
                                       "RD", to = "if0all"), s)
  ipd <- simulate_cont_studies(c(10, 1, 30), c(12, 5, 2), 3, 1, 2, 0.5)
  s <- summarise_cont_studies(ipd, "SMD")
  expect_identical(cont_effect_sizes(s$mean_control, s$sd_control,
                                     s$n_control, s$mean_treatment,
                                     s$sd_treatment, s$n_treatment, "SMD"),
                   s)
  # Integer and logical-NA input, and no studies at all.
  expect_identical(binary_effect_sizes(1L, 4L, NA, 5L)$yi, NA_real_)
  expect_identical(nrow(cont_effect_sizes(numeric(), numeric(), numeric(),
                                          numeric(), numeric(), numeric())),
                   0L)
})

test_that("bad published figures are refused, naming the argument", {
  counts <- "must hold whole, non-negative event counts up to 2147483647;"
  sizes <- "must hold whole, non-negative arm sizes up to 2147483647;"
  expect_refusals(list(
    list(quote(binary_effect_sizes(c(1, 5), c(4, 4), c(0, 1), c(3, 3))),
         "`events_control` must not exceed `n_control`; study 2 has 5 and 4.",
         c("events_control", "n_control")),
    list(quote(binary_effect_sizes(c(1, NA), c(4, 4), c(0, 7), c(3, 6))),
         paste("`events_treatment` must not exceed `n_treatment`;",
               "study 2 has 7 and 6."),
         c("events_treatment", "n_treatment")),
    list(quote(binary_effect_sizes(1, 4, c(NA, 7), c(5, 6))),
         paste("`events_treatment` must have the same length as",
               "`events_control` (1), not 2.")),
    list(quote(binary_effect_sizes(c(1, 2), 4, 1, 5)),
         paste("`n_control` must have the same length as",
               "`events_control` (2), not 1."),
         "n_control"),
    list(quote(binary_effect_sizes(-1, 4, 1, 5)),
         paste("`events_control`", counts, "element 1 is -1.")),
    list(quote(binary_effect_sizes(1, 4.5, 1, 5)),
         paste("`n_control`", sizes, "element 1 is 4.5.")),
    list(quote(binary_effect_sizes(1, 4, 1, Inf)),
         paste("`n_treatment`", sizes, "element 1 is Inf.")),
    list(quote(binary_effect_sizes(1, 4, 1, 3e9)),
         paste("`n_treatment`", sizes, "element 1 is 3e+09.")),
    list(quote(binary_effect_sizes("1", 4, 1, 5)),
         paste("`events_control` must be a numeric vector of event counts,",
               "not a character vector.")),
    list(quote(cont_effect_sizes(1, -2, 3, 1, 2, 3)),
         "`sd_control` must not be negative; element 1 is -2."),
    list(quote(cont_effect_sizes(1, 2, 3, 1, c(2, 1), 3)),
         paste("`sd_treatment` must have the same length as",
               "`mean_control` (1), not 2.")),
    list(quote(cont_effect_sizes(1, 2, 3.5, 1, 2, 3)),
         paste("`n_control`", sizes, "element 1 is 3.5.")),
    list(quote(cont_effect_sizes(factor(1), 2, 3, 1, 2, 3)),
         paste("`mean_control` must be a numeric vector,",
               "not an object of class <factor>.")),
    list(quote(cont_effect_sizes(1, 2, 3, 1, 2, 3, measure = "OR")),
         "`measure` must be one of \"MD\" or \"SMD\", not \"OR\".")
  ))
})
