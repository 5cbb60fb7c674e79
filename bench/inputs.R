# The inputs of every question, drawn from one seed. Sourced by
# bench/measure.R into the environment the question files run under.

seed <- 20240611L

# Simulators: 20 rows (2 studies of 5 participants per arm), 10^3 rows
# (2 studies of 250), then studies of 500 participants per arm. Distances:
# vectors of 3 to 10^7 elements. A quick run stops at 10^6.
sim_sizes <- c(20, 1e3, 1e4, 1e5, 1e6, 1e7)
dist_sizes <- c(3, 1e3, 1e4, 1e5, 1e6, 1e7)
if (quick_run()) {
  sim_sizes <- sim_sizes[sim_sizes <= 1e6]
  dist_sizes <- dist_sizes[dist_sizes <= 1e6]
}

# Studies making `rows` participants in all, with their per-study
# parameters.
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

# The seed that twelve_studies() draws its simulations after.
ipd_seed <- seed + 2L

# The meta-analysis of the summaries and the ABC step: 12 studies of 1,854
# participants (arms of 44 to 115) and their parameters (`s...`), one
# binary and one continuous simulation of them (`ipd_b`, `ipd_c`), and the
# observed data of the ABC example, simulated at a log odds ratio of 0.4:
# its log odds ratios (`obs_yi`) and weights (`obs_w`, 1 / vi). The ABC
# step proposes `theta`.
twelve_studies <- function() {
  set.seed(seed)
  k <- 12L
  s <- list(
    snc = c(45, 52, 60, 66, 70, 75, 80, 84, 90, 96, 100, 110),
    snt = c(44, 50, 61, 65, 70, 74, 79, 85, 88, 95, 100, 115),
    spc = runif(k, 0.1, 0.5), slor = rnorm(k, 0.3, 0.3),
    smc = rnorm(k, 10, 2), ssc = runif(k, 1, 3), sst = runif(k, 1, 3),
    smd = rnorm(k, 0.5, 0.5), theta = 0.25
  )
  set.seed(ipd_seed)
  s$ipd_b <- with(s, simulate_binary_studies(snc, snt, spc, slor))
  s$ipd_c <- with(s, simulate_cont_studies(snc, snt, smc, ssc, sst, smd))
  observed <- summarise_binary_studies(
    with(s, simulate_binary_studies(snc, snt, spc, 0.4))
  )
  s$obs_yi <- observed$yi
  s$obs_w <- 1 / observed$vi
  s
}
# 100 studies of 1,000 participants per arm, parameters as above.
hundred_studies <- function() {
  set.seed(seed)
  k <- 100L
  list(nc = rep(1000, k), nt = rep(1000, k),
       pc = runif(k, 0.1, 0.5), lor = rnorm(k, 0.3, 0.3))
}

# The 13 BCG vaccine trials of metafor's dat.bcg (metafor 3.0 and later keep
# their data sets in metadat, which they attach): arm sizes (positive plus
# negative), as doubles like every other input here, and each trial's
# observed control proportion as its p_control. An ABC proposes `draws`
# log odds ratios from the vignette's prior, U(-2, 2), one per draw and the
# same in every trial: `theta`, and as the draws x 13 matrix that the
# replicates take, `lor`.
bcg_inputs <- function(draws) {
  home <- if (nzchar(system.file(package = "metadat"))) "metadat" else "metafor"
  data <- new.env()
  utils::data("dat.bcg", package = home, envir = data)
  bcg <- data$dat.bcg
  nc <- as.double(bcg$cpos + bcg$cneg)
  nt <- as.double(bcg$tpos + bcg$tneg)
  set.seed(seed)
  theta <- runif(draws, -2, 2)
  list(nc = nc, nt = nt, pc = bcg$cpos / nc, theta = theta,
       lor = matrix(theta, draws, length(nc)), draws = draws)
}

# A random-effects simulation study: `replicates` replicates of 20 studies
# with arms of 40, 80, 150 and 60 participants (the same in both arms of a
# study), p_control 0.25, and every study's log odds ratio drawn from
# N(log(0.7), 0.3^2): `lor`, a replicates x 20 matrix.
re_study_inputs <- function(replicates) {
  set.seed(seed)
  n <- rep(c(40, 80, 150, 60), 5)
  list(n = n, pc = 0.25,
       lor = matrix(rnorm(replicates * length(n), log(0.7), 0.3),
                    replicates, length(n)),
       replicates = replicates)
}

