# fit_series(): what each fit is given, what is made of what it returns,
# its errors and warnings, and its random streams on every backend.

skip_under_memcheck()

# Three replicates of three studies, the second with an absent study.
fit_summary <- data.frame(
  replicate = rep(c(2, 5, 9), each = 3), study = rep(1:3, 3),
  yi = c(0.1, 0.4, -0.2, 0.3, NA, 0.2, -0.1, 0, 0.5),
  vi = c(0.05, 0.08, 0.1, 0.04, 0.06, 0.09, 0.02, 0.03, 0.07),
  dose = 1:9
)

# A fit that draws: the weighted mean plus a normal deviate per study.
drawing_fit <- function(studies, sd = 1) {
  c(mean = weighted.mean(studies$yi, 1 / studies$vi),
    noise = sum(stats::rnorm(nrow(studies), sd = sd)))
}

test_that("each fit is given its series' present studies", {
  given <- list()
  keep <- function(studies) {
    given[[length(given) + 1L]] <<- studies
    c(n = nrow(studies))
  }
  as_summary <- structure(fit_summary,
                          class = c("korvu_summary", "data.frame"))
  fit_series(as_summary, fn = keep)
  rows <- list(1:3, c(4L, 6L), 7:9)
  expected <- lapply(rows, function(r) {
    out <- fit_summary[r, ]
    rownames(out) <- NULL
    class(out) <- c("korvu_summary", "data.frame")
    out
  })
  expect_identical(given, expected)

  # Matrices: the study is the column; a vector is one series.
  given <- list()
  yi <- rbind(c(0.1, NA, 0.3), c(NA, 0.2, NA))
  vi <- rbind(c(1, 2, 3), c(4, 5, 6))
  fit_series(yi, vi, fn = keep)
  expect_identical(given, list(
    data.frame(study = c(1L, 3L), yi = c(0.1, 0.3), vi = c(1, 3)),
    data.frame(study = 2L, yi = 0.2, vi = 5)
  ))
  given <- list()
  fit_series(c(0.1, NA, 0.3), c(1, 2, 3), fn = keep)
  expect_identical(given, list(
    data.frame(study = c(1L, 3L), yi = c(0.1, 0.3), vi = c(1, 3))
  ))
})

test_that("the result: replicate, k, the numbers, problem", {
  mean_fit <- function(studies, shift) {
    list(mean = mean(studies$yi) + shift, n = nrow(studies))
  }
  cases <- list(
    list(fits = fit_series(fit_summary, fn = mean_fit, shift = 1),
         replicate = c(2, 5, 9), k = c(3L, 2L, 3L),
         mean = c(mean(c(0.1, 0.4, -0.2)), 0.25, mean(c(-0.1, 0, 0.5))) + 1),
    list(fits = fit_series(fit_summary[fit_summary$replicate == 5, -1],
                           fn = mean_fit, shift = 1),
         replicate = NULL, k = 2L, mean = 1.25),
    list(fits = fit_series(rbind(c(1, 3), c(2, NA)), rbind(c(1, 1), c(1, 1)),
                           fn = mean_fit, shift = 0),
         replicate = 1:2, k = c(2L, 1L), mean = c(2, 2)),
    list(fits = fit_series(c(1, 3), c(1, 1), fn = mean_fit, shift = 0),
         replicate = NULL, k = 2L, mean = 2)
  )
  for (case in cases) {
    expected <- list(replicate = case$replicate, k = case$k,
                     mean = case$mean, n = as.double(case$k),
                     problem = rep(NA_character_, length(case$k)))
    expected <- expected[!vapply(expected, is.null, NA)]
    expect_identical(case$fits,
                     structure(expected, class = "data.frame",
                               row.names = seq_along(case$k)))
  }

  # `...` reaches the fit as it is, also under the names of future's
  # own arguments; the columns follow the first fit's names.
  fits <- fit_series(c(1, 3), c(1, 1), X = 2, FUN = 3,
                     fn = function(studies, ...) {
                       given <- list(...)
                       c(b = given$FUN, a = given$X)
                     })
  expect_identical(names(fits), c("k", "b", "a", "problem"))
  expect_identical(c(fits$a, fits$b), c(2, 3))
  swapped <- fit_series(fit_summary, fn = function(studies) {
    if (studies$replicate[[1L]] == 5) c(b = 2, a = 1) else c(a = 1, b = 2)
  })
  expect_identical(swapped$b, c(2, 2, 2))
})

