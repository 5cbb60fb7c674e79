# Individual participant data with the given counts, one study per element:
# events first in each arm, korvu's row order. `missing` names arms (as
# "study:arm") that get one NA outcome more.
ipd_from_counts <- function(events_control, n_control, events_treatment,
                            n_treatment, missing = character()) {
  rows <- list()
  for (i in seq_along(n_control)) {
    arms <- list(c(events_control[[i]], n_control[[i]]),
                 c(events_treatment[[i]], n_treatment[[i]]))
    for (arm in 0:1) {
      counts <- arms[[arm + 1L]]
      outcome <- rep(c(1, 0), c(counts[[1L]], counts[[2L]] - counts[[1L]]))
      if (paste0(i, ":", arm) %in% missing) outcome <- c(outcome, NA)
      if (length(outcome) > 0L) {
        rows[[length(rows) + 1L]] <- cbind(i, arm, outcome)
      }
    }
  }
  m <- do.call(rbind, rows)
  storage.mode(m) <- "double"
  dimnames(m) <- list(NULL, c("study", "arm", "outcome"))
  m
}

# escalc() on the summary's counts.
escalc_counts <- function(s, measure, ...) {
  # escalc() warns when it turns an infinite value into NA.
  suppressWarnings(metafor::escalc(
    measure, ai = s$events_treatment, n1i = s$n_treatment,
    ci = s$events_control, n2i = s$n_control, ...
  ))
}

# The same missing values (NA, never NaN) and the same numbers to 1e-12,
# relative.
expect_same_values <- function(actual, expected) {
  expected <- as.vector(expected)
  expect_identical(is.na(actual), is.na(expected))
  expect_false(any(is.nan(actual)))
  ok <- !is.na(expected)
  expect_true(all(abs(actual[ok] - expected[ok]) <= 1e-12 * abs(expected[ok])))
}

# The same columns, whichever path the rows took.
expect_same_summary <- function(actual, expected) {
  expect_identical(names(actual), names(expected))
  for (column in names(expected)) {
    expect_same_values(actual[[column]], expected[[column]])
  }
}

# A table of awkward studies: zero cells, all events, empty arms, an arm of
# one, and an NA outcome (study 10, treatment arm).
# Study 6 has no participants, hence no rows.
tricky <- ipd_from_counts(
  events_control = c(3, 0, 4, 0, 5, 0, 0, 0, 1, 2, 0),
  n_control = c(10, 8, 4, 6, 5, 0, 0, 1, 7, 9, 3),
  events_treatment = c(5, 2, 3, 0, 6, 0, 0, 1, 0, 4, 2),
  n_treatment = c(12, 9, 6, 7, 6, 0, 4, 1, 0, 8, 2),
  missing = "10:1"
)
# No zero cell anywhere, so "if0all" adds nothing (an NA outcome does not
# count as a zero cell).
clean <- ipd_from_counts(c(3, 1, 7), c(10, 5, 9), c(4, 2, 5), c(9, 6, 8),
                         missing = "2:0")

test_that("binary summaries count each arm and match escalc() for every rule", {
  skip_if_not_installed("metafor")
  s <- summarise_binary_studies(tricky)
  expect_identical(s$study, c(1, 2, 3, 4, 5, 7, 8, 9, 10, 11))
  expect_identical(s$events_control, c(3L, 0L, 4L, 0L, 5L, 0L, 0L, 1L, 2L, 0L))
  expect_identical(s$n_control, c(10L, 8L, 4L, 6L, 5L, 0L, 1L, 7L, 9L, 3L))
  expect_identical(s$events_treatment,
                   c(5L, 2L, 3L, 0L, 6L, 0L, 1L, 0L, NA, 2L))
  expect_identical(s$n_treatment, c(12L, 9L, 6L, 7L, 6L, 4L, 1L, 0L, 9L, 2L))
  for (ipd in list(tricky, clean)) {
    for (measure in c("OR", "RR", "RD")) {
      for (to in c("only0", "all", "if0all", "none")) {
        for (drop00 in c(FALSE, TRUE)) {
          s <- summarise_binary_studies(ipd, measure, to = to, drop00 = drop00)
          e <- escalc_counts(s, measure, to = to, drop00 = drop00)
          expect_same_values(s$yi, e$yi)
          expect_same_values(s$vi, e$vi)
        }
      }
    }
  }
})

