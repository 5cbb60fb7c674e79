# What arm_data_frame() and summary_matrix() read: a summary from korvu, as
# the summaries, the arm-level simulators and the effect sizes of published
# figures return it (or the same columns built by hand, or bound together
# with rbind()), checked so that no study is merged with another and no
# value is read that a summary cannot hold.

# The per-arm values of korvu's summaries, each a column for the control
# and one for the treatment arm (besides `study`, `yi` and `vi`).
summary_values <- list(binary = c("events", "n"), cont = c("mean", "sd", "n"))

# Checks that `s` is a summary of one kind: a data frame with a `study`
# column of whole, positive numbers, each study once (in each replicate,
# when a `replicate` column numbers them), and each arm's counts, or means,
# standard deviations and sizes, with values a summary can hold (counts
# whole and non-negative, events within their arm, standard deviations
# non-negative; any may be NA). Returns the names of its per-arm values:
# c("events", "n") or c("mean", "sd", "n").
check_summary <- function(s, arg, call = sys.call(-1L)) {
  kinds <- character()
  if (is.data.frame(s)) {
    for (kind in names(summary_values)) {
      if (all(c("study", summary_columns(kind)) %in% names(s))) {
        kinds <- c(kinds, kind)
      }
    }
  }
  if (length(kinds) != 1L) {
    what <- if (!is.data.frame(s)) {
      describe_type(s)
    } else if (length(s) == 0L) {
      "a data frame without columns"
    } else {
      sprintf("a data frame with the columns %s",
              and_list(paste0("`", names(s), "`")))
    }
    abort_argument(
      sprintf(paste0("`%s` must be a summary from korvu, with the columns ",
                     "`study`, `n_control`, `n_treatment` and each arm's ",
                     "events, or means and sds, %s; not %s."),
              arg, if (length(kinds) == 0L) "of one kind" else
                "but not both", what),
      arg, call
    )
  }
  replicate <- .subset2(s, "replicate")
  columns <- c("replicate"[!is.null(replicate)], "study",
               summary_columns(kinds))
  check_column_lengths(s, columns, arg, call)
  study <- .subset2(s, "study")
  check_study_numbers(study, arg, "study", repeats = TRUE, call = call)
  if (!is.null(replicate)) {
    check_study_numbers(replicate, arg, "replicate", repeats = TRUE,
                        what = "replicate", call = call)
  }
  row <- repeated_row(study, replicate)
  if (row > 0L) {
    abort_repeated_study(arg, row, study, within = !is.null(replicate),
                         call = call)
  }
  for (column in summary_columns(kinds)) {
    x <- .subset2(s, column)
    if (startsWith(column, "events_") || startsWith(column, "n_")) {
      check_counts(x, arg, if (startsWith(column, "n_")) "arm sizes" else
        "event counts", published = TRUE, column = column, call = call)
    } else {
      check_numbers(x, arg, column = column, call = call)
      if (startsWith(column, "sd_")) {
        check_non_negative(x, arg, column, call = call)
      }
    }
  }
  if (kinds == "binary") {
    for (side in c("_control", "_treatment")) {
      check_at_most(.subset2(s, paste0("events", side)),
                    .subset2(s, paste0("n", side)),
                    paste0(c("events", "n"), side), arg = arg, call = call)
    }
  }
  summary_values[[kinds]]
}

# The per-arm columns of a kind of summary: "events_control",
# "events_treatment", "n_control", "n_treatment".
summary_columns <- function(kind) {
  c(outer(summary_values[[kind]], c("_control", "_treatment"), paste0))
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
