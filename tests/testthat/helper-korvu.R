# Calls a registered routine by name, as code outside the package would.
native <- function(name, ...) {
  .Call(paste0("_korvu_", name), ..., PACKAGE = "korvu")
}

oob <- function(index, size) {
  sprintf("subscript out of bounds (index %d >= vector size %d)", index, size)
}

# Evaluates `expr`, muffling its warnings; returns the value and the warning
# messages in the order they were issued. The one collector of warnings:
# outcome() (helper-battery.R) builds on it.
with_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages[[length(messages) + 1L]] <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

# `f` made ready to run in another R process (callr, or an Rscript that
# reads it with readRDS()): its environment, under the global one, holds
# just the helper functions named in `...`, which see each other, so that
# serializing `f` carries them and nothing of the test's own.
for_child <- function(f, ...) {
  env <- new.env(parent = globalenv())
  helpers <- list(...)
  for (name in names(helpers)) {
    helper <- helpers[[name]]
    environment(helper) <- env
    assign(name, helper, envir = env)
  }
  environment(f) <- env
  f
}

# korvu's Slurm template for batchtools and future.batchtools, as
# installed (test-slurm-template.R renders it, test-slurm-cluster.R submits
# with it).
slurm_template <- function() {
  system.file("templates", "batchtools.slurm.tmpl", package = "korvu")
}

# The simulators poll R every 65536 rows. After set.seed(seed), how many
# polls' worth of rnorm() draws leave R's random state at `after` (at most
# `rows` draws); NA when none does.
polls_made <- function(seed, after, rows, chunk = 65536) {
  set.seed(seed)
  for (k in 0:(rows %/% chunk)) {
    if (identical(.Random.seed, after)) {
      return(k)
    }
    rnorm(chunk)
  }
  NA_integer_
}

# Vector cells in use, after a full collection.
cells_in_use <- function() {
  used <- gc(full = TRUE)
  used["Vcells", 1L] + used["Ncells", 1L]
}

# The growth in cells_in_use() over `times` calls of `code` (a function),
# made after one call of `warm_up`.
cells_grown_by <- function(code, times = 20, warm_up = code) {
  warm_up()
  before <- cells_in_use()
  for (i in seq_len(times)) code()
  cells_in_use() - before
}

# Expects `code`, evaluated `times` times after `warm_up` (by default `code`
# once; NULL for none), to leave fewer than `cells` more cells in use: what
# a call that leaks a vector of its inputs' or its result's size would keep
# exceeds it. The memory check of the fault tests.
expect_no_growth <- function(code, times = 20, cells = 5e5, warm_up = code,
                             label = NULL) {
  env <- parent.frame()
  expr <- substitute(code)
  first <- if (missing(warm_up)) expr else substitute(warm_up)
  grown <- cells_grown_by(function() eval(expr, env), times,
                          warm_up = function() eval(first, env))
  if (is.null(label)) label <- deparse1(expr, collapse = " ")
  expect_lt(grown, cells,
            label = sprintf("growth in cells over %d runs of %s", times, label),
            expected.label = format(cells))
}

# The matrix the simulators must give: rows study by study, control arm
# before treatment arm, outcomes drawn by `draw(n, arm, study)` in row order.
expected_matrix <- function(n_control, n_treatment, draw) {
  rows <- list()
  for (i in seq_along(n_control)) {
    for (arm in 0:1) {
      k <- if (arm == 0) n_control[[i]] else n_treatment[[i]]
      if (k > 0) rows[[length(rows) + 1L]] <- cbind(i, arm, draw(k, arm, i))
    }
  }
  m <- do.call(rbind, c(list(matrix(numeric(), 0L, 3L)), rows))
  storage.mode(m) <- "double"
  dimnames(m) <- NULL
  m
}

# The treatment arm's event probability, in the simulator's order of
# operations: the one model of it, which the tests, the battery's model
# (helper-battery.R) and test-leaks.R's child process use.
treatment_probability <- function(p, log_or) {
  1 / (exp(-(log(p / ((1 - p) + 1e-10)) + log_or)) + 1)
}

unnamed <- function(m) {
  dimnames(m) <- NULL
  m
}

# Base identical(), which tells NA_real_ from NaN (expect_identical() does
# not); the failure message deparses both sides, where the two differ.
expect_bits <- function(object, expected) {
  same <- identical(object, expected)
  show <- function(x) paste(deparse(x), collapse = "")
  expect(same, sprintf("%s is %s, not %s", show(substitute(object)),
                       show(object), show(expected)))
  invisible(object)
}

# Evaluates `code` with R's vector heap limited to `mb` megabytes above
# what is in use, so that allocating more in all fails with "vector memory
# exhausted". (R accepts no limit below the heap's present size, which
# leaves some slack above what is in use.)
with_heap_limit <- function(mb, code) {
  heap <- gc(full = TRUE)["Vcells", ]
  mem.maxVSize(max(heap[[4L]], heap[[2L]] + mb))
  on.exit(mem.maxVSize(Inf))
  code
}