test_that("binary summaries match escalc() on simulated studies", {
  skip_if_not_installed("metafor")
  for (seed in 1:4) {
    set.seed(seed)
    k <- 25
    ipd <- simulate_binary_studies(
      n_control = sample(0:8, k, replace = TRUE),
      n_treatment = sample(0:8, k, replace = TRUE),
      p_control = runif(k, 0, 1), log_odds_ratio = rnorm(k, 0, 2)
    )
    add <- c(1 / 2, 1, 0.1, 0)[[seed]]
    for (measure in c("OR", "RR", "RD")) {
      for (to in c("only0", "if0all", "none")) {
        s <- summarise_binary_studies(ipd, measure, add, to, seed > 2)
        e <- escalc_counts(s, measure, add = add, to = to, drop00 = seed > 2)
        expect_same_values(s$yi, e$yi)
        expect_same_values(s$vi, e$vi)
      }
    }
    # The counts are those of each arm.
    count <- function(arm, of) {
      vapply(s$study, function(i) {
        rows <- ipd[, "study"] == i & ipd[, "arm"] == arm
        as.integer(sum(of[rows]))
      }, 0L)
    }
    ones <- rep(1, nrow(ipd))
    expect_identical(s$n_control, count(0, ones))
    expect_identical(s$n_treatment, count(1, ones))
    expect_identical(s$events_control, count(0, ipd[, "outcome"]))
    expect_identical(s$events_treatment, count(1, ipd[, "outcome"]))
  }
})

test_that("continuous summaries are each arm's mean and sd, even near 1e6", {
  set.seed(3)
  n_control <- c(5, 2, 30, 1, 12)
  n_treatment <- c(4, 3, 25, 6, 1)
  ipd <- simulate_cont_studies(n_control, n_treatment,
                               mean_control = c(1e6, -1e6, 3e6, 0.5, 1e6),
                               sd_control = c(1e-3, 1, 2, 1, 0.1),
                               sd_treatment = c(2e-3, 0.5, 1, 2, 1),
                               mean_difference = 0.25)
  s <- summarise_cont_studies(ipd)
  expect_identical(s$n_control, as.integer(n_control))
  expect_identical(s$n_treatment, as.integer(n_treatment))
  for (arm in 0:1) {
    rows <- ipd[, "arm"] == arm
    by_study <- split(ipd[rows, "outcome"], ipd[rows, "study"])
    side <- if (arm == 0) "control" else "treatment"
    expect_same_values(s[[paste0("mean_", side)]],
                       vapply(by_study, mean, 0, USE.NAMES = FALSE))
    # sd() of one outcome is NA, as is the summary's.
    expect_same_values(s[[paste0("sd_", side)]],
                       vapply(by_study, sd, 0, USE.NAMES = FALSE))
  }
  # Arms whose outcomes are all equal have a standard deviation of 0.
  ipd <- simulate_cont_studies(c(3, 4), c(5, 2), c(0.1, 1e6 + 0.3), 0, 0, 0)
  s <- summarise_cont_studies(ipd)
  expect_identical(s$sd_control, c(0, 0))
  expect_identical(s$sd_treatment, c(0, 0))
  # Their mean is that outcome where R's sums are extended; elsewhere
  # (valgrind) a rounded sum divided by n.
  if (extended_sums()) {
    expect_identical(s$mean_control, c(0.1, 1e6 + 0.3))
  } else {
    expect_equal(s$mean_control, c(0.1, 1e6 + 0.3), tolerance = 1e-15)
  }
})

