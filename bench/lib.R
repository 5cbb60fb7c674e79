# Shared by bench/measure.R, bench/report.R and the question files: the
# question files and their opening comments, where a run writes, the
# interleaving timer, the agreement checks and the ratios. Sourced from the
# repository root, not installed.

# --- the questions ------------------------------------------------------------

# Every question is one file of bench/questions/, named NN-name.R: it runs
# in the order of its number NN (leave gaps to insert one), and `name` is
# the question's name in results.csv and targets.csv. The file opens with
# a comment whose first line is the title and, in brackets, what the size
# counts ("Distances (per element)"), and whose remaining lines, after an
# empty one, state the question; the report shows them with its figures.
# Returns one row per file, in run order: question, file, title, per,
# text. Stops on a file it cannot read so.
question_dir <- file.path("bench", "questions")
question_files <- function(dir = question_dir) {
  files <- list.files(dir, pattern = "\\.R$")
  bad <- files[!grepl("^[0-9]+-[a-z0-9][a-z0-9-]*\\.R$", files)]
  if (length(bad) > 0L) {
    stop(sprintf("%s/%s: a question file is named NN-name.R (NN a number, ",
                 dir, bad[[1L]]),
         "name in lower case letters, digits and hyphens)", call. = FALSE)
  }
  number <- as.integer(sub("-.*", "", files))
  question <- sub("^[0-9]+-(.*)\\.R$", "\\1", files)
  for (dup in list(number, question)) {
    if (anyDuplicated(dup)) {
      twice <- files[dup %in% dup[duplicated(dup)]]
      stop(sprintf("%s: %s share a number or a name", dir,
                   paste(twice, collapse = " and ")), call. = FALSE)
    }
  }
  files <- files[order(number)]
  heads <- lapply(file.path(dir, files), question_head)
  data.frame(question = sub("^[0-9]+-(.*)\\.R$", "\\1", files), file = files,
             title = vapply(heads, `[[`, "", "title"),
             per = vapply(heads, `[[`, "", "per"),
             text = vapply(heads, `[[`, "", "text"),
             stringsAsFactors = FALSE)
}

