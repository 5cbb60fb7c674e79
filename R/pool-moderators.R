# The moderators of a meta-regression in pool_series(): the argument
# `mods`, checked and laid out as one R x k matrix per term, and the design
# of each series, the intercept and the moderators, with the moderators
# that a series cannot estimate dropped, as rma() drops them.

# The moderators' terms, as one R x k double matrix each (NA where a
# study's moderator is missing), named: from `mods` given as a matrix or a
# named list of matrices like `yi`'s matrices, a vector or a named list of
# vectors like `yi`'s vector, or a one-sided formula over the columns of
# the summary `series$frame`. NULL for no moderators.
moderator_terms <- function(mods, series, call) {
  if (is.null(mods)) {
    return(NULL)
  }
  r <- nrow(series$yi)
  k <- ncol(series$yi)
  if (!is.null(series$frame)) {
    return(formula_terms(mods, series, call))
  }
  if (inherits(mods, "formula")) {
    abort_argument(
      paste("`mods` must be a matrix, a vector or a named list of them",
            "when `yi` is not a summary: a formula is evaluated over a",
            "summary's columns."),
      "mods", call
    )
  }
  # A list of terms; anything else (a data frame too) is one moderator.
  listed <- is.list(mods) && !is.object(mods)
  terms <- if (listed) mods else list(mods = mods)
  if (listed) {
    names <- names(mods)
    bad <- if (length(mods) == 0L) 0L else if (is.null(names)) 1L else
      which(is.na(names) | !nzchar(names) | duplicated(names) |
              names == "intrcpt")[1L]
    if (length(mods) == 0L || !is.na(bad)) {
      abort_argument(
        sprintf(paste("`mods` must be a matrix or vector of moderator",
                      "values, or a list of them named by their terms;",
                      "%s."),
                if (length(mods) == 0L) "it is an empty list" else
                  if (is.null(names) || is.na(names[[bad]]) ||
                        !nzchar(names[[bad]])) {
                    sprintf("element %d has no name", bad)
                  } else if (names[[bad]] == "intrcpt") {
                    "\"intrcpt\" names the intercept"
                  } else {
                    sprintf("`%s` is there twice", names[[bad]])
                  }),
        "mods", call
      )
    }
  }
  shape <- if (series$matrix) {
    sprintf("a %s x %s matrix like `yi`", format_count(r), format_count(k))
  } else {
    sprintf("a vector of %s elements like `yi`", format_count(k))
  }
  values <- lapply(names(terms), function(name) {
    x <- terms[[name]]
    what <- if (listed) sprintf("`mods$%s`", name) else "`mods`"
    fits <- if (series$matrix) identical(dim(x), c(r, k)) else
      is.null(dim(x)) && length(x) == k
    if (!is_numbers(x, allow_logical = TRUE) || !fits) {
      abort_argument(
        sprintf("%s must be %s, of numbers, not %s.", what, shape,
                if (!is.null(dim(x)) && is_numbers(x, allow_logical = TRUE)) {
                  describe_shape(x)
                } else if (is_numbers(x, allow_logical = TRUE)) {
                  sprintf("%s of length %s", describe_type(x),
                          format_count(length(x)))
                } else {
                  describe_type(x)
                }),
        "mods", call
      )
    }
    check_moderator_values(x, what, call)
    double_matrix(x)
  })
  stats::setNames(values, names(terms))
}

# A moderator's values are finite, or NA (the study is dropped, as rma()
# drops it).
check_moderator_values <- function(x, what, call) {
  if (any(is.infinite(x))) {
    abort_argument(
      sprintf("%s must be finite or NA; %s.", what,
              first_offender(is.infinite(x), x)),
      "mods", call
    )
  }
}

