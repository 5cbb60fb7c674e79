# A model of korvu's four .Call routines, written in plain R, one rounded
# operation at a time in the routines' own order. For any arguments it
# gives what the routine must end with: the value, the warnings in the
# order they are issued, or the error (class and message), after making
# the same draws from R's random stream. The battery runs every routine
# and its model on the same inputs from the same seed and compares the
# two with identical(); test-routine-distance.R compares the distances
# with their models on random inputs of every magnitude too.

# What a call ended with: its value or its error, its warnings (collected
# by with_warnings()), and R's random number state afterwards.
outcome <- function(expr) {
  ended <- with_warnings(tryCatch(list(value = expr), error = function(e) {
    list(error = list(class = class(e), message = conditionMessage(e)))
  }))
  result <- ended$value
  result$warnings <- ended$warnings
  result$seed <- get0(".Random.seed", globalenv(), inherits = FALSE)
  result
}

# The routine's way of making a double vector of each argument, the last
# argument first: R's coercion (with its warnings) for logical, integer,
# complex and raw vectors, Rcpp's not_compatible for other types.
model_convert <- function(args) {
  for (i in rev(seq_along(args))) {
    x <- args[[i]]
    type <- typeof(x)
    if (!type %in% c("double", "logical", "integer", "complex", "raw")) {
      stop(structure(
        class = c("Rcpp::not_compatible", "C++Error", "error", "condition"),
        list(message = sprintf(
          "Not compatible with requested type: [type=%s; target=double].",
          type
        ), call = NULL)
      ))
    }
    attributes(x) <- NULL
    args[i] <- list(as.double(x))
  }
  args
}

# Checked element access: a read past the end warns and yields NA.
model_read <- function(v, i) {
  if (i < length(v)) {
    return(v[[i + 1]])
  }
  warning(oob(i, length(v)), call. = FALSE)
  NA_real_
}

# Truncation toward zero to a 32-bit count; INT_MIN outside the range.
model_count <- function(x) {
  if (!is.na(x) && x > -2147483649 && x < 2147483648) trunc(x) else -2^31
}

model_sum <- function(v) {
  s <- 0
  for (x in v) s <- s + x
  s
}

model_rows <- function(nc, nt) {
  rows <- model_count(model_sum(nc) + model_sum(nt))
  if (rows < 0) stop("negative length vectors are not allowed", call. = FALSE)
  rows
}

model_refuse <- function(participants, rows) {
  if (participants > rows) {
    stop(structure(
      class = c("std::invalid_argument", "C++Error", "error", "condition"),
      list(message = sprintf(paste0(
        "the arm sizes give %s participants, more than the %s rows that ",
        "their sum allows"
      ), format(participants, scientific = FALSE),
      format(rows, scientific = FALSE)), call = NULL)
    ))
  }
}

peek <- function(v, i) if (i < length(v)) v[[i + 1]] else NA_real_

# R's rbinom(1, p) and rnorm(mean, sd) at the C level: invalid parameters
# give NaN without drawing.
model_rbinom <- function(p) {
  if (is.na(p) || p < 0 || p > 1) {
    return(NaN)
  }
  as.double(stats::rbinom(1L, 1L, p))
}

model_rnorm <- function(mean, sd) {
  if (is.na(mean) || !is.finite(sd) || sd < 0) {
    return(NaN)
  }
  if (sd == 0 || !is.finite(mean)) {
    return(mean)
  }
  stats::rnorm(1L, mean, sd)
}

model_dist_euclidean <- function(x, y) {
  s <- 0
  for (i in seq_along(x) - 1) {
    d <- x[[i + 1]] - model_read(y, i)
    s <- s + d * d
  }
  sqrt(s)
}

model_dist_weighted_euclidean <- function(x, y, w) {
  s <- 0
  total <- 0
  for (i in seq_along(x) - 1) {
    yi <- model_read(y, i)
    wi <- model_read(w, i)
    d <- x[[i + 1]] - yi
    s <- s + (d * wi) * d
    total <- total + wi
  }
  q <- s / (total + 1e-10)
  if (!is.na(q) && q < 0) NaN else sqrt(q)
}

model_simulate_binary_studies <- function(nc, nt, pc, lor) {
  rows <- model_rows(nc, nt)
  studies <- seq_along(nc) - 1
  arm <- function(v, i) max(0, model_count(peek(v, i)))
  model_refuse(sum(vapply(studies, function(i) arm(nc, i) + arm(nt, i), 0)),
               rows)
  m <- matrix(0, rows, 3L)
  row <- 0
  for (i in studies) {
    k <- model_count(nc[[i + 1]])
    for (j in seq_len(max(0, k))) {
      m[row + 1, 1:2] <- c(i + 1, 0)
      m[row + 1, 3] <- model_rbinom(model_read(pc, i))
      row <- row + 1
    }
    # The routine reads p_control once for each of its two uses in the
    # formula (each read past the end warns), and the two reads agree.
    p <- model_read(pc, i)
    model_read(pc, i)
    log_or <- model_read(lor, i)
    # The routine's log() of a negative ratio gives NaN without a warning.
    p_treatment <- suppressWarnings(treatment_probability(p, log_or))
    k <- model_count(model_read(nt, i))
    for (j in seq_len(max(0, k))) {
      m[row + 1, ] <- c(i + 1, 1, model_rbinom(p_treatment))
      row <- row + 1
    }
  }
  m
}

