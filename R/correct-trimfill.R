# Trim and fill for many series at once, as metafor's trimfill() runs it on
# an rma() fit without moderators: the side from the regression test of
# funnel asymmetry (rma() with sqrt(vi) as moderator), then, on that side,
# rounds of trimming the k0 most extreme studies, pooling the rest and
# estimating k0 from the signed ranks of every study about that estimate,
# until k0 repeats; then the k0 studies mirrored about the last estimate
# and the fit of all. Every round fits all series that have not settled,
# by the estimators of R/pool-tau2.R; a series that settles drops out.

# trimfill()'s estimators of k0, and its limit on the rounds.
trimfill_estimators <- c("L0", "R0", "Q0")
trimfill_maxiter <- 100

# The trim-and-fill fits of every row of `yi` and `vi` (R x k, NA where a
# study is absent) by the tau^2 estimator `method` with the controls
# `con`, the estimator of k0 `estimator`, the side `side` ("left",
# "right", or NULL for trimfill()'s rule) and the error rate `alpha`: a
# list of the result's columns, with `k0` and `side`. The fit is that of
# the filled series (the series itself where k0 is 0) under the z test.
trimfill_fits <- function(yi, vi, method, estimator, side, con, alpha) {
  n <- nrow(yi)
  vi[is.na(yi)] <- NA_real_
  observed <- pooling_layout(yi, vi)
  k <- observed$k
  problem <- rep_len(NA_character_, n)
  # Each row of `rows` that has not failed yet takes its reason, `why`.
  fail <- function(rows, why) {
    why <- rep_len(why, length(rows))
    first <- is.na(problem[rows]) & !is.na(why)
    problem[rows[first]] <<- why[first]
  }
  # The fit of the series as they are, which trimfill() starts from (a
  # root search that did not converge leaves a fit, as in rma()).
  start <- estimate_tau2(observed, method, con)
  fail(seq_len(n), ifelse(is.na(start$tau2), start$problem, NA_character_))
  fail(which(k == 1L), correct_problems[["one_study"]])
  rows <- which(is.na(problem))
  right <- rep_len(NA, n)
  if (is.null(side)) {
    chosen <- trimfill_side(yi[rows, , drop = FALSE],
                            vi[rows, , drop = FALSE], method, con)
    right[rows] <- chosen$right
    fail(rows, chosen$problem)
  } else {
    right[rows] <- side == "right"
  }
  rows <- which(is.na(problem))
  k0 <- rep_len(NA_integer_, n)
  filled <- list(yi = yi, vi = vi)
  if (length(rows) > 0L) {
    found <- trimfill_k0(yi[rows, , drop = FALSE], vi[rows, , drop = FALSE],
                         right[rows], k[rows], method, estimator, con)
    fail(rows, found$problem)
    ok <- is.na(found$problem)
    k0[rows[ok]] <- found$k0[ok]
    # The series with the mirrored studies as columns after its own.
    extra <- matrix(NA_real_, n, max(0L, found$k0[ok]))
    extra_v <- extra
    extra[rows[ok], ] <- found$fill[ok, seq_len(ncol(extra)), drop = FALSE]
    extra_v[rows[ok], ] <- found$fill_v[ok, seq_len(ncol(extra)),
                                         drop = FALSE]
    filled <- list(yi = cbind(yi, extra), vi = cbind(vi, extra_v))
  }
  s <- pooling_layout(filled$yi, filled$vi)
  fit <- estimate_tau2(s, method, con)
  fit$tau2[!is.na(problem)] <- NA_real_
  pooled <- pooled_fits(s, fit, cochran_q(s), method, "z", alpha)[[1L]]
  failed <- !is.na(problem)
  pooled$problem[failed] <- problem[failed]
  pooled$converged[failed] <- FALSE
  for (column in c("estimate", "se", "statistic", "pval", "ci_lb", "ci_ub",
                   "tau2")) {
    pooled[[column]][failed] <- NA_real_
  }
  # A fit of the filled series that fails leaves nothing, as trimfill()
  # stops there.
  failed <- failed | is.na(pooled$estimate)
  k0[failed] <- NA_integer_
  pooled$k0 <- k0
  pooled$side <- ifelse(failed, NA_character_,
                        ifelse(right, "right", "left"))
  pooled[c("estimate", "se", "statistic", "pval", "ci_lb", "ci_ub", "tau2",
           "converged", "problem", "k0", "side")]
}

# trimfill()'s side for every row: the slope of the regression test of
# funnel asymmetry, rma(yi, vi, mods = sqrt(vi)) by `method`, negative for
# the right side (the missing studies lie right of the others), else the
# left. Where that fit fails, or drops sqrt(vi) as redundant (equal
# variances), trimfill() stops; so does the row here, with the reason.
# Returns list(right, problem).
trimfill_side <- function(yi, vi, method, con) {
  design <- moderator_design(yi, list("sqrt(vi)" = sqrt(vi)))
  s <- pooling_layout(yi, vi)
  fit <- estimate_tau2(s, method, con, design)
  failed <- is.na(fit$tau2)
  problem <- ifelse(failed, fit$problem, NA_character_)
  problem[!failed & design$redundant] <- correct_problems[["constant_vi"]]
  tau2 <- ifelse(failed, 0, fit$tau2)
  w <- 1 / (s$v + tau2)
  w[!design$present] <- 0
  slope <- weighted_fit(design, w, s$y)$b[[2L]]
  problem[is.na(problem) & !is.finite(slope)] <- fit_problems[["not_finite"]]
  problem[!is.na(problem)] <- paste("side:", problem[!is.na(problem)])
  list(right = slope < 0, problem = problem)
}