test_that("continuous effect sizes match escalc()", {
  skip_if_not_installed("metafor")
  set.seed(11)
  k <- 30
  ipd <- simulate_cont_studies(
    n_control = sample(1:15, k, replace = TRUE),
    n_treatment = sample(1:15, k, replace = TRUE),
    mean_control = rnorm(k, 1e6, 10), sd_control = runif(k, 0.5, 3),
    sd_treatment = runif(k, 0.5, 3), mean_difference = rnorm(k, 0.5, 1)
  )
  # Equal outcomes in both arms of the last study: no SMD.
  ipd <- rbind(ipd, cbind(study = k + 1, arm = c(0, 0, 1, 1),
                          outcome = c(5, 5, 7, 7)))
  for (measure in c("MD", "SMD")) {
    s <- summarise_cont_studies(ipd, measure)
    e <- suppressWarnings(metafor::escalc(
      measure, m1i = s$mean_treatment, sd1i = s$sd_treatment,
      n1i = s$n_treatment, m2i = s$mean_control, sd2i = s$sd_control,
      n2i = s$n_control
    ))
    expect_same_values(s$yi, e$yi)
    expect_same_values(s$vi, e$vi)
  }
  expect_true(is.na(s$yi[[k + 1]]))
  expect_identical(summarise_cont_studies(ipd)$vi[[k + 1]], 0)
})

test_that("empty arms, arms of one and NA outcomes give NA estimates", {
  ipd <- rbind(
    cbind(study = 1, arm = c(0, 0, 1, 1, 1), outcome = c(1, 2, 3, 4, 5)),
    cbind(study = 2, arm = c(1, 1, 1), outcome = c(1, 2, 3)),
    cbind(study = 3, arm = c(0, 1, 1), outcome = c(1, 2, 4)),
    cbind(study = 4, arm = c(0, 0, 1, 1), outcome = c(1, NA, 2, 3)),
    cbind(study = 5, arm = c(0, 0, 1, 1), outcome = c(1, 2, NaN, 3))
  )
  s <- summarise_cont_studies(ipd)
  expect_identical(s$n_control, c(2L, 0L, 1L, 2L, 2L))
  # expect_bits() tells NA from NaN; an empty arm's mean is NaN, as mean()
  # of nothing is.
  expect_bits(s$mean_control, c(1.5, NaN, 1, NA, 1.5))
  expect_bits(s$mean_treatment, c(4, 2, 3, 2.5, NA))
  expect_bits(s$sd_control, c(sd(1:2), NA, NA, NA, sd(1:2)))
  expect_bits(s$sd_treatment[[5]], NA_real_)
  # The mean difference of an arm of one has a value but no variance.
  expect_bits(s$yi, c(2.5, NA, 2, NA, NA))
  expect_identical(is.na(s$vi), c(FALSE, TRUE, TRUE, TRUE, TRUE))
  expect_bits(summarise_cont_studies(ipd, "SMD")$yi[2:5], rep(NA_real_, 4))
})

test_that("rows in any order, data frames and other column types agree", {
  skip_if_not_installed("metafor")
  set.seed(8)
  bin <- simulate_binary_studies(c(6, 0, 9, 4), c(5, 7, 0, 4),
                                 c(0.3, 0.6, 0.1, 0.5), 1)
  cont <- simulate_cont_studies(c(6, 3, 9, 4), c(5, 7, 2, 4), 10, 1, 2, 1)
  for (measure in c("OR", "RD")) {
    expected <- summarise_binary_studies(bin, measure)
    shuffled <- bin[sample(nrow(bin)), ]
    frame <- data.frame(outcome = as.integer(shuffled[, "outcome"]),
                        extra = "x", arm = as.integer(shuffled[, "arm"]),
                        study = shuffled[, "study"])
    expect_identical(summarise_binary_studies(shuffled, measure), expected)
    expect_identical(summarise_binary_studies(frame, measure), expected)
    expect_identical(summarise_binary_studies(as.data.frame(bin), measure),
                     expected)
  }
  for (measure in c("MD", "SMD")) {
    expected <- summarise_cont_studies(cont, measure)
    shuffled <- cont[sample(nrow(cont)), c(3, 1, 2)]
    expect_identical(summarise_cont_studies(shuffled, measure), expected)
    frame <- data.frame(study = as.integer(cont[, 1]), arm = cont[, 2],
                        outcome = cont[, 3])
    s <- summarise_cont_studies(frame, measure)
    expect_identical(s$study, 1:4)
    expect_same_summary(s[-1], expected[-1])
  }
})

