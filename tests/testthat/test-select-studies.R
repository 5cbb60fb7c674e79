# select_studies(): publication by p-value, its draws, the studies kept per
# replicate, and the selection model fitted back with metafor.

skip_under_memcheck()

# The selection written out replicate by replicate and candidate by
# candidate: what select_studies() must give after set.seed(seed), with `w`
# each row's probability of publication (0 for a row without a p-value).
select_by_hand <- function(s, w, k = NULL, seed) {
  set.seed(seed)
  u <- runif(nrow(s))
  s <- s[!names(s) %in% c("candidate", "candidates", "short")]
  series <- is.null(s$replicate)
  replicate <- if (series) rep(1, nrow(s)) else s$replicate
  none <- s[0, ]
  none$candidate <- s$study[0]
  none$candidates <- integer()
  none$short <- logical()
  parts <- list(none)
  for (r in if (series) 1 else sort(unique(replicate))) {
    chosen <- integer()
    examined <- 0L
    for (i in which(replicate == r)) {
      if (!is.null(k) && length(chosen) == k) break
      examined <- examined + 1L
      if (u[[i]] < w[[i]]) chosen <- c(chosen, i)
    }
    rows <- if (length(chosen) > 0L) chosen else NA_integer_
    part <- s[rows, , drop = FALSE]
    part$study <- as.double(seq_along(rows))
    if (!series) part$replicate <- rep(r, length(rows))
    part$candidate <- s$study[rows]
    part$candidates <- rep(examined, length(rows))
    part$short <- rep(length(chosen) < if (is.null(k)) 1 else k,
                      length(rows))
    parts[[length(parts) + 1L]] <- part
  }
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

# The p-values of metafor::selmodel(), and the step function as it reads
# it: the first interval whose upper bound is at least p.
p_of <- function(s, alternative) {
  z <- s$yi / sqrt(s$vi)
  switch(alternative,
    greater = pnorm(z, lower.tail = FALSE),
    less = pnorm(z, lower.tail = TRUE),
    two.sided = 2 * pnorm(abs(z), lower.tail = FALSE)
  )
}
step_weights <- function(p, steps, weights) {
  w <- vapply(p, function(x) {
    if (is.na(x)) 0 else weights[[which(x <= steps)[[1L]]]]
  }, 0)
  w
}

# Four replicates of six binary studies, the third without participants
# (no effect size) in every replicate and every study of replicate 3
# empty, laid out in a shuffled row order with sparse study numbers.
set.seed(11)
sizes <- rbind(c(30, 40, 0, 20, 60, 10), c(30, 40, 0, 20, 60, 10),
               rep(0, 6), c(30, 40, 0, 20, 60, 10))
binary <- simulate_binary_summaries(
  n_control = sizes, n_treatment = sizes, p_control = 0.3,
  log_odds_ratio = matrix(rnorm(24, 0.4, 0.6), 4, 6), replicates = 4
)
binary$study <- binary$study * 7
shuffled <- binary[sample(nrow(binary)), ]
rownames(shuffled) <- NULL

# One series of continuous studies: study 1 has an arm of one participant
# (a yi without a vi), study 3 gets yi = vi = 0 (no p-value).
set.seed(12)
cont <- simulate_cont_summaries(c(1, 20, 30, 25, 40, 15, 50), 20, 0, 1, 1,
                                c(0.1, 0.5, 0, 0.8, -0.2, 0.3, 0.4))
cont$yi[[3]] <- 0
cont$vi[[3]] <- 0

test_that("the draws are one runif() over the rows, as by hand", {
  steps <- c(0.05, 0.5, 1)
  weights <- c(1, 0.5, 0.2)
  cases <- list(
    list(s = binary, alternative = "greater", k = NULL),
    list(s = binary, alternative = "less", k = 2),
    list(s = shuffled, alternative = "greater", k = NULL),
    list(s = shuffled, alternative = "two.sided", k = 2),
    list(s = shuffled, alternative = "greater", k = 1L),
    list(s = cont, alternative = "greater", k = NULL),
    list(s = cont, alternative = "two.sided", k = 3),
    list(s = cont[0, ], alternative = "greater", k = NULL),
    list(s = binary[0, ], alternative = "greater", k = 2)
  )
  for (case in cases) {
    label <- sprintf("%s rows, %s, k = %s", nrow(case$s), case$alternative,
                     format(case$k))
    w <- step_weights(p_of(case$s, case$alternative), steps, weights)
    expected <- suppressWarnings(select_by_hand(case$s, w, case$k, 3))
    after <- .Random.seed
    set.seed(3)
    got <- suppressWarnings(select_studies(case$s, weights, steps,
                                           case$k, case$alternative))
    expect_identical(got, expected, label = label)
    expect_identical(.Random.seed, after, label = label)
    expect_identical(check_summary(got, arms = TRUE)$kind,
                     check_summary(case$s, arms = TRUE)$kind)
  }
  # A function of (p, yi, vi) draws the same way.
  rule <- function(p, yi, vi) ifelse(yi > 0, 0.9, 0.25)
  w <- ifelse(is.na(p_of(shuffled, "greater")), 0, rule(0, shuffled$yi, 0))
  set.seed(3)
  expect_identical(suppressWarnings(select_studies(shuffled, rule, k = 3)),
                   suppressWarnings(select_by_hand(shuffled, w, 3, 3)))
})

test_that("summaries of participants and of published figures are selected", {
  set.seed(31)
  n <- c(20, 30, 25, 40, 35)
  sources <- list(
    participants_cont = summarise_cont_studies(simulate_cont_studies(
      n, n, 0, 1, 1, c(0.5, 0, 0.8, -0.2, 0.3)), "SMD"),
    participants_binary = summarise_binary_studies(simulate_binary_studies(
      n, n, 0.3, c(0.5, 0, 0.8, -0.2, 0.3))),
    published = cont_effect_sizes(c(1, 2, 3, 2.5, 1), c(1, 1.5, 2, 1, 1), n,
                                  c(1.4, 2, 3.9, 2.2, 1.1), rep(1, 5), n, "ROM")
  )
  for (name in names(sources)) {
    s <- sources[[name]]
    w <- step_weights(p_of(s, "greater"), c(0.3, 1), c(1, 0.4))
    expected <- suppressWarnings(select_by_hand(s, w, seed = 4))
    set.seed(4)
    got <- suppressWarnings(select_studies(s, c(1, 0.4), c(0.3, 1)))
    expect_identical(got, expected, label = name)
  }
})

test_that("a selection lays out and pools replicate by replicate", {
  set.seed(8)
  got <- suppressWarnings(select_studies(binary, c(1, 0.3), c(0.2, 1)))
  published <- tabulate(got$replicate[!is.na(got$yi)], 4)
  yi <- summary_matrix(got, "yi")
  expect_identical(as.integer(rowSums(!is.na(yi))), published)
  fits <- suppressWarnings(pool_series(got, method = "DL"),
                           classes = "korvu_warning_fits")
  expect_identical(fits$k, published)
  expect_identical(
    fits,
    suppressWarnings(pool_series(yi, summary_matrix(got, "vi"), "DL"),
                     classes = "korvu_warning_fits")
  )
  # Replicate 3 published nothing.
  expect_identical(fits$problem[[3]], "no studies")
})

test_that("the first K published studies are those kept without k", {
  set.seed(5)
  all <- suppressWarnings(select_studies(binary, c(1, 0.4), c(0.1, 1)))
  for (k in 1:3) {
    set.seed(5)
    first <- suppressWarnings(select_studies(binary, c(1, 0.4), c(0.1, 1),
                                             k = k))
    expect_identical(first[names(all)[1:9]],
                     all[all$study <= k | is.na(all$candidate), 1:9],
                     ignore_attr = "row.names")
  }
})

test_that("the columns' and the summary's attributes are kept", {
  s <- shuffled
  attr(s$yi, "measure") <- "SMD"
  s$unit <- structure(seq_len(nrow(s)), units = "mg")
  s$day <- as.Date("2024-01-01") + seq_len(nrow(s))
  attr(s, "source") <- "trial registry"
  set.seed(6)
  got <- suppressWarnings(select_studies(s, 1, 1))
  expect_identical(attr(got$yi, "measure"), "SMD")
  expect_identical(attr(got$unit, "units"), "mg")
  expect_s3_class(got$day, "Date")
  expect_identical(attr(got, "source"), "trial registry")
  expect_identical(class(got), c("korvu_summary", "data.frame"))
  kept <- !is.na(got$candidate)
  expect_identical(as.vector(got$unit[kept]),
                   s$unit[match(paste(got$replicate, got$candidate)[kept],
                                paste(s$replicate, s$study))])
})

test_that("rows are renumbered, replicate by replicate, keeping the rest", {
  s <- shuffled
  s$label <- paste0("r", s$replicate, "s", s$study)
  s$candidates <- "an earlier selection's"
  set.seed(6)
  got <- suppressWarnings(select_studies(s, 1, 1))
  expect_identical(names(got), c(setdiff(names(s), "candidates"),
                                 "candidate", "candidates", "short"))
  # Everything with a p-value is published, in row order per replicate.
  has_p <- !is.na(s$yi)
  expect_identical(got$replicate, rep(1:4, c(5, 5, 1, 5)))
  for (r in c(1L, 2L, 4L)) {
    one <- got[got$replicate == r, ]
    rows <- which(s$replicate == r & has_p)
    expect_identical(one$study, as.double(1:5))
    expect_identical(one$candidate, s$study[rows])
    expect_identical(one$label, s$label[rows])
    expect_identical(one$yi, s$yi[rows])
    expect_identical(one$candidates, rep(6L, 5))
  }
  # Replicate 3 published nothing: one row for study 1, NAs elsewhere.
  empty <- got[got$replicate == 3, ]
  expect_identical(empty$study, 1)
  expect_bits(unlist(empty[c("events_control", "n_control", "yi", "vi",
                             "candidate")], use.names = FALSE),
              rep(NA_real_, 5))
  expect_identical(empty$label, NA_character_)
  expect_identical(as.data.frame(empty[c("candidates", "short")]),
                   data.frame(candidates = 6L, short = TRUE,
                              row.names = 11L))
  # With k = 5 and no short replicate but 3, the replicates line up.
  expect_identical(got$short, got$replicate == 3)
  kept <- select_studies(s[s$replicate != 3, ], 1, 1, k = 5)
  expect_identical(dim(summary_matrix(kept, "yi")), c(3L, 5L))
  expect_identical(nrow(arm_data_frame(kept)), 30L)
})

test_that("candidates without a p-value are never published", {
  seen <- NULL
  rule <- function(p, yi, vi) {
    seen <<- list(p = p, yi = yi, vi = vi)
    rep(1, length(p))
  }
  set.seed(7)
  got <- select_studies(cont, rule)
  # Study 1 has no vi, study 3 a z of 0/0.
  expect_identical(got$candidate, c(2, 4, 5, 6, 7))
  expect_identical(seen, list(p = p_of(cont, "greater")[-c(1, 3)],
                              yi = cont$yi[-c(1, 3)],
                              vi = cont$vi[-c(1, 3)]))
  # No candidate with a p-value: the function is not called.
  seen <- NULL
  expect_warning(select_studies(binary[binary$replicate == 3, ], rule),
                 class = "korvu_warning_short")
  expect_null(seen)
})

test_that("p-values and intervals are those of metafor::selmodel()", {
  skip_if_not_installed("metafor")
  # selmodel() needs it for the Hessian of some of these fits.
  skip_if_not_installed("numDeriv")
  s <- binary_effect_sizes(rep(10, 12), rep(50, 12), rep(10, 12),
                           rep(50, 12))
  s$yi <- c(0, 0.5, -0.3, 1, 0.2, -0.8, 1.5, 0.1, -0.1, 0.7, 2, -1.2)
  s$vi <- c(0.1, 0.2, 0.1, 0.3, 0.05, 0.2, 0.4, 0.1, 0.2, 0.3, 0.5, 0.2)
  fit <- function(steps, alternative) {
    metafor::selmodel(metafor::rma(yi, vi, data = s, method = "EE"),
                      type = "stepfun", steps = steps,
                      alternative = alternative)
  }
  for (alternative in c("greater", "less", "two.sided")) {
    seen <- NULL
    select_studies(s, function(p, yi, vi) {
      seen <<- p
      rep(1, length(p))
    }, alternative = alternative)
    first <- fit(c(0.5, 1), alternative)
    expect_identical(seen, first$pvals, label = alternative)
    # A step at a study's p-value puts it in the interval the step closes
    # (yi = 0 against 0.5 too), as metafor's fit counts it.
    for (steps in list(c(0.5, 1), c(sort(first$pvals)[[5]], 1))) {
      got <- select_studies(s, c(1, 0), steps, alternative = alternative)
      expect_identical(got$candidate,
                       s$study[fit(steps, alternative)$pgrp == 1],
                       label = paste(alternative, steps[[1]]))
    }
  }
})

test_that("each interval's candidates are published at its weight", {
  set.seed(21)
  s <- simulate_cont_summaries(rep(20, 20000), rep(20, 20000), 0, 1, 1,
                               rnorm(20000, 0.1, 0.3))
  steps <- c(0.025, 0.1, 0.5, 1)
  weights <- c(1, 0.6, 0.25, 0)
  for (alternative in c("greater", "less", "two.sided")) {
    interval <- findInterval(p_of(s, alternative), steps, left.open = TRUE) +
      1
    set.seed(22)
    got <- select_studies(s, weights, steps, alternative = alternative)
    published <- tabulate(interval[got$candidate], 4)
    candidates <- tabulate(interval, 4)
    expect_identical(published[c(1, 4)], c(candidates[[1]], 0L),
                     label = alternative)
    share <- published[2:3] / candidates[2:3]
    se <- sqrt(weights[2:3] * (1 - weights[2:3]) / candidates[2:3])
    expect_true(all(abs(share - weights[2:3]) < 4 * se), label = alternative)
  }
})

test_that("short replicates are kept, flagged, and counted in one warning", {
  # Deterministic: with weights 1 and 0 and a step at 0.5, a study is
  # published when its yi is at least 0 (a yi of 0 has p = 0.5, in the
  # interval that the step closes).
  s <- simulate_binary_summaries(rep(20, 4), rep(20, 4), 0.3, 0,
                                 replicates = 3)
  s$yi <- c(0, -1, 2, 3, -1, 1, -1, -1, -2, -2, -2, -2)
  s$vi <- 1
  one <- s[s$replicate == 2, -1]
  cases <- list(
    list(quote(select_studies(s, c(1, 0), c(0.5, 1), k = 2)),
         paste("2 of 3 replicates published fewer than 2 studies, 1 of them",
               "none: each is kept with the studies it published (one row",
               "of NAs if none) and flagged in column `short`."),
         c(1L, 1L, 2L, 3L), c(1, 3, 2, NA), c(3L, 3L, 4L, 4L),
         c(FALSE, FALSE, TRUE, TRUE)),
    list(quote(select_studies(s, c(1, 0), c(0.5, 1))),
         paste("1 of 3 replicates published no study: each is kept as one",
               "row of NAs and flagged in column `short`."),
         c(1L, 1L, 1L, 2L, 3L), c(1, 3, 4, 2, NA), rep(4L, 5),
         c(FALSE, FALSE, FALSE, FALSE, TRUE)),
    list(quote(select_studies(s[s$replicate != 3, ], c(1, 0), c(0.5, 1),
                              k = 2)),
         paste("1 of 2 replicates published fewer than 2 studies: each is",
               "kept with the studies it published and flagged in column",
               "`short`."),
         c(1L, 1L, 2L), c(1, 3, 2), c(3L, 3L, 4L), c(FALSE, FALSE, TRUE)),
    list(quote(select_studies(s, c(1, 0), c(0.5, 1), k = 4)),
         paste("3 of 3 replicates published fewer than 4 studies, 1 of them",
               "none: each is kept with the studies it published (one row",
               "of NAs if none) and flagged in column `short`."),
         c(1L, 1L, 1L, 2L, 3L), c(1, 3, 4, 2, NA), rep(4L, 5),
         rep(TRUE, 5)),
    list(quote(select_studies(one, c(1, 0), c(0.5, 1), k = 2)),
         paste("The series published fewer than 2 studies (1): it is kept",
               "with the studies it published and flagged in column",
               "`short`."),
         NULL, 2, 4L, TRUE),
    list(quote(select_studies(one, c(0, 0), c(0.5, 1), k = 2)),
         paste("The series published no study: it is kept as one row of",
               "NAs and flagged in column `short`."),
         NULL, NA_real_, 4L, TRUE),
    list(quote(select_studies(one[0, ], c(1, 1), c(0.5, 1))),
         paste("The series published no study: it is kept as one row of",
               "NAs and flagged in column `short`."),
         NULL, NA_real_, 0L, TRUE)
  )
  for (case in cases) {
    label <- deparse1(case[[1]])
    warnings <- list()
    got <- withCallingHandlers(eval(case[[1]]), warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    expect_length(warnings, 1L)
    expect_identical(class(warnings[[1]]),
                     c("korvu_warning_short", "korvu_warning", "warning",
                       "condition"), label = label)
    expect_identical(conditionMessage(warnings[[1]]), case[[2]],
                     label = label)
    expect_identical(conditionCall(warnings[[1]])[[1]],
                     quote(select_studies))
    expect_identical(got$replicate, case[[3]], label = label)
    expect_identical(got$candidate, case[[4]], label = label)
    expect_identical(got$candidates, case[[5]], label = label)
    expect_identical(got$short, case[[6]], label = label)
  }
  # Nothing short, no warning.
  expect_no_warning(select_studies(s[s$replicate == 1, ], c(1, 0),
                                   c(0.5, 1), k = 3))
})

test_that("a refused call draws nothing", {
  set.seed(8)
  before <- .Random.seed
  expect_error(select_studies(cont, function(p, yi, vi) p + 1),
               class = "korvu_error_argument")
  expect_error(select_studies(cont, 1, 1, k = 0),
               class = "korvu_error_argument")
  expect_identical(.Random.seed, before)
})

test_that("logical weights count as 1 and 0, given or returned", {
  # Studies 2, 4, 6 and 7 have a p-value of at most 0.5 ("greater").
  big <- p_of(cont, "greater") <= 0.5
  set.seed(9)
  given <- select_studies(cont, c(TRUE, FALSE), c(0.5, 1))
  set.seed(9)
  expect_identical(given, select_studies(cont, c(1, 0), c(0.5, 1)))
  expect_identical(given$candidate, cont$study[which(big)])
  set.seed(9)
  returned <- select_studies(cont, function(p, yi, vi) p <= 0.5)
  expect_identical(returned, given)
})

test_that("select_studies() refuses what it cannot select from", {
  s <- cont
  with_column <- function(column, value) {
    s[[column]] <- value
    s
  }
  malformed <- structure(list(study = c(1, 2), events_control = c(1L, 2L),
                              n_control = c(5L, 5L),
                              events_treatment = c(0L, 1L),
                              n_treatment = c(5L, 5L), yi = c(0.1, 0.2),
                              vi = 0.3), class = "data.frame",
                         row.names = c(NA, -2L))
  first_na <- function(p, yi, vi) c(0.5, 1.2, rep(1, length(p) - 2))
  needs <- paste("`s` must be a summary from korvu, a data frame with the",
                 "columns `study`, `yi`, `vi`, `n_control`, `n_treatment`",
                 "and each arm's events, or means and sds, of one kind;")
  # A column that the result would carry, of the wrong length.
  labelled <- structure(c(unclass(s), list(label = c("a", "b"))),
                        class = "data.frame", row.names = c(NA, -nrow(s)))
  expect_refusals(list(
    list(quote(select_studies(labelled, 1, 1)),
         "`s` column `label` must have one element per row (7), not 2.",
         "s"),
    list(quote(select_studies(with_column("yi", matrix(s$yi)), 1, 1)),
         "`s` column `yi` must be a numeric vector, not a double matrix.",
         "s"),
    list(quote(select_studies(list(study = 1), 1, 1)),
         paste(needs, "not a list."), "s"),
    list(quote(select_studies(s[names(s) != "vi"], 1, 1)),
         paste(needs, "it has no `vi`."), "s"),
    list(quote(select_studies(s[!names(s) %in% c("yi", "vi")], 1, 1)),
         paste(needs, "it has no `yi` and `vi`."), "s"),
    list(quote(select_studies(with_column("vi", c(1, -1, 1, 1, 1, 1, 1)), 1,
                              1)),
         "`s` column `vi` must not be negative; row 2 is -1.", "s"),
    list(quote(select_studies(with_column("yi", as.character(s$yi)), 1, 1)),
         "`s` column `yi` must be a numeric vector, not a character vector.",
         "s"),
    list(quote(select_studies(with_column("vi", as.character(s$vi)), 1, 1)),
         "`s` column `vi` must be a numeric vector, not a character vector.",
         "s"),
    list(quote(select_studies(malformed, 1, 1)),
         "`s` column `vi` must have one element per row (2), not 1.", "s"),
    list(quote(select_studies(s, 1)),
         paste("`steps` must be given when `weights` is a vector: one upper",
               "bound of a p-value interval for each weight, ending at 1."),
         "steps"),
    list(quote(select_studies(s, function(p, yi, vi) p, c(0.5, 1))),
         paste("`steps` must be NULL when `weights` is a function: the",
               "function gives the probabilities on its own."),
         c("steps", "weights")),
    list(quote(select_studies(s, c(1, 0.5, 0.2), c(0.5, 0.025, 1))),
         "`steps` must increase; element 2 is 0.025.", "steps"),
    list(quote(select_studies(s, c(1, 0.5, 0.2), c(0.025, 0.025, 1))),
         "`steps` must increase; element 2 is 0.025.", "steps"),
    list(quote(select_studies(s, c(1, 0.5), c(0.025, 0.5))),
         "`steps` must end at 1, the largest p-value, not 0.5.", "steps"),
    list(quote(select_studies(s, numeric(), numeric())),
         paste("`steps` must end at 1, the largest p-value, not a double",
               "vector of length 0."), "steps"),
    list(quote(select_studies(s, c(1, 0.5), c(0, 1))),
         "`steps` must hold numbers in (0, 1]; element 1 is 0.", "steps"),
    list(quote(select_studies(s, c(1, 0.5), c(0.5, 1.5))),
         "`steps` must hold numbers in (0, 1]; element 2 is 1.5.", "steps"),
    list(quote(select_studies(s, c(1, 0.5), c(NA, 1))),
         "`steps` must hold numbers in (0, 1]; element 1 is NA.", "steps"),
    list(quote(select_studies(s, c(1, 0.5), c("0.5", "1"))),
         "`steps` must be a numeric vector, not a character vector.",
         "steps"),
    list(quote(select_studies(s, c(1, 0.5, 0.2), c(0.5, 1))),
         "`weights` must have the same length as `steps` (2), not 3.",
         "weights"),
    list(quote(select_studies(s, c(1, 1.5), c(0.5, 1))),
         "`weights` must hold probabilities in [0, 1]; element 2 is 1.5.",
         "weights"),
    list(quote(select_studies(s, c(-0.1, 1), c(0.5, 1))),
         "`weights` must hold probabilities in [0, 1]; element 1 is -0.1.",
         "weights"),
    list(quote(select_studies(s, c(1, NA), c(0.5, 1))),
         "`weights` must hold probabilities in [0, 1]; element 2 is NA.",
         "weights"),
    list(quote(select_studies(s, c("1", "0.5"), c(0.5, 1))),
         paste("`weights` must be a numeric vector of probabilities or a",
               "function of (p, yi, vi), not a character vector."),
         "weights"),
    list(quote(select_studies(s, factor(1), 1)),
         paste("`weights` must be a numeric vector of probabilities or a",
               "function of (p, yi, vi), not an object of class <factor>."),
         "weights"),
    list(quote(select_studies(s, first_na)),
         paste("`weights` must return probabilities in [0, 1]; its value for",
               "row 4 of `s` is 1.2."), "weights"),
    list(quote(select_studies(s, function(p, yi, vi) {
      c(NA, rep(1, length(p) - 1))
    })),
         paste("`weights` must return probabilities in [0, 1]; its value for",
               "row 2 of `s` is NA."), "weights"),
    list(quote(select_studies(s, function(p, yi, vi) 0.5)),
         paste("`weights` must return one probability per candidate with a",
               "p-value (5), not 1."), "weights"),
    list(quote(select_studies(s, function(p, yi, vi) as.character(p))),
         "`weights` must return a numeric vector, not a character vector.",
         "weights"),
    list(quote(select_studies(s, function(p, yi, vi) NULL)),
         "`weights` must return a numeric vector, not NULL.", "weights"),
    list(quote(select_studies(s, 1, 1, k = 0)),
         paste("`k` must be NULL or a single whole number from 1 to",
               "2147483647, not 0."), "k"),
    list(quote(select_studies(s, 1, 1, k = 2.5)),
         paste("`k` must be NULL or a single whole number from 1 to",
               "2147483647, not 2.5."), "k"),
    list(quote(select_studies(s, 1, 1, k = Inf)),
         paste("`k` must be NULL or a single whole number from 1 to",
               "2147483647, not Inf."), "k"),
    list(quote(select_studies(s, 1, 1, k = NA)),
         paste("`k` must be NULL or a single whole number from 1 to",
               "2147483647, not NA."), "k"),
    list(quote(select_studies(s, 1, 1, k = c(5, 10))),
         paste("`k` must be NULL or a single whole number from 1 to",
               "2147483647, not a double vector of length 2."), "k"),
    list(quote(select_studies(s, 1, 1, k = "10")),
         paste("`k` must be NULL or a single whole number from 1 to",
               "2147483647, not \"10\"."), "k"),
    list(quote(select_studies(s, 1, 1, alternative = "two-sided")),
         paste("`alternative` must be one of \"greater\", \"less\" or",
               "\"two.sided\", not \"two-sided\"."), "alternative")
  ))
})

test_that("the selection model fitted back recovers weight and effect", {
  skip_if_not_installed("metafor")
  skip_if_not_installed("numDeriv")
  skip_on_cran()
  # 1,800 candidate fixed-effect studies of a mean difference of 0.1;
  # results with p > 0.025 published 3 times in 10.
  theta <- 0.1
  set.seed(26)
  s <- simulate_cont_summaries(rep(c(15, 30, 60), 600),
                               rep(c(15, 30, 60), 600), 0, 1, 1, theta)
  published <- select_studies(s, c(1, 0.3), c(0.025, 1))
  naive <- metafor::rma(yi, vi, data = published, method = "EE")
  fit <- metafor::selmodel(naive, type = "stepfun", steps = c(0.025, 1))
  expect_lt(abs(fit$delta[[2]] - 0.3), 3 * fit$se.delta[[2]])
  expect_lt(abs(fit$beta[[1]] - theta), 3 * fit$se)
  # Published studies alone overestimate the effect, by far.
  expect_gt(naive$beta[[1]] - theta, 3 * naive$se)
})
