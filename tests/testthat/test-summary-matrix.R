# summary_matrix(): one column of a summary as a replicates x studies
# matrix, its padding of replicates that stop early, and its refusals.

test_that("summary_matrix() gives the replicates x studies matrix", {
  set.seed(4)
  s <- simulate_binary_summaries(c(20, 30, 40), c(20, 30, 40), 0.3,
                                 log_odds_ratio = matrix(1:12 / 10, 4),
                                 replicates = 4)
  yi <- summary_matrix(s, "yi")
  expect_identical(yi, matrix(s$yi, 4, 3, byrow = TRUE,
                              dimnames = list(c("1", "2", "3", "4"),
                                              c("yi_1", "yi_2", "yi_3"))))
  expect_identical(summary_matrix(s, "events_control")[3, ],
                   c(events_control_1 = s$events_control[[7]],
                     events_control_2 = s$events_control[[8]],
                     events_control_3 = s$events_control[[9]]))
  expect_identical(summary_matrix(s), yi)
  # The row-wise distances take it as it is.
  expect_identical(dist_euclidean_rows(yi, c(0, 0, 0)),
                   apply(yi, 1, dist_euclidean, y = c(0, 0, 0)))
  # One series, any study numbers, written out in full.
  one <- binary_effect_sizes(c(1, 2), c(10, 10), c(3, 4), c(10, 10))
  one$study <- c(7, 1e5)
  expect_identical(summary_matrix(one, "vi"),
                   matrix(one$vi, 1, dimnames = list(NULL, c("vi_7",
                                                             "vi_100000"))))
  expect_identical(dim(summary_matrix(one[0, ], "yi")), c(1L, 0L))
})

test_that("summary_matrix() pads replicates that stop early", {
  s <- data.frame(replicate = c(1, 1, 1, 2, 4, 4), study = c(3, 1, 2, 3, 3, 1),
                  yi = c(0.5, -1, 2, 4, 7, 8), replicate_seed = 1:6)
  expect_identical(
    summary_matrix(s, "yi"),
    matrix(c(0.5, -1, 2, 4, NA, NA, 7, 8, NA), 3, byrow = TRUE,
           dimnames = list(c("1", "2", "4"), c("yi_3", "yi_1", "yi_2")))
  )
  # The longest replicate need not come first; integer and logical columns
  # keep their type, padded with their NA.
  late <- data.frame(replicate = c(2L, 5L, 5L), study = c(1, 1, 2),
                     n = c(10L, 20L, 30L), flag = c(TRUE, FALSE, TRUE))
  expect_identical(summary_matrix(late, "n"),
                   matrix(c(10L, NA, 20L, 30L), 2, byrow = TRUE,
                          dimnames = list(c("2", "5"), c("n_1", "n_2"))))
  expect_identical(summary_matrix(late, "flag")[, 2],
                   c("2" = NA, "5" = TRUE))
  # A column whose name starts with another's is not taken for it.
  expect_identical(summary_matrix(s, "replicate_seed")[, 1],
                   c("1" = 1L, "2" = 4L, "4" = 5L))
  # Replicate numbers are written out in full, as study numbers are.
  big <- data.frame(replicate = c(1e5, 2e5), study = 1, yi = 1:2)
  expect_identical(rownames(summary_matrix(big, "yi")),
                   c("100000", "200000"))
})

