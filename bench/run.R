# korvu's benchmark suite: korvu against its baselines and the floors,
# measured side by side in one run. `make bench` runs it (after installing
# korvu into ./.lib); it checks that outputs agree before timing anything,
# then rewrites the figures in bench/README.md, bench/results.csv and the
# plot bench/time-per-row.png.
#
# Environment: BENCH_QUICK=1 for a short run (fewer rounds, no 10^7 sizes;
# README.md is left alone), KORVU_LIB=dir to take korvu from another
# library (implies BENCH_QUICK unless BENCH_QUICK=0; the figures are only
# printed), BENCH_WAIT_MINUTES=m to wait up to m minutes for
# the 1-minute load average to fall below BENCH_MAX_LOAD (default 1.2).
args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", args[grep("^--file=", args)][1L])
bench_dir <- normalizePath(
  dirname(if (is.na(script)) "bench/run.R" else script)
)
root <- dirname(bench_dir)
# korvu comes from ./.lib (where `make install` puts it), or from the
# library named by KORVU_LIB, to measure a changed copy of the package.
korvu_lib <- Sys.getenv("KORVU_LIB", file.path(root, ".lib"))
if (dir.exists(korvu_lib)) .libPaths(unique(c(korvu_lib, .libPaths())))
source(file.path(bench_dir, "lib.R"))
suppressPackageStartupMessages({
  library(korvu)
  library(bench)
})

quick <- Sys.getenv("BENCH_QUICK",
                    if (nzchar(Sys.getenv("KORVU_LIB"))) "1" else "")
quick <- nzchar(quick) && quick != "0"
seed <- 20240611L
say <- function(...) cat(sprintf(...), "\n", sep = "")
say("korvu %s from %s", packageVersion("korvu"), dirname(find.package("korvu")))

# --- the machine --------------------------------------------------------------
wait_minutes <- as.numeric(Sys.getenv("BENCH_WAIT_MINUTES", "0"))
max_load <- as.numeric(Sys.getenv("BENCH_MAX_LOAD", "1.2"))
deadline <- Sys.time() + wait_minutes * 60
while (isTRUE(load_average()[1L] >= max_load) && Sys.time() < deadline) {
  say("load %.2f >= %.2f, waiting", load_average()[1L], max_load)
  Sys.sleep(30)
}
load_start <- load_average()

cpu <- tryCatch({
  l <- system2("lscpu", stdout = TRUE)
  trimws(sub("^Model name:", "", grep("^Model name:", l, value = TRUE)[1L]))
}, error = function(e) NA_character_)
ncpu <- parallel::detectCores()
gcc <- tryCatch(system2("gcc", "--version", stdout = TRUE)[1L],
                error = function(e) NA_character_)

# --- the floors, compiled as korvu is ---------------------------------------
# korvu's own preprocessor flags (src/Makevars) apply to the floors too,
# with src/ on the include path for korvu's headers; everything else comes
# from R's Makeconf (and any user Makevars) for both.
makevars <- readLines(file.path(root, "src", "Makevars"))
pkg_cppflags <- trimws(sub("^PKG_CPPFLAGS\\s*=", "",
                           grep("^PKG_CPPFLAGS\\s*=", makevars, value = TRUE)))
Sys.setenv(PKG_CPPFLAGS = paste(c(pkg_cppflags,
                                  paste0("-I", file.path(root, "src"))),
                                collapse = " "))
floors <- new.env()
Rcpp::sourceCpp(file.path(bench_dir, "floor.cpp"), env = floors,
                cacheDir = file.path(tempdir(), "floor"), rebuild = TRUE)
floor_compile <- local({
  d <- file.path(tempdir(), "dry")
  dir.create(d, showWarnings = FALSE)
  file.copy(file.path(bench_dir, "floor.cpp"), d, overwrite = TRUE)
  old <- setwd(d)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-n", "floor.cpp"), stdout = TRUE)
  grep("floor.cpp", out, value = TRUE)[1L]
})
korvu_log <- file.path(korvu_lib, "install.log")
korvu_compile <- if (file.exists(korvu_log)) {
  grep("-c distance.cpp", readLines(korvu_log), value = TRUE, fixed = TRUE)[1L]
} else {
  NA_character_
}
flags_of <- function(line) {
  if (is.na(line)) return(NA_character_)
  words <- strsplit(line, "\\s+")[[1L]]
  keep <- grepl("^-(O|f|m|W|D|g|std)", words) & !grepl("prefix-map", words)
  paste(words[keep], collapse = " ")
}
say("korvu flags: %s", flags_of(korvu_compile))
say("floor flags: %s", flags_of(floor_compile))