# The terms of a one-sided formula over the columns of the summary
# `series$frame`, as model.matrix() makes them (a factor gives a term per
# level but the first), laid out as the summary's series, without the
# intercept (which every design has). A formula of row-wise terms (the
# columns, numbers or factors, with arithmetic and elementwise functions)
# is evaluated once over all rows, which gives each series what it gives
# alone; any other (scale(), poly(), a character column) series by series,
# as rma() on each series would.
formula_terms <- function(mods, series, call) {
  frame <- series$frame
  if (!inherits(mods, "formula") || length(mods) != 2L) {
    abort_argument(
      sprintf(paste("`mods` must be a one-sided formula over the columns",
                    "of `yi`, such as ~ sqrt(vi), when `yi` is a summary;",
                    "not %s."),
              if (inherits(mods, "formula")) "a two-sided formula" else
                describe_type(mods)),
      "mods", call
    )
  }
  if ("." %in% all.vars(mods)) {
    abort_argument(
      paste("`mods` must name the columns it takes: `.`, every column, would",
            "take the keys and the effect sizes too."),
      "mods", call
    )
  }
  missing <- setdiff(all.vars(mods), names(frame))
  if (length(missing) > 0L) {
    abort_argument(
      sprintf("`mods` must name columns of `yi`; it has no %s.",
              and_list(paste0("`", missing, "`"))),
      "mods", call
    )
  }
  if (attr(stats::terms(mods), "intercept") == 0L) {
    abort_argument(
      paste("`mods` must keep the intercept: every meta-regression here",
            "has one."),
      "mods", call
    )
  }
  rows <- function(data) {
    m <- with_na_pass(stats::model.matrix(
      mods, stats::model.frame(mods, data, na.action = stats::na.pass)
    ))
    m[, colnames(m) != "(Intercept)", drop = FALSE]
  }
  values <- if (row_wise(mods, frame)) {
    rows(frame)
  } else {
    # A term that one series lacks (a level it does not have) is 0 there,
    # and dropped from its design as redundant.
    groups <- split(seq_len(nrow(frame)),
                    series_of_rows(series$layout, nrow(frame)))
    by_series <- lapply(groups, function(i) rows(frame[i, , drop = FALSE]))
    columns <- unique(unlist(lapply(by_series, colnames)))
    out <- matrix(0, nrow(frame), length(columns),
                  dimnames = list(NULL, columns))
    for (g in seq_along(groups)) {
      out[groups[[g]], colnames(by_series[[g]])] <- by_series[[g]]
    }
    out
  }
  if (ncol(values) == 0L) {
    abort_argument("`mods` must name at least one moderator.", "mods", call)
  }
  lapply(stats::setNames(seq_len(ncol(values)), colnames(values)),
         function(j) {
           x <- values[, j]
           check_moderator_values(x, sprintf("`mods` term `%s`",
                                             colnames(values)[[j]]), call)
           double_matrix(laid_out(as.double(x), series$layout, "mods"))
         })
}

# model.matrix() keeps rows with NA under the option na.action = na.pass
# alone, whatever the model frame's.
with_na_pass <- function(code) {
  old <- options(na.action = "na.pass")
  on.exit(options(old))
  code
}

# The functions whose value at a row depends on that row alone.
row_wise_functions <- c(
  "+", "-", "*", "/", "^", "%%", "%/%", "(", "I", "sqrt", "log", "log2",
  "log10", "log1p", "exp", "expm1", "abs", "sign", "round", "floor",
  "ceiling", "trunc", "sin", "cos", "tan", "pmin", "pmax", "ifelse", "==",
  "!=", "<", "<=", ">", ">=", "&", "|", "!", ":", "as.numeric", "as.double"
)

# Whether the formula's terms are row-wise: every function in it is, and
# every column it names holds numbers, logical values or a factor (whose
# levels are the same in every series).
row_wise <- function(mods, frame) {
  calls <- all.names(mods[[2L]], functions = TRUE)
  calls <- setdiff(calls, all.vars(mods))
  columns <- lapply(all.vars(mods), function(v) .subset2(frame, v))
  all(calls %in% row_wise_functions) &&
    all(vapply(columns, function(x) {
      is.numeric(x) || is.logical(x) || is.factor(x)
    }, NA))
}

