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
#'   [summarise_binary_studies()] or [binary_effect_sizes()] return, or a
#'   plain data frame with the same columns (see [korvu_summary]). With a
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
#'   With a `replicate` column, the rows are named by the replicate numbers
#'   (`"1"`, `"2"`, ...), which [pool_series()] carries into its result
#'   when it is given the matrices, so that replicates dropped from a
#'   summary keep their numbers.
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
  checked <- check_summary(s, layout = TRUE, call = call)
  check_choice(value, setdiff(names(s), c("study", "replicate")),
               call = call)
  x <- .subset2(s, value)
  if (!is_numbers(x, allow_logical = TRUE) || !is.null(dim(x))) {
    abort_argument(
      sprintf("`s` column `%s` must be numeric, not %s.", value,
              describe_type(x)),
      "s", call
    )
  }
  laid_out(x, checked$layout, value)
}

# The values `x` of a summary's rows as the replicates x studies matrix
# that `layout` (series_layout()) describes, NA where a replicate stops
# early; its columns named after `value` and the study numbers, and its
# rows after the replicate numbers where there are several series.
laid_out <- function(x, layout, value) {
  k <- length(layout$studies)
  ids <- layout$ids
  names <- list(
    # An integer is written out in full by as.character(), faster.
    if (is.integer(ids)) as.character(ids) else if (!is.null(ids)) {
      format_count(ids)
    },
    if (k > 0L) paste0(value, "_", format_count(layout$studies))
  )
  if (is.null(layout$cells)) {
    return(matrix(x, layout$replicates, k, byrow = TRUE, dimnames = names))
  }
  padded <- rep.int(x[NA_integer_], k * layout$replicates)
  padded[layout$cells] <- x
  matrix(padded, layout$replicates, k, byrow = TRUE, dimnames = names)
}
