# Publication bias in simulated series: which candidate studies get
# published, by the one-sided p-value of their effect size (a step
# function, the selection model that metafor::selmodel(type = "stepfun")
# fits) or by any rule of it, and the published studies as a summary of the
# same kind, renumbered replicate by replicate.

#' Select the candidate studies that get published
#'
#' Simulates publication bias: each candidate study, a row of a summary,
#' is published with a probability that depends on its one-sided p-value
#' (a step function, as in the selection model of Vevea and Hedges), or on
#' any rule of its p-value, effect size and variance. The published
#' studies come back as a summary of the same kind, numbered from 1 in each
#' replicate, ready for `metafor::rma()`, [arm_data_frame()] or
#' [summary_matrix()]. With `k`, each replicate keeps its first `k`
#' published studies, as a simulation study with a fixed number of studies
#' per meta-analysis wants them.
#'
#' @section P-values and weights: The conventions are those of
#'   `metafor::selmodel(type = "stepfun")`. Each candidate's p-value comes
#'   from `z = yi / sqrt(vi)` against 0: `pnorm(z, lower.tail = FALSE)` for
#'   `alternative = "greater"`, `pnorm(z)` for `"less"`, and
#'   `2 * pnorm(abs(z), lower.tail = FALSE)` for `"two.sided"`. The intervals
#'   are `[0, steps[1]]`, `(steps[1], steps[2]]`, ..., so a p-value equal to
#'   a step falls in the interval that the step closes: the candidate's
#'   interval is the first `j` with `p <= steps[j]`,
#'   `findInterval(p, steps, left.open = TRUE) + 1`, and its probability of
#'   publication `weights[j]`.
#'
#'   A candidate without a p-value is never published: one whose `yi` or
#'   `vi` is `NA`, such as a study without participants or an arm of one
#'   participant without a standard deviation, since no meta-analysis
#'   could pool it, and one whose `z` is `NaN` (`yi` and `vi` both 0). A
#'   function given as `weights` is called once, as `weights(p, yi, vi)`,
#'   with the candidates that have a p-value, in row order (not at all when
#'   none has one), and must return one probability for each of them.
#'
#' @section Draws: After the checks and the probabilities (a function
#'   given as `weights` has run by then), exactly one call, `runif(n)` over
#'   the `n` rows of `s`, draws a uniform `u` for every candidate in row
#'   order, those without a p-value included, and a candidate is published
#'   when `u < w`, its probability: a weight of 1 always publishes, 0
#'   never. So `set.seed()` reproduces the selection, and the example below
#'   reproduces it by hand. A refused call draws nothing. `k` changes which
#'   published studies are kept, not the draws: the first `K` published
#'   studies of a replicate are the same with `k = K` as with `k = NULL`.
#'
#' @section Replicates and k: With `k = NULL` every published study is
#'   kept, so the number of studies varies by replicate. With `k = K` each
#'   replicate keeps its first `K` published studies, in row order, and its
#'   column `candidates` says how many candidates were examined to find
#'   them: the rows up to its `K`-th published one. A replicate that
#'   publishes fewer than `K` studies keeps those it has, is flagged in the
#'   column `short`, and one warning (of class `korvu_warning_short`, see
#'   [korvu-conditions]) counts such replicates.
#'
#'   A replicate that publishes no study is not dropped: it is kept as one
#'   row for study 1 whose other values (arm counts, means, `yi`, `vi`,
#'   `candidate` and any other column of `s`) are `NA`, flagged in `short`
#'   and counted in the warning, with `k = NULL` too. So each replicate of
#'   `s` has rows in the result, and analyses by replicate report it (for
#'   example as an estimate of `NA`) instead of losing it. A replicate's
#'   number of published studies is `sum(!is.na(candidate))` over its
#'   rows.
#'
#' @section Selection model: The published studies follow the
#'   step-function selection model that `metafor::selmodel(type =
#'   "stepfun", steps = steps)` fits: a published study's effect size has
#'   the density of a candidate's, weighted by the probability of
#'   publication of its p-value and scaled to integrate to 1. The fit fixes
#'   the first interval's weight at 1, so it estimates
#'   `weights / weights[1]`. Keeping the first `K` published studies does
#'   not change their distribution, as each candidate is published or not
#'   independently of the others.
#'   `vignette("validation", package = "korvu")` fits the model back to a
#'   long series of published studies; the last example does the same on a
#'   smaller series.
#'
#' @param s A summary from korvu, each row a candidate study: the data
#'   frame that [simulate_binary_summaries()], [simulate_cont_summaries()],
#'   [summarise_binary_studies()], [summarise_cont_studies()],
#'   [binary_effect_sizes()] or [cont_effect_sizes()] return, or the same
#'   columns built by hand, with `yi` and `vi` (non-negative, or `NA`).
#'   With a `replicate` column each replicate is a series of its own; its
#'   rows may be in any order, and are examined in row order.
#' @param weights The probabilities of publication: a vector of numbers in
#'   `[0, 1]`, one for each interval of `steps` (`TRUE` and `FALSE` count
#'   as 1 and 0), or a function of `(p, yi, vi)` that returns one
#'   probability per candidate, for a selection on the sign or the size of
#'   the effect (`steps` is then left `NULL`).
#' @param steps The upper bounds of the p-value intervals, with a vector of
#'   `weights`: increasing numbers in `(0, 1]` ending at 1, such as
#'   `c(0.025, 1)` (p-values up to 0.025, and above).
#' @param k `NULL` (the default) to keep every published study, or a whole
#'   number `K` from 1 to keep the first `K` published studies of each
#'   replicate.
#' @param alternative The side of the p-value: `"greater"` (the default;
#'   small p-values for large positive effects), `"less"` or
#'   `"two.sided"`.
#' @return A data frame of the published studies, with the columns of `s`
#'   in their order, and then:
#'   - `candidate`: the study's number in `s`;
#'   - `candidates`: an integer, the same in each row of a replicate: the
#'     number of its candidates examined, all its rows of `s` unless `k`
#'     was reached, then those up to its `K`-th published study;
#'   - `short`: a logical, the same in each row of a replicate: `TRUE` when
#'     it published fewer than `k` studies (with `k = NULL`, none).
#'
#'   (Columns of these names in `s` are replaced.) The rows run replicate by
#'   replicate in increasing order of `replicate`, whose numbers are kept,
#'   and within each replicate in the candidates' row order, `study`
#'   numbering them from 1. It is a summary that korvu's functions take as
#'   they take `s`: with `k = K` and no short replicate, every replicate
#'   has the studies 1 to `K`, as [summary_matrix()] wants them. A summary
#'   without a `replicate` column is one series, and so is the result.
#' @references Vevea, J. L. and Hedges, L. V. (1995). A general linear
#'   model for estimating effect size in the presence of publication bias.
#'   *Psychometrika*, 60(3), 419-435.
#' @seealso [simulate_binary_summaries()], [simulate_cont_summaries()],
#'   [summary_matrix()]; `metafor::selmodel()` fits the selection model.
#' @examples
#' set.seed(1)
#' s <- simulate_cont_summaries(rep(c(20, 50), 10), rep(c(20, 50), 10),
#'                              mean_control = 0, sd_control = 1,
#'                              sd_treatment = 1, mean_difference = 0.2)
#' # Significant results (p <= 0.025) always published, others 3 in 10
#' set.seed(2)
#' published <- select_studies(s, weights = c(1, 0.3), steps = c(0.025, 1))
#' published[c("study", "yi", "vi", "candidate")]
#'
#' # The same selection by hand
#' p <- pnorm(s$yi / sqrt(s$vi), lower.tail = FALSE)
#' w <- c(1, 0.3)[findInterval(p, c(0.025, 1), left.open = TRUE) + 1]
#' set.seed(2)
#' u <- runif(nrow(s))
#' s$study[u < w]
#'
#' # 200 meta-analyses of 10 published studies each, out of 60 candidates
#' s <- simulate_cont_summaries(rep(40, 60), rep(40, 60), 0, 1, 1, 0.2,
#'                              replicates = 200)
#' ten <- select_studies(s, c(1, 0.3), c(0.025, 1), k = 10)
#' summary(ten$candidates[ten$study == 1])
#' dim(summary_matrix(ten, "yi"))
#'
#' # Selection on the sign: negative results published half as often
#' signed <- select_studies(s, function(p, yi, vi) ifelse(yi > 0, 1, 0.5))
#' table(signed$replicate)[1:5]
#'
#' # The selection model fitted back: 900 candidates of a true mean
#' # difference of 0.1
#' if (requireNamespace("metafor", quietly = TRUE)) {
#'   set.seed(3)
#'   s <- simulate_cont_summaries(rep(c(15, 30, 60), 300),
#'                                rep(c(15, 30, 60), 300), 0, 1, 1, 0.1)
#'   published <- select_studies(s, c(1, 0.3), c(0.025, 1))
#'   naive <- metafor::rma(yi, vi, data = published, method = "EE")
#'   fit <- metafor::selmodel(naive, type = "stepfun", steps = c(0.025, 1))
#'   print(fit)
#'   c(naive = naive$beta[[1]], selection_model = fit$beta[[1]],
#'     weight = fit$delta[[2]])
#' }
#' @export
select_studies <- function(s, weights, steps = NULL, k = NULL,
                           alternative = "greater") {
  check_summary(s, arms = TRUE, effects = TRUE)
  probability <- publication_rule(weights, steps)
  check_choice(alternative, p_value_sides)
  check_count(k, allow_null = TRUE)
  yi <- .subset2(s, "yi")
  vi <- .subset2(s, "vi")
  p <- p_value(yi, vi, alternative)
  rows <- which(!is.na(p))
  w <- numeric(length(p))
  if (length(rows) > 0L) {
    w[rows] <- probability(p[rows], yi[rows], vi[rows], rows)
  }
  published <- runif(length(p)) < w
  kept <- kept_studies(published, .subset2(s, "replicate"), k)
  warn_short(kept, k, is.null(.subset2(s, "replicate")))
  published_summary(s, kept)
}

