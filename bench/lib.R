# Helpers for bench/run.R: the baselines written in R, the interleaving
# timer and small formatting utilities. Sourced, not installed.

# What a user would write instead of simulate_binary_studies(): the same
# matrix, the same random stream (rbinom draws element by element in order),
# with rep(), one vectorised rbinom() and cbind().
sim_binary_r <- function(n_control, n_treatment, p_control, log_odds_ratio) {
  k <- length(n_control)
  p_treatment <- 1 / (exp(-(log(p_control / ((1 - p_control) + 1e-10)) +
                              log_odds_ratio)) + 1)
  sizes <- c(rbind(n_control, n_treatment))
  study <- rep(rep(seq_len(k), each = 2L), sizes)
  arm <- rep(rep(c(0, 1), k), sizes)
  outcome <- rbinom(length(study), 1L,
                    rep(c(rbind(p_control, p_treatment)), sizes))
  cbind(study = study, arm = arm, outcome = outcome)
}

# The same for simulate_cont_studies(), with one vectorised rnorm().
sim_cont_r <- function(n_control, n_treatment, mean_control, sd_control,
                       sd_treatment, mean_difference) {
  k <- length(n_control)
  sizes <- c(rbind(n_control, n_treatment))
  study <- rep(rep(seq_len(k), each = 2L), sizes)
  arm <- rep(rep(c(0, 1), k), sizes)
  outcome <- rnorm(length(study),
                   rep(c(rbind(mean_control, mean_difference + mean_control)),
                       sizes),
                   rep(c(rbind(sd_control, sd_treatment)), sizes))
  cbind(study = study, arm = arm, outcome = outcome)
}

# The native routine behind a function made by Rcpp::sourceCpp, so that the
# floors are called with .Call() directly, as korvu's routines are.
native_of <- function(f) {
  find <- function(e) {
    if (is.call(e)) {
      if (identical(e[[1L]], as.name(".Call"))) return(e[[2L]])
      for (part in as.list(e)) {
        found <- find(part)
        if (!is.null(found)) return(found)
      }
    }
    NULL
  }
  find(body(f))
}

# A byte-compiled function that evaluates `expr` `reps` times in `env`.
batch_fn <- function(expr, reps, env) {
  f <- eval(bquote(function() {
    for (.i in seq_len(.(as.integer(reps)))) .(expr)
    invisible(NULL)
  }), env)
  compiler::cmpfun(f)
}

# The interleaving timer. Each round times one batch of `reps` evaluations
# of every expression in turn, in the listed order on odd rounds and in
# reverse order on even rounds (A B C, C B A, A B C, ...), so that drift of
# the machine's speed and any advantage of going first or last fall on
# every expression alike. The first `warmup` rounds are dropped. With
# reps > 1 an empty batch (".loop") is timed in the same rotation; its
# median (the cost of the R loop itself) is subtracted by summarise_times().
# Returns seconds per evaluation, one row per round, one column per
# expression.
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

# Median seconds per evaluation of each expression, less the loop's median
# when there is one.
summarise_times <- function(times) {
  med <- apply(times, 2L, stats::median)
  if (".loop" %in% names(med)) {
    med <- med[names(med) != ".loop"] - med[[".loop"]]
  }
  med
}

# Ratio of medians a / b from one interleaved run, with the quartiles of
# the per-round ratios as a check of its spread.
ratio_of <- function(times, a, b) {
  loop <- if (".loop" %in% colnames(times)) stats::median(times[, ".loop"])
          else 0
  ta <- times[, a] - loop
  tb <- times[, b] - loop
  c(ratio = stats::median(ta) / stats::median(tb),
    stats::quantile(ta / tb, c(0.25, 0.75), names = FALSE))
}

fmt_time <- function(seconds) {
  s <- abs(seconds)
  ifelse(s >= 1, sprintf("%.2f s", seconds),
  ifelse(s >= 1e-3, sprintf("%.2f ms", seconds * 1e3),
  ifelse(s >= 1e-6, sprintf("%.2f µs", seconds * 1e6),
         sprintf("%.0f ns", seconds * 1e9))))
}

fmt_size <- function(n) {
  ifelse(n >= 1e6 & log10(n) == round(log10(n)),
         sprintf("10^%d", as.integer(round(log10(n)))),
         format(n, big.mark = ",", scientific = FALSE, trim = TRUE))
}

md_table <- function(df) {
  header <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1L, function(row) paste0("| ", paste(row, collapse = " | "), " |"))
  c(header, rule, body)
}

load_average <- function() {
  if (file.exists("/proc/loadavg")) {
    as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3])
  } else {
    c(NA_real_, NA_real_, NA_real_)
  }
}