# Evaluates `code` with an elapsed-time limit of `seconds`, so that a
# regression that draws or warns without end fails fast instead of hanging.
# R lifts the limit once it has run out: give each call its own.
with_time_limit <- function(seconds, code) {
  setTimeLimit(elapsed = seconds, transient = TRUE)
  on.exit(setTimeLimit())
  code
}

# Whether the R process may hold .Random.seed: removes it, runs `code`, and
# tells whether it exists afterwards.
seed_created_by <- function(code) {
  suppressWarnings(rm(".Random.seed", envir = globalenv()))
  force(code)
  exists(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# Expects every case of `cases`, a list of list(call, message) or
# list(call, message, arg) with `call` quoted, to be refused with korvu's
# argument error: its classes, its message, the user's call (unless
# `check_call` is FALSE, for calls made through a wrapper) and, where the
# case gives one, the argument names in its field `arg`. The fast tests of
# the checks must not change that: each case is also run with the full
# checks alone (helper-fast-paths.R), and must end the same way. Each
# failed expectation names the case.
expect_refusals <- function(cases, check_call = TRUE, env = parent.frame()) {
  classes <- c("korvu_error_argument", "korvu_error", "error", "condition")
  for (case in cases) {
    call <- case[[1L]]
    label <- deparse1(call, collapse = " ")
    ways <- both_ways(call, env)
    expect(identical(ways$fast, ways$full),
           sprintf("%s ends otherwise with the full checks alone", label))
    err <- tryCatch(eval(call, env), error = identity)
    expect(identical(class(err), classes),
           sprintf("%s gave <%s>, not korvu's argument error", label,
                   paste(class(err), collapse = "/")))
    if (!inherits(err, "error")) next
    expect_identical(conditionMessage(err), case[[2L]],
                     label = sprintf("message of %s", label))
    if (check_call) {
      expect_identical(conditionCall(err)[[1L]], call[[1L]],
                       label = sprintf("function in the call of %s", label))
    }
    if (length(case) > 2L) {
      expect_identical(err$arg, case[[3L]],
                       label = sprintf("`arg` of %s", label))
    }
  }
}

# Whether R adds doubles in extended precision (long double), as it does on
# x86-64 except under valgrind, which carries long double arithmetic at
# double precision. The summaries' accuracy near the largest double and to
# the last units in the last place rests on it.
extended_sums <- function() sum(c(2^53, 1, -2^53)) == 1

skip_without_extended_sums <- function() {
  skip_if_not(extended_sums(),
              "R's sums are carried at double precision here (valgrind)")
}

# The continuous arms of sizes `n`, in draw order, as the arm level
# documents their draws: every mean first (an empty arm draws none and has
# NaN), then every SD (an arm of fewer than two draws none and has NA).
cont_arms_by_hand <- function(n, mu, sigma) {
  drawn <- n > 0
  means <- rep(NaN, length(n))
  means[drawn] <- rnorm(sum(drawn), mu[drawn], sigma[drawn] / sqrt(n[drawn]))
  spread <- n > 1
  sds <- rep(NA_real_, length(n))
  sds[spread] <- sigma[spread] * sqrt(rchisq(sum(spread), n[spread] - 1) /
                                         (n[spread] - 1))
  list(means = means, sds = sds)
}

# tools/valgrind.sh checks korvu's compiled code under memcheck, with
# KORVU_MEMCHECK set. A file that runs none of it, only R code (and
# metafor's), is skipped there, where it would take most of an hour.
skip_under_memcheck <- function() {
  skip_if(nzchar(Sys.getenv("KORVU_MEMCHECK")),
          "R code only: nothing of korvu's compiled code to check")
}

# Whether two samples have the same mean and variance, within 5 standard
# errors (fixed seeds: the tolerance only has to hold for them).
expect_same_distribution <- function(a, b, label) {
  a <- a[!is.na(a)]
  b <- b[!is.na(b)]
  # Missing in both, or in neither (an arm of one has no sd).
  expect_identical(length(a) > 1L, length(b) > 1L, label = label)
  if (length(a) < 2L) {
    return(invisible())
  }
  se_mean <- sqrt(var(a) / length(a) + var(b) / length(b))
  expect_lte(abs(mean(a) - mean(b)), 5 * se_mean + 1e-12,
             label = paste("difference of the means of", label))
  # The variance of a sample variance, from the fourth central moment.
  se_var <- function(x) {
    sqrt((mean((x - mean(x))^4) - var(x)^2) / length(x))
  }
  expect_lte(abs(var(a) - var(b)), 5 * sqrt(se_var(a)^2 + se_var(b)^2) + 1e-12,
             label = paste("difference of the variances of", label))
}

# Puts the session's random state back as a test found it when it ends:
# its .Random.seed, or none, and its kinds of generator, which
# set.seed(kind = ) changes and withr::local_preserve_seed() alone leaves
# changed where there was no .Random.seed.
local_random_state <- function(env = parent.frame()) {
  withr::local_preserve_seed(.local_envir = env)
  kinds <- RNGkind()
  # Runs before the seed is put back: RNGkind() reseeds.
  withr::defer(suppressWarnings(RNGkind(kinds[[1L]], kinds[[2L]],
                                        kinds[[3L]])), envir = env)
}
