# Shared by bench/measure.R, bench/report.R and the question files: where a
# run writes, the interleaving timer, the agreement checks and the ratios.
# Sourced from the repository root, not installed.

# --- where a run writes -------------------------------------------------------

# A quick run (BENCH_QUICK=1, or by default a run of another library's
# korvu, KORVU_LIB=dir) measures less and writes to bench/quick/, so that
# bench/ keeps the figures of the last full run of ./.lib's korvu.
quick_run <- function() {
  quick <- Sys.getenv("BENCH_QUICK",
                      if (nzchar(Sys.getenv("KORVU_LIB"))) "1" else "")
  nzchar(quick) && quick != "0"
}
out_dir <- function() if (quick_run()) file.path("bench", "quick") else "bench"

say <- function(...) cat(sprintf(...), "\n", sep = "")

# --- timing -------------------------------------------------------------------

# A byte-compiled function that evaluates `expr` `reps` times in `env`.
batch_fn <- function(expr, reps, env) {
  f <- eval(bquote(function() {
    for (.i in seq_len(.(as.integer(reps)))) .(expr)
    invisible(NULL)
  }), env)
  compiler::cmpfun(f)
}

# The interleaving timer. bench::mark runs all iterations of one expression
# before the next, so a change in the machine's speed lands on one side of
# a comparison. Here each round times one batch of `reps` evaluations of
# every expression in turn, in the listed order on odd rounds and in
# reverse order on even rounds (A B C, C B A, A B C, ...), so that drift of
# the machine's speed and any advantage of going first or last fall on
# every expression alike. The first `warmup` rounds are dropped. With
# reps > 1 an empty batch (".loop") is timed in the same rotation, for
# timed() to subtract. Returns seconds per evaluation, one row per round,
# one column per expression.
interleave <- function(exprs, env, reps, rounds, warmup = 2L) {
  if (reps > 1L) exprs <- c(list(.loop = quote(NULL)), exprs)
  fns <- lapply(exprs, batch_fn, reps = reps, env = env)
  n <- length(fns)
  times <- matrix(NA_real_, rounds, n, dimnames = list(NULL, names(fns)))
  for (r in seq_len(warmup + rounds)) {
    order <- if (r %% 2L == 1L) seq_len(n) else rev(seq_len(n))
    for (j in order) {
      f <- fns[[j]]
      t0 <- bench::hires_time()
      f()
      t1 <- bench::hires_time()
      if (r > warmup) times[r - warmup, j] <- (t1 - t0) / reps
    }
  }
  times
}

# Batch size and rounds by input size: a batch lasts about a millisecond
# or more, and each size takes a few seconds at most.
plan <- function(size) {
  reps <- if (size <= 20) 2000L
          else if (size <= 1e3) 50L
          else if (size <= 1e4) 5L
          else 1L
  rounds <- if (size <= 1e5) 41L else if (size <= 1e6) 21L else 7L
  if (quick_run()) rounds <- max(9L, rounds %/% 2L)
  list(reps = reps, rounds = rounds)
}

# Results rows from interleave(): each expression's seconds per evaluation
# in each round, less the median of the empty loop's (the R loop's own
# cost). A question file's value is such rows, bound together.
timed <- function(exprs, size, reps = plan(size)$reps,
                  rounds = plan(size)$rounds, env = parent.frame()) {
  times <- interleave(exprs, env, reps, rounds)
  loop <- if (".loop" %in% colnames(times)) {
    stats::median(times[, ".loop"])
  } else {
    0
  }
  times <- times[, colnames(times) != ".loop", drop = FALSE]
  data.frame(size = size, expr = rep(colnames(times), each = nrow(times)),
             round = rep(seq_len(nrow(times)), ncol(times)),
             value = as.vector(times) - loop, unit = "s",
             stringsAsFactors = FALSE)
}

# --- agreement, before anything is timed --------------------------------------

# The values of the expressions `exprs` (a named list) in `env`, each drawn
# after set.seed(seed) when a seed is given.
values_of <- function(exprs, env = parent.frame(), seed = NULL) {
  lapply(exprs, function(e) {
    if (!is.null(seed)) set.seed(seed)
    eval(e, env)
  })
}

# Stops, naming the two, unless every value in the named list `values` is
# identical() to the first.
agree <- function(values) {
  for (name in names(values)[-1L]) {
    if (!identical(values[[1L]], values[[name]])) {
      stop(sprintf("`%s` and `%s` differ: nothing is timed",
                   names(values)[[1L]], name), call. = FALSE)
    }
  }
  invisible(TRUE)
}

# Ends a question file, unmeasured, when the installed korvu lacks the
# function `fn` (one that is newer than that korvu); measure.R records why.
requires_korvu <- function(fn) {
  if (!exists(fn, envir = asNamespace("korvu"))) {
    stop(structure(
      class = c("bench_skip", "error", "condition"),
      list(message = sprintf("korvu lacks %s()", fn), call = NULL)
    ))
  }
}

# --- ratios -------------------------------------------------------------------

# Ratio of medians a / b of two expressions timed in one interleaved run
# (their values in the same rounds), with the quartiles of the per-round
# ratios as a check of its spread.
ratio_of <- function(a, b) {
  c(ratio = stats::median(a) / stats::median(b),
    stats::quantile(a / b, c(0.25, 0.75), names = FALSE))
}

load_average <- function() {
  if (file.exists("/proc/loadavg")) {
    as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3])
  } else {
    c(NA_real_, NA_real_, NA_real_)
  }
}
