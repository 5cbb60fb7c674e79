# A summary of studies: a data frame of class c("korvu_summary",
# "data.frame"), one row per study (and replicate), with the study's
# number, its arms' counts or means and standard deviations, and its effect
# size `yi` with its variance `vi`. Every function that builds one returns
# it through new_summary(), and every function that takes one checks it
# with check_summary(), the one validator: a plain data frame with the same
# columns (built by hand, or one whose class a subset dropped) gets the
# same checks, and the same refusals.

#' Summaries of studies: korvu's data frames of effect sizes
#'
#' The summaries, simulators of arms, effect sizes of published figures
#' and [select_studies()] return a summary: a data frame of class
#' `c("korvu_summary", "data.frame")`, as `metafor::escalc()` classes its
#' results, with one row per study (and replicate). The class changes
#' nothing in how the frame prints or subsets; it says where the frame
#' came from.
#'
#' @section Columns:
#' - `replicate` (where a call simulated several series): the series'
#'   number, whole and positive;
#' - `study`: the study's number, whole and positive, each study once (in
#'   each replicate);
#' - each arm's figures, `events_control`, `n_control`, `events_treatment`
#'   and `n_treatment` for a binary outcome, or `mean_control`,
#'   `sd_control`, `n_control`, `mean_treatment`, `sd_treatment` and
#'   `n_treatment` for a continuous one: counts whole and non-negative,
#'   events within their arm, standard deviations non-negative, any of
#'   them `NA`;
#' - `yi` and `vi`: the effect size and its sampling variance, as
#'   `metafor::escalc()` names them: `yi` finite or `NA`, and beside each
#'   `yi` a finite, non-negative `vi` (or `NA`, which [pool_series()]
#'   refuses: it needs every variance of a study it pools);
#' - others, such as those [select_studies()] adds, which are carried along.
#'
#' @section Plain data frames: Every function that takes a summary
#'   ([select_studies()], [summary_matrix()], [pool_series()],
#'   [arm_data_frame()]) takes a plain data frame with the columns it
#'   reads as well: one built by hand, or a summary whose class a subset,
#'   `rbind()` or dplyr dropped. All of them check what they read with one
#'   validator, so the same fault in the same column gets the same refusal
#'   from each, naming the column and the first row at fault; the class is
#'   never taken as a proof that the columns are right.
#'
#' @name korvu_summary
#' @seealso [korvu-conditions] for the refusals.
#' @examples
#' s <- binary_effect_sizes(c(4, 10), c(50, 60), c(8, 12), c(50, 55))
#' class(s)
#'
#' # A plain data frame with the columns that pool_series() reads
#' pool_series(data.frame(study = 1:3, yi = c(0.2, 0.5, 0.1),
#'                        vi = c(0.04, 0.06, 0.05)), method = "DL")
NULL

# The per-arm values of korvu's summaries, each a column for the control
# and one for the treatment arm (besides `study`, `yi` and `vi`).
summary_values <- list(binary = c("events", "n"), cont = c("mean", "sd", "n"))

# The per-arm columns of a kind of summary: "events_control",
# "events_treatment", "n_control", "n_treatment".
summary_columns <- function(kind) {
  c(outer(summary_values[[kind]], c("_control", "_treatment"), paste0))
}

# The summary of the named list of columns, of equal length, as a data
# frame without the checks and copies of data.frame(); `attributes`, a
# list, adds others (those of a summary that a selection started from).
new_summary <- function(columns, attributes = NULL) {
  s <- new_data_frame(columns, class = c("korvu_summary", "data.frame"))
  if (length(attributes) > 0L) attributes(s) <- c(attributes(s), attributes)
  s
}

# Checks that `s` is a summary with what the caller reads: a data frame
# with a `study` column of whole, positive numbers, and a `replicate`
# column of such numbers where it holds several series; each column with
# one element per row; each study once (in each replicate). Then, where
# asked:
# - `arms`: the columns of each arm's counts, or means, standard deviations
#   and sizes, of one kind, with values a summary can hold (counts whole
#   and non-negative, events within their arm, standard deviations
#   non-negative; any may be NA);
# - `effects`: the columns `yi` and `vi`, which check_effects() checks
#   (with `allow_na_vi`, a variance may be NA beside an effect);
# - `layout`: rows that lay out as a replicates x studies matrix, as
#   series_layout() describes it.
# Returns list(kind, values, study, replicate, layout): the kind of arms
# ("binary" or "cont", NULL unless `arms`), their per-arm values
# (c("events", "n") or c("mean", "sd", "n")), the key columns, and the
# layout (NULL unless `layout`).
check_summary <- function(s, ..., arms = FALSE, effects = FALSE,
                          allow_na_vi = TRUE, layout = FALSE,
                          arg = caller_arg(s), call = sys.call(-1L)) {
  check_dots_empty(...)
  needs <- c("study", if (effects) c("yi", "vi"))
  kinds <- character()
  if (is.data.frame(s) && arms) {
    for (kind in names(summary_values)) {
      if (all(summary_columns(kind) %in% names(s))) kinds <- c(kinds, kind)
    }
  }
  if (!is.data.frame(s) || !all(needs %in% names(s)) ||
        arms && length(kinds) != 1L) {
    abort_not_summary(s, needs, arms, kinds, arg, call)
  }
  check_column_lengths(s, arg = arg, call = call)
  study <- .subset2(s, "study")
  replicate <- .subset2(s, "replicate")
  lay <- NULL
  if (layout) {
    lay <- series_layout(replicate, study, arg, call)
  } else {
    check_keys(study, replicate, arg, call)
    row <- repeated_row(study, replicate)
    if (row > 0L) {
      abort_repeated_study(arg, row, study, within = !is.null(replicate),
                           call = call)
    }
  }
  kind <- if (arms) kinds
  if (arms) check_arm_columns(s, kind, arg, call)
  if (effects) {
    check_effects(.subset2(s, "yi"), .subset2(s, "vi"),
                  allow_na_vi = allow_na_vi, frame = arg, call = call)
  }
  list(kind = kind, values = if (arms) summary_values[[kind]],
       study = study, replicate = replicate, layout = lay)
}

