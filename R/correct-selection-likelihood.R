# The log-likelihood of the step-function selection model of Vevea and
# Hedges, as metafor::selmodel(type = "stepfun") writes it, with its
# gradient and Hessian, for many series at once: the rows are series, the
# columns studies. A study's effect y has the density of N(mu, v + tau2)
# times the weight delta_j of the interval j of its one-sided p-value
# (alternative "greater"), divided by the mean weight A of its density,
# sum_j delta_j P_j, P_j the probability of interval j under N(mu, v +
# tau2), over the J intervals that `steps` close (at least two). delta_1 =
# 1; the others are estimated on the log scale. The parameters are, in
# this order, mu, tau2 and log delta_2, ..., log delta_J.

# A series' studies laid out for the likelihood: `y` and `v` (absent
# studies 0 and 1, so that every term is finite, and `on` 0 there to drop
# it), per row `k` and the number of studies in each p-value interval,
# `counts` (R x J), and for each step but the last, 1, the effect at which
# a study's p-value equals it, `cuts` (a list of J - 1 matrices, each
# sqrt(v) times the normal quantile, as selmodel() forms it). A p-value
# equal to a step falls in the interval that the step closes.
selection_layout <- function(yi, vi, steps) {
  present <- !is.na(yi)
  group <- findInterval(p_value(yi, vi, "greater"), steps,
                        left.open = TRUE) + 1L
  group <- matrix(group, nrow(yi))
  yi[!present] <- 0
  vi[!present] <- 1
  sd <- sqrt(vi)
  counts <- vapply(seq_along(steps),
                   function(j) rowSums(group == j, na.rm = TRUE),
                   numeric(nrow(yi)))
  list(y = yi, v = vi, on = present * 1, k = rowSums(present),
       counts = matrix(counts, nrow(yi), length(steps)),
       cuts = lapply(qnorm(steps[-length(steps)], lower.tail = FALSE),
                     function(q) sd * q))
}

# The layout `lay` of the rows `rows` alone.
selection_rows <- function(lay, rows) {
  if (length(rows) == length(lay$k)) return(lay)
  pick <- function(x) x[rows, , drop = FALSE]
  list(y = pick(lay$y), v = pick(lay$v), on = pick(lay$on), k = lay$k[rows],
       counts = pick(lay$counts), cuts = lapply(lay$cuts, pick))
}

# The log-likelihood of each row of `lay` at `mu`, `tau2` and the weights
# `delta` (R x (J - 1), delta_2 to delta_J), with its gradient `g` (a list
# of the parameters' vectors) and Hessian `h` (a list of lists) where
# `derivatives`. The constant of the normal density is kept, as
# selmodel()'s logLik keeps it.
selection_likelihood <- function(lay, mu, tau2, delta, derivatives = FALSE) {
  intervals <- length(lay$cuts) + 1L
  s2 <- lay$v + tau2
  s <- sqrt(s2)
  r <- lay$y - mu
  u <- lapply(lay$cuts, function(cut) (cut - mu) / s)
  upper <- lapply(u, pnorm, lower.tail = FALSE)
  lower <- lapply(u, pnorm)
  # Each interval's probability as the difference of the two smaller
  # tails, so that intervals far out in either tail keep their digits.
  prob <- vector("list", intervals)
  prob[[1L]] <- upper[[1L]]
  for (j in seq_len(intervals - 1L)[-1L]) {
    p <- lower[[j - 1L]] - lower[[j]]
    right <- u[[j]] > 0
    p[right] <- (upper[[j]] - upper[[j - 1L]])[right]
    prob[[j]] <- p
  }
  prob[[intervals]] <- lower[[intervals - 1L]]
  a <- prob[[1L]]
  for (j in 2:intervals) a <- a + delta[, j - 1L] * prob[[j]]
  on <- lay$on
  log_delta <- log(delta)
  ll <- rowSums(on * (-0.5 * (log(2 * pi) + log(s2) + r * r / s2) - log(a))) +
    rowSums(lay$counts[, -1L, drop = FALSE] * log_delta)
  if (!derivatives) return(list(ll = ll))

  # The upper tail S_j = P(y > cut_j) and its derivatives in mu and tau2;
  # A = delta_J + sum_j (delta_j - delta_(j+1)) S_j.
  dens <- lapply(u, dnorm)
  d_mu <- lapply(dens, function(f) f / s)
  d_t <- Map(function(f, x) f * x / (2 * s2), dens, u)
  d_mumu <- Map(function(f, x) f * x / s2, dens, u)
  d_mut <- Map(function(f, x) f * (x * x - 1) / (2 * s * s2), dens, u)
  d_tt <- Map(function(f, x) f * x * (x * x - 3) / (4 * s2 * s2), dens, u)
  all_delta <- cbind(1, delta)
  weighted <- function(terms) {
    total <- 0
    for (j in seq_len(intervals - 1L)) {
      total <- total + (all_delta[, j] - all_delta[, j + 1L]) * terms[[j]]
    }
    total
  }
  # A's derivatives in (mu, tau2) and, for each weight, in log delta_m:
  # delta_m P_m, and delta_m dP_m of mu and tau2.
  step_change <- function(terms, m) {
    if (m == intervals) -terms[[m - 1L]] else terms[[m]] - terms[[m - 1L]]
  }
  p <- intervals + 1L
  da <- c(list(weighted(d_mu), weighted(d_t)),
          lapply(2:intervals, function(m) delta[, m - 1L] * prob[[m]]))
  dda <- lapply(seq_len(p), function(i) vector("list", p))
  dda[[1L]][[1L]] <- weighted(d_mumu)
  dda[[1L]][[2L]] <- weighted(d_mut)
  dda[[2L]][[2L]] <- weighted(d_tt)
  for (m in 2:intervals) {
    i <- m + 1L
    dda[[1L]][[i]] <- delta[, m - 1L] * step_change(d_mu, m)
    dda[[2L]][[i]] <- delta[, m - 1L] * step_change(d_t, m)
    dda[[i]][[i]] <- da[[i]]
  }
  # The normal density's derivatives.
  w <- 1 / s2
  dn <- list(r * w, (r * r * w - 1) * w / 2)
  ddn <- list(list(-w, -r * w * w), list(NULL, (0.5 - r * r * w) * w * w))

  ga <- lapply(da, function(x) x / a)
  g <- vector("list", p)
  h <- lapply(seq_len(p), function(i) vector("list", p))
  for (i in seq_len(p)) {
    g[[i]] <- if (i <= 2L) rowSums(on * (dn[[i]] - ga[[i]])) else
      lay$counts[, i - 1L] - rowSums(on * ga[[i]])
    for (j in i:p) {
      term <- ga[[i]] * ga[[j]]
      if (!is.null(dda[[i]][[j]])) term <- term - dda[[i]][[j]] / a
      if (j <= 2L) term <- term + ddn[[i]][[j]]
      h[[i]][[j]] <- h[[j]][[i]] <- rowSums(on * term)
    }
  }
  list(ll = ll, g = g, h = h)
}
