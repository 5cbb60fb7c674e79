# The step-function selection model fitted by maximum likelihood to many
# series at once, as metafor::selmodel(rma(yi, vi, method = "ML"),
# type = "stepfun", steps = steps) fits it: the same likelihood
# (R/correct-selection-likelihood.R), its bounds (tau2 >= 0, each weight
# in (0, delta.max]) and its tests, found by a projected Newton ascent that
# works on every series together. A fit that fails is a row of NAs with
# its reason.

# The controls of the selection fits beyond rma()'s (pool_controls, whose
# `maxiter` also bounds Newton's steps), as check_control() reads a rule
# table: Newton's tolerance on the gain it still expects (the Newton
# decrement g' H^-1 g, about twice the log-likelihood left to gain), and
# selmodel()'s upper bound of the weights. A promise, because
# control_rule() comes from a file collated after this one.
delayedAssign("selection_controls", list(
  selection.tol = control_rule(1e-10, min = 0, open = TRUE),
  delta.max = control_rule(100, min = 1)
))

# The reasons why a selection fit fails, besides those of fit_problems.
selection_problems <- c(
  too_few_studies = "fewer studies than parameters",
  singular = "singular Hessian: no standard error",
  no_null = "no LRT: the fit without selection failed"
)

# The selection model fitted to every row of the R x k matrices `yi`, `vi`
# (NA where a study is absent), with the one-sided p-value `steps`
# (increasing, ending at 1), the error rate `alpha` of the intervals and
# the controls `con` (selection_controls). Returns a list of R-vectors:
# estimate (mu), se, statistic, pval, ci_lb, ci_ub (Wald, normal), tau2,
# logLik, LRT and LRT_pval (against the ML fit without selection, one
# degree of freedom per weight), converged, problem; and `delta`, the R x
# (J - 1) matrix of the weights delta_2 to delta_J (delta_1 is 1).
selection_fits <- function(yi, vi, steps, alpha, con) {
  n <- nrow(yi)
  intervals <- length(steps)
  lay <- selection_layout(yi, vi, steps)
  problem <- rep_len(NA_character_, n)
  problem[lay$k == 0] <- fit_problems[["no_studies"]]
  # A variance of 0 makes the likelihood unbounded as tau^2 goes to 0.
  problem[is.na(problem) & rowSums(vi == 0, na.rm = TRUE) > 0] <-
    fit_problems[["zero_vi"]]
  # mu, tau2 and the J - 1 weights need as many studies, as selmodel()
  # asks; and a weight of an interval without studies has no finite
  # maximum (selmodel() stops there, or, for the first interval, returns
  # weights near delta.max).
  problem[is.na(problem) & lay$k < intervals + 1] <-
    selection_problems[["too_few_studies"]]
  for (j in seq_len(intervals)) {
    empty <- is.na(problem) & lay$counts[, j] == 0
    problem[empty] <- sprintf("no study with a p-value in %s%s, %s]",
                              if (j == 1L) "[" else "(",
                              format(c(0, steps)[j]), format(steps[j]))
  }
  # The ML fit without selection, rma(method = "ML") with the same
  # controls: the start, and the null of the LRT.
  ml <- estimate_tau2(pooling_layout(yi, vi), "ML", con)
  start_tau2 <- ifelse(is.na(ml$tau2), 0, ml$tau2)
  w <- lay$on / (lay$v + start_tau2)
  start_mu <- rowSums(w * lay$y) / rowSums(w)
  ll0 <- -0.5 * rowSums(lay$on * (log(2 * pi) + log(lay$v + start_tau2) +
                                    (lay$y - start_mu)^2 * w))
  ll0[is.na(ml$tau2)] <- NA_real_

  out <- list(estimate = rep_len(NA_real_, n), se = rep_len(NA_real_, n),
              tau2 = rep_len(NA_real_, n), logLik = rep_len(NA_real_, n),
              delta = matrix(NA_real_, n, intervals - 1L),
              converged = rep_len(FALSE, n))
  rows <- which(is.na(problem))
  if (length(rows) > 0L) {
    fit <- newton_selection(selection_rows(lay, rows), start_mu[rows],
                            start_tau2[rows], con)
    ok <- fit$converged
    problem[rows[!ok]] <- fit_problems[["not_converged"]]
    problem[rows[ok & is.na(fit$se)]] <- selection_problems[["singular"]]
    rows <- rows[ok]
    out$estimate[rows] <- fit$mu[ok]
    out$se[rows] <- fit$se[ok]
    out$tau2[rows] <- fit$tau2[ok]
    out$logLik[rows] <- fit$ll[ok]
    out$delta[rows, ] <- fit$delta[ok, , drop = FALSE]
    out$converged[rows] <- TRUE
  }
  no_null <- out$converged & is.na(ll0)
  problem[no_null] <- joined_problems(
    problem[no_null], rep_len(selection_problems[["no_null"]], sum(no_null))
  )
  crit <- qnorm(alpha / 2, lower.tail = FALSE)
  statistic <- out$estimate / out$se
  lrt <- pmax(0, -2 * (ll0 - out$logLik))
  list(estimate = out$estimate, se = out$se, statistic = statistic,
       pval = 2 * pnorm(abs(statistic), lower.tail = FALSE),
       ci_lb = out$estimate - crit * out$se,
       ci_ub = out$estimate + crit * out$se,
       tau2 = out$tau2, logLik = out$logLik, LRT = lrt,
       LRT_pval = pchisq(lrt, intervals - 1L, lower.tail = FALSE),
       converged = out$converged, problem = problem, delta = out$delta)
}