# The rounds of trimming for every row, on the side `right` (TRUE: the
# effects are negated, as trimfill() negates them, so that the studies
# trimmed are always the largest): `k` studies per row. Returns list(k0,
# fill, fill_v, problem): the k0 mirrored studies of each row on the
# series' own scale, in columns from the first (NA beyond k0), and the
# reason where a round's fit fails, k0 cannot be estimated or does not
# settle within trimfill()'s 100 rounds.
trimfill_k0 <- function(yi, vi, right, k, method, estimator, con) {
  n <- nrow(yi)
  width <- ncol(yi)
  y <- yi * ifelse(right, -1, 1)
  # Each row's studies in increasing order, absent ones last; ties in the
  # order of the series (a stable sort, as sort() with index.return).
  # (The order runs row by row, `width` elements each.)
  ord <- order(row(y), y, na.last = TRUE, method = "radix")
  y <- matrix(y[ord], n, width, byrow = TRUE)
  v <- matrix(vi[ord], n, width, byrow = TRUE)
  column <- matrix(seq_len(width), n, width, byrow = TRUE)
  k0 <- rep_len(0, n)
  beta <- rep_len(NA_real_, n)
  problem <- rep_len(NA_character_, n)
  rows <- seq_len(n)
  iter <- 0
  while (length(rows) > 0L) {
    iter <- iter + 1
    if (iter > trimfill_maxiter) {
      problem[rows] <- correct_problems[["tf_not_converged"]]
      break
    }
    yr <- y[rows, , drop = FALSE]
    kr <- k[rows]
    kept <- column[rows, , drop = FALSE] <= kr - k0[rows]
    trimmed <- yr
    trimmed[!kept] <- NA_real_
    s <- pooling_layout(trimmed, v[rows, , drop = FALSE])
    fit <- estimate_tau2(s, method, con)
    lost <- is.na(fit$tau2) | infinite_weight(s$v_min, fit$tau2)
    w <- 1 / (s$v + ifelse(lost, 0, fit$tau2))
    b <- rowSums(w * s$y) / rowSums(w)
    # A round that keeps one study: whether the others lie above or below
    # the estimate can rest on its last bit, for the study itself sits at
    # 0. rma() forms it as (X'WX)^-1 X'W y from the QR decomposition of
    # sqrt(W) X, in that order, which is this.
    one <- which(s$k == 1L & !lost)
    w_one <- w[cbind(one, 1L)]
    b[one] <- ((1 / sqrt(w_one))^2 * w_one) * s$y[cbind(one, 1L)]
    why <- ifelse(s$k == 0L, correct_problems[["trimmed_all"]],
                  ifelse(is.na(fit$tau2), fit$problem,
                  ifelse(lost, fit_problems[["division"]],
                         fit_problems[["not_finite"]])))
    lost <- lost | !is.finite(b)
    # The signed ranks of every study about the estimate: ranks of the
    # absolute deviations, ties in the sorted order.
    centred <- yr - b
    absent <- column[rows, , drop = FALSE] > kr
    size <- abs(centred)
    size[absent] <- NA_real_
    by_size <- order(row(size), size, na.last = TRUE, method = "radix")
    # (Each row holds `width` elements, absent ones last: the ranks of a
    # row are its positions in the order.)
    rank <- matrix(0, length(rows), width)
    rank[by_size] <- rep.int(seq_len(width), length(rows))
    positive <- !absent & centred > 0
    negative <- !absent & centred < 0
    new_k0 <- switch(estimator,
      L0 = {
        sr <- rowSums(rank * positive)
        (4 * sr - kr * (kr + 1)) / (2 * kr - 1)
      },
      R0 = {
        # With no study below the estimate, trimfill() finds no k0.
        largest <- suppressWarnings(apply_rows_max(rank * negative, negative))
        (kr - largest) - 1
      },
      Q0 = {
        sr <- rowSums(rank * positive)
        kr - 1 / 2 - suppressWarnings(sqrt(2 * kr^2 - 4 * sr + 1 / 4))
      }
    )
    new_k0 <- pmax(0, round(new_k0))
    unknown <- !lost & !is.finite(new_k0)
    problem[rows[lost]] <- why[lost]
    problem[rows[unknown]] <- correct_problems[["no_k0"]]
    settled <- !lost & !unknown & new_k0 == k0[rows]
    beta[rows[settled]] <- b[settled]
    going <- !lost & !unknown & !settled
    k0[rows[going]] <- new_k0[going]
    rows <- rows[going]
  }
  # The k0 largest (on the side's scale) mirrored about the estimate: a
  # study of effect y becomes 2 beta - y, on the series' own scale.
  k0[!is.na(problem)] <- 0
  most <- max(0, k0)
  fill <- fill_v <- matrix(NA_real_, n, most)
  for (j in seq_len(most)) {
    at <- which(k0 >= j)
    from <- cbind(at, k[at] - k0[at] + j)
    mirrored <- -((y[from] - beta[at]) - beta[at])
    fill[at, j] <- ifelse(right[at], -mirrored, mirrored)
    fill_v[at, j] <- v[from]
  }
  list(k0 = as.integer(k0), fill = fill, fill_v = fill_v, problem = problem)
}

# The largest element of each row of `x` where `where`, -Inf where none,
# a column at a time.
apply_rows_max <- function(x, where) {
  largest <- rep_len(-Inf, nrow(x))
  for (j in seq_len(ncol(x))) {
    largest <- ifelse(where[, j], pmax(largest, x[, j]), largest)
  }
  largest
}
