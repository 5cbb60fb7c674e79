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
#'   `replicate` column, its rows must run replicate by replicate, in
#'   increasing order, and each replicate must list the same studies in the
#'   same order, as the arm-level simulators give them; a replicate may
#'   stop early, listing only the first of those studies (its other cells
#'   are then `NA`), so that replicates with different numbers of studies
#'   fit one matrix. Without a `replicate` column, it is one series.
#' @param value The name of the column to lay out, such as `"yi"` or
#'   `"vi"`: a numeric (or logical) column other than `study` and
#'   `replicate`.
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
#'
#' # Replicates of different lengths: the missing cells are NA
#' summary_matrix(s[-c(3, 5, 6), ], "n_control")[1:3, ]
#' @export
summary_matrix <- function(s, value = "yi") {
  call <- sys.call()
  study <- summary_studies(s, "s", call)
  check_choice(value, "value", setdiff(names(s), c("study", "replicate")),
               call)
  replicate <- .subset2(s, "replicate")
  check_column_lengths(s, c("replicate"[!is.null(replicate)], "study",
                            value), "s", call)
  x <- .subset2(s, value)
  if (!is_numbers(x, "yes") || !is.null(dim(x))) {
    abort_argument(
      sprintf("`s` column `%s` must be numeric, not %s.", value,
              describe_type(x)),
      "s", call
    )
  }
  laid_out(x, series_layout(replicate, study, call = call), value)
}

# The values `x` of a summary's rows as the replicates x studies matrix
# that `layout` (series_layout()) describes, NA where a replicate stops
# early; its columns named after `value` and the study numbers.
laid_out <- function(x, layout, value) {
  k <- length(layout$studies)
  names <- list(NULL, if (k > 0L) paste0(value, "_",
                                         format_count(layout$studies)))
  if (is.null(layout$cells)) {
    return(matrix(x, layout$replicates, k, byrow = TRUE, dimnames = names))
  }
  padded <- rep.int(x[NA_integer_], k * layout$replicates)
  padded[layout$cells] <- x
  matrix(padded, layout$replicates, k, byrow = TRUE, dimnames = names)
}

# The column `study` of the summary `s`, the argument `arg`: a data frame
# with such a column.
summary_studies <- function(s, arg, call = sys.call(-1L)) {
  study <- if (is.data.frame(s)) .subset2(s, "study")
  if (is.null(study)) {
    abort_argument(
      sprintf(paste("`%s` must be a summary: a data frame with a `study`",
                    "column, not %s."),
              arg, if (is.data.frame(s)) "one without" else describe_type(s)),
      arg, call
    )
  }
  study
}

# How the rows of a summary, the argument `arg`, lay out as a replicates x
# studies matrix, from its columns `replicate` (NULL for one series) and
# `study`: the rows run
# replicate by replicate, in increasing order, and each replicate lists the
# first of one list of studies, the longest replicate's, in its order.
# Returns `replicates` (the number of rows), `ids` (their numbers, NULL
# for one series), `studies` (the columns' study numbers), and `cells`:
# NULL when every replicate lists all the studies, else each row's cell in
# the matrix laid out replicate by replicate (row-major).
series_layout <- function(replicate, study, arg = "s",
                          call = sys.call(-1L)) {
  if (is.null(replicate)) {
    check_study_numbers(study, arg, "study", call = call)
    return(list(replicates = 1L, ids = NULL, studies = study, cells = NULL))
  }
  # The types first; the values where they decide the layout (each
  # replicate's first row, the longest replicate's studies), which the
  # layout then carries to every row, and all of them only to name an
  # offender: the checks allocate nothing in proportion to the rows.
  check_numbers(study, arg, logical = "no", what = "study numbers",
                column = "study", call = call)
  check_numbers(replicate, arg, logical = "no", what = "replicate numbers",
                column = "replicate", call = call)
  n <- length(study)
  if (n == 0L) {
    return(list(replicates = 0L, ids = replicate, studies = study,
                cells = NULL))
  }
  if (anyNA(replicate)) {
    check_study_numbers(replicate, arg, "replicate", repeats = TRUE,
                        what = "replicate", call = call)
  }
  if (is.unsorted(replicate)) {
    row <- which(replicate[-1L] < replicate[-n])[[1L]] + 1L
    abort_argument(
      sprintf(paste0("`%s` must have its rows replicate by replicate, in ",
                     "increasing order; row %s has replicate %s after ",
                     "replicate %s."),
              arg, format_count(row), format_value(replicate[[row]]),
              format_value(replicate[[row - 1L]])),
      arg, call
    )
  }
  # Sorted: the first replicate's rows are those up to the last row that
  # holds its number. When every replicate has that many, each block of
  # that many rows starts and ends with one number, which increases from
  # block to block.
  first <- last_of_first(replicate)
  starts <- seq.int(1L, n, by = first)
  if (n %% first == 0L &&
        identical(replicate[starts], replicate[starts + (first - 1L)]) &&
        !is.unsorted(replicate[starts], strictly = TRUE)) {
    size <- NULL
    longest <- 1L
    k <- first
  } else {
    starts <- which(c(TRUE, replicate[-1L] != replicate[-n]))
    size <- diff(c(starts, n + 1L))
    longest <- which.max(size)
    k <- size[[longest]]
  }
  if (!follows(replicate[starts], number_rule("replicate"))) {
    check_study_numbers(replicate, arg, "replicate", repeats = TRUE,
                        what = "replicate", call = call)
  }
  before <- starts[[longest]] - 1L
  studies <- study[before + seq_len(k)]
  if (!follows(studies, number_rule())) {
    check_study_numbers(study, arg, "study", repeats = TRUE, call = call)
  }
  if (anyDuplicated(studies)) {
    abort_repeated_study(arg, before + anyDuplicated(studies), study,
                         within = TRUE, call = call)
  }
  # Each row's place in its replicate (a replicate of every study recycles
  # the studies).
  place <- if (!is.null(size)) sequence(size)
  same <- study == if (is.null(size)) studies else studies[place]
  if (!isTRUE(all(same))) {
    if (is.null(place)) place <- rep_len(seq_len(k), n)
    row <- which(is.na(same) | !same)[[1L]]
    abort_argument(
      sprintf(paste0("`%s` must list the same studies, in the same order, ",
                     "in every replicate (a replicate may stop early); row ",
                     "%s has study %s, not %s."),
              arg, format_count(row), format_value(study[[row]]),
              format_value(studies[[place[[row]]]])),
      arg, call
    )
  }
  list(replicates = length(starts), ids = replicate[starts],
       studies = studies,
       cells = if (!is.null(size)) {
         # Doubles: a ragged summary's matrix can have more cells than
         # the largest integer.
         rep.int(seq_along(starts) - 1, size) * k + place
       })
}

# The last row that holds the first number of the sorted vector `x`, by
# bisection: findInterval() would copy an integer vector as doubles.
last_of_first <- function(x) {
  low <- 1L
  high <- length(x)
  value <- x[[1L]]
  while (low < high) {
    middle <- (low + high + 1L) %/% 2L
    if (x[[middle]] == value) low <- middle else high <- middle - 1L
  }
  low
}
