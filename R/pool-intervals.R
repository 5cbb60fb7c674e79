# The confidence interval of tau^2 that pool_series(tau2_ci = TRUE) gives:
# the Q-profile interval of metafor's confint() for an rma() fit, its
# default. The bounds are where the generalised Q, the weighted residual
# sum of squares at the weights 1 / (vi + tau2), meets the chi-square
# quantiles of k - 1 degrees of freedom, found for every series at once by
# uniroot()'s steps (R/pool-root-search.R) within confint()'s search
# interval, with its rules at the ends of that interval.

# confint()'s own controls of the search, which rma()'s do not change.
interval_tol <- .Machine$double.eps^0.25
interval_maxiter <- 1000

# What confint() says of a bound, as the result's `problem` gives it.
interval_problems <- c(
  no_interval = "tau2 CI: none for one study",
  zero_vi = "tau2 CI: none with a vi of 0",
  both_below = "tau2 CI: both bounds below tau2.min",
  lower_below = "tau2 CI: lower bound below tau2.min",
  upper_above = "tau2 CI: upper bound above tau2.max",
  both_above = "tau2 CI: both bounds above tau2.max",
  not_converged = "tau2 CI: bound search not converged"
)

# The Q-profile interval of tau^2 for every row of the series `s`
# (pooling_layout()) fitted by `method` with the estimates `tau2`, the
# controls `con` (of which those named in `given` were given) and the
# error rate `alpha`: list(lb, ub, problem). A common-effect fit, which
# confint() refuses, and a failed fit have none and no problem of their
# own; a series of one study, or with a vi of 0, has none, with the
# problem confint()'s refusal names. The search interval is confint()'s:
# from tau2.min where given (else 0) to tau2.max where given (else the
# largest of 100, ten times tau^2 and ten times that lower end).
tau2_interval <- function(s, tau2, method, given, con, alpha) {
  n <- length(s$k)
  lb <- ub <- rep_len(NA_real_, n)
  problem <- rep_len(NA_character_, n)
  if (method %in% c("EE", "FE", "CE")) {
    return(list(lb = lb, ub = ub, problem = problem))
  }
  fitted <- !is.na(tau2)
  problem[fitted & s$k == 1L] <- interval_problems[["no_interval"]]
  problem[fitted & s$k > 1L & !(s$v_min > 0)] <-
    interval_problems[["zero_vi"]]
  rows <- which(fitted & s$k > 1L & s$v_min > 0)
  if (length(rows) == 0L) {
    return(list(lb = lb, ub = ub, problem = problem))
  }
  df <- s$k[rows] - 1
  crit_upper <- qchisq(alpha / 2, df, lower.tail = FALSE)
  crit_lower <- qchisq(alpha / 2, df)
  low <- rep_len(if ("tau2.min" %in% given) con$tau2.min else 0,
                 length(rows))
  high <- if ("tau2.max" %in% given) {
    rep_len(con$tau2.max, length(rows))
  } else {
    pmax(100, 10 * tau2[rows], 10 * low)
  }
  y <- row_subset(s$ymc, rows)
  v <- row_subset(s$v, rows)
  q_at <- function(x, at) {
    weighted_q(y[at, , drop = FALSE], 1 / (v[at, , drop = FALSE] + x))
  }
  q_low <- q_at(low, seq_along(rows))
  q_high <- q_at(high, seq_along(rows))
  found_lb <- found_ub <- rep_len(NA_real_, length(rows))
  converged <- rep_len(TRUE, length(rows))
  # Each bound where Q meets its quantile, by uniroot()'s steps, for the
  # rows `search`.
  bound <- function(search, crit) {
    root <- root_search(function(x, at) q_at(x, search[at]) - crit[search[at]],
                        low[search], high[search], q_low[search] - crit[search],
                        q_high[search] - crit[search], interval_tol,
                        interval_maxiter)
    converged[search] <<- converged[search] & root$converged
    root$root
  }
  # The upper bound, where Q meets the lower quantile: at the search's
  # lower end, with the lower bound, where Q is below it there already;
  # at its upper end where Q is above it even there.
  below <- q_low < crit_lower
  above <- !below & q_high > crit_lower
  found_lb[below] <- found_ub[below] <- low[below]
  found_ub[above] <- high[above]
  search <- which(!below & !above)
  if (length(search) > 0L) found_ub[search] <- bound(search, crit_lower)
  # The lower bound, where Q meets the upper quantile: both bounds at the
  # upper end where Q is above it even there (whatever the upper bound's
  # search found); the lower end where Q is below it there.
  beyond <- q_high > crit_upper
  at_low <- !beyond & q_low < crit_upper
  found_lb[beyond] <- found_ub[beyond] <- high[beyond]
  found_lb[at_low] <- low[at_low]
  search <- which(!beyond & !at_low)
  if (length(search) > 0L) found_lb[search] <- bound(search, crit_upper)
  # What confint() marks: a lower bound at a lower end above 0, an upper
  # bound at the upper end, or both at one end (where the interval is the
  # null set or lies beyond the search).
  why <- rep_len(NA_character_, length(rows))
  lower_below <- at_low & !below & low > 0
  upper_above <- above & !beyond
  why[lower_below] <- interval_problems[["lower_below"]]
  why[upper_above] <- interval_problems[["upper_above"]]
  why[lower_below & upper_above] <- paste(
    interval_problems[["lower_below"]], interval_problems[["upper_above"]],
    sep = "; "
  )
  why[below] <- interval_problems[["both_below"]]
  why[beyond] <- interval_problems[["both_above"]]
  why[!converged] <- interval_problems[["not_converged"]]
  lb[rows] <- found_lb
  ub[rows] <- found_ub
  problem[rows] <- why
  list(lb = lb, ub = ub, problem = problem)
}
