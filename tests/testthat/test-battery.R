# Every argument of every routine and of every exported function, given
# each kind of bad or odd input in turn while the other arguments stay
# valid. At the .Call level each call must end exactly as the model in
# helper-battery.R says (value, warnings, error, random stream); through
# the R functions each call ends with a result or with korvu's argument
# error naming the argument. Nothing may crash.

# Gives every argument of every routine each battery input in turn, the
# other arguments staying valid, and collects `outcome(name, args, arg,
# seed)` under a label naming the case.
over_battery <- function(outcome) {
  pairs <- list()
  for (name in names(valid_args)) {
    base <- valid_args[[name]]
    inputs <- battery_inputs(length(base[[1L]]))
    for (arg in names(base)) {
      for (input in names(inputs)) {
        args <- base
        args[arg] <- list(inputs[[input]])
        label <- sprintf("%s(%s = <%s>)", name, arg, input)
        pairs[[label]] <- outcome(name, args, arg, length(pairs))
      }
    }
  }
  pairs
}

test_that("every .Call argument ends as the model says, whatever it is", {
  expect_all_same(with_heap_limit(1024, over_battery(
    function(name, args, arg, seed) both_outcomes(name, args, seed = seed)
  )))
})

test_that("whole sets of odd arguments end as the model says", {
  cases <- list(
    list("dist_euclidean", list(numeric(), "a")),
    list("dist_euclidean", list(1:3, 1 + 2i)),
    list("dist_weighted_euclidean", list(c(1, 0), c(0, 0), c(-1, 2))),
    list("dist_weighted_euclidean", list(c(1, 0), c(0, 0), c(1e-10, -2e-10))),
    list("dist_weighted_euclidean", list(1:4, 1, numeric())),
    list("simulate_binary_studies", list(numeric(), 3, NULL, NULL)),
    list("simulate_binary_studies", list(c(2, 1), c(1, 2, 4), 0.5, 0)),
    list("simulate_binary_studies", list(c(2.5, 1.9), c(2.5, 0.2), 1, -Inf)),
    list("simulate_binary_studies", list(c(-3, 5), c(1, 0), 0.5, 0)),
    list("simulate_binary_studies", list(c(3, NA), c(3, 3), 0.5, 0)),
    list("simulate_binary_studies", list(c(1, 1), numeric(), c(0, 1), Inf)),
    list("simulate_cont_studies", list(c(2.5), c(2, 1), 0, 1, 1, 0)),
    list("simulate_cont_studies", list(2.5, 2.5, 0, 1, 1, 0)),
    list("simulate_cont_studies", list(c(-1, 3), c(0, 0), 0, 1, 1, 0)),
    list("simulate_cont_studies", list(-0.5, 0, 0, 1, 1, 0)),
    list("simulate_cont_studies", list(c(1, 1), c(1, 1), 5, c(0, -1), NaN,
                                       c(Inf, 2)))
  )
  pairs <- list()
  with_heap_limit(1024, for (i in seq_along(cases)) {
    label <- paste(deparse(cases[[i]]), collapse = "")
    pairs[[label]] <- both_outcomes(cases[[i]][[1L]], cases[[i]][[2L]],
                                    seed = i)
  })
  expect_all_same(pairs)
  # The table reaches every way a call can end.
  ends <- vapply(pairs, function(p) {
    if (!is.null(p$actual$error)) p$actual$error$class[[1L]]
    else if (length(p$actual$warnings)) "warning" else "value"
  }, "")
  expect_setequal(ends, c("value", "warning", "Rcpp::not_compatible",
                          "std::invalid_argument", "simpleError"))
})

# What an exported function ended with, against what it must end with: a
# refusal before any draw with korvu's error naming an argument (the one
# changed, unless the change made another one mismatch it), or the model's
# result for the arguments as the function hands them on.
r_level_outcome <- function(name, args, changed, seed) {
  fn <- getExportedValue("korvu", name)
  set.seed(seed)
  before <- .Random.seed
  got <- tryCatch(list(value = with_time_limit(10, do.call(fn, args))),
                  error = identity)
  if (inherits(got, "error")) {
    message <- conditionMessage(got)
    related <- grepl("same length as|one element per study|add up", message)
    return(list(
      actual = list(class = class(got)[[1L]],
                    named = all(got$arg %in% names(formals(fn))) &&
                      (startsWith(message, sprintf("`%s` ", got$arg[[1L]])) ||
                         startsWith(message, "The arm sizes add up")),
                    arg = changed %in% got$arg || related,
                    seed = identical(.Random.seed, before)),
      expected = list(class = "korvu_error_argument", named = TRUE,
                      arg = TRUE, seed = TRUE)
    ))
  }
  handed <- args
  if (startsWith(name, "simulate")) {
    for (p in names(handed)[-(1:2)]) {
      handed[[p]] <- rep_len(handed[[p]], length(args[[1L]]))
    }
  }
  actual <- list(value = got$value, seed = .Random.seed)
  set.seed(seed)
  model <- outcome(model_call(name, handed))
  list(actual = actual,
       expected = list(value = name_like(model$value, name),
                       seed = model$seed))
}

test_that("R functions give a result or korvu's error naming the argument", {
  pairs <- with_heap_limit(1024, over_battery(r_level_outcome))
  expect_all_same(pairs)
  # Both endings occur for every function.
  for (name in names(valid_args)) {
    mine <- pairs[startsWith(names(pairs), paste0(name, "("))]
    refused <- vapply(mine, function(p) !is.null(p$actual$class), NA)
    expect_true(any(refused) && !all(refused), label = name)
  }
})

test_that("integer arm sizes whose sum overflows are refused by korvu", {
  big <- .Machine$integer.max
  cases <- list(
    list(c(big, 1L), c(0L, 0L), "2147483648"),
    list(c(1L, 1L), c(big, 1L), "2147483650"),
    list(big, big, "4294967294")
  )
  calls <- list(
    function(nc, nt) simulate_binary_studies(nc, nt, 0.5, 0),
    function(nc, nt) simulate_cont_studies(nc, nt, 0, 1, 1, 0)
  )
  for (case in cases) {
    for (call in calls) {
      err <- tryCatch(call(case[[1L]], case[[2L]]), error = identity)
      expect_s3_class(err, "korvu_error_argument")
      expect_identical(
        conditionMessage(err),
        sprintf(paste0("The arm sizes add up to %s participants, more than ",
                       "a result matrix can hold (2147483647 rows)."),
                case[[3L]])
      )
    }
  }
})