test_that("errors and warnings of the fits are caught beside their rows", {
  fragile <- function(studies) {
    r <- studies$replicate[[1L]]
    if (r == 2) {
      warning("first")
      warning("second")
      warning("first")
    }
    if (r == 5) {
      warning("before")
      stop("two studies: no fit")
    }
    c(estimate = mean(studies$yi))
  }
  caught <- NULL
  fits <- withCallingHandlers(
    fit_series(fit_summary, fn = fragile),
    korvu_warning_fits = function(w) {
      caught <<- w
      invokeRestart("muffleWarning")
    }
  )
  expect_identical(fits$problem, c(
    "warning: first; warning: second",
    "warning: before; error: two studies: no fit", NA
  ))
  expect_identical(fits$estimate, c(mean(c(0.1, 0.4, -0.2)), NA,
                                    mean(c(-0.1, 0, 0.5))))
  expect_identical(caught$problems, c(error = 1L, warning = 1L))
  expect_identical(
    conditionMessage(caught),
    paste("2 of 3 fits have a problem (error: 1, warning: 1); see the",
          "column `problem`.")
  )
  expect_identical(conditionCall(caught)[[1L]], quote(fit_series))

  # A series without studies is not given to the fit; with every fit
  # failed, there are no columns of numbers.
  calls <- 0L
  fits <- suppressWarnings(fit_series(
    rbind(c(NA, NA), c(1, 2)), rbind(c(1, 1), c(1, 1)),
    fn = function(studies) {
      calls <<- calls + 1L
      stop("no")
    }
  ))
  expect_identical(calls, 1L)
  expect_identical(fits, data.frame(
    replicate = 1:2, k = c(0L, 2L), problem = c("no studies", "error: no")
  ))
  # No problem, no warning.
  expect_no_warning(fit_series(c(1, 2), c(1, 1),
                               fn = function(s) c(a = 1)))
})