# Projected Newton ascent of the selection likelihood of every row of
# `lay` from `mu`, `tau2` and weights of 1, in (mu, tau2, log delta): each
# step solves the Hessian's system over the parameters that are free
# (tau2 at 0 whose gradient points below it is held, as is a weight at
# delta.max whose gradient points above), is projected on the bounds and
# halved until the likelihood does not fall. Where the Hessian is not
# negative definite, Levenberg-Marquardt steps (a multiple of the
# diagonal added) of a range of sizes are tried, and the best taken: the
# likelihood of a selection model is often not concave far from its top,
# where one damping chosen in advance crawls. A row converges when the
# gain Newton still expects is below `tol`, and then leaves the
# iteration. Returns mu, tau2, delta (R x (J - 1)), ll, converged and se
# (of mu, NA where the information is singular).
newton_selection <- function(lay, mu, tau2, con) {
  n <- length(mu)
  intervals <- ncol(lay$counts)
  p <- intervals + 1L
  upper <- log(con$delta.max)
  theta <- cbind(mu, tau2, matrix(min(0, upper), n, intervals - 1L))
  ll <- se <- rep_len(NA_real_, n)
  converged <- rep_len(FALSE, n)
  evaluate <- function(rows, th, derivatives = FALSE) {
    selection_likelihood(selection_rows(lay, rows), th[, 1L], th[, 2L],
                         exp(th[, -(1:2), drop = FALSE]), derivatives)
  }
  project <- function(th) {
    th[, 2L] <- pmax(th[, 2L], 0)
    th[, -(1:2)] <- pmin(th[, -(1:2)], upper)
    th
  }
  at <- seq_len(n)
  for (iter in seq_len(con$maxiter + 1L)) {
    th <- theta[at, , drop = FALSE]
    fit <- evaluate(at, th, derivatives = TRUE)
    ll[at] <- fit$ll
    free <- matrix(TRUE, length(at), p)
    free[, 2L] <- !(th[, 2L] <= 0 & fit$g[[2L]] <= 0)
    for (i in 3:p) free[, i] <- !(th[, i] >= upper & fit$g[[i]] >= 0)
    newton <- newton_direction(fit$h, fit$g, free)
    done <- newton$ok & newton$decrement < con$selection.tol
    if (any(done)) {
      se[at[done]] <- selection_se(fit$h, fit$g, th[, 2L], done)
      converged[at[done]] <- TRUE
    }
    if (iter > con$maxiter || all(done)) break
    step <- newton$step
    halve <- which(!done & newton$ok)
    damp <- which(!newton$ok)
    if (length(damp) > 0L) {
      h <- lapply(fit$h, lapply, `[`, damp)
      g <- lapply(fit$g, `[`, damp)
      best <- fit$ll[damp]
      moved <- rep_len(FALSE, length(damp))
      for (lambda in 10^seq(-3, 6)) {
        d <- newton_direction(h, g, free[damp, , drop = FALSE], lambda)
        trial <- project(th[damp, , drop = FALSE] + d$step)
        gain <- evaluate(at[damp], trial)$ll
        better <- d$ok & !is.na(gain) & gain > best
        best[better] <- gain[better]
        theta[at[damp[better]], ] <- trial[better, , drop = FALSE]
        moved <- moved | better
        # The most damped step, a short one along the gradient, is halved
        # where no step gains.
        step[damp, ] <- d$step
      }
      halve <- c(halve, damp[!moved])
    }
    # Halving: a row that gains at no step is where rounding ends the
    # ascent short of `tol`, and stays until maxiter.
    scale <- 1
    for (half in 0:40) {
      if (length(halve) == 0L) break
      trial <- project(th[halve, , drop = FALSE] +
                         scale * step[halve, , drop = FALSE])
      gain <- evaluate(at[halve], trial)$ll
      better <- !is.na(gain) & gain >= fit$ll[halve]
      theta[at[halve[better]], ] <- trial[better, , drop = FALSE]
      halve <- halve[!better]
      scale <- scale / 2
    }
    at <- at[!done]
  }
  # exp(log(delta.max)) may round above delta.max.
  list(mu = theta[, 1L], tau2 = theta[, 2L],
       delta = pmin(exp(theta[, -(1:2), drop = FALSE]), con$delta.max),
       ll = ll,
       converged = converged, se = se)
}