test_that("studies are those present, in order, with any numbers", {
  ipd <- cbind(study = c(9, 9, 2, 2, 5, 1e9),
               arm = c(1, 1, 0, 1, 1, 0),
               outcome = c(1, 0, 0, 1, 1, 0))
  s <- summarise_binary_studies(ipd)
  expect_identical(s$study, c(2, 5, 9, 1e9))
  expect_identical(s$n_control, c(1L, 0L, 0L, 1L))
  expect_identical(s$n_treatment, c(1L, 1L, 2L, 0L))
  expect_identical(s$events_treatment, c(1L, 1L, 1L, 0L))
  s <- summarise_cont_studies(ipd[1:5, ])
  expect_identical(s$study, c(2, 5, 9))
  expect_identical(s$mean_treatment, c(1, 1, 0.5))
  # Numbers up to the row count, with a gap.
  s <- summarise_cont_studies(cbind(study = c(3, 3, 1, 3), arm = c(1, 1, 0, 0),
                                    outcome = c(1, 0, 0, 1)))
  expect_identical(s$study, c(1, 3))
  expect_identical(s$mean_treatment, c(NaN, 0.5))
  expect_identical(s$n_control, c(1L, 1L))
  # No rows, no studies.
  for (f in list(summarise_binary_studies, summarise_cont_studies)) {
    s <- f(ipd[0, ])
    expect_identical(nrow(s), 0L)
    expect_identical(vapply(s, typeof, ""), vapply(f(ipd), typeof, ""))
  }
})

test_that("no random numbers are drawn", {
  bin <- ipd_from_counts(c(1, 0), c(3, 2), c(2, 2), c(4, 2))
  set.seed(1)
  before <- .Random.seed
  summarise_binary_studies(bin)
  summarise_binary_studies(bin[4:1, ], "RR", to = "all")
  summarise_cont_studies(bin, "SMD")
  expect_identical(.Random.seed, before)
})

test_that("metafor::rma() fits the summaries directly", {
  skip_if_not_installed("metafor")
  set.seed(21)
  ipd <- simulate_binary_studies(rep(60, 8), rep(60, 8), 0.3, log(1.5))
  s <- summarise_binary_studies(ipd)
  fit <- metafor::rma(yi, vi, data = s)
  expected <- metafor::rma(yi, vi, data = escalc_counts(s, "OR"))
  expect_equal(fit$b, expected$b, tolerance = 1e-12)
  expect_equal(fit$tau2, expected$tau2, tolerance = 1e-12)
})