test_that("fn and what it returns are refused where they are not numbers", {
  must <- paste("`fn` must return named numbers (a named numeric vector, or",
                "a list of single named numbers); for")
  returning <- function(value) {
    force(value)
    function(studies) value
  }
  s <- fit_summary
  expect_refusals(list(
    list(quote(fit_series(s, fn = "mean")),
         paste("`fn` must be a function of a series' studies that returns",
               "named numbers, not \"mean\"."), "fn"),
    list(quote(fit_series(s, fn = NULL)),
         paste("`fn` must be a function of a series' studies that returns",
               "named numbers, not NULL."), "fn"),
    list(quote(fit_series(s, fn = returning(c(a = "x")))),
         paste(must, "replicate 2 it returned \"x\"."), "fn"),
    list(quote(fit_series(s, fn = returning(c(1, 2)))),
         paste(must, "replicate 2 it returned a double vector of length 2",
               "without names."), "fn"),
    list(quote(fit_series(s, fn = returning(numeric()))),
         paste(must, "replicate 2 it returned a double vector of length 0."),
         "fn"),
    list(quote(fit_series(s, fn = returning(list()))),
         paste(must, "replicate 2 it returned a list."), "fn"),
    list(quote(fit_series(s, fn = returning(c(a = TRUE)))),
         paste(must, "replicate 2 it returned TRUE."), "fn"),
    list(quote(fit_series(s, fn = returning(list(a = 1, b = 1:2)))),
         paste(must, "replicate 2 it returned a list whose element 2 (`b`)",
               "is an integer vector of length 2."), "fn"),
    list(quote(fit_series(s, fn = returning(c(a = 1, 2)))),
         paste(must, "replicate 2 it returned a double vector of length 2",
               "whose element 2 has no name."), "fn"),
    list(quote(fit_series(s, fn = returning(c(a = 1, a = 2)))),
         paste(must, "replicate 2 it returned a double vector of length 2",
               "with the name `a` twice."), "fn"),
    list(quote(fit_series(s, fn = returning(matrix(1, dimnames = list("a",
                                                                      "b"))))),
         paste(must, "replicate 2 it returned a double matrix."), "fn"),
    list(quote(fit_series(s, fn = returning(lm(yi ~ 1, s)))),
         paste(must, "replicate 2 it returned an object of class <lm>."),
         "fn"),
    list(quote(fit_series(c(1, 2), c(1, 1), fn = returning("x"))),
         paste(must, "the series it returned \"x\"."), "fn"),
    list(quote(fit_series(s, fn = function(studies) {
      if (studies$replicate[[1L]] == 9) "late" else c(a = 1)
    })), paste(must, "replicate 9 it returned \"late\"."), "fn"),
    list(quote(fit_series(s, fn = function(studies) {
      if (studies$replicate[[1L]] == 5) c(a = 1, c = 2) else c(a = 1, b = 2)
    })),
    paste("`fn` must return the same names for every series; for replicate",
          "5 it returned `a` and `c`, not `a` and `b` as for replicate 2."),
    "fn"),
    # The series named after one without studies, which fn never saw.
    list(quote(fit_series(rbind(c(NA, NA), c(0.1, 0.2), c(0.3, 0.4)),
                          matrix(0.1, 3, 2), fn = function(studies) {
      if (studies$yi[[1L]] < 0.2) c(a = 1) else c(b = 1)
    })),
    paste("`fn` must return the same names for every series; for replicate",
          "3 it returned `b`, not `a` as for replicate 2."), "fn"),
    # More names than the first series gave.
    list(quote(fit_series(rbind(c(0.1, 0.2), c(0.3, 0.4)), matrix(0.1, 2, 2),
                          fn = function(studies) {
      if (studies$yi[[1L]] < 0.2) c(a = 1) else c(a = 2, b = 3)
    })),
    paste("`fn` must return the same names for every series; for replicate",
          "2 it returned `a` and `b`, not `a` as for replicate 1."), "fn"),
    # An NA name comes first.
    list(quote(fit_series(c(1, 2), c(1, 1),
                          fn = returning(c(a = 1, b = 2)[c(NA, 2)]))),
         paste(must, "the series it returned a double vector of length 2",
               "whose element 1 has no name."), "fn"),
    list(quote(fit_series(s, fn = function(studies) {
      if (studies$replicate[[1L]] == 2) stop("no") else c(k = 1)
    })),
    paste("`fn` must not return the names of the result's own columns,",
          "`replicate`, `k` and `problem`; for replicate 5 it returned `k`."),
    "fn")
  ))
})

test_that("a fit that draws is given stream i of replicate_streams()", {
  local_random_state()
  streams <- replicate_streams(3, 77)
  by_hand <- vapply(1:3, function(i) {
    rows <- fit_summary[fit_summary$replicate == c(2, 5, 9)[[i]] &
                          !is.na(fit_summary$yi), ]
    assign(".Random.seed", streams[[i]], envir = globalenv())
    drawing_fit(rows, sd = 2)[["noise"]]
  }, 0)

  # (The hand loop left R's kind at the streams'.)
  set.seed(1, kind = "Mersenne-Twister")
  before <- .Random.seed
  fits <- fit_series(fit_summary, fn = drawing_fit, sd = 2, seed = 77)
  expect_identical(fits$noise, by_hand)
  # With a seed, the session's state is as it was.
  expect_identical(.Random.seed, before)
  # Where there was no state, none is left, nor the streams' kind.
  expect_false(seed_created_by(
    fit_series(fit_summary, fn = drawing_fit, seed = 77)
  ))
  expect_identical(RNGkind()[[1L]], "Mersenne-Twister")

  # Without one: the streams of one draw of the session's generator.
  set.seed(5)
  unseeded <- fit_series(fit_summary, fn = drawing_fit, sd = 2)
  after <- .Random.seed
  set.seed(5)
  drawn <- sample.int(.Machine$integer.max, 1L)
  expect_identical(.Random.seed, after)
  expect_identical(unseeded,
                   fit_series(fit_summary, fn = drawing_fit, sd = 2,
                              seed = drawn))
})