# Refuses `s`, which is not a data frame with the columns `needs` (and,
# where `arms`, the arms of exactly one kind: `kinds` are those it has),
# saying what it lacks.
abort_not_summary <- function(s, needs, arms, kinds, arg, call) {
  columns <- paste0("`", needs, "`")
  if (arms) {
    columns <- c(columns, "`n_control`", "`n_treatment`",
                 "each arm's events, or means and sds, of one kind")
  }
  missing <- if (is.data.frame(s)) setdiff(needs, names(s))
  if (is.data.frame(s) && length(missing) == 0L && length(kinds) == 0L) {
    # The arms of the kind it comes nearest to, where it has some of them.
    lacks <- lapply(names(summary_values), function(kind) {
      setdiff(summary_columns(kind), names(s))
    })
    nearest <- lacks[[which.min(lengths(lacks))]]
    if (length(nearest) < 4L) missing <- nearest
  }
  what <- if (!is.data.frame(s)) {
    sprintf("not %s", describe_type(s))
  } else if (length(missing) > 0L) {
    sprintf("it has no %s", and_list(paste0("`", missing, "`")))
  } else if (length(kinds) > 1L) {
    "it has the columns of both kinds"
  } else if (length(s) == 0L) {
    "it has no columns"
  } else {
    sprintf("it has the columns %s", and_list(paste0("`", names(s), "`")))
  }
  abort_argument(
    sprintf("`%s` must be a summary from korvu, a data frame with %s %s; %s.",
            arg, if (length(columns) == 1L) "the column" else "the columns",
            and_list(columns), what),
    arg, call
  )
}

# The per-arm columns of a summary of the kind `kind`.
check_arm_columns <- function(s, kind, arg, call) {
  for (column in summary_columns(kind)) {
    x <- .subset2(s, column)
    if (startsWith(column, "events_") || startsWith(column, "n_")) {
      check_counts(x, what = if (startsWith(column, "n_")) "arm sizes" else
        "event counts", allow_na = TRUE, column = column, arg = arg,
        call = call)
    } else {
      check_numbers(x, column = column, arg = arg, call = call)
      if (startsWith(column, "sd_")) {
        check_non_negative(x, column = column, arg = arg, call = call)
      }
    }
  }
  if (kind == "binary") {
    for (side in c("_control", "_treatment")) {
      check_at_most(.subset2(s, paste0("events", side)),
                    .subset2(s, paste0("n", side)),
                    names = paste0(c("events", "n"), side), frame = arg,
                    call = call)
    }
  }
}

# Effect sizes and their variances: numbers, each effect finite or NA (NA,
# or NaN, marks a study without an effect, such as an absent study of a
# series), and beside each effect a variance that is finite and not
# negative, or, with `allow_na_vi`, NA; the variance of a study without an
# effect is not read. `yi` and `vi` are the arguments `arg_yi` and `arg_vi`
# or, with `frame`, the columns of that data frame argument. The one rule
# of yi and vi, for summaries and for the matrices of pool_series().
check_effects <- function(yi, vi, ..., allow_na_vi = TRUE, frame = NULL,
                          arg_yi = "yi", arg_vi = "vi",
                          call = sys.call(-1L)) {
  check_dots_empty(...)
  columns <- !is.null(frame)
  if (columns) {
    check_numbers(yi, column = "yi", arg = frame, call = call)
    check_numbers(vi, column = "vi", arg = frame, call = call)
  }
  # The common case, plain values, with primitives that allocate nothing.
  if (suppressWarnings(min(yi, na.rm = TRUE) > -Inf &&
                         max(yi, na.rm = TRUE) < Inf) &&
        !anyNA(vi) && suppressWarnings(min(vi) >= 0 && max(vi) < Inf)) {
    return(invisible())
  }
  what <- function(arg, column) {
    if (columns) subject(frame, column) else subject(arg)
  }
  place <- function(bad, x) {
    first_offender(bad, x, unit = if (columns) "row" else "element")
  }
  refuse <- function(text, bad, x, arg) {
    abort_argument(sprintf("%s; %s.", text, place(bad, x)),
                   if (columns) frame else arg, call)
  }
  if (any(is.infinite(yi))) {
    refuse(sprintf("%s must be finite or NA", what(arg_yi, "yi")),
           is.infinite(yi), yi, arg_yi)
  }
  present <- !is.na(yi)
  if (!allow_na_vi && anyNA(vi[present])) {
    refuse(sprintf("%s must not be NA where %s is not", what(arg_vi, "vi"),
                   what(arg_yi, "yi")),
           present & is.na(vi), vi, arg_vi)
  }
  if (any(vi[present] < 0, na.rm = TRUE)) {
    refuse(sprintf("%s must not be negative", what(arg_vi, "vi")),
           present & !is.na(vi) & vi < 0, vi, arg_vi)
  }
  if (any(is.infinite(vi[present]))) {
    refuse(sprintf("%s must be finite where %s is not NA",
                   what(arg_vi, "vi"), what(arg_yi, "yi")),
           present & is.infinite(vi), vi, arg_vi)
  }
}