ns <- asNamespace("korvu")
env <- new.env(parent = globalenv())
env$sim_binary_r <- sim_binary_r
env$sim_cont_r <- sim_cont_r
env$k_bin <- get("_korvu_simulate_binary_studies", ns)
env$k_cont <- get("_korvu_simulate_cont_studies", ns)
env$k_dist <- get("_korvu_dist_euclidean", ns)
env$k_wdist <- get("_korvu_dist_weighted_euclidean", ns)
env$f_bin <- native_of(floors$floor_binary)
env$f_cont <- native_of(floors$floor_cont)
env$f_dist <- native_of(floors$floor_dist)
env$f_wdist <- native_of(floors$floor_wdist)
env$f_rng <- native_of(floors$rng_scope_only)

# --- inputs -------------------------------------------------------------------
# Rows: 2 studies of 5 participants per arm (20 rows), 2 studies of 250 per
# arm (10^3 rows), and above that studies of 500 participants per arm
# (10 to 10^4 studies). Per-study parameters are drawn once from `seed`.
sim_sizes <- c(20, 1e3, 1e4, 1e5, 1e6, 1e7)
dist_sizes <- c(3, 1e3, 1e4, 1e5, 1e6, 1e7)
if (quick) {
  sim_sizes <- sim_sizes[sim_sizes <= 1e6]
  dist_sizes <- dist_sizes[dist_sizes <= 1e6]
}
plan <- function(n) {
  # reps per batch and rounds, so that a batch lasts about a millisecond or
  # more and each size takes a few seconds at most.
  reps <- if (n <= 20) 2000L
          else if (n <= 1e3) 50L
          else if (n <= 1e4) 5L
          else 1L
  rounds <- if (n <= 1e5) 41L else if (n <= 1e6) 21L else 7L
  if (quick) rounds <- max(9L, rounds %/% 2L)
  list(reps = reps, rounds = rounds)
}
study_inputs <- function(rows) {
  set.seed(seed)
  if (rows == 20) {
    k <- 2L
    arm <- 5
  } else if (rows == 1e3) {
    k <- 2L
    arm <- 250
  } else {
    k <- as.integer(rows / 1000)
    arm <- 500
  }
  list(nc = rep(arm, k), nt = rep(arm, k),
       pc = runif(k, 0.1, 0.9), lor = rnorm(k, 0, 0.5),
       mc = rnorm(k, 10, 2), sc = runif(k, 1, 3), st = runif(k, 1, 3),
       md = rnorm(k, 0.5, 0.5), rows = 2 * k * arm)
}
dist_inputs <- function(n) {
  set.seed(seed)
  list(x = rnorm(n), y = rnorm(n), w = runif(n))
}

# --- agreement before timing -------------------------------------------------
same_draws <- function(...) {
  exprs <- eval(substitute(alist(...)))
  vals <- lapply(exprs, function(e) {
    set.seed(seed + 1L)
    eval(e, env)
  })
  vals
}
check_sim <- function(kind) {
  vals <- if (kind == "binary") {
    same_draws(simulate_binary_studies(nc, nt, pc, lor),
               .Call(k_bin, nc, nt, pc, lor),
               .Call(f_bin, nc, nt, pc, lor),
               sim_binary_r(nc, nt, pc, lor))
  } else {
    same_draws(simulate_cont_studies(nc, nt, mc, sc, st, md),
               .Call(k_cont, nc, nt, mc, sc, st, md),
               .Call(f_cont, nc, nt, mc, sc, st, md),
               sim_cont_r(nc, nt, mc, sc, st, md))
  }
  stopifnot(
    identical(vals[[1L]], vals[[4L]]),          # exported and pure R agree
    identical(vals[[2L]], vals[[3L]]),          # the .Call and floor agree
    identical(unname(vals[[1L]]), vals[[2L]]),  # exported, unnamed, and .Call
    nrow(vals[[1L]]) == env$rows
  )
}
check_dist <- function() {
  a <- with(env, list(dist_euclidean(x, y), .Call(k_dist, x, y),
                      .Call(f_dist, x, y),
                      as.vector(dist(rbind(x, y)))))
  stopifnot(identical(a[[1L]], a[[2L]]), identical(a[[2L]], a[[3L]]),
            identical(a[[1L]], a[[4L]]))
  b <- with(env, list(dist_weighted_euclidean(x, y, w),
                      .Call(k_wdist, x, y, w), .Call(f_wdist, x, y, w)))
  stopifnot(identical(b[[1L]], b[[2L]]), identical(b[[2L]], b[[3L]]))
  # sum() accumulates in long double: close, not always the same bits.
  r <- with(env, c(sqrt(sum((x - y)^2)),
                   sqrt(sum(w * (x - y)^2) / (sum(w) + 1e-10))))
  stopifnot(isTRUE(all.equal(c(a[[1L]], b[[1L]]), r, tolerance = 1e-12)))
  c(identical(a[[1L]], r[[1L]]), identical(b[[1L]], r[[2L]]))
}