model_simulate_cont_studies <- function(nc, nt, mc, sc, st, md) {
  rows <- model_rows(nc, nt)
  studies <- seq_along(nc) - 1
  arm <- function(v, i) {
    s <- peek(v, i)
    if (is.na(s) || s <= 0) 0 else min(ceiling(s), 2^31)
  }
  model_refuse(sum(vapply(studies, function(i) arm(nc, i) + arm(nt, i), 0)),
               rows)
  m <- matrix(0, rows, 3L)
  row <- 0
  for (i in studies) {
    mean_c <- model_read(mc, i)
    sd_c <- model_read(sc, i)
    sd_t <- model_read(st, i)
    mean_t <- model_read(md, i) + mean_c
    k <- 0
    while (isTRUE(k < model_read(nc, i))) {
      m[row + 1, ] <- c(i + 1, 0, model_rnorm(mean_c, sd_c))
      row <- row + 1
      k <- k + 1
    }
    k <- 0
    while (isTRUE(k < model_read(nt, i))) {
      m[row + 1, ] <- c(i + 1, 1, model_rnorm(mean_t, sd_t))
      row <- row + 1
      k <- k + 1
    }
  }
  m
}

# What the routine `name` must end with on `args`.
model_call <- function(name, args) {
  fn <- get(paste0("model_", name))
  do.call(fn, unname(model_convert(args)))
}

# Runs routine `name` and its model on `args` from the same seed.
both_outcomes <- function(name, args, seed = 1L) {
  set.seed(seed)
  actual <- outcome(with_time_limit(10, do.call(native, c(list(name), args))))
  set.seed(seed)
  expected <- outcome(model_call(name, args))
  list(actual = actual, expected = expected)
}

# Arguments that every routine runs on, valid and of equal length.
valid_args <- list(
  dist_euclidean = list(x = c(1, 2, 3), y = c(0.5, 4, 1)),
  dist_weighted_euclidean = list(x = c(1, 2, 3), y = c(0.5, 4, 1),
                                 w = c(1, 0.5, 2)),
  simulate_binary_studies = list(n_control = c(2, 3), n_treatment = c(3, 1),
                                 p_control = c(0.3, 0.6),
                                 log_odds_ratio = c(0.5, -1)),
  simulate_cont_studies = list(n_control = c(2, 3), n_treatment = c(3, 1),
                               mean_control = c(1, -1), sd_control = c(1, 2),
                               sd_treatment = c(0.5, 1),
                               mean_difference = c(0.2, 3))
)

# A routine's result as the exported function gives it: the simulators'
# matrices get their column names.
name_like <- function(value, name) {
  if (startsWith(name, "simulate")) {
    dimnames(value) <- list(NULL, c("study", "arm", "outcome"))
  }
  value
}

# Inputs tried in every argument position. `first` stands for the length
# of the call's first argument.
battery_inputs <- function(first) {
  list(
    "NULL" = NULL,
    logical = c(TRUE, NA, FALSE),
    integer = c(2L, 0L, 1L),
    "NA_integer_" = c(1L, NA_integer_, 1L),
    double = c(0.25, 2, 1),
    complex = c(1 + 0i, 2 + 0.5i, 0 + 0i),
    raw = as.raw(c(1, 0, 2)),
    character = c("1", "2"),
    list = list(1, 2),
    "data frame" = data.frame(a = c(1, 2)),
    factor = factor(c("b", "a", "b")),
    matrix = matrix(c(1, 2, 0, 1), 2L),
    "function" = function() 1,
    builtin = sum,
    environment = globalenv(),
    "S4 double" = asS4(c(1, 0.5, 2)),
    "S4 object" = methods::getClass("numeric"),
    # ALTREP vectors: compact sequences and wrappers (what sort() returns).
    "compact integer" = seq_len(3L),
    "compact double" = as.numeric(seq_len(3L)),
    "wrapped double" = sort(c(2, 0.5, 1)),
    "wrapped integer" = sort(c(2L, 0L, 1L)),
    empty = numeric(),
    "empty integer" = integer(),
    "NA" = NA_real_,
    "NaN" = c(1, NaN, 1),
    "Inf" = c(Inf, 1, 1),
    "-Inf" = c(1, -Inf, 1),
    huge = c(1e300, 1, 1),
    "huge size" = c(2^31, 0, 0),
    "int max" = c(.Machine$integer.max, -.Machine$integer.max, 0),
    "huge negative" = c(-1e9, 2e9, 1),
    negative = c(-2, 1, 1),
    fractional = c(2.5, 0.5, 1.5),
    zero = c(0, 0, 0),
    shorter = rep_len(c(0.5, 1), max(0L, first - 1L)),
    longer = rep_len(c(0.75, 2), first + 3L)
  )
}

# Huge and malformed sizes are among the inputs: the battery runs under a
# heap limit and each call under a time limit, so that a regression that
# lets one of them through fails fast instead of allocating or drawing
# without end.

# Checks are gathered and asserted once per test, listing every case that
# went wrong; the first one is also shown in full.
expect_all_same <- function(pairs) {
  wrong <- Filter(function(p) !identical(p$actual, p$expected), pairs)
  if (length(wrong)) {
    expect_identical(wrong[[1L]]$actual, wrong[[1L]]$expected,
                     label = names(wrong)[[1L]])
  }
  expect_identical(names(wrong), character())
}
