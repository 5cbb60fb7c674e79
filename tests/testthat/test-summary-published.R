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

test_that("the log ratio of means is escalc()'s, bit for bit, at every level", {
  skip_if_not_installed("metafor")
  # Means of opposite signs, two negative means, a mean of 0, extreme and
  # NA figures.
  arms <- list(mean_control = c(1, 1, -1, 1, 0, -3, 1, 2, 1e-300, 7),
               sd_control = c(1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5),
               n_control = c(10, 10, 10, 10, 10, 10, 10, 10, 10, 3),
               mean_treatment = c(2, -1, 1, 0, 2, -2, NA, 3, 1e300, 7.5),
               sd_treatment = c(1, 1, 1, 1, 1, 1, 1, NA, 1, 2),
               n_treatment = c(10, 10, 10, 10, 10, 10, 10, 10, 10, 4))
  # Means of opposite signs give NA, counted in one warning (escalc() gives
  # R's warning of log()'s NaN for each).
  expect_warning(s <- do.call(cont_effect_sizes, c(arms, measure = "ROM")),
                 class = "korvu_warning_ratio")
  e <- suppressWarnings(metafor::escalc(
    "ROM", m1i = arms$mean_treatment, sd1i = arms$sd_treatment,
    n1i = arms$n_treatment, m2i = arms$mean_control, sd2i = arms$sd_control,
    n2i = arms$n_control
  ))
  expect_identical(s$yi, as.vector(e$yi))
  expect_identical(s$vi, as.vector(e$vi))
  expect_false(anyNA(s$yi[c(1, 6, 8, 10)]))
  # The summaries of participants and of arms take the same path.
  set.seed(4)
  ipd <- simulate_cont_studies(c(10, 5, 8), c(12, 6, 8), c(5, -2, 0.1), 1, 2,
                               c(1, -3, -1))
  by_arm <- function(s) {
    cont_effect_sizes(s$mean_control, s$sd_control, s$n_control,
                      s$mean_treatment, s$sd_treatment, s$n_treatment, "ROM")
  }
  s <- suppressWarnings(summarise_cont_studies(ipd, "ROM"),
                        classes = "korvu_warning_ratio")
  expect_identical(s, suppressWarnings(by_arm(s),
                                       classes = "korvu_warning_ratio"))
  a <- suppressWarnings(
    simulate_cont_summaries(c(10, 5, 8), c(12, 6, 8), c(5, -2, 0.1), 1, 2,
                            c(1, -3, -1), measure = "ROM"),
    classes = "korvu_warning_ratio"
  )
  expect_identical(a, suppressWarnings(by_arm(a),
                                       classes = "korvu_warning_ratio"))
})

test_that("means of opposite signs are counted in one warning", {
  # Studies 2 and 4 of 5 have means of opposite signs; study 3 a mean of 0,
  # whose log ratio is infinite, not undefined, and study 5 an NA mean.
  w <- tryCatch(
    cont_effect_sizes(c(1, -1, 0, 2, NA), rep(1, 5), rep(10, 5),
                      c(2, 2, 1, -0.5, 1), rep(1, 5), rep(10, 5), "ROM"),
    korvu_warning_ratio = identity
  )
  expect_s3_class(w, "korvu_warning")
  expect_identical(conditionMessage(w), paste(
    "The arms' means differ in sign in 2 of 5 studies (study 2: control -1,",
    "treatment 2): their log ratio of means does not exist, and their `yi`",
    "and `vi` are NA."
  ))
  expect_identical(deparse(conditionCall(w)[[1L]]), "cont_effect_sizes")
  # One warning for all replicates of a call, which places the first.
  set.seed(2)
  warnings <- list()
  s <- withCallingHandlers(
    simulate_cont_summaries(20, 20, 0.05, 1, 1, 0, measure = "ROM",
                            replicates = 300),
    korvu_warning_ratio = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    }
  )
  expect_length(warnings, 1L)
  opposite <- s$mean_control * s$mean_treatment < 0
  first <- which(opposite)[[1L]]
  expect_match(conditionMessage(warnings[[1L]]), sprintf(
    "in %d of 300 studies (replicate %d, study 1: control",
    sum(opposite), s$replicate[[first]]
  ), fixed = TRUE)
  expect_identical(is.na(s$yi), opposite)
  # The first one's replicate and study, not its row: replicate 2's first
  # study (row 3) has means of 1 and about -1.
  set.seed(1)
  w <- tryCatch(
    simulate_cont_summaries(20, 20, 1, 1, 1, rbind(c(0, 0), c(-2, 0)),
                            measure = "ROM", replicates = 2),
    korvu_warning_ratio = identity
  )
  expect_match(conditionMessage(w), "in 1 of 4 studies (replicate 2, study 1:",
               fixed = TRUE)
  # Other measures do not warn.
  expect_silent(simulate_cont_summaries(20, 20, 0.05, 1, 1, 0,
                                        replicates = 300))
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
  for (measure in c("OR", "RR", "RD")) {
    expect_silent(s <- binary_effect_sizes(numeric(), numeric(), numeric(),
                                           numeric(), measure))
    expect_identical(s$yi, numeric())
  }
  expect_silent(s <- simulate_binary_summaries(numeric(), numeric(), 0.5, 0,
                                               replicates = 3))
  expect_identical(lengths(s), setNames(integer(8), names(s)))
  expect_silent(s <- simulate_cont_summaries(numeric(), numeric(), 0, 1, 1, 0))
  expect_identical(lengths(s), setNames(integer(9), names(s)))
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
         "`measure` must be one of \"MD\", \"SMD\" or \"ROM\", not \"OR\".")
  ))
})

