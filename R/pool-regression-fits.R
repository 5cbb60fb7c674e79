# The fits of a meta-regression (R/pool-regression.R) at each series'
# residual tau^2: the coefficients with their tests and intervals, the
# omnibus test of the moderators (QM), the residual heterogeneity (QE),
# I^2, H^2 and R^2, as rma.uni() gives them, and the long data frame with
# one row per series, fit and term.

# What every fit of a design shares: the residual heterogeneity at the
# weights 1 / vi, QE and its p-value with k - p degrees of freedom, the
# typical variance that I^2 and H^2 compare tau^2 with, (k - p) / tr(P),
# and the adjusted R^2 of the weighted least-squares fit that rma() gives a
# common-effect model. NA where a variance is 0; with as many studies as
# coefficients, QE is 0 and its p-value 1.
regression_heterogeneity <- function(s, d) {
  n <- length(s$k)
  k <- s$k
  p <- d$p
  q <- q_pval <- typical <- r2_common <- rep_len(NA_real_, n)
  rows <- which(s$v_min > 0 & k >= p & k > 0L)
  if (length(rows) > 0L) {
    dr <- design_rows(d, rows)
    v <- row_subset(s$v, rows)
    w <- 1 / v
    centred <- weighted_fit(dr, w, row_subset(s$ymc, rows))
    q[rows] <- pmax(0, centred$rss)
    df <- k[rows] - p[rows]
    q_pval[rows] <- pchisq(q[rows], df, lower.tail = FALSE)
    typical[rows] <- df / trace_p(dr, w, centred)
    # lm(yi ~ X, weights = 1 / vi)'s adjusted R^2: the weighted spread of
    # the fitted values about their weighted mean, against the residuals'.
    # (The residuals of y and of y centred are the same: X holds the
    # intercept.)
    fitted <- row_subset(s$y, rows) - centred$e
    fitted[!is.finite(v)] <- 0
    mean_fitted <- rowSums(w * fitted) / rowSums(w)
    mss <- rowSums(w * (fitted - mean_fitted)^2)
    r2 <- mss / (mss + centred$rss)
    adjusted <- 1 - (1 - r2) * ((k[rows] - 1) / df)
    spread <- rowSums(row_subset(s$ymc, rows)^2)
    r2_common[rows] <- ifelse(spread == 0, 0, pmax(0, 100 * adjusted))
    equal <- df == 0
    q[rows[equal]] <- 0
    q_pval[rows[equal]] <- 1
    typical[rows[equal]] <- 0
  }
  list(q = q, q_pval = q_pval, typical = typical, r2_common = r2_common)
}