test_that("bad arguments are refused with errors that name them", {
  ok <- cbind(study = c(1, 1), arm = c(0, 1), outcome = c(0, 1))
  frame <- as.data.frame(ok)
  bad_row <- function(column, values) {
    m <- cbind(study = c(1, 1, 2, 2), arm = c(0, 1, 0, 1),
               outcome = c(0, 1, 1, 0))
    m[, column] <- values
    m
  }
  not_ipd <- paste("`ipd` must be a matrix or data frame with the columns",
                   "`study`, `arm` and `outcome`, not")
  columns <- "`ipd` must have the columns `study`, `arm` and `outcome`;"
  study <- "`ipd` column `study` must hold whole, positive study numbers;"
  arm <- "`ipd` column `arm` must be 0 (control) or 1 (treatment);"
  outcome <- "`ipd` column `outcome` must be 0, 1 or NA;"
  add <- "`add` must be a single finite, non-negative number, not"
  binary <- summarise_binary_studies
  cont <- summarise_cont_studies
  cases <- list(
    list(quote(binary(list(study = 1))), paste(not_ipd, "a list.")),
    list(quote(cont("ipd")), paste(not_ipd, "a character vector.")),
    list(quote(binary(ok[, -2])), paste(columns, "`arm` is missing.")),
    list(quote(cont(unname(ok))),
         paste(columns, "`study`, `arm` and `outcome` are missing.")),
    list(quote(binary(ok == 1)),
         "`ipd` must be a numeric matrix, not a logical matrix."),
    list(quote(cont(transform(frame, arm = c("0", "1")))),
         "`ipd` column `arm` must be numeric, not a character vector."),
    list(quote(binary(transform(frame, study = factor("a")))),
         paste("`ipd` column `study` must be numeric, or a factor whose",
               "levels are study numbers; level 1 is \"a\". Number the",
               "studies, e.g. with as.integer().")),
    list(quote(binary(transform(frame, outcome = c(FALSE, TRUE)))),
         "`ipd` column `outcome` must be numeric, not a logical vector."),
    list(quote(binary(bad_row("study", c(1, 1, 1.5, 2)))),
         paste(study, "row 3 is 1.5.")),
    list(quote(cont(bad_row("study", c(1, 0, 2, 2)))),
         paste(study, "row 2 is 0.")),
    list(quote(cont(bad_row("study", c(1, 1, 2, NA)))),
         paste(study, "row 4 is NA.")),
    # Sorted at the ends of each study's block, not in between.
    list(quote(binary(cbind(study = c(1, 1.5, 1, 2, 2),
                            arm = c(0, 0, 1, 0, 1), outcome = 0))),
         paste(study, "row 2 is 1.5.")),
    list(quote(binary(bad_row("study", c(1, 1, Inf, Inf)))),
         paste(study, "row 3 is Inf.")),
    list(quote(binary(bad_row("arm", c(0, 1, 2, 1)))),
         paste(arm, "row 3 is 2.")),
    list(quote(cont(bad_row("arm", c(0, 0.5, 0, 1)))),
         paste(arm, "row 2 is 0.5.")),
    list(quote(cont(bad_row("arm", c(0, 1, 0, NA)))),
         paste(arm, "row 4 is NA.")),
    list(quote(binary(bad_row("arm", c(0, 1, 0, Inf)))),
         paste(arm, "row 4 is Inf.")),
    list(quote(binary(bad_row("outcome", c(0, 1, 2, 0)))),
         paste(outcome, "row 3 is 2.")),
    list(quote(binary(bad_row("outcome", c(NA, 0.5, 1, 0)))),
         paste(outcome, "row 2 is 0.5.")),
    list(quote(binary(ok, "SMD")),
         "`measure` must be one of \"OR\", \"RR\" or \"RD\", not \"SMD\"."),
    list(quote(cont(ok, c("MD", "SMD"))),
         paste("`measure` must be one of \"MD\", \"SMD\" or \"ROM\",",
               "not a character vector of length 2.")),
    list(quote(binary(ok, add = -1)), paste(add, "-1."), "add"),
    # A negative fraction, just below the fast test's bound of 0.
    list(quote(binary(ok, add = -0.5)), paste(add, "-0.5.")),
    # A single value of a class, which the fast test must not take.
    list(quote(binary(ok, add = as.difftime(0.5, units = "secs"))),
         paste(add, "an object of class <difftime>.")),
    list(quote(binary(ok, add = NA_real_)), paste(add, "NA.")),
    list(quote(binary(ok, add = Inf)), paste(add, "Inf.")),
    list(quote(binary(ok, add = -1L)), paste(add, "-1.")),
    list(quote(binary(ok, add = c(0.5, 1))),
         paste(add, "a double vector of length 2.")),
    list(quote(binary(ok, add = "0.5")), paste(add, "\"0.5\".")),
    list(quote(binary(ok, to = "some")),
         paste("`to` must be one of \"only0\", \"all\", \"if0all\" or",
               "\"none\", not \"some\".")),
    list(quote(binary(ok, drop00 = NA)), "`drop00` must be TRUE or FALSE."),
    # Sorted, with an NA study between the others.
    list(quote(binary(cbind(study = c(1, 1, NA, 2), arm = c(0, 1, 0, 1),
                            outcome = 0))),
         paste(study, "row 3 is NA.")),
    # Columns of another length than the data frame's rows.
    list(quote(cont(structure(list(study = c(1, 1), arm = c(0, 1),
                                   outcome = c(1, 2, 3, 4)),
                              class = "data.frame", row.names = 1:2))),
         "`ipd` column `outcome` must have one element per row (2), not 4."),
    list(quote(binary(structure(list(study = 1, arm = c(0, 1), outcome = 1),
                                class = "data.frame", row.names = 1:2))),
         "`ipd` column `study` must have one element per row (2), not 1."),
    list(quote(cont(transform(frame, arm = matrix(0:1)))),
         paste("`ipd` column `arm` must be numeric,",
               "not an integer matrix."))
  )
  expect_refusals(cases)
})