# The sides of a p-value, as metafor::selmodel() names them.
p_value_sides <- c("greater", "less", "two.sided")

# The columns that select_studies() adds to a summary.
selection_columns <- c("candidate", "candidates", "short")

# The p-value of each effect size `yi` with variance `vi` against 0, in
# metafor::selmodel()'s formulas: NA (or NaN) where there is none.
p_value <- function(yi, vi, alternative) {
  z <- yi / sqrt(vi)
  if (alternative == "two.sided") {
    2 * pnorm(abs(z), lower.tail = FALSE)
  } else {
    pnorm(z, lower.tail = alternative == "less")
  }
}

# --- the checks ---------------------------------------------------------------

# Checks `weights` and `steps`; returns the rule that gives the candidates'
# probabilities of publication from their p-values, effect sizes and
# variances (and their `rows` of the summary, for messages).
publication_rule <- function(weights, steps, call = sys.call(-1L)) {
  force(call)
  if (is.function(weights)) {
    if (!is.null(steps)) {
      abort_argument(
        paste("`steps` must be NULL when `weights` is a function: the",
              "function gives the probabilities on its own."),
        c("steps", "weights"), call
      )
    }
    return(function(p, yi, vi, rows) {
      w <- weights(p, yi, vi)
      check_probabilities(w, length(p), rows, call)
      as.double(w)
    })
  }
  if (!is_numbers(weights, allow_logical = TRUE)) {
    abort_argument(
      sprintf(paste("`weights` must be a numeric vector of probabilities",
                    "or a function of (p, yi, vi), not %s."),
              describe_type(weights)),
      "weights", call
    )
  }
  if (is.null(steps)) {
    abort_argument(
      paste("`steps` must be given when `weights` is a vector: one upper",
            "bound of a p-value interval for each weight, ending at 1."),
      "steps", call
    )
  }
  check_steps(steps, call)
  check_same_length(weights, length(steps), n_arg = "steps", call = call)
  check_probabilities(weights, call = call)
  weights <- as.double(weights)
  function(p, yi, vi, rows) {
    weights[findInterval(p, steps, left.open = TRUE) + 1L]
  }
}

