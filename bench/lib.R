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
  body <- apply(df, 1L, function(row) {
    paste0("| ", paste(row, collapse = " | "), " |")
  })
  c(header, rule, body)
}

load_average <- function() {
  if (file.exists("/proc/loadavg")) {
    as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3])
  } else {
    c(NA_real_, NA_real_, NA_real_)
  }
}

# --- per-study summaries and the ABC step ---------------------------------

# The 2 x 2 tables' log odds ratios and variances as metafor::escalc()
# computes them (1/2 added to every cell of a table with a zero cell), from
# events `a` of `n1` (treatment) and `c` of `n2` (control).
log_odds_ratio_r <- function(a, n1, c, n2) {
  b <- n1 - a
  d <- n2 - c
  zero <- a == 0 | b == 0 | c == 0 | d == 0
  a[zero] <- a[zero] + 0.5
  b[zero] <- b[zero] + 0.5
  c[zero] <- c[zero] + 0.5
  d[zero] <- d[zero] + 0.5
  p1 <- a / (a + b)
  p2 <- c / (c + d)
  list(yi = log(p1 / (1 - p1)) - log(p2 / (1 - p2)),
       vi = 1 / a + 1 / b + 1 / c + 1 / d)
}

# summarise_binary_studies() counting with tapply() instead: events and arm
# sizes by study and arm, then the same formula.
summary_tapply_binary <- function(ipd) {
  by <- list(ipd[, "study"], ipd[, "arm"])
  events <- tapply(ipd[, "outcome"], by, sum)
  n <- tapply(ipd[, "outcome"], by, length)
  effect <- log_odds_ratio_r(events[, "1"], n[, "1"], events[, "0"], n[, "0"])
  data.frame(study = as.numeric(rownames(n)),
             events_control = as.integer(events[, "0"]),
             n_control = as.integer(n[, "0"]),
             events_treatment = as.integer(events[, "1"]),
             n_treatment = as.integer(n[, "1"]),
             yi = unname(effect$yi), vi = unname(effect$vi))
}

# summarise_cont_studies() with tapply(): mean(), sd() and length() by study
# and arm, then the mean difference and its variance.
summary_tapply_cont <- function(ipd) {
  by <- list(ipd[, "study"], ipd[, "arm"])
  m <- tapply(ipd[, "outcome"], by, mean)
  s <- tapply(ipd[, "outcome"], by, sd)
  n <- tapply(ipd[, "outcome"], by, length)
  data.frame(study = as.numeric(rownames(n)),
             mean_control = unname(m[, "0"]), sd_control = unname(s[, "0"]),
             n_control = as.integer(n[, "0"]),
             mean_treatment = unname(m[, "1"]),
             sd_treatment = unname(s[, "1"]),
             n_treatment = as.integer(n[, "1"]),
             yi = unname(m[, "1"] - m[, "0"]),
             vi = unname(s[, "1"]^2 / n[, "1"] + s[, "0"]^2 / n[, "0"]))
}

# One rejection-ABC step with korvu: simulate the studies at log odds ratio
# `theta`, summarise them, and measure the weighted distance of their log
# odds ratios to the observed ones.
abc_step_korvu <- function(theta, n_control, n_treatment, p_control,
                           observed, weights) {
  ipd <- simulate_binary_studies(n_control, n_treatment, p_control, theta)
  s <- summarise_binary_studies(ipd)
  dist_weighted_euclidean(s$yi, observed, weights)
}

# The same step in plain R, over the same participants and the same draws:
# one rbinom() over the probabilities repeated arm by arm, rowsum() for the
# events (`arm_of_row`, fixed for a run, numbers the arms control first),
# the log odds ratios and the distance written out.
abc_step_r <- function(theta, n_control, n_treatment, p_control, sizes,
                       arm_of_row, observed, weights) {
  p_treatment <- 1 / (exp(-(log(p_control / ((1 - p_control) + 1e-10)) +
                              theta)) + 1)
  outcome <- rbinom(sum(sizes), 1L, rep(c(rbind(p_control, p_treatment)),
                                        sizes))
  events <- rowsum(outcome, arm_of_row, reorder = FALSE)
  effect <- log_odds_ratio_r(events[c(FALSE, TRUE)], n_treatment,
                             events[c(TRUE, FALSE)], n_control)
  sqrt(sum(weights * (effect$yi - observed)^2) / (sum(weights) + 1e-10))
}

# dist_weighted_euclidean() called on each row of `x`, as one would
# without dist_weighted_euclidean_rows().
dist_per_row <- function(x, y, w) {
  out <- numeric(nrow(x))
  for (i in seq_len(nrow(x))) out[[i]] <- dist_weighted_euclidean(x[i, ], y, w)
  out
}