results <- list()
record <- function(group, size, times, unit_n) {
  med <- summarise_times(times)
  results[[length(results) + 1L]] <<- data.frame(
    group = group, size = size, expr = names(med), seconds = unname(med),
    per_unit_ns = unname(med) / unit_n * 1e9,
    stringsAsFactors = FALSE
  )
}
ratios <- list()
keep_ratio <- function(id, times, a, b) {
  ratios[[id]] <<- ratio_of(times, a, b)
}

raw_times <- list()

# --- distances ----------------------------------------------------------------
# First, before the simulators' 10^7-row matrices (240 MB) change the state
# of the C library's allocator: after the warm-up rounds, the vectors that
# `sqrt(sum((x - y)^2))` allocates come from blocks the process already has.
dist_exprs <- list(
  korvu = quote(dist_euclidean(x, y)),
  korvu_call = quote(.Call(k_dist, x, y)),
  floor = quote(.Call(f_dist, x, y)),
  r_sum = quote(sqrt(sum((x - y)^2))),
  r_dist = quote(dist(rbind(x, y))),
  w_korvu = quote(dist_weighted_euclidean(x, y, w)),
  w_korvu_call = quote(.Call(k_wdist, x, y, w)),
  w_floor = quote(.Call(f_wdist, x, y, w)),
  w_r_sum = quote(sqrt(sum(w * (x - y)^2) / (sum(w) + 1e-10))),
  rng_scope = quote(.Call(f_rng))
)
dist_bits <- NULL
for (n in dist_sizes) {
  list2env(dist_inputs(n), env)
  bits <- check_dist()
  if (n == 1e6) dist_bits <- bits
  p <- plan(if (n <= 3) 20 else n / 4)
  exprs <- dist_exprs
  if (n > 3) exprs$rng_scope <- NULL
  times <- interleave(exprs, env, p$reps, p$rounds)
  raw_times[[paste("distance", n)]] <- times
  record("distance", n, times, n)
  say("dist   %9s elts: korvu/floor %.3f  r_sum/korvu %.2f", fmt_size(n),
      ratio_of(times, "korvu_call", "floor")[[1L]],
      ratio_of(times, "r_sum", "korvu")[[1L]])
}
# --- summaries, the ABC step and row-wise distances ---------------------------
# 12 studies, 1,854 participants (arms of 44 to 115), per-study parameters
# drawn once from `seed`. Each comparison is checked before it is timed.
summary_inputs <- function() {
  set.seed(seed)
  k <- 12L
  list(
    snc = c(45, 52, 60, 66, 70, 75, 80, 84, 90, 96, 100, 110),
    snt = c(44, 50, 61, 65, 70, 74, 79, 85, 88, 95, 100, 115),
    spc = runif(k, 0.1, 0.5), slor = rnorm(k, 0.3, 0.3),
    smc = rnorm(k, 10, 2), ssc = runif(k, 1, 3), sst = runif(k, 1, 3),
    smd = rnorm(k, 0.5, 0.5)
  )
}
invisible(list2env(summary_inputs(), env))
env$abc_step_korvu <- abc_step_korvu
env$abc_step_r <- abc_step_r
env$summary_tapply_binary <- summary_tapply_binary
env$summary_tapply_cont <- summary_tapply_cont
local({
  set.seed(seed + 2L)
  env$ipd_b <- simulate_binary_studies(env$snc, env$snt, env$spc, env$slor)
  env$ipd_c <- simulate_cont_studies(env$snc, env$snt, env$smc, env$ssc,
                                     env$sst, env$smd)
  # The observed data of the ABC example, and its weights.
  observed <- summarise_binary_studies(
    simulate_binary_studies(env$snc, env$snt, env$spc, 0.4)
  )
  env$obs_yi <- observed$yi
  env$obs_w <- 1 / observed$vi
  env$sizes <- c(rbind(env$snc, env$snt))
  env$arm_of_row <- rep(seq_along(env$sizes), env$sizes)
  env$theta <- 0.25
  env$p_rep <- rep(c(rbind(env$spc, 1 / (exp(-(log(env$spc / ((1 - env$spc) +
    1e-10)) + env$theta)) + 1))), env$sizes)
  env$n_rep <- sum(env$sizes)
})
check_summaries <- function() {
  same <- function(a, b) {
    isTRUE(all.equal(a, b, tolerance = 1e-12, check.attributes = FALSE))
  }
  s <- with(env, summarise_binary_studies(ipd_b))
  t <- with(env, summary_tapply_binary(ipd_b))
  stopifnot(nrow(env$ipd_b) == 1854L, nrow(s) == 12L,
            identical(s[2:5], t[2:5]), same(s$yi, t$yi), same(s$vi, t$vi))
  s <- with(env, summarise_cont_studies(ipd_c))
  t <- with(env, summary_tapply_cont(ipd_c))
  stopifnot(identical(s$n_control, t$n_control),
            identical(s$n_treatment, t$n_treatment),
            same(s[c(2, 3, 5, 6, 8, 9)], t[c(2, 3, 5, 6, 8, 9)]))
  # Both ABC steps draw the same outcomes and give the same distance.
  draw <- function(e) {
    set.seed(seed + 3L)
    eval(e, env)
  }
  d_korvu <- draw(quote(abc_step_korvu(theta, snc, snt, spc, obs_yi, obs_w)))
  d_r <- draw(quote(abc_step_r(theta, snc, snt, spc, sizes, arm_of_row,
                               obs_yi, obs_w)))
  stopifnot(same(d_korvu, d_r),
            identical(draw(quote(simulate_binary_studies(snc, snt, spc,
                                                         theta)))[, 3],
                      draw(quote(as.double(rbinom(n_rep, 1L, p_rep))))))
}
check_summaries()
p <- plan(20)
summary_exprs <- list(
  sim_binary = quote(simulate_binary_studies(snc, snt, spc, slor)),
  summary_binary = quote(summarise_binary_studies(ipd_b)),
  tapply_binary = quote(summary_tapply_binary(ipd_b)),
  sim_cont = quote(simulate_cont_studies(snc, snt, smc, ssc, sst, smd)),
  summary_cont = quote(summarise_cont_studies(ipd_c)),
  tapply_cont = quote(summary_tapply_cont(ipd_c)),
  columns = quote({
    ipd_b[, 1L]
    ipd_b[, 2L]
    ipd_b[, 3L]
  }),
  abc_korvu = quote(abc_step_korvu(theta, snc, snt, spc, obs_yi, obs_w)),
  abc_r = quote(abc_step_r(theta, snc, snt, spc, sizes, arm_of_row, obs_yi,
                           obs_w)),
  draws = quote(rbinom(n_rep, 1L, p_rep))
)
set.seed(seed)
summary_times <- interleave(summary_exprs, env, reps = 100L,
                            rounds = p$rounds)