test_that("the same rows in any order give the same bits", {
  set.seed(5)
  ipd <- simulate_cont_studies(sample(20:60, 12), sample(20:60, 12),
                               rnorm(12, 10), 2, 3, 0.5)
  expected <- summarise_cont_studies(ipd, "SMD")
  for (i in 1:40) {
    shuffled <- ipd[sample(nrow(ipd)), ]
    expect_identical(summarise_cont_studies(shuffled, "SMD"), expected)
    # Within each arm alone, in korvu's order of arms.
    sorted <- shuffled[order(shuffled[, "study"], shuffled[, "arm"]), ]
    expect_identical(summarise_cont_studies(sorted, "SMD"), expected)
  }
  # Even extended precision rounds 2^64 + 1: the sum of these outcomes
  # depends on their order, so each arm's are added in one order.
  outcome <- c(2^64, 1, -2^64, 3)
  orders <- list(1:4, c(2, 1, 3, 4), c(1, 3, 2, 4), 4:1, c(3, 2, 4, 1))
  s <- lapply(orders, function(i) {
    summarise_cont_studies(cbind(study = 1, arm = c(0, 0, 0, 0, 1, 1),
                                 outcome = c(outcome[i], 1, 2)))
  })
  for (other in s[-1]) expect_identical(other, s[[1]])
})

# Whether the means agree with mean() to within 4 units in the last place
# of the largest absolute outcome of their arm, and the standard deviations
# with sd() to 1e-11, relative, and to 4e-15 with the exact value where the
# arm is small enough to compute it from all pairwise differences: the
# accuracy that the help page states.
expect_mean_and_sd <- function(s, ipd) {
  skip_without_extended_sums()
  exact_sd <- function(x) {
    if (length(x) > 2000L) {
      return(NA_real_)
    }
    d <- outer(x, x, "-")
    sqrt(sum(d * d) / 2 / (length(x) * (length(x) - 1)))
  }
  for (arm in 0:1) {
    at <- ipd[, "arm"] == arm
    by_study <- split(ipd[at, "outcome"], ipd[at, "study"])
    side <- if (arm == 0) "control" else "treatment"
    scale <- vapply(by_study, function(x) max(abs(x)), 0, USE.NAMES = FALSE)
    mean_error <- s[[paste0("mean_", side)]] -
      vapply(by_study, mean, 0, USE.NAMES = FALSE)
    expect_lte(max(abs(mean_error) / scale), 4 * .Machine$double.eps)
    got <- s[[paste0("sd_", side)]]
    expect_lte(max(abs(got / vapply(by_study, sd, 0) - 1)), 1e-11)
    exact <- vapply(by_study, exact_sd, 0, USE.NAMES = FALSE)
    expect_lte(max(abs(got / exact - 1), 0, na.rm = TRUE), 4e-15)
  }
}

