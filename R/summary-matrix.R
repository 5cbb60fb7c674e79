#' One column of summaries as a replicates x studies matrix
#'
#' Turns one column of a summary, such as the `yi` of
#' [simulate_binary_summaries()] with `replicates`, into a matrix with one
#' row per replicate and one column per study: the layout of the abc
#' package's `sumstat`, which [dist_euclidean_rows()] and
#' [dist_weighted_euclidean_rows()] take as it is.
#'
#' @param s A summary: a data frame with a `study` column, such as
#'   [simulate_binary_summaries()], [simulate_cont_summaries()],
#'   [summarise_binary_studies()] or [binary_effect_sizes()] return. With a
#'   `replicate` column, its rows must run replicate by replicate (in
#'   increasing order), each replicate with the same studies in the same
#'   order, as the arm-level simulators give them; without one, it is one
#'   series.
#' @param value The name of the column to lay out, such as `"yi"` or
#'   `"vi"`: a numeric column other than `study` and `replicate`.
#' @return A matrix of the column's type, with one row per replicate (one
#'   row for a summary without a `replicate` column) and one column per
#'   study, in the summary's order of studies, named after the value and
#'   the study number (`yi_1`, `yi_2`, ...), as `abc::abc()` wants them.
#' @seealso [simulate_binary_summaries()], [dist_weighted_euclidean_rows()]
#' @examples
#' set.seed(1)
#' prior <- runif(1000, -1, 1)
#' s <- simulate_binary_summaries(c(40, 60, 25), c(40, 55, 30), 0.2,
#'                                log_odds_ratio = matrix(prior, 1000, 3),
#'                                replicates = 1000)
#' sumstat <- summary_matrix(s, "yi")
#' head(sumstat, 3)
#'
#' # The draws whose log odds ratios come closest to the observed ones
#' observed <- c(0.3, 0.1, 0.5)
#' distance <- dist_euclidean_rows(sumstat, observed)
#' summary(prior[distance <= quantile(distance, 0.05)])
#' @export
summary_matrix <- function(s, value = "yi") {
  if (!is.data.frame(s) || is.null(s$study)) {
    abort_argument(
      sprintf(paste("`s` must be a summary: a data frame with a `study`",
                    "column, not %s."),
              if (is.data.frame(s)) "one without" else describe_type(s)),
      "s", sys.call()
    )
  }
  choices <- setdiff(names(s), c("study", "replicate"))
  check_choice(value, "value", choices)
  check_column_lengths(s, c("replicate"[!is.null(s$replicate)], "study",
                            value), "s")
  x <- s[[value]]
  if (!(is.double(x) || is.integer(x) || is.logical(x)) || is.object(x) ||
        !is.null(dim(x))) {
    abort_argument(
      sprintf("`s` column `%s` must be numeric, not %s.", value,
              describe_type(x)),
      "s", sys.call()
    )
  }
  study <- s$study
  n <- length(study)
  k <- series_length(s$replicate, n)
  first <- study[seq_len(k)]
  check_study_numbers(first, "s", "study")
  # `first` recycles over the replicates' blocks of k rows.
  if (k < n && !isTRUE(all(study == first))) {
    row <- which(is.na(study) | study != first)[[1L]]
    abort_argument(
      sprintf(paste0("`s` must have the same studies, in the same order, in ",
                     "every replicate; row %s has study %s, not %s."),
              format_count(row), format_value(study[[row]]),
              format_value(first[[(row - 1L) %% k + 1L]])),
      "s", sys.call()
    )
  }
  # No replicate column: one series, even without studies.
  replicates <- if (is.null(s$replicate)) 1L else if (k == 0L) 0L else n %/% k
  matrix(x, nrow = replicates, ncol = k, byrow = TRUE,
         dimnames = list(NULL, if (k > 0L) paste0(value, "_",
                                                  format_count(first))))
}

# The number of rows of each replicate of a summary whose column
# `replicate` (or NULL, for one series) has `n` elements: the rows must run
# replicate by replicate, in increasing order, in blocks of one length.
series_length <- function(replicate, n, call = sys.call(-1L)) {
  if (is.null(replicate) || n == 0L) {
    return(n)
  }
  # Sorted (NA when an element is NA), so that the first and the last are
  # the least and the greatest, and the first block's rows those up to the
  # first number.
  unsorted <- if (is.double(replicate) || is.integer(replicate)) {
    is.unsorted(replicate)
  } else {
    NA
  }
  if (is.na(unsorted) || is.object(replicate) || !is.null(dim(replicate)) ||
        !(replicate[[1L]] >= 1 && replicate[[n]] < Inf) ||
        (is.double(replicate) && !all(replicate == trunc(replicate)))) {
    check_study_numbers(replicate, "s", "replicate", repeats = TRUE,
                        what = "replicate", call = call)
  }
  k <- if (unsorted) {
    match(FALSE, replicate == replicate[[1L]], nomatch = n + 1L) - 1L
  } else {
    findInterval(replicate[[1L]], replicate)
  }
  # Each block starting and ending with one number, and the blocks'
  # numbers increasing: each block holds one replicate, and each replicate
  # one block.
  starts <- replicate[seq.int(1L, n, by = k)]
  if (unsorted || n %% k != 0L ||
        !identical(starts, replicate[seq.int(k, n, by = k)]) ||
        is.unsorted(starts, strictly = TRUE)) {
    abort_argument(
      paste0("`s` must have its rows replicate by replicate, in increasing ",
             "order, each replicate with as many rows as the first (", k,
             ")."),
      "s", call
    )
  }
  k
}