record("summaries", 1854, summary_times, 1854)
say("summaries: binary / sim %.2f, cont / sim %.2f, ABC pure R / korvu %.2f",
    ratio_of(summary_times, "summary_binary", "sim_binary")[[1L]],
    ratio_of(summary_times, "summary_cont", "sim_cont")[[1L]],
    ratio_of(summary_times, "abc_r", "abc_korvu")[[1L]])

# 20,000 simulations of 8 summaries each, against one observed vector.
local({
  set.seed(seed)
  env$sumstat <- matrix(rnorm(20000 * 8), 20000, 8)
  env$target <- rnorm(8)
  env$target_w <- runif(8)
})
env$dist_per_row <- dist_per_row
stopifnot(identical(
  with(env, dist_weighted_euclidean_rows(sumstat, target, target_w)),
  with(env, dist_per_row(sumstat, target, target_w))
))
rows_times <- interleave(list(
  rows = quote(dist_weighted_euclidean_rows(sumstat, target, target_w)),
  per_row = quote(dist_per_row(sumstat, target, target_w))
), env, reps = 1L, rounds = if (quick) 5L else 11L)
record("rows", 20000, rows_times, 20000)
say("rows: per-row / rows %.1f",
    ratio_of(rows_times, "per_row", "rows")[[1L]])

# --- simulators ---------------------------------------------------------------
sim_exprs <- list(
  binary = list(
    korvu = quote(simulate_binary_studies(nc, nt, pc, lor)),
    korvu_call = quote(.Call(k_bin, nc, nt, pc, lor)),
    floor = quote(.Call(f_bin, nc, nt, pc, lor)),
    pure_r = quote(sim_binary_r(nc, nt, pc, lor)),
    rbinom = quote(rbinom(rows, 1, 0.3)),
    rng_scope = quote(.Call(f_rng))
  ),
  cont = list(
    korvu = quote(simulate_cont_studies(nc, nt, mc, sc, st, md)),
    korvu_call = quote(.Call(k_cont, nc, nt, mc, sc, st, md)),
    floor = quote(.Call(f_cont, nc, nt, mc, sc, st, md)),
    pure_r = quote(sim_cont_r(nc, nt, mc, sc, st, md)),
    rnorm = quote(rnorm(rows)),
    rng_scope = quote(.Call(f_rng))
  )
)
for (kind in names(sim_exprs)) {
  for (n in sim_sizes) {
    list2env(study_inputs(n), env)
    check_sim(kind)
    p <- plan(n)
    exprs <- sim_exprs[[kind]]
    if (n > 20) exprs$rng_scope <- NULL
    set.seed(seed)
    times <- interleave(exprs, env, p$reps, p$rounds)
    raw_times[[paste(kind, n)]] <- times
    record(kind, n, times, n)
    say("%-6s %9s rows: korvu/floor %.3f  pure_r/korvu %.2f", kind, fmt_size(n),
        ratio_of(times, "korvu_call", "floor")[[1L]],
        ratio_of(times, "pure_r", "korvu")[[1L]])
  }
}