test_that("means and sds are those of mean() and sd(), in any order", {
  set.seed(6)
  n <- c(2, 3, 17, 250, 1000)
  # Far from zero, where a mean taken in one pass in double would be off
  # by about 1e-6 relative.
  ipd <- simulate_cont_studies(n, rev(n), c(1e9, -1e9, 3, 1e-9, 5e8),
                               c(1, 10, 2, 1e-12, 0.5), 1, 1)
  for (rows in list(ipd, ipd[sample(nrow(ipd)), ])) {
    expect_mean_and_sd(summarise_cont_studies(rows), rows)
  }
})

test_that("an infinite outcome gives mean()'s mean and no sd", {
  inf <- cbind(study = c(1, 1, 1, 2, 2, 2), arm = c(0, 0, 1, 0, 0, 1),
               outcome = c(1, Inf, 3, -Inf, Inf, 2))
  for (rows in list(inf, inf[6:1, ])) {
    s <- summarise_cont_studies(rows)
    expect_bits(s$mean_control, c(mean(c(1, Inf)), mean(c(-Inf, Inf))))
    expect_bits(s$sd_control, c(NaN, NaN))
    expect_bits(s$yi, c(NA_real_, NA_real_))
  }
})

test_that("outcomes near the largest double give what mean() and sd() give", {
  skip_without_extended_sums()
  ipd <- cbind(study = 1, arm = c(0, 0, 1, 1), outcome = c(1e308, 1e308, 1, 2))
  for (rows in list(ipd, ipd[4:1, ], ipd[c(1, 3, 2, 4), ])) {
    s <- summarise_cont_studies(rows)
    expect_identical(c(s$mean_control, s$sd_control), c(1e308, 0))
    expect_identical(c(s$mean_treatment, s$sd_treatment), c(1.5, sd(1:2)))
  }
})

test_that("large arms with sparse study numbers are summarised", {
  # Padding every study's arms to the largest would take over 2^31 cells:
  # the last of 11,000 studies has 100,000 participants per arm, or
  # studies 1 and 50,000 have 25,000.
  n <- c(rep(0, 10999), 1e5)
  set.seed(7)
  simulated <- simulate_cont_studies(n, n, 2, 1, 1, 0.5)
  two <- cbind(study = rep(c(1, 5e4), each = 5e4),
               arm = rep(rep(0:1, each = 2.5e4), 2), outcome = rnorm(1e5))
  withr::local_options(warn = 2)
  for (ipd in list(simulated, two)) {
    for (rows in list(ipd, ipd[rev(seq_len(nrow(ipd))), ])) {
      s <- summarise_cont_studies(rows)
      expect_identical(s$study, unique(ipd[, "study"]))
      expect_mean_and_sd(s, rows)
    }
  }
})

test_that("integer outcomes that add up beyond the integer range", {
  set.seed(9)
  outcome <- as.integer(round(rnorm(3e5, 15000, 50)))
  frame <- data.frame(study = 1L, arm = rep(0:1, 1.5e5), outcome = outcome)
  for (rows in list(frame, frame[sample(nrow(frame)), ])) {
    s <- summarise_cont_studies(rows)
    expect_false(anyNA(s))
    expect_mean_and_sd(s, as.matrix(rows))
  }
})

test_that("SMD with arms of two, and add as an integer", {
  ipd <- cbind(study = 1, arm = c(0, 0, 1, 1), outcome = c(1, 2, 3, 5))
  s <- summarise_cont_studies(ipd, "SMD")
  expect_equal(c(s$yi, s$vi), c(1.261566, 1.198944), tolerance = 1e-6)
  if (requireNamespace("metafor", quietly = TRUE)) {
    e <- metafor::escalc("SMD", m1i = 4, sd1i = sd(c(3, 5)), n1i = 2,
                         m2i = 1.5, sd2i = sd(1:2), n2i = 2)
    expect_equal(c(s$yi, s$vi), c(e$yi, e$vi), tolerance = 1e-12)
  }
  bin <- ipd_from_counts(c(1, 0, 3), c(4, 5, 3), c(2, 5, 0), c(6, 5, 2))
  for (to in c("all", "only0", "if0all")) {
    expect_identical(
      summarise_binary_studies(bin, add = .Machine$integer.max, to = to),
      summarise_binary_studies(bin, add = 2147483647, to = to)
    )
    expect_identical(summarise_binary_studies(bin, add = 0L, to = to),
                     summarise_binary_studies(bin, add = 0, to = to))
  }
})