# The title, the unit of the size and the text of a question file's
# opening comment.
question_head <- function(path) {
  lines <- readLines(path, warn = FALSE)
  end <- match(FALSE, startsWith(lines, "#"), nomatch = length(lines) + 1L)
  comment <- sub("^# ?", "", lines[seq_len(end - 1L)])
  first <- regmatches(comment[1L], regexec("^(.+) \\(per ([^()]+)\\)$",
                                           comment[1L]))[[1L]]
  if (length(first) != 3L || length(comment) < 3L || nzchar(comment[[2L]])) {
    stop(path, ": the file must open with \"# Title (per unit)\", an ",
         "empty \"#\" line, then the question", call. = FALSE)
  }
  list(title = first[[2L]], per = first[[3L]],
       text = paste(comment[-(1:2)], collapse = "\n"))
}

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
# cost). A question file's value is such rows, bound together. A question
# whose expressions take many seconds, and that has run each once in its
# agreement checks, may drop fewer rounds as `warmup`.
timed <- function(exprs, size, reps = plan(size)$reps,
                  rounds = plan(size)$rounds, env = parent.frame(),
                  warmup = 2L) {
  times <- interleave(exprs, env, reps, rounds, warmup)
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

# A simulator's question (questions/60-binary.R, 65-cont.R): at each of
# `sizes`, with the inputs `inputs(size)`, the exported function draws the
# pure-R simulator's matrix, and without its column names the routine's and
# the floor's, each after set.seed(seed + 1); then every expression of
# `exprs` is timed, the per-call floor (rng_scope) at the smallest size
# only.
simulator_rows <- function(exprs, sizes, inputs, seed, env = parent.frame()) {
  do.call(rbind, lapply(sizes, function(size) {
    at <- list2env(inputs(size), new.env(parent = env))
    v <- values_of(exprs[c("korvu", "pure_r", "korvu_call", "floor")],
                   env = at, seed = seed + 1L)
    agree(v[c("korvu", "pure_r")])
    agree(list(korvu_unnamed = unname(v$korvu), korvu_call = v$korvu_call,
               floor = v$floor))
    stopifnot(nrow(v$korvu) == at$rows)
    set.seed(seed)
    timed(if (size > min(sizes)) exprs[names(exprs) != "rng_scope"] else exprs,
          size, env = at)
  }))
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

# A value as agree() and agree_within() compare it: a summary of korvu's as
# the data frame it is, since its class, korvu_summary, says where it came
# from, which the baselines written by hand do not claim.
compared <- function(values) {
  lapply(values, function(x) {
    if (inherits(x, "korvu_summary")) as.data.frame(x) else x
  })
}

# Stops, naming the two, unless every value in the named list `values` is
# identical() to the first (as compared()).
agree <- function(values) {
  values <- compared(values)
  for (name in names(values)[-1L]) {
    if (!identical(values[[1L]], values[[name]])) {
      stop(sprintf("`%s` and `%s` differ: nothing is timed",
                   names(values)[[1L]], name), call. = FALSE)
    }
  }
  invisible(TRUE)
}

# Stops, naming the two, unless every value in `values` equals the first
# to a relative `tolerance` (all.equal(): the mean relative difference).
agree_within <- function(values, tolerance) {
  values <- compared(values)
  for (name in names(values)[-1L]) {
    same <- all.equal(values[[1L]], values[[name]], tolerance = tolerance)
    if (!isTRUE(same)) {
      stop(sprintf("`%s` and `%s` differ by more than %g: %s; nothing is timed",
                   names(values)[[1L]], name, tolerance,
                   paste(same, collapse = "; ")), call. = FALSE)
    }
  }
  invisible(TRUE)
}

# Stops, naming the two, unless the matrix `a` equals `b` to an absolute
# `tolerance` in every element, with NA in the same places.
agree_absolute <- function(a, b, tolerance, names = c("a", "b")) {
  dimnames(a) <- dimnames(b) <- NULL
  gap <- abs(a - b)
  largest <- max(0, gap, na.rm = TRUE)
  if (!identical(is.na(a), is.na(b)) || largest > tolerance) {
    stop(sprintf(paste("`%s` and `%s` differ by more than %g (%g), or in",
                       "their NA: nothing is timed"),
                 names[[1L]], names[[2L]], tolerance, largest), call. = FALSE)
  }
  invisible(TRUE)
}

# Stops unless correct_series()'s selection model `fits` (its rows of
# "3PSM") holds its own against a loop of metafor::selmodel() over the
# same series (`loop`, selmodel_loop() in baselines.R): a log-likelihood
# at least selmodel()'s less 1e-6 wherever both fit; a failure where
# selmodel() converges only for an interval without studies, whose weight
# has no finite maximum; and the estimate within 1e-4 of selmodel()'s where
# the two reach the same top (log-likelihoods within 1e-9), since
# selmodel()'s quasi-Newton search often stops short of it. Returns the
# counts of series and the extreme differences, for the run to report.
agree_selection <- function(fits, loop) {
  converged <- !is.na(loop[, "logLik"])
  both <- converged & fits$converged
  gap <- fits$logLik[both] - loop[both, "logLik"]
  empty <- grepl("^no study with a p-value in", fits$problem)
  same <- which(both)[abs(gap) <= 1e-9]
  estimate_gap <- max(0, abs(fits$estimate[same] - loop[same, "estimate"]))
  failed <- if (any(gap < -1e-6)) {
    sprintf("a log-likelihood %g below selmodel()'s", min(gap))
  } else if (any(converged & !fits$converged & !empty)) {
    "a failure where selmodel() converges"
  } else if (estimate_gap > 1e-4) {
    sprintf("estimates %g apart at the same top", estimate_gap)
  }
  if (!is.null(failed)) {
    stop(sprintf("correct_series()'s selection model has %s: nothing is timed",
                 failed), call. = FALSE)
  }
  c(series = nrow(loop), selmodel = sum(converged),
    korvu = sum(fits$converged), both = sum(both), same_top = length(same),
    min_gap = min(Inf, gap), max_gap = max(-Inf, gap),
    estimate_gap = estimate_gap)
}

# Stops unless `s`, a simulate_binary_summaries() result over R replicates,
# agrees with the step by hand drawn after the same seed: its rows run
# replicate by replicate (its first column), then study by study; its
# events are the hand-drawn `events` (baselines.R's replicate_events_r());
# summary_matrix() puts its yi and vi in rows of replicates and columns of
# studies; and these equal the hand's R x k matrices `hand` to 1e-12 (one
# log against two). Returns the two matrices, without column names.
agree_replicates <- function(s, events, hand) {
  r <- nrow(hand$yi)
  k <- ncol(hand$yi)
  stopifnot(names(s)[[1L]] == "replicate", nrow(s) == r * k,
            s$replicate == rep(seq_len(r), each = k),
            s$study == rep(seq_len(k), r))
  agree(list(korvu = as.double(rbind(s$events_control, s$events_treatment)),
             hand = as.double(events)))
  m <- list(yi = summary_matrix(s, "yi"), vi = summary_matrix(s, "vi"))
  stopifnot(dim(m$yi) == c(r, k), dim(m$vi) == c(r, k))
  m <- lapply(m, unname)
  agree(list(summary_matrix = m,
             columns = list(yi = matrix(s$yi, r, byrow = TRUE),
                            vi = matrix(s$vi, r, byrow = TRUE))))
  agree_within(list(korvu = m, hand = hand), 1e-12)
  m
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

# --- memory -------------------------------------------------------------------

# Results rows from a bench::mark() run: the bytes each expression
# allocated in one call (mem_alloc, R's memory profiling), at `size`.
allocated <- function(bm, size) {
  data.frame(size = size, expr = as.character(bm$expression), round = 1L,
             value = as.numeric(bm$mem_alloc), unit = "B",
             stringsAsFactors = FALSE)
}

# The most vector memory in use at once while `expr` runs in `env`, above
# what was in use before it, in bytes: R's maximum of vector cells in use,
# with a collection every 5 allocations (gctorture2(5)), so that it counts
# what is live rather than garbage awaiting a collection.
peak_memory <- function(expr, env) {
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", "used"]
  gctorture2(5L)
  on.exit(gctorture2(0L))
  eval(expr, env)
  gctorture2(0L)
  (gc()["Vcells", "max used"] - before) * 8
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
