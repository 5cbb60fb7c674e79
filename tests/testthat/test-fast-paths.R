# Every exported function that has a fast test gives the same result, or
# refuses with the same error, whether its fast tests run or only its full
# checks: over every argument given each input of the battery
# (test-battery.R) while the others stay valid, over the layouts of
# replicates, and over participant data in and out of korvu's order. (The
# refusal tables run both ways in expect_refusals().)

# Valid arguments of each function, of which one at a time is replaced:
# three studies, or three elements, so that the battery's vectors of three
# reach the checks of values, not only those of lengths.
exported_args <- local({
  ipd <- cbind(study = c(1, 1, 1, 2, 2), arm = c(0, 1, 1, 0, 1),
               outcome = c(0, 1, 0, 1, 1))
  binary <- list(n_control = c(2, 3, 1), n_treatment = c(3, 1, 2),
                 p_control = c(0.3, 0.6, 0.5),
                 log_odds_ratio = c(0.5, -1, 0))
  cont <- list(n_control = c(2, 3, 1), n_treatment = c(3, 1, 2),
               mean_control = c(1, -1, 0), sd_control = c(1, 2, 0.5),
               sd_treatment = c(0.5, 1, 1), mean_difference = c(0.2, 3, 1))
  list(
    simulate_binary_studies = binary,
    simulate_cont_studies = cont,
    simulate_binary_summaries = c(binary, measure = "RR", add = 0.5,
                                  to = "if0all", drop00 = TRUE,
                                  replicates = 1),
    simulate_cont_summaries = c(cont, measure = "SMD", replicates = 1),
    dist_euclidean = valid_args$dist_euclidean,
    dist_weighted_euclidean = valid_args$dist_weighted_euclidean,
    dist_euclidean_rows = list(x = rbind(c(1, 2, 3), c(0, 1, 5)),
                               y = c(0.5, 4, 1)),
    dist_weighted_euclidean_rows = list(x = rbind(c(1, 2, 3), c(0, 1, 5)),
                                        y = c(0.5, 4, 1), w = c(1, 0.5, 2)),
    summarise_binary_studies = list(ipd = ipd, measure = "OR", add = 0.5,
                                    to = "only0", drop00 = FALSE),
    summarise_cont_studies = list(ipd = ipd, measure = "MD")
  )
})

# The outcomes both ways of `fn` on `args`, labelled.
ways_of <- function(fn, args, label, seed) {
  call <- as.call(c(as.name(fn), args))
  ways <- both_ways(call, asNamespace("korvu"), seed)
  stats::setNames(list(list(actual = ways$fast, expected = ways$full)),
                  label)
}

test_that("fast tests and full checks agree over the battery", {
  pairs <- with_heap_limit(1024, {
    out <- list()
    for (fn in names(exported_args)) {
      base <- exported_args[[fn]]
      inputs <- battery_inputs(3L)
      for (arg in names(base)) {
        for (input in names(inputs)) {
          args <- base
          args[arg] <- list(inputs[[input]])
          out <- c(out, ways_of(fn, args,
                                sprintf("%s(%s = <%s>)", fn, arg, input),
                                length(out)))
        }
      }
    }
    out
  })
  expect_all_same(pairs)
  # Both ways refuse some inputs and accept others.
  refused <- vapply(pairs, function(p) !is.null(p$actual$error), NA)
  expect_true(any(refused) && !all(refused))
})

test_that("fast tests and full checks agree on the layouts of replicates", {
  m <- function(x, r = 3L) matrix(x, r, 2L, byrow = TRUE)
  cases <- list(
    # Valid: vectors, single values and 3 x 2 matrices mixed.
    list(n_control = c(5, 8), n_treatment = m(c(4, 0)), p_control = 0.4,
         log_odds_ratio = m(c(0.2, -0.3, 1, 0, 0.5, 2)), replicates = 3),
    list(n_control = 6, n_treatment = 6, p_control = m(c(0, 1)),
         log_risk_ratio = -0.1, replicates = 3L),
    list(n_control = c(5, 8), n_treatment = c(5, 8), p_control = 0.4,
         risk_difference = m(c(0.2, 0.6)), replicates = 3),
    # Refused: wrong shapes, wrong replicates, probabilities out of range.
    list(n_control = c(5, 8), n_treatment = 6, p_control = m(0.5, 2),
         log_odds_ratio = 0, replicates = 3),
    list(n_control = c(5, 8), n_treatment = 6, p_control = t(m(0.5)),
         log_odds_ratio = 0, replicates = 3),
    list(n_control = c(5, 8), n_treatment = 6, p_control = 0.5,
         log_odds_ratio = 0, replicates = 2.5),
    list(n_control = c(5, 8), n_treatment = 6, p_control = 0.5,
         log_odds_ratio = 0, replicates = c(3, 3)),
    list(n_control = c(5, 8), n_treatment = 6, p_control = 0.5,
         log_odds_ratio = m(c(0, NA)), replicates = 3),
    list(n_control = m(c(5, -1)), n_treatment = 6, p_control = 0.5,
         log_odds_ratio = 0, replicates = 3),
    list(n_control = c(5, 8), n_treatment = 6, p_control = 0.9,
         risk_difference = m(c(0, 0.2)), replicates = 3)
  )
  pairs <- list()
  for (i in seq_along(cases)) {
    pairs <- c(pairs, ways_of("simulate_binary_summaries", cases[[i]],
                              paste("binary case", i), i))
    cont <- list(n_control = cases[[i]]$n_control,
                 n_treatment = cases[[i]]$n_treatment, mean_control = 1,
                 sd_control = cases[[i]]$p_control, sd_treatment = 2,
                 mean_difference = 0.5, replicates = cases[[i]]$replicates)
    pairs <- c(pairs, ways_of("simulate_cont_summaries", cont,
                              paste("cont case", i), i))
  }
  expect_all_same(pairs)
  ends <- vapply(pairs, function(p) is.null(p$actual$error), NA)
  expect_true(any(ends) && !all(ends))
})

test_that("rows in korvu's order are grouped as any other order is", {
  set.seed(3)
  ipd <- simulate_cont_studies(c(3, 0, 5, 2), c(2, 4, 0, 1), 1, 1, 1, 0.5)
  variants <- list(
    ipd, ipd[rev(seq_len(nrow(ipd))), ],
    replace(ipd, cbind(2, 3), NA), replace(ipd, cbind(4, 1), 1.5),
    replace(ipd, cbind(1, 2), 2), ipd[ipd[, "study"] != 1, ],
    cbind(study = c(1, 1, 3, 3), arm = c(0, 1, 0, 1), outcome = 1)
  )
  pairs <- list()
  for (i in seq_along(variants)) {
    for (fn in c("summarise_binary_studies", "summarise_cont_studies",
                 "ipd_data_frame")) {
      ipd_i <- variants[[i]]
      if (fn == "summarise_binary_studies") ipd_i[, 3] <- ipd_i[, 3] > 1
      pairs <- c(pairs, ways_of(fn, list(ipd_i), paste(fn, i), i))
    }
  }
  expect_all_same(pairs)
})