# --- the keys -----------------------------------------------------------------

# The key columns' types and values: study (and replicate) numbers, whole,
# positive and finite, which may repeat (a study in several replicates).
check_keys <- function(study, replicate, arg, call) {
  check_study_numbers(study, column = "study", allow_repeats = TRUE,
                      arg = arg, call = call)
  if (!is.null(replicate)) {
    check_study_numbers(replicate, column = "replicate", allow_repeats = TRUE,
                        what = "replicate", arg = arg, call = call)
  }
}

# The first row, in row order, that repeats a study of its replicate (of
# the whole summary when `replicate` is NULL), or 0. The numbers are whole
# and finite. Sorted by replicate and study (stably, so that each group of
# equal rows keeps its order), a repeat is a row equal to the one before.
repeated_row <- function(study, replicate) {
  if (is.null(replicate)) {
    return(anyDuplicated(study))
  }
  n <- length(study)
  if (n < 2L) {
    return(0L)
  }
  o <- order(replicate, study, method = "radix")
  r <- replicate[o]
  s <- study[o]
  repeats <- o[-1L][r[-1L] == r[-n] & s[-1L] == s[-n]]
  if (length(repeats) == 0L) 0L else min(repeats)
}

# Refuses the summary `arg` whose column `study` repeats a study (of a
# replicate, when `within`) at row `row`.
abort_repeated_study <- function(arg, row, study, within, call) {
  abort_argument(
    sprintf("`%s` column `study` must not repeat a study%s; row %s is %s.",
            arg, if (within) " within a replicate" else "",
            format_count(row), format_value(study[[row]])),
    arg, call
  )
}

# How the rows of a summary, the argument `arg`, lay out as a replicates x
# studies matrix, from its key columns `replicate` (NULL for one series)
# and `study`: the rows run replicate by replicate, in increasing order,
# and each replicate lists the first of one list of studies, the longest
# replicate's, in its order. Returns `replicates` (the number of rows),
# `ids` (their numbers, NULL for one series), `studies` (the columns' study
# numbers), and `cells`: NULL when every replicate lists all the studies,
# else each row's cell in the matrix laid out replicate by replicate
# (row-major).
#
# The keys' values are tested where they decide the layout (each
# replicate's first row, the longest replicate's studies), which the layout
# then carries to every row: a layout of many replicates, the ABC step's,
# allocates nothing in proportion to its rows past one comparison of the
# studies. Where a test fails, the full checks of check_keys() run first,
# so that a bad value gets the refusal that every other function gives it.
series_layout <- function(replicate, study, arg, call) {
  keys <- function() check_keys(study, replicate, arg, call)
  if (!is_numbers(study) || !is.null(dim(study)) ||
        !is.null(replicate) &&
          (!is_numbers(replicate) || !is.null(dim(replicate)))) {
    keys()
  }
  if (is.null(replicate)) {
    if (!follows(study, number_rule())) keys()
    if (anyDuplicated(study)) {
      abort_repeated_study(arg, anyDuplicated(study), study, within = FALSE,
                           call = call)
    }
    return(list(replicates = 1L, ids = NULL, studies = study, cells = NULL))
  }
  n <- length(study)
  if (n == 0L) {
    return(list(replicates = 0L, ids = replicate, studies = study,
                cells = NULL))
  }
  if (anyNA(replicate) || is.unsorted(replicate)) {
    keys()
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
  # Every row holds its block's first number.
  if (!follows(replicate[starts], number_rule("replicate"))) keys()
  before <- starts[[longest]] - 1L
  studies <- study[before + seq_len(k)]
  if (!follows(studies, number_rule())) keys()
  if (anyDuplicated(studies)) {
    abort_repeated_study(arg, before + anyDuplicated(studies), study,
                         within = TRUE, call = call)
  }
  # Each row's place in its replicate (a replicate of every study recycles
  # the studies). A row that matches its place holds a checked number.
  place <- if (!is.null(size)) sequence(size)
  same <- study == if (is.null(size)) studies else studies[place]
  if (!isTRUE(all(same))) {
    keys()
    if (is.null(place)) place <- rep_len(seq_len(k), n)
    row <- which(!same)[[1L]]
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