# The upper bounds of the p-value intervals: increasing numbers in (0, 1],
# the last 1, so that every p-value falls in one interval.
check_steps <- function(steps, call = sys.call(-1L)) {
  check_numbers(steps, call = call)
  # (0, 1]: from the smallest positive double.
  check_rule(steps, value_rule(2^-1074, 1, "hold numbers in (0, 1]"),
             call = call)
  n <- length(steps)
  if (n > 1L && is.unsorted(steps, strictly = TRUE)) {
    abort_argument(
      sprintf("`steps` must increase; %s.",
              first_offender(c(FALSE, diff(steps) <= 0), steps)),
      "steps", call
    )
  }
  if (n == 0L || steps[[n]] != 1) {
    abort_argument(
      sprintf("`steps` must end at 1, the largest p-value, not %s.",
              if (n == 0L) describe_single(steps) else
                format_value(steps[[n]])),
      "steps", call
    )
  }
}

# Probabilities of publication: the vector `weights`, or (with `n`, the
# number of candidates with a p-value, and `rows`, their rows of `s`) what
# a function given as `weights` returned for them.
check_probabilities <- function(w, n = NULL, rows = NULL,
                                call = sys.call(-1L)) {
  returned <- !is.null(n)
  if (returned && !is_numbers(w, allow_logical = TRUE)) {
    abort_argument(
      sprintf("`weights` must return a numeric vector, not %s.",
              describe_type(w)),
      "weights", call
    )
  }
  if (returned && length(w) != n) {
    abort_argument(
      sprintf(paste("`weights` must return one probability per candidate",
                    "with a p-value (%s), not %s."),
              format_count(n), format_count(length(w))),
      "weights", call
    )
  }
  bad <- is.na(w) | !(w >= 0 & w <= 1)
  if (any(bad)) {
    unit <- if (returned) {
      function(i) {
        sprintf("its value for row %s of `s`", format_count(rows[[i]]))
      }
    } else {
      "element"
    }
    abort_argument(
      sprintf("`weights` must %s probabilities in [0, 1]; %s.",
              if (returned) "return" else "hold",
              first_offender(bad, w, unit = unit)),
      "weights", call
    )
  }
}