timings <- do.call(rbind, results)

# --- memory -------------------------------------------------------------------
mem_rows <- 1e6
invisible(list2env(study_inputs(mem_rows), env))
mem <- with(env, bench::mark(
  binary = simulate_binary_studies(nc, nt, pc, lor),
  cont = simulate_cont_studies(nc, nt, mc, sc, st, md),
  binary_call = .Call(k_bin, nc, nt, pc, lor),
  cont_call = .Call(k_cont, nc, nt, mc, sc, st, md),
  iterations = 3, check = FALSE, filter_gc = FALSE
))
invisible(list2env(dist_inputs(1e6), env))
mem_d <- with(env, bench::mark(
  dist_euclidean = dist_euclidean(x, y),
  dist_weighted_euclidean = dist_weighted_euclidean(x, y, w),
  r_sum = sqrt(sum((x - y)^2)),
  iterations = 3, check = FALSE, filter_gc = FALSE
))
memory <- data.frame(
  call = c(as.character(mem$expression), as.character(mem_d$expression)),
  bytes = as.numeric(c(mem$mem_alloc, mem_d$mem_alloc)),
  stringsAsFactors = FALSE
)
memory$per_row <- ifelse(grepl("^(binary|cont)", memory$call),
                         memory$bytes / mem_rows, NA)
memory$per_element <- ifelse(grepl("^(binary|cont)", memory$call), NA,
                             memory$bytes / 1e6)

# --- one bench::mark run, for the closing notes -------------------------------
# bench::mark runs each expression's iterations in a block, one expression
# after the other; outputs are checked above, so check = FALSE here.
invisible(list2env(dist_inputs(1e6), env))
bm_dist <- with(env, bench::mark(
  korvu = dist_euclidean(x, y), base = sqrt(sum((x - y)^2)),
  min_iterations = if (quick) 20 else 100, check = FALSE
))
invisible(list2env(study_inputs(1e6), env))
set.seed(seed)
bm_sim <- with(env, bench::mark(
  binary_korvu = simulate_binary_studies(nc, nt, pc, lor),
  binary_pure_r = sim_binary_r(nc, nt, pc, lor),
  cont_korvu = simulate_cont_studies(nc, nt, mc, sc, st, md),
  cont_pure_r = sim_cont_r(nc, nt, mc, sc, st, md),
  min_iterations = if (quick) 5 else 20, check = FALSE
))
bm_med <- function(bm, name) {
  as.numeric(bm$median[as.character(bm$expression) == name])
}
bm_notes <- c(
  dist = bm_med(bm_dist, "base") / bm_med(bm_dist, "korvu"),
  binary = bm_med(bm_sim, "binary_pure_r") / bm_med(bm_sim, "binary_korvu"),
  cont = bm_med(bm_sim, "cont_pure_r") / bm_med(bm_sim, "cont_korvu")
)
load_end <- load_average()