test_that("without future.apply, the same streams give the same fits", {
  skip_if_not_installed("future.apply")
  local_random_state()
  draw <- function(x) c(x = x, draw = stats::runif(1))
  ways <- lapply(c(TRUE, FALSE), function(use_future) {
    set.seed(3)
    fits <- korvu:::run_on_streams(as.list(1:4), draw, 11, NULL,
                                   use_future = use_future)
    list(fits = fits, seed = .Random.seed)
  })
  expect_identical(ways[[1L]], ways[[2L]])
  expect_identical(ways[[1L]]$fits[[2L]][["x"]], 2)
  expect_identical(length(unique(lapply(ways[[1L]]$fits, `[[`, "draw"))), 4L)
})

test_that("each fitted series is a step of progressr's progress bar", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE)
  steps <- 0L
  withCallingHandlers(
    fit_series(fit_summary, fn = drawing_fit, seed = 1),
    progression = function(p) {
      if (identical(p$type, "update")) steps <<- steps + p$amount
    }
  )
  expect_identical(steps, 3)
})

test_that("fits are identical on every backend and every split", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  local_random_state()
  set.seed(8)
  yi <- matrix(rnorm(40), 10, 4)
  yi[cbind(1:10, c(1:4, 1:4, 1:2))] <- NA
  yi[7, ] <- NA
  vi <- matrix(runif(40, 0.01, 0.1), 10, 4)
  # A fit that draws, warns on some series and fails on one.
  fit <- function(studies, sd) {
    if (nrow(studies) == 3 && studies$yi[[1L]] > 0) warning("positive")
    if (studies$study[[1L]] == 2L) stop("no first study")
    drawing_fit(studies, sd)
  }
  run <- function(strategy, ..., chunk_size = NULL) {
    old <- future::plan(strategy, ...)
    on.exit(future::plan(old), add = TRUE)
    suppressWarnings(fit_series(yi, vi, fn = fit, sd = 3, seed = 42,
                                chunk_size = chunk_size))
  }
  in_sequence <- run(future::sequential)
  expect_identical(length(unique(in_sequence$noise[!is.na(
    in_sequence$noise)])), sum(!is.na(in_sequence$noise)))
  expect_identical(in_sequence$problem[c(1, 2, 7, 9)], c(
    "error: no first study", "warning: positive", "no studies",
    "warning: positive; error: no first study"
  ))
  runs <- list(
    one_per_chunk = run(future::sequential, chunk_size = 1L),
    multisession = run(future::multisession, workers = 2L),
    multisession_chunks_of_3 = run(future::multisession, workers = 2L,
                                   chunk_size = 3L)
  )
  if (requireNamespace("future.batchtools", quietly = TRUE)) {
    runs$batchtools_local <- withr::with_tempdir(
      run(future.batchtools::batchtools_local)
    )
  }
  for (backend in names(runs)) {
    expect_identical(runs[[backend]], in_sequence, label = backend)
  }
  # The chunks reach the workers: a fit that counts its calls in its own
  # copy counts to 1 in each chunk of one series, and on through a chunk
  # of several.
  count <- local({
    n <- 0
    function(studies) {
      n <<- n + 1
      c(n = n)
    }
  })
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  counted <- function(chunk_size) {
    fit_series(yi[-7, ], vi[-7, ], fn = count, seed = 1,
               chunk_size = chunk_size)$n
  }
  expect_identical(counted(1L), rep(1, 9))
  expect_identical(counted(3L), rep(c(1, 2, 3), 3))
})