# Publication bias: `replicates` replicates of 60 candidate studies of a
# mean difference of 0.3 (both arms of 20, 40 and 80 participants, SD 1 in
# each), `s`, simulated by `simulate`, and the selection: p-values up to
# 0.025 always published, others 3 times in 10, the first 15 published
# studies of each replicate kept.
select_inputs <- function(replicates) {
  n <- rep(c(20, 40, 80), 20)
  simulate <- function() {
    simulate_cont_summaries(n, n, 0, 1, 1, 0.3, replicates = replicates)
  }
  set.seed(seed)
  list(s = simulate(), simulate = simulate, candidates = length(n),
       replicates = replicates, weights = c(1, 0.3), steps = c(0.025, 1),
       k = 15)
}

# Pooling: `replicates` series of `k` studies of a random-effects
# meta-analysis of log odds ratios, as the recipes vignette simulates them
# (arms of 50 to 500 participants, control risks from 0.1 to 0.4, study
# effects from N(log(0.7), tau2)): the R x k matrices of yi and vi that
# pool_series() and a loop of rma() take.
pool_inputs <- function(replicates, k, tau2 = 0.1) {
  set.seed(seed)
  p <- pool_parameters(replicates, k, tau2)
  s <- simulate_binary_summaries(p$n, p$n, p$p_control,
                                 log_odds_ratio = p$log_odds_ratio,
                                 replicates = replicates)
  list(yi = summary_matrix(s, "yi"), vi = summary_matrix(s, "vi"),
       replicates = replicates)
}

# The per-study parameters of such series, R x k matrices.
pool_parameters <- function(replicates, k, tau2) {
  cells <- replicates * k
  list(n = matrix(sample(50:500, cells, replace = TRUE), replicates, k),
       p_control = matrix(runif(cells, 0.1, 0.4), replicates, k),
       log_odds_ratio = matrix(rnorm(cells, log(0.7), sqrt(tau2)),
                               replicates, k))
}

# A whole simulation study: 9 conditions (k = 5, 10 or 20 studies, tau^2 =
# 0, 0.1 or 0.3) of `replicates` series each, their parameters drawn once.
study_inputs_pool <- function(replicates) {
  set.seed(seed)
  conditions <- expand.grid(tau2 = c(0, 0.1, 0.3), k = c(5, 10, 20))
  list(replicates = replicates,
       parameters = Map(pool_parameters, replicates, conditions$k,
                        conditions$tau2))
}

# Corrections for publication bias: series of mean differences (SD 1 in
# both arms, both arms of 20, 40, 60, 80 and 100 participants in turn),
# each candidate study's true effect drawn from N(mu, tau2). Under strong
# selection, a candidate whose one-sided p-value is at most 0.025 is
# always published and any other 1 time in 10 (`bias_weights` at
# `bias_steps`), and each replicate keeps its first k published studies of
# 20 k candidates (so few replicates fall short: at mu = 0 about 12% of
# candidates are published); without selection, its k candidates are its
# studies.
bias_weights <- c(1, 0.1)
bias_steps <- c(0.025, 1)
simulate_candidates <- function(replicates, k, mu, tau2, strong) {
  candidates <- if (strong) 20L * k else k
  n <- rep(c(20, 40, 60, 80, 100), length.out = candidates)
  effect <- if (tau2 > 0) {
    matrix(rnorm(replicates * candidates, mu, sqrt(tau2)), replicates,
           candidates)
  } else {
    mu
  }
  simulate_cont_summaries(n, n, 0, 1, 1, effect, replicates = replicates)
}
select_published <- function(s, k) {
  suppressWarnings(select_studies(s, bias_weights, bias_steps, k = k),
                   classes = "korvu_warning_short")
}

# The corrections' question: `replicates` series of `k` published studies
# of no effect with heterogeneity (tau^2 = 0.04), under strong selection,
# as the R x k matrices of yi and vi.
correct_inputs <- function(replicates, k) {
  set.seed(seed)
  p <- select_published(simulate_candidates(replicates, k, 0, 0.04, TRUE), k)
  list(yi = summary_matrix(p, "yi"), vi = summary_matrix(p, "vi"),
       replicates = replicates)
}

# The publication-bias study: 16 conditions, mu = 0 or 0.2, tau^2 = 0 or
# 0.04, no or strong selection, k = 10 or 30 published studies.
bias_conditions <- expand.grid(mu = c(0, 0.2), tau2 = c(0, 0.04),
                               strong = c(FALSE, TRUE), k = c(10L, 30L))