# --- the selection ------------------------------------------------------------

# Which rows of a summary are kept, given which were published: `rows`,
# their rows of the summary (NA for the row of a replicate that published
# nothing), replicate by replicate in increasing order and in row order
# within each; and for each replicate, in that order, its number
# (`replicates`, NULL for one series), its rows in the result (`count`),
# its published studies kept (`studies`), the candidates examined
# (`candidates`) and whether it is short of `k` (`short`).
kept_studies <- function(published, replicate, k) {
  n <- length(published)
  if (is.null(replicate)) {
    # One series, even without candidates.
    order_of_rows <- NULL
    starts <- 1L
    sizes <- n
    replicates <- NULL
  } else {
    # Replicates in increasing order, each one's rows in row order (a
    # stable order).
    order_of_rows <- if (is.unsorted(replicate)) {
      order(replicate, method = "radix")
    }
    sorted <- if (is.null(order_of_rows)) replicate else
      replicate[order_of_rows]
    starts <- which(c(n > 0L, sorted[-1L] != sorted[-n]))
    sizes <- diff(c(starts, n + 1L))
    replicates <- sorted[starts]
    if (!is.null(order_of_rows)) published <- published[order_of_rows]
  }
  # The published studies up to each row, within its replicate.
  before <- cumsum(c(0L, published))
  rank <- before[-1L] - rep.int(before[starts], sizes)
  total <- before[starts + sizes] - before[starts]
  if (is.null(k)) {
    keep <- published
    kept <- total
    candidates <- sizes
  } else {
    keep <- published & rank <= k
    kept <- pmin(total, as.integer(k))
    candidates <- sizes
    full <- total >= k
    candidates[full] <- which(published & rank == k) - starts[full] + 1L
  }
  count <- pmax(kept, 1L)
  rows <- which(keep)
  empty <- kept == 0L
  if (any(empty)) {
    filled <- rep.int(NA_integer_, sum(count))
    filled[-(cumsum(count) - count + 1L)[empty]] <- rows
    rows <- filled
  }
  if (!is.null(order_of_rows)) rows <- order_of_rows[rows]
  list(rows = rows, replicates = replicates, count = count, studies = kept,
       candidates = as.integer(candidates),
       short = if (is.null(k)) empty else kept < k)
}

# The summary of the published studies: the rows of `s` that `kept`
# (kept_studies()) names, renumbered, with the columns that say where they
# came from.
published_summary <- function(s, kept) {
  rows <- kept$rows
  count <- kept$count
  columns <- lapply(.subset(s, !names(s) %in% selection_columns),
                    rows_of, rows)
  columns$study <- as.double(sequence(count))
  if (!is.null(kept$replicates)) {
    columns$replicate <- rep.int(kept$replicates, count)
  }
  columns$candidate <- .subset2(s, "study")[rows]
  columns$candidates <- rep.int(kept$candidates, count)
  columns$short <- rep.int(kept$short, count)
  # The frame's other attributes too (the effect measure that a summary
  # built elsewhere records, say).
  frame <- attributes(s)
  new_summary(columns, frame[!names(frame) %in% c("names", "row.names",
                                                  "class")])
}

# The elements `rows` of the column `x`, with its attributes (a label, a
# unit), which `[` keeps only where the column's class says so.
rows_of <- function(x, rows) {
  y <- x[rows]
  extra <- attributes(x)
  extra <- extra[!names(extra) %in% c(names(attributes(y)), "names", "dim",
                                      "dimnames")]
  if (length(extra) > 0L) attributes(y) <- c(attributes(y), extra)
  y
}

# The one warning on replicates short of `k` studies (with `k = NULL`,
# without a study): how many, and how they are kept.
warn_short <- function(kept, k, series, call = sys.call(-1L)) {
  short <- sum(kept$short)
  if (short == 0L) {
    return(invisible())
  }
  none <- sum(kept$studies == 0L)
  what <- if (none == short) "no study" else
    sprintf("fewer than %s studies", format_count(k))
  how <- if (none == short) {
    "as one row of NAs"
  } else if (none == 0L) {
    "with the studies it published"
  } else {
    "with the studies it published (one row of NAs if none)"
  }
  message <- if (series) {
    sprintf("The series published %s%s: it is kept %s and flagged in %s.",
            what, if (none == 0L) sprintf(" (%s)", kept$studies) else "", how,
            "column `short`")
  } else {
    sprintf("%s of %s replicates published %s%s: each is kept %s and %s.",
            format_count(short), format_count(length(kept$short)), what,
            if (none > 0L && none < short) {
              sprintf(", %s of them none", format_count(none))
            } else {
              ""
            },
            how, "flagged in column `short`")
  }
  warn_condition(message, "korvu_warning_short", call)
}
