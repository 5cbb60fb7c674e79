# The layout of per-study arguments, one rule for every function that
# takes them: a vector with one element per study (or, where offered, a
# single value for every study), or a matrix with one row per replicate and
# one column per study (R x k; R is 1 wherever a call makes or reads one
# series). Any other matrix or array is refused, naming its dimensions, so
# that no argument is read in another order than the user's. The values
# are then taken in series order, replicate by replicate and study by
# study, as plain vectors: names and other attributes are dropped.

# `x`, the argument `arg`, must be a count of replicates, or of studies to
# keep: a single whole number from 1 to max_count (or, where `null`, NULL).
check_count <- function(x, arg, null = FALSE, call = sys.call(-1L)) {
  check_whole_number(x, arg, 1, max_count, null, call)
}

# The rows of a result, `k` studies in each of `replicates` series, must
# fit one data frame (and the participant level's study numbers an
# integer): `first` names the argument whose length gave `k`.
check_series_size <- function(k, replicates, first, call = sys.call(-1L)) {
  if (as.double(k) * replicates <= max_count) {
    return(invisible())
  }
  if (replicates == 1) {
    abort_argument(
      sprintf("`%s` must have at most %s elements, not %s.", first,
              format_count(max_count), format_count(k)),
      first, call
    )
  }
  abort_argument(
    sprintf(paste0("`replicates` must be at most %s for %s studies, so that ",
                   "the result's rows fit one data frame (%s), not %s; ",
                   "simulate the replicates in batches."),
            format_count(max_count %/% k), format_count(k),
            format_count(max_count), format_count(replicates)),
    "replicates", call
  )
}

# The number of studies that per-study arguments give (the list `args`, in
# the order of the function's arguments): the length of the first vector
# that is not a single value, or the columns of the first matrix with one
# row per replicate. NA when none gives it: every argument is a single
# value (then there is one study) or misshapen (which per_study_shape()
# then refuses).
study_count <- function(args, replicates) {
  for (x in args) {
    d <- dim(x)
    if (is.null(d)) {
      if (length(x) != 1L) {
        return(length(x))
      }
    } else if (length(d) == 2L && d[[1L]] == replicates) {
      return(d[[2L]])
    }
  }
  NA_integer_
}

# Checks the shape of a per-study argument against `k` studies (NA when no
# argument gives their number) and `replicates` rows, NULL where the
# function takes no `replicates` (one series). `single` tells whether a
# single value is offered for every study. `k_arg` names the argument whose
# length sets `k`, for the message of the published figures, which offer no
# single value.
per_study_shape <- function(x, arg, k, replicates = NULL, single = TRUE,
                            k_arg = NULL, call = sys.call(-1L)) {
  d <- dim(x)
  rows <- if (is.null(replicates)) 1L else replicates
  if (is.null(d)) {
    if (is.na(k) || length(x) == k || (single && length(x) == 1L)) {
      return(invisible())
    }
    if (!is.null(k_arg)) {
      check_same_length(x, arg, k, k_arg, call)
    }
    abort_argument(
      sprintf("`%s` must have %sone element per study (%s), not %s.",
              arg, if (single) "length 1 or " else "", format_count(k),
              format_count(length(x))),
      arg, call
    )
  }
  if (length(d) == 2L && d[[1L]] == rows && (is.na(k) || d[[2L]] == k)) {
    return(invisible())
  }
  abort_argument(
    sprintf("`%s` must be a vector or %s, not %s%s.", arg,
            if (is.na(k)) {
              sprintf("a matrix with one row per replicate (%s)",
                      format_count(rows))
            } else {
              sprintf("a %s x %s matrix (replicates x studies)",
                      format_count(rows), format_count(k))
            },
            describe_shape(x),
            # A matrix of many rows, one per study, in a call of one
            # series: `replicates` forgotten, most likely.
            if (!is.null(replicates) && length(d) == 2L && rows == 1L &&
                  d[[1L]] > 1L && (is.na(k) || d[[2L]] == k)) {
              sprintf("; for %s replicates, set `replicates = %s`",
                      format_count(d[[1L]]), format_count(d[[1L]]))
            } else {
              ""
            }),
    arg, call
  )
}

# The values of a per-study argument of the right shape, in series order,
# as a plain double vector: of length 1, k (the same in every replicate)
# or k * replicates.
series_values <- function(x, replicates) {
  if (replicates > 1L && is.matrix(x)) {
    # Its dimensions dropped in place: as.double() would copy it.
    x <- t(x)
    dim(x) <- NULL
  }
  as.double(x)
}

# Where index `i` of a series of `k` studies per replicate lies: "study 2",
# or "replicate 3, study 2" when there are several replicates.
series_place <- function(k, replicates) {
  function(i) {
    study <- format_count((i - 1) %% k + 1)
    if (replicates == 1L) {
      paste("study", study)
    } else {
      sprintf("replicate %s, study %s", format_count((i - 1) %/% k + 1), study)
    }
  }
}