# --- targets ------------------------------------------------------------------
tm <- function(kind, n) raw_times[[paste(kind, n)]]
target <- function(what, times, a, b, limit, at_most = TRUE) {
  r <- ratio_of(times, a, b)
  data.frame(
    target = what,
    measured = sprintf("%.2fx [%.2f-%.2f]", r[[1L]], r[[2L]], r[[3L]]),
    limit = sprintf("%s %.2fx", if (at_most) "<=" else ">=", limit),
    met = if (at_most) r[[1L]] <= limit else r[[1L]] >= limit,
    ratio = r[[1L]], stringsAsFactors = FALSE
  )
}
t_rows <- list(
  target("binary .Call / floor, 10^6 rows",
         tm("binary", 1e6), "korvu_call", "floor", 1.15),
  target("cont .Call / floor, 10^6 rows",
         tm("cont", 1e6), "korvu_call", "floor", 1.15),
  target("binary .Call / floor, 20 rows",
         tm("binary", 20), "korvu_call", "floor", 1.20),
  target("cont .Call / floor, 20 rows",
         tm("cont", 20), "korvu_call", "floor", 1.20),
  target("binary pure R / korvu, 10^6 rows",
         tm("binary", 1e6), "pure_r", "korvu", 2.5, FALSE),
  target("cont pure R / korvu, 10^6 rows",
         tm("cont", 1e6), "pure_r", "korvu", 2, FALSE),
  target("binary pure R / korvu, 20 rows",
         tm("binary", 20), "pure_r", "korvu", 3, FALSE),
  target("cont pure R / korvu, 20 rows",
         tm("cont", 20), "pure_r", "korvu", 3, FALSE),
  target("dist_euclidean .Call / floor, 10^6",
         tm("distance", 1e6), "korvu_call", "floor", 1.20),
  target("dist_weighted .Call / floor, 10^6",
         tm("distance", 1e6), "w_korvu_call", "w_floor", 1.20),
  target("sqrt(sum((x - y)^2)) / dist_euclidean, 10^6",
         tm("distance", 1e6), "r_sum", "korvu", 3, FALSE),
  target("per call: binary .Call / rng-scope floor",
         tm("binary", 20), "korvu_call", "rng_scope", 1.20),
  target("per call: cont .Call / rng-scope floor",
         tm("cont", 20), "korvu_call", "rng_scope", 1.20),
  target("per call: dist_euclidean .Call / rng-scope floor",
         tm("distance", 3), "korvu_call", "rng_scope", 1.20),
  target("per call: dist_weighted .Call / rng-scope floor",
         tm("distance", 3), "w_korvu_call", "rng_scope", 1.20),
  target("per call: simulate_binary_studies() / its .Call",
         tm("binary", 20), "korvu", "korvu_call", 2),
  target("per call: simulate_cont_studies() / its .Call",
         tm("cont", 20), "korvu", "korvu_call", 2),
  target("per call: dist_euclidean() / its .Call",
         tm("distance", 3), "korvu", "korvu_call", 2),
  target("per call: dist_weighted_euclidean() / its .Call",
         tm("distance", 3), "w_korvu", "w_korvu_call", 2)
)
t_rows <- c(t_rows, list(
  target("summarise_binary_studies() / its simulate call, 1,854 rows",
         summary_times, "summary_binary", "sim_binary", 1),
  target("summarise_cont_studies() / its simulate call, 1,854 rows",
         summary_times, "summary_cont", "sim_cont", 1),
  target("counting with tapply / summarise_binary_studies()",
         summary_times, "tapply_binary", "summary_binary", 20, FALSE),
  target("counting with tapply / summarise_cont_studies()",
         summary_times, "tapply_cont", "summary_cont", 20, FALSE),
  target("ABC step: pure R / korvu, 1,854 rows",
         summary_times, "abc_r", "abc_korvu", 1.1, FALSE),
  target(paste("per-row dist_weighted_euclidean() /",
               "dist_weighted_euclidean_rows(), 20,000 x 8"),
         rows_times, "per_row", "rows", 20, FALSE)
))
targets <- do.call(rbind, t_rows)
mem_target <- function(call, limit_bytes, what) {
  b <- memory$bytes[memory$call == call]
  data.frame(target = what, measured = sprintf("%.0f B", b),
             limit = sprintf("<= %.0f B", limit_bytes), met = b <= limit_bytes,
             ratio = NA_real_, stringsAsFactors = FALSE)
}
targets <- rbind(
  targets,
  mem_target("binary", 1.05 * 24 * mem_rows,
             "memory: simulate_binary_studies(), 10^6 rows"),
  mem_target("cont", 1.05 * 24 * mem_rows,
             "memory: simulate_cont_studies(), 10^6 rows"),
  # "nothing of the input's size": far below one 8 MB vector.
  mem_target("dist_euclidean", 1e5,
             "memory: dist_euclidean(), 10^6 elements"),
  mem_target("dist_weighted_euclidean", 1e5,
             "memory: dist_weighted_euclidean(), 10^6 elements")
)
print(targets[, c("target", "measured", "limit", "met")], right = FALSE)
say(paste("bench::mark: base/korvu distance %.2f,",
          "pure R/korvu binary %.2f, cont %.2f"),
    bm_notes[["dist"]], bm_notes[["binary"]], bm_notes[["cont"]])

if (quick || nzchar(Sys.getenv("KORVU_LIB"))) {
  say(paste("quick run or another korvu: README.md, results.csv and the plot",
            "left as they were"))
  quit(status = 0L)
}

# --- outputs ------------------------------------------------------------------
utils::write.csv(timings, file.path(bench_dir, "results.csv"),
                 row.names = FALSE)

png(file.path(bench_dir, "time-per-row.png"), width = 1500, height = 520,
    res = 110)