test_that("NA and NaN figures leave out what needs them, as escalc() does", {
  skip_if_not_installed("metafor")
  # One missing figure per study; NaN counts as NA.
  arms <- list(mean_control = c(NA, NaN, 1, 1, 1, 1, 1),
               sd_control = c(1, 1, NA, NaN, 1, 1, 1),
               n_control = c(5, 5, 5, 5, NA, 5, 5),
               mean_treatment = c(2, 2, 2, 2, 2, 2, NA),
               sd_treatment = c(1, 1, 1, 1, 1, NA, 1),
               n_treatment = c(5, 5, 5, 5, 5, 5, 5))
  md <- do.call(cont_effect_sizes, arms)
  expect_bits(md$yi, c(NA, NA, 1, 1, 1, 1, NA))
  expect_bits(md$vi, c(0.4, 0.4, NA, NA, NA, NA, 0.4))
  smd <- do.call(cont_effect_sizes, c(arms, measure = "SMD"))
  expect_bits(smd$yi, rep(NA_real_, 7))
  expect_bits(smd$vi, rep(NA_real_, 7))
  # NaN in the treatment arm counts as NA too.
  s <- cont_effect_sizes(c(1, 1), c(1, 1), c(10, 10), c(2, NaN), c(NaN, 1),
                         c(10, 10))
  expect_bits(s$yi, c(1, NA))
  expect_bits(s$vi, c(NA, 0.2))
  # escalc()'s values, with NA where korvu reads a NaN as NA.
  e <- metafor::escalc("MD", m1i = arms$mean_treatment,
                       sd1i = arms$sd_treatment, n1i = arms$n_treatment,
                       m2i = replace(arms$mean_control, 2, NA),
                       sd2i = replace(arms$sd_control, 4, NA),
                       n2i = arms$n_control)
  expect_identical(md$yi, as.vector(e$yi))
  expect_identical(md$vi, as.vector(e$vi))
})

test_that("the SMD's edges: huge arms, one degree of freedom, empty arms", {
  skip_if_not_installed("metafor")
  smd <- function(...) cont_effect_sizes(..., measure = "SMD")
  # Sizes that overflow an integer when added: escalc()'s value, silently.
  expect_silent(s <- smd(0, 1, 2e9, 0.1, 1, 2e9))
  e <- metafor::escalc("SMD", m1i = 0.1, sd1i = 1, n1i = 2e9, m2i = 0,
                       sd2i = 1, n2i = 2e9)
  expect_equal(c(s$yi, s$vi), c(e$yi, e$vi), tolerance = 1e-14)
  # One degree of freedom: no correction, so NA, as escalc() gives.
  s <- smd(1, 1, 1, 2, 1, 2)
  e <- metafor::escalc("SMD", m1i = 2, sd1i = 1, n1i = 2, m2i = 1,
                       sd2i = 1, n2i = 1)
  expect_bits(c(s$yi, s$vi), c(NA_real_, NA_real_))
  expect_bits(c(e$yi, e$vi), c(NA_real_, NA_real_))
  # Two degrees of freedom: a value.
  expect_false(anyNA(smd(1, 1, 2, 2, 1, 2)[c("yi", "vi")]))
  # One empty arm makes the study NA, whatever the other figures give.
  md <- cont_effect_sizes(c(1, 1), c(1, 1), c(0, 5), c(2, 2), c(NA, NA),
                          c(5, 0))
  expect_bits(c(md$yi, md$vi), rep(NA_real_, 4))
})