test_that("arms of very unequal sizes take memory of the data's size", {
  # One arm of 200,000 and 4,000 arms of one: padding every arm to the
  # largest would take 6.4 GB.
  n <- c(2e5, rep(1, 4000))
  set.seed(13)
  ipd <- simulate_cont_studies(n, rep(0, 4001), 5, 1, 1, 0)
  s <- with_heap_limit(200, summarise_cont_studies(ipd))
  expect_identical(s$n_control, as.integer(n))
  # Within the bound of an extended sum of 200,000 outcomes, or of a
  # double one where R's sums are not extended (valgrind).
  bound <- if (extended_sums()) 1e-15 else 2e5 * .Machine$double.eps
  expect_lte(abs(s$mean_control[[1]] / mean(ipd[seq_len(2e5), 3]) - 1),
             bound)
  expect_identical(s$mean_control[-1], ipd[-seq_len(2e5), 3])
})

test_that("studies = lists absent studies without touching the others", {
  skip_if_not_installed("metafor")
  # Study 2 has a zero cell, so "if0all" corrects every table; an absent
  # study, listed, neither adds a zero cell nor gets an effect size.
  with_zero <- ipd_from_counts(c(3, 0), c(10, 8), c(4, 2), c(9, 6))
  without <- ipd_from_counts(c(3, 2), c(10, 8), c(4, 2), c(9, 6))
  for (ipd in list(with_zero, without)) {
    for (measure in c("OR", "RD")) {
      s <- summarise_binary_studies(ipd, measure, to = "if0all")
      listed <- summarise_binary_studies(ipd, measure, to = "if0all",
                                         studies = c(3, 1, 2))
      expect_identical(listed[2:3, ], s, ignore_attr = TRUE)
      expect_bits(c(listed$yi[[1]], listed$vi[[1]]), c(NA_real_, NA_real_))
      e <- escalc_counts(s, measure, to = "if0all")
      expect_same_values(s$yi, e$yi)
    }
  }
  # rma() pools the studies observed, not the absent one.
  s <- summarise_binary_studies(with_zero, studies = 1:3)
  expect_warning(fit <- metafor::rma(yi, vi, data = s, method = "FE"),
                 "NAs omitted")
  expect_identical(fit$k, 2L)
  # Names and shapes of `studies` do not reach the result.
  s <- summarise_cont_studies(with_zero, studies = c(a = 1, b = 2))
  expect_identical(s$study, c(1, 2))
  s <- summarise_binary_studies(with_zero, studies = c(first = 2, 1))
  expect_identical(s$study, c(2, 1))
  expect_refusals(list(
    list(quote(summarise_cont_studies(with_zero, studies = matrix(1:3))),
         paste("`studies` must be a numeric vector of study numbers,",
               "not an integer matrix.")),
    list(quote(summarise_cont_studies(with_zero, studies = c(1, 2, 0))),
         paste("`studies` must hold whole, positive study numbers;",
               "element 3 is 0.")),
    list(quote(summarise_binary_studies(with_zero, studies = c(1, 2, NA))),
         paste("`studies` must hold whole, positive study numbers;",
               "element 3 is NA.")),
    list(quote(summarise_binary_studies(with_zero, studies = c(Inf, 1, 2))),
         paste("`studies` must hold whole, positive study numbers;",
               "element 1 is Inf.")),
    list(quote(summarise_binary_studies(with_zero, to = NA_character_)),
         paste("`to` must be one of \"only0\", \"all\", \"if0all\" or",
               "\"none\", not NA."))
  ))
})
