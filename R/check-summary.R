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
  columns <- c("replicate"[!is.null(s$replicate)], "study",
               summary_columns(kinds))
  check_column_lengths(s, columns, arg, call)
  study <- s$study
  check_study_numbers(study, arg, "study", repeats = TRUE, call = call)
  key <- study
  if (!is.null(s$replicate)) {
    check_study_numbers(s$replicate, arg, "replicate", repeats = TRUE,
                        what = "replicate", call = call)
    key <- paste(s$replicate, study)
  }
  if (anyDuplicated(key)) {
    abort_argument(
      sprintf("`%s` column `study` must not repeat a study%s; %s.", arg,
              if (is.null(s$replicate)) "" else " within a replicate",
              first_offender(duplicated(key), study, unit = "row")),
      arg, call
    )
  }
  for (column in summary_columns(kinds)) {
    x <- s[[column]]
    if (startsWith(column, "events_") || startsWith(column, "n_")) {
      check_sizes(x, arg, if (startsWith(column, "n_")) "arm sizes" else
        "event counts", published = TRUE, column = column, call = call)
    } else {
      check_numeric_or_na(x, arg, column, call = call)
      if (startsWith(column, "sd_")) {
        check_non_negative(x, arg, column, call = call)
      }
    }
  }
  if (kinds == "binary") {
    for (side in c("_control", "_treatment")) {
      check_at_most(s[[paste0("events", side)]], s[[paste0("n", side)]],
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