op <- par(mfrow = c(1, 3), mar = c(4.2, 4.2, 2.5, 0.8))
styles <- list(
  korvu = list(col = "black", pch = 19, lty = 1),
  korvu_call = list(col = "grey45", pch = 1, lty = 2),
  floor = list(col = "#1b9e77", pch = 17, lty = 1),
  pure_r = list(col = "#d95f02", pch = 15, lty = 1),
  rbinom = list(col = "#7570b3", pch = 4, lty = 3),
  rnorm = list(col = "#7570b3", pch = 4, lty = 3),
  r_sum = list(col = "#d95f02", pch = 15, lty = 1),
  r_dist = list(col = "#e7298a", pch = 8, lty = 3)
)
labels <- c(korvu = "korvu (exported R function)",
            korvu_call = "korvu .Call routine",
            floor = "floor (sourceCpp)", pure_r = "pure R simulator",
            rbinom = "rbinom(N, 1, 0.3) alone", rnorm = "rnorm(N) alone",
            r_sum = "sqrt(sum((x - y)^2))", r_dist = "dist(rbind(x, y))")
for (g in c("binary", "cont", "distance")) {
  d <- timings[timings$group == g & timings$expr %in% names(styles), ]
  d <- d[d$per_unit_ns > 0, ]
  plot(NA, log = "xy", xlim = range(d$size), ylim = range(d$per_unit_ns),
       xlab = if (g == "distance") "elements" else "rows",
       ylab = if (g == "distance") "ns per element" else "ns per row",
       main = switch(g, binary = "simulate_binary_studies",
                     cont = "simulate_cont_studies",
                     distance = "dist_euclidean"),
       xaxt = "n")
  axis(1, at = 10^(0:7), labels = parse(text = paste0("10^", 0:7)))
  present <- intersect(names(styles), unique(d$expr))
  for (e in present) {
    s <- styles[[e]]
    de <- d[d$expr == e, ]
    lines(de$size, de$per_unit_ns, col = s$col, lty = s$lty, lwd = 1.6)
    points(de$size, de$per_unit_ns, col = s$col, pch = s$pch)
  }
  legend("topright", legend = labels[present], bty = "n", cex = 0.85,
         col = vapply(styles[present], `[[`, "", "col"),
         pch = vapply(styles[present], `[[`, 0, "pch"),
         lty = vapply(styles[present], `[[`, 0, "lty"))
}
par(op)
invisible(dev.off())