# The fits of `method` with each test of `tests`, with the moderators of
# the design `d`, at every row's residual tau^2 (`fit`, from
# estimate_tau2()); `heterogeneity` from regression_heterogeneity(), and
# `reference` the tau^2 of the same method without moderators, which R^2
# compares with. Each fit a list of the result's columns, the per-term ones
# R x p matrices.
regression_fits <- function(s, d, fit, heterogeneity, method, tests, alpha,
                            reference) {
  k <- s$k
  p <- d$p
  tau2 <- fit$tau2
  problem <- fit$problem
  converged <- fit$converged
  fail <- function(rows, reason) {
    problem[rows] <<- reason
    converged[rows] <<- FALSE
    tau2[rows] <<- NA_real_
  }
  fail(!is.na(tau2) & infinite_weight(s$v_min, tau2),
       fit_problems[["division"]])
  w <- 1 / (s$v + tau2)
  w[is.na(tau2), ] <- 0
  wls <- weighted_fit(d, w, s$y)
  b <- do.call(cbind, wls$b)
  fail(!is.na(tau2) & !(rowSums(!is.finite(b)) == 0),
       fit_problems[["not_finite"]])
  b[is.na(tau2), ] <- NA_real_
  b[!d$active] <- NA_real_
  df <- k - p
  common <- method %in% c("EE", "FE", "CE")
  q <- heterogeneity$q
  q_pval <- heterogeneity$q_pval
  if (common) {
    i2 <- pmax(0, 100 * (q - df) / q)
    h2 <- q / df
    r2 <- heterogeneity$r2_common
  } else {
    typical <- heterogeneity$typical
    i2 <- 100 * tau2 / (typical + tau2)
    h2 <- tau2 / typical + 1
    r2 <- ifelse(is.na(reference), NA_real_,
                 ifelse(reference == 0, 0,
                        pmax(0, 100 * (reference - tau2) / reference)))
  }
  equal <- !is.na(df) & df == 0
  i2[equal] <- 0
  h2[equal] <- 1
  # R^2 compares a model with moderators with one without: none where
  # every moderator was dropped.
  r2[p == 1L] <- NA_real_
  failed <- is.na(tau2)
  q[failed] <- q_pval[failed] <- i2[failed] <- h2[failed] <- NA_real_
  r2[failed] <- NA_real_
  # A fit says what rma() warns of, after its own problem where it has one
  # (a root search that did not converge).
  note <- function(where, reason) {
    problem[where] <<- joined_problems(problem[where],
                                       rep_len(reason, sum(where)))
  }
  note(!failed & d$redundant, fit_problems[["redundant"]])
  note(!failed & d$dropped_studies > 0L, fit_problems[["missing_moderators"]])
  # The variances of the coefficients, and of the moderators' block for
  # QM: the slopes, or the intercept where every moderator was dropped.
  vb <- do.call(cbind, lapply(seq_along(wls$m), function(j) wls$m[[j]][[j]]))
  slopes <- d$active
  slopes[, 1L] <- p == 1L
  m_tested <- rowSums(slopes)
  one <- !failed & k == 1L
  lapply(tests, function(test) {
    factor <- if (test == "knha") {
      ifelse(wls$rss <= .Machine$double.eps, 0, wls$rss / df)
    } else {
      rep_len(1, length(k))
    }
    se <- sqrt(vb * factor)
    se[is.na(b)] <- NA_real_
    # One study has no t test, as without moderators (where rma() gives
    # the z test instead).
    row_problem <- problem
    if (test != "z" && any(one)) {
      row_problem[one] <- joined_problems(
        problem[one], rep_len(fit_problems[["one_study"]], sum(one))
      )
      if (test == "knha") se[one, ] <- NA_real_
    }
    statistic <- b / se
    # QM = b_S' Vb_SS^-1 b_S, by the Cholesky factor of the block; none
    # where the block is 0 (a Hartung-Knapp factor of 0), as rma()'s
    # chol() fails there.
    block <- cholesky_rows(lapply(wls$m, function(row) {
      lapply(row, function(x) x * factor)
    }), slopes)
    z <- forward_solve_rows(block$l, lapply(seq_along(wls$b), function(j) {
      ifelse(slopes[, j], wls$b[[j]], 0)
    }))
    qm <- Reduce(`+`, lapply(z, function(x) x * x))
    qm[!block$ok | factor == 0 | failed] <- NA_real_
    if (test == "z") {
      test_df <- rep_len(NA_real_, length(k))
      pval <- 2 * pnorm(abs(statistic), lower.tail = FALSE)
      crit <- qnorm(alpha / 2, lower.tail = FALSE)
      qm_pval <- pchisq(qm, m_tested, lower.tail = FALSE)
    } else {
      test_df <- df
      test_df[failed] <- NA_real_
      # Without a degree of freedom left (as many studies as coefficients)
      # there are no t quantiles.
      positive <- which(!is.na(df) & df > 0)
      pval <- statistic
      pval[] <- NA_real_
      pval[positive, ] <- 2 * pt(abs(statistic[positive, , drop = FALSE]),
                                 df[positive], lower.tail = FALSE)
      dfs <- unique(df[positive])
      crit <- rep_len(NA_real_, length(k))
      crit[positive] <- qt(alpha / 2, dfs, lower.tail = FALSE)[
        match(df[positive], dfs)
      ]
      qm <- qm / m_tested
      qm_pval <- rep_len(NA_real_, length(k))
      qm_pval[positive] <- pf(qm[positive], m_tested[positive], df[positive],
                              lower.tail = FALSE)
    }
    list(method = method, test = test, estimate = b, se = se,
         statistic = statistic, df = test_df, pval = pval,
         ci_lb = b - crit * se, ci_ub = b + crit * se, tau2 = tau2,
         I2 = i2, H2 = h2, R2 = r2, Q = q, Q_pval = q_pval, QM = qm,
         QM_pval = qm_pval, converged = converged, problem = row_problem)
  })
}

# L^-1 v for each series' lower triangular factor `l`.
forward_solve_rows <- function(l, v) {
  z <- vector("list", length(v))
  for (i in seq_along(v)) {
    s <- v[[i]]
    for (m in seq_len(i - 1L)) s <- s - l[[i]][[m]] * z[[m]]
    z[[i]] <- s / l[[i]][[i]]
  }
  z
}

# The fits with moderators as one data frame: one row per series, fit and
# term, the fits in the order of `method`, then of `test`, each with every
# series in order, each series' terms in the design's order.
regression_data_frame <- function(fits, replicate, k, terms) {
  n <- length(k)
  p <- length(terms)
  per_term <- c("estimate", "se", "statistic", "pval", "ci_lb", "ci_ub")
  per_fit <- c("df", "tau2", "I2", "H2", "R2", "Q", "Q_pval", "QM",
               "QM_pval")
  # Series by series, their terms in order.
  long <- function(m) as.vector(t(m))
  out <- list()
  if (!is.null(replicate)) {
    out$replicate <- rep.int(rep(replicate, each = p), length(fits))
  }
  out$method <- rep(vapply(fits, `[[`, "", "method"), each = n * p)
  out$test <- rep(vapply(fits, `[[`, "", "test"), each = n * p)
  out$term <- rep.int(terms, n * length(fits))
  out$k <- rep.int(rep(k, each = p), length(fits))
  for (column in per_term) {
    out[[column]] <- unlist(lapply(fits, function(f) long(f[[column]])))
  }
  for (column in per_fit) {
    out[[column]] <- as.double(unlist(lapply(fits, function(f) {
      rep(f[[column]], each = p)
    })))
  }
  out$converged <- unlist(lapply(fits, function(f) {
    rep(f$converged, each = p)
  }))
  out$problem <- as.character(unlist(lapply(fits, function(f) {
    rep(f$problem, each = p)
  })))
  columns <- c("replicate", "method", "test", "term", "k", "estimate", "se",
               "statistic", "df", "pval", "ci_lb", "ci_ub", "tau2", "I2",
               "H2", "R2", "Q", "Q_pval", "QM", "QM_pval", "converged",
               "problem")
  new_data_frame(out[intersect(columns, names(out))])
}