test_that("summary_matrix() refuses what it cannot lay out", {
  set.seed(4)
  s <- simulate_binary_summaries(c(20, 30), c(20, 30), 0.3, 0,
                                 replicates = 3)
  frame <- function(replicate, study, yi = 0) {
    data.frame(replicate = replicate, study = study, yi = yi)
  }
  expect_refusals(list(
    list(quote(summary_matrix(s, "mean")),
         paste("`value` must be one of \"events_control\", \"n_control\",",
               "\"events_treatment\", \"n_treatment\", \"yi\" or \"vi\",",
               "not \"mean\".")),
    list(quote(summary_matrix(s, c("yi", "vi"))),
         paste("`value` must be one of \"events_control\", \"n_control\",",
               "\"events_treatment\", \"n_treatment\", \"yi\" or \"vi\",",
               "not a character vector of length 2.")),
    list(quote(summary_matrix(as.matrix(s))),
         paste("`s` must be a summary from korvu, a data frame with the",
               "column `study`; not a double matrix.")),
    list(quote(summary_matrix(structure(
      list(replicate = c(1, 2), study = c(1, 2, 1, 2), yi = 1:4),
      class = "data.frame", row.names = c(NA, -4L)
    ))), "`s` column `replicate` must have one element per row (4), not 2."),
    # Replicates of different lengths take the other layout's checks.
    list(quote(summary_matrix(frame(c(1, 1, 2), c(0, 1.5, 0)))),
         paste("`s` column `study` must hold whole, positive study numbers;",
               "row 1 is 0.")),
    list(quote(summary_matrix(frame(c(1, NA), 1))),
         paste("`s` column `replicate` must hold whole, positive replicate",
               "numbers; row 2 is NA.")),
    list(quote(summary_matrix(s[c(1, 2, 4, 3, 5, 6), ])),
         paste("`s` must list the same studies, in the same order, in",
               "every replicate (a replicate may stop early); row 3 has",
               "study 2, not 1.")),
    list(quote(summary_matrix(s[c(1, 3, 2, 4, 5, 6), ])),
         paste("`s` must have its rows replicate by replicate, in",
               "increasing order; row 3 has replicate 1 after replicate 2.")),
    list(quote(summary_matrix(frame(c(1, 1, 1, 2, 5, 2),
                                    c(1, 2, 3, 1, 2, 3)))),
         paste("`s` must have its rows replicate by replicate, in",
               "increasing order; row 6 has replicate 2 after replicate 5.")),
    # A replicate that repeats its studies, and one that differs from the
    # longest after its first study.
    list(quote(summary_matrix(frame(c(1, 1, 2, 2, 2, 2),
                                    c(1, 2, 1, 2, 1, 2), 1:6))),
         paste("`s` column `study` must not repeat a study within a",
               "replicate; row 5 is 1.")),
    list(quote(summary_matrix(frame(c(1, 2, 2, 2), c(2, 1, 2, 3), 1:4))),
         paste("`s` must list the same studies, in the same order, in",
               "every replicate (a replicate may stop early); row 1 has",
               "study 2, not 1.")),
    list(quote(summary_matrix(frame(c(1, 1, 2, 2), c(1, 2, 1, NA), 1:4))),
         paste("`s` column `study` must hold whole, positive study",
               "numbers; row 4 is NA.")),
    list(quote(summary_matrix(transform(s, study = c(1, 2, 1, 2, 2, 1)))),
         paste("`s` must list the same studies, in the same order, in",
               "every replicate (a replicate may stop early); row 5 has",
               "study 2, not 1.")),
    list(quote(summary_matrix(transform(s, study = c(1, 1, 1, 1, 1, 1)))),
         paste("`s` column `study` must not repeat a study within a",
               "replicate; row 2 is 1.")),
    list(quote(summary_matrix(transform(s, replicate = NULL, study = 1))),
         "`s` column `study` must not repeat a study; row 2 is 1."),
    list(quote(summary_matrix(transform(s, replicate = 0L))),
         paste("`s` column `replicate` must hold whole, positive replicate",
               "numbers; row 1 is 0.")),
    list(quote(summary_matrix(transform(s, replicate = c(1, 1, 2, 2, Inf,
                                                         Inf)))),
         paste("`s` column `replicate` must hold whole, positive replicate",
               "numbers; row 5 is Inf.")),
    list(quote(summary_matrix(transform(s, yi = as.character(yi)), "yi")),
         "`s` column `yi` must be numeric, not a character vector."),
    list(quote(summary_matrix(transform(s, yi = as.Date("2024-01-01")),
                              "yi")),
         paste("`s` column `yi` must be numeric, not an object of class",
               "<Date>.")),
    list(quote(summary_matrix(structure(list(study = 1:3, yi = 1:2),
                                        class = "data.frame",
                                        row.names = c(NA, -3L)))),
         "`s` column `yi` must have one element per row (3), not 2.")
  ))
})