# The Newton step of each row from the log-likelihood's Hessian `h` and
# gradient `g` over its `free` parameters (an R x p logical matrix; a held
# parameter does not move), with `lambda` times the diagonal (at least 1)
# added to the negated Hessian: `step` (R x p), the `decrement` g' step,
# and `ok`, whether that matrix is positive definite (the step is 0
# where it is not).
newton_direction <- function(h, g, free, lambda = 0) {
  m <- lapply(h, function(row) lapply(row, `-`))
  if (lambda > 0) {
    for (i in seq_along(g)) {
      m[[i]][[i]] <- m[[i]][[i]] + lambda * pmax(abs(m[[i]][[i]]), 1)
    }
  }
  chol <- cholesky_rows(m, free)
  inv <- inverse_rows(chol$l)
  step <- do.call(cbind, times_rows(inv, Map(`*`, g, asplit(free, 2L))))
  step[!free | !chol$ok] <- 0
  list(step = step, decrement = rowSums(step * do.call(cbind, g)),
       ok = chol$ok)
}

# The standard error of mu of the rows `rows` from the inverse of the
# observed information in (mu, tau2, delta), the scale of selmodel()'s
# numerical Hessian, from the log-likelihood's Hessian `h` and gradient
# `g` in (mu, tau2, log delta): d2/d delta^2 = (d2/d log delta^2 -
# d/d log delta) / delta^2, and the factors 1 / delta cancel in the
# inverse's first element. A weight at delta.max enters. tau2 at 0 does
# not: the likelihood has its maximum on the bound, not a top whose
# curvature measures anything (it may even curve upwards there), and
# selmodel()'s numerical Hessian, whose steps in tau2 cross 0 where its
# likelihood is flat, leaves it out in effect too. NA where the
# information is not positive definite.
selection_se <- function(h, g, tau2, rows) {
  p <- length(g)
  m <- lapply(h, function(row) lapply(row, function(x) -x[rows]))
  for (i in seq_len(p)[-(1:2)]) m[[i]][[i]] <- m[[i]][[i]] + g[[i]][rows]
  used <- matrix(TRUE, sum(rows), p)
  used[, 2L] <- tau2[rows] > 0
  info <- cholesky_rows(m, used)
  ifelse(info$ok, sqrt(inverse_rows(info$l)[[1L]][[1L]]), NA_real_)
}