test_that("the published effect sizes' defaults", {
  a <- cont_effect_sizes(1, 2, 10, 2, 3, 12)
  expect_identical(a, cont_effect_sizes(1, 2, 10, 2, 3, 12, "MD"))
  expect_identical(a$yi, 1)
  b <- binary_effect_sizes(3, 10, 5, 12)
  expect_identical(b, binary_effect_sizes(3, 10, 5, 12, "OR", 0.5, "only0",
                                          FALSE))
  p1 <- 5 / 12
  p2 <- 3 / 10
  expect_identical(b$yi, log(p1 / (1 - p1)) - log(p2 / (1 - p2)))
})

test_that("if0all counts the zero cells of studies that have a table", {
  skip_if_not_installed("metafor")
  # Study 3's only zero cells are those of a table that drop00 drops (all
  # events), and study 4 has no participants: no table is corrected.
  counts <- list(events_control = c(3, 2, 6, 0), n_control = c(10, 8, 6, 0),
                 events_treatment = c(4, 5, 5, 0),
                 n_treatment = c(9, 7, 5, 0))
  s <- do.call(binary_effect_sizes, c(counts, to = "if0all", drop00 = TRUE))
  plain <- do.call(binary_effect_sizes, c(lapply(counts, `[`, 1:2),
                                          to = "none"))
  expect_identical(s$yi[1:2], plain$yi)
  expect_identical(s$vi[1:2], plain$vi)
  expect_bits(s$yi[3:4], c(NA_real_, NA_real_))
  e <- metafor::escalc("OR", ai = counts$events_treatment[1:3],
                       n1i = counts$n_treatment[1:3],
                       ci = counts$events_control[1:3],
                       n2i = counts$n_control[1:3], to = "if0all",
                       drop00 = TRUE)
  expect_equal(s$yi[1:3], as.vector(e$yi), tolerance = 1e-14)
  # A zero cell beside an NA count is still a zero cell: it corrects the
  # other tables too.
  s <- binary_effect_sizes(c(NA, 3), c(10, 10), c(0, 5), c(10, 10),
                           to = "if0all")
  p1 <- 5.5 / 11
  p2 <- 3.5 / 11
  expect_identical(s$yi, c(NA, log(p1 / (1 - p1)) - log(p2 / (1 - p2))))
})

test_that("arm sizes up to the integer limit, and not beyond", {
  big <- .Machine$integer.max
  s <- binary_effect_sizes(1, big, 1, big)
  expect_identical(s$n_control, big)
  expect_identical(s$vi, 1 + 1 / (big - 1) + 1 + 1 / (big - 1))
  expect_refusals(list(
    list(quote(binary_effect_sizes(1, big + 1, 1, big)),
         paste("`n_control` must hold whole, non-negative arm sizes up to",
               "2147483647; element 1 is 2147483648.")),
    # The offender after the largest size allowed, and after an NA, which
    # published figures may hold.
    list(quote(binary_effect_sizes(c(1, 1), c(big, big + 1), c(1, 1),
                                   c(5, 5))),
         paste("`n_control` must hold whole, non-negative arm sizes up to",
               "2147483647; element 2 is 2147483648.")),
    list(quote(binary_effect_sizes(c(NA, -1), c(5, 5), c(1, 1), c(5, 5))),
         paste("`events_control` must hold whole, non-negative event counts",
               "up to 2147483647; element 2 is -1.")),
    list(quote(cont_effect_sizes(1, 1, 5, 2, -1, 5)),
         "`sd_treatment` must not be negative; element 1 is -1."),
    # A negative SD after an NA.
    list(quote(cont_effect_sizes(c(1, 1), c(NA, -1), c(5, 5), c(2, 2),
                                 c(1, 1), c(5, 5))),
         "`sd_control` must not be negative; element 2 is -1."),
    list(quote(binary_effect_sizes(matrix(1:2), c(5, 5), c(1, 1), c(5, 5))),
         paste("`events_control` must be a vector or a matrix with one row",
               "per replicate (1), not a 2 x 1 matrix.")),
    list(quote(binary_effect_sizes(1:2, matrix(c(5, 5)), c(1, 1), c(5, 5))),
         paste("`n_control` must be a vector or a 1 x 2 matrix",
               "(replicates x studies), not a 2 x 1 matrix."))
  ))
  # A matrix of one row is one series.
  expect_identical(binary_effect_sizes(matrix(1:2, 1), c(5, 5), c(1, 1),
                                       c(5, 5)),
                   binary_effect_sizes(1:2, c(5, 5), c(1, 1), c(5, 5)))
})