# The figures section of README.md, between its markers.
pretty_timings <- function(group, unit) {
  d <- timings[timings$group == group, ]
  floor_s <- setNames(d$seconds[d$expr == "floor"], d$size[d$expr == "floor"])
  out <- data.frame(
    size = fmt_size(d$size), expression = paste0("`", d$expr, "`"),
    median = fmt_time(d$seconds),
    per = sprintf("%.1f", d$per_unit_ns),
    vs_floor = sprintf("%.2f", d$seconds / floor_s[as.character(d$size)]),
    stringsAsFactors = FALSE, check.names = FALSE
  )
  names(out)[4L] <- paste("ns per", unit)
  names(out)[5L] <- "x floor"
  out
}
bound <- function(what, times, a, b) {
  r <- ratio_of(times, a, b)
  data.frame(ratio = what,
             measured = sprintf("%.2fx [%.2f-%.2f]", r[[1L]], r[[2L]], r[[3L]]),
             stringsAsFactors = FALSE)
}
summary_table <- function() {
  med <- summarise_times(summary_times)
  code <- vapply(summary_exprs, function(e) {
    paste(deparse(e, width.cutoff = 500L), collapse = " ")
  }, "")
  code[["columns"]] <- "ipd_b[, 1L]; ipd_b[, 2L]; ipd_b[, 3L]"
  data.frame(name = paste0("`", names(med), "`"),
             expression = paste0("`", code[names(med)], "`"),
             median = fmt_time(med), stringsAsFactors = FALSE)
}
tg <- targets
tg$met <- ifelse(tg$met, "yes", "**no**")
lines_out <- c(
  "<!-- bench:results:start (written by bench/run.R; edits here are lost) -->",
  "",
  sprintf("Run of %s. Machine: %s, %d CPUs; %s; %s.",
          format(Sys.time(), "%Y-%m-%d %H:%M %Z"), cpu, ncpu,
          R.version.string, gcc),
  sprintf("Load average (1, 5, 15 min): %s at the start, %s at the end.",
          paste(sprintf("%.2f", load_start), collapse = ", "),
          paste(sprintf("%.2f", load_end), collapse = ", ")),
  sprintf("korvu compiled with: `%s`", flags_of(korvu_compile)),
  "",
  sprintf("floor compiled with: `%s`", flags_of(floor_compile)),
  "",
  sprintf("Seed %d; RNG %s.", seed, paste(RNGkind()[1:2], collapse = " / ")),
  "",
  "### Targets",
  "",
  "Ratios are ratios of medians from one interleaved run; the brackets",
  "hold the quartiles of the per-round ratios.",
  "",
  md_table(tg[, c("target", "measured", "limit", "met")]),
  "",
  "### Bounds (same run)",
  "",
  "korvu draws what the floor draws, so it cannot be faster than the floor:",
  "the pure-R simulator's time over the floor's bounds how much faster than",
  "the pure-R simulator korvu can be. The per-call floor does no work at all.",
  "",
  md_table(do.call(rbind, list(
    bound("pure R / floor, binary, 10^6 rows",
          tm("binary", 1e6), "pure_r", "floor"),
    bound("pure R / floor, cont, 10^6 rows",
          tm("cont", 1e6), "pure_r", "floor"),
    bound("pure R / floor, binary, 20 rows",
          tm("binary", 20), "pure_r", "floor"),
    bound("pure R / floor, cont, 20 rows",
          tm("cont", 20), "pure_r", "floor"),
    bound("binary floor (20 draws) / rng-scope floor",
          tm("binary", 20), "floor", "rng_scope"),
    bound("cont floor (20 draws) / rng-scope floor",
          tm("cont", 20), "floor", "rng_scope"),
    bound("rbinom(N, 1, 0.3) / binary floor, 10^6 rows",
          tm("binary", 1e6), "rbinom", "floor"),
    bound("rnorm(N) / cont floor, 10^6 rows",
          tm("cont", 1e6), "rnorm", "floor"),
    bound("dist_euclidean .Call / floor (no RNG scope), 3 elements",
          tm("distance", 3), "korvu_call", "floor")
  ))),
  "",
  "### One bench::mark run (each expression's iterations in a block)",
  "",
  sprintf(paste0("- 10^6 elements: `sqrt(sum((x - y)^2))` takes %.2fx the ",
                 "time of `dist_euclidean(x, y)`; bit-identical results: %s."),
          bm_notes[["dist"]],
          if (isTRUE(dist_bits[[1L]])) "yes"
          else "no (sum() accumulates in long double)"),
  sprintf(paste0("- 10^6 rows: the pure-R simulator takes %.2fx the time of ",
                 "`simulate_binary_studies()` and %.2fx that of ",
                 "`simulate_cont_studies()` (identical matrices)."),
          bm_notes[["binary"]], bm_notes[["cont"]]),
  "",
  "### Summaries, the ABC step and row-wise distances (same run)",
  "",
  "12 studies, 1,854 participants; each ABC step draws the same 1,854",
  "outcomes, which `rbinom(1854, 1, p)` alone (`draws`) takes.",
  "",
  md_table(summary_table()),
  "",
  sprintf(paste0("- ABC step over its draws alone: korvu %.2fx, pure R %.2fx; ",
                 "extracting the three columns of the matrix alone takes ",
                 "%.2fx the binary simulation."),
          ratio_of(summary_times, "abc_korvu", "draws")[[1L]],
          ratio_of(summary_times, "abc_r", "draws")[[1L]],
          ratio_of(summary_times, "columns", "sim_binary")[[1L]]),
  sprintf(paste0("- 20,000 x 8: `dist_weighted_euclidean_rows()` %s, ",
                 "`dist_weighted_euclidean()` row by row %s (identical ",
                 "distances)."),
          fmt_time(summarise_times(rows_times)[["rows"]]),
          fmt_time(summarise_times(rows_times)[["per_row"]])),
  "",
  "### Memory (bench::mark mem_alloc, 10^6 rows or elements)",
  "",
  md_table(data.frame(
    call = paste0("`", memory$call, "`"),
    bytes = format(memory$bytes, big.mark = ",", scientific = FALSE),
    `per row or element` = sprintf("%.2f B", ifelse(is.na(memory$per_row),
                                                    memory$per_element,
                                                    memory$per_row)),
    check.names = FALSE
  )),
  "",
  "### Binary simulator",
  "",
  md_table(pretty_timings("binary", "row")),
  "",
  "### Continuous simulator",
  "",
  md_table(pretty_timings("cont", "row")),
  "",
  "### Distances",
  "",
  md_table(pretty_timings("distance", "element")),
  "",
  "![time per row against size](time-per-row.png)",
  "",
  "<!-- bench:results:end -->"
)
readme <- file.path(bench_dir, "README.md")
old <- readLines(readme)
start <- grep("<!-- bench:results:start", old, fixed = TRUE)
end <- grep("<!-- bench:results:end -->", old, fixed = TRUE)
stopifnot(length(start) == 1L, length(end) == 1L, start < end)
writeLines(c(old[seq_len(start - 1L)], lines_out,
             old[seq.int(end + 1L, length.out = length(old) - end)]), readme)
say("figures written to %s", readme)