# The series of each of a summary's rows, from its layout.
series_of_rows <- function(layout, n) {
  if (is.null(layout$ids)) {
    return(rep.int(1L, n))
  }
  if (is.null(layout$cells)) {
    return(rep(seq_len(layout$replicates), each = length(layout$studies)))
  }
  (layout$cells - 1) %/% length(layout$studies) + 1
}

# --- the design of each series -----------------------------------------------

# The design of every series from the moderators' terms: each term as an
# R x k matrix (0 where a study is absent; the intercept is implicit, see
# R/pool-regression-algebra.R) with the products of each pair, the
# studies present (an effect, and every moderator, not NA), and the
# coefficients each series estimates, `active`. A moderator that a series
# cannot tell
# from the intercept and the moderators before it (constant in the series,
# or a combination of the others, to lm()'s tolerance of 1e-7 in the
# norm, as rma() finds it with lm()) is dropped from that series, as rma()
# drops it. Returns list(x, xx, active, p, terms, present,
# dropped_studies, redundant, full_rank): `p` the coefficients each series
# estimates, `terms` their names, the intercept's first,
# `dropped_studies` the studies with an effect left out for a missing
# moderator, `redundant` whether a moderator was dropped, and `full_rank`
# whether X'X's least eigenvalue exceeds rma()'s tolerance of 1e-7.
moderator_design <- function(yi, terms) {
  present <- !is.na(yi)
  complete <- present
  for (x in terms) complete <- complete & !is.na(x)
  dropped <- rowSums(present & !complete)
  x <- lapply(terms, function(m) {
    m[!complete] <- 0
    m
  })
  p <- length(x) + 1L
  n <- nrow(yi)
  active <- matrix(TRUE, n, p)
  # Gram-Schmidt in the order of the terms, over each series' studies,
  # from the intercept (1 at every study present).
  basis <- list(complete / sqrt(rowSums(complete)))
  basis[[1L]][!is.finite(basis[[1L]])] <- 0
  for (j in seq_len(p)[-1L]) {
    r <- x[[j - 1L]]
    for (q in basis) r <- r - rowSums(r * q) * q
    size <- sqrt(rowSums(x[[j - 1L]] * x[[j - 1L]]))
    left <- sqrt(rowSums(r * r))
    keep <- left > 1e-7 * size
    keep[is.na(keep)] <- FALSE
    active[, j] <- keep
    basis[[length(basis) + 1L]] <- ifelse(keep, 1 / left, 0) * r
    x[[j - 1L]][!keep, ] <- 0
  }
  design <- list(x = x, xx = pair_products(x), active = active,
                 p = rowSums(active), terms = c("intrcpt", names(terms)),
                 present = complete, dropped_studies = dropped,
                 redundant = rowSums(!active[, -1L, drop = FALSE]) > 0L)
  xtx <- cross_rows(design, complete * 1)
  design$full_rank <- cholesky_rows(xtx, active, shift = 1e-7)$ok
  design
}

# The products of each pair of the moderators `x` (i >= j), which every
# X'WX takes.
pair_products <- function(x) {
  lapply(seq_along(x), function(i) {
    lapply(seq_len(i), function(j) x[[i]] * x[[j]])
  })
}

# The design's series `rows`.
design_rows <- function(d, rows) {
  if (length(rows) == nrow(d$active)) {
    return(d)
  }
  d$x <- lapply(d$x, function(m) m[rows, , drop = FALSE])
  d$xx <- lapply(d$xx, function(row) {
    lapply(row, function(m) m[rows, , drop = FALSE])
  })
  d$active <- d$active[rows, , drop = FALSE]
  d$p <- d$p[rows]
  d$present <- d$present[rows, , drop = FALSE]
  d$dropped_studies <- d$dropped_studies[rows]
  d$redundant <- d$redundant[rows]
  d$full_rank <- d$full_rank[rows]
  d
}
