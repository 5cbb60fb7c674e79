# The layout of per-study arguments, one rule for every function that
# takes them: a vector with one element per study (or, where offered, a
# single value for every study), or a matrix with one row per replicate and
# one column per study (R x k; R is 1 wherever a call makes or reads one
# series). Any other matrix or array is refused, naming its dimensions, so
# that no argument is read in another order than the user's. The values
# are then taken in series order, replicate by replicate and study by
# study, as plain vectors: names and other attributes are dropped.

# `x` must be a count of replicates, or of studies to keep: a single whole
# number from 1 to max_count (or, with `allow_null`, NULL).
check_count <- function(x, ..., allow_null = FALSE, arg = caller_arg(x),
                        call = sys.call(-1L)) {
  check_dots_empty(...)
  check_number_whole(x, min = 1, max = max_count, allow_null = allow_null,
                     arg = arg, call = call)
}

# The rows of a result, `k` studies in each of `replicates` series, must
# fit one data frame (and the participant level's study numbers an
# integer): `first` names the argument whose length gave `k`.
check_series_size <- function(k, replicates, ..., first,
                              call = sys.call(-1L)) {
  check_dots_empty(...)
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
# row per replicate, the argument at study_count_source(). NA when none
# gives it: every argument is a single value (then there is one study) or
# misshapen (which check_per_study_shape() then refuses).
study_count <- function(args, replicates) {
  i <- study_count_source(args, replicates)
  if (is.na(i)) {
    return(NA_integer_)
  }
  d <- dim(args[[i]])
  if (is.null(d)) length(args[[i]]) else d[[2L]]
}

study_count_source <- function(args, replicates) {
  for (i in seq_along(args)) {
    d <- dim(args[[i]])
    if (is.null(d)) {
      if (length(args[[i]]) != 1L) {
        return(i)
      }
    } else if (length(d) == 2L && d[[1L]] == replicates) {
      return(i)
    }
  }
  NA_integer_
}

# Checks the shape of a per-study argument against `k` studies (NA when no
# argument gives their number) and `replicates` rows, for a function that
# takes `replicates` where `takes_replicates` (else one series).
# `allow_single` tells whether a single value is offered for every study.
# `k_arg` names the argument whose length sets `k`, so that a message
# names both arguments whose lengths disagree: either may be the wrong
# one.
check_per_study_shape <- function(x, k, ..., replicates = 1L,
                                  takes_replicates = FALSE,
                                  allow_single = TRUE, k_arg = NULL,
                                  arg = caller_arg(x), call = sys.call(-1L)) {
  check_dots_empty(...)
  d <- dim(x)
  if (is.null(d)) {
    if (is.na(k) || length(x) == k || (allow_single && length(x) == 1L)) {
      return(invisible())
    }
    if (!allow_single) {
      check_same_length(x, k, n_arg = k_arg, arg = arg, call = call)
    }
    abort_argument(
      sprintf(paste("`%s` must have length 1 or one element per study",
                    "(%s, as %s), not %s."),
              arg, format_count(k),
              if (is.null(k_arg)) "given" else sprintf("`%s` gives", k_arg),
              format_count(length(x))),
      arg, call
    )
  }
  if (length(d) == 2L && d[[1L]] == replicates &&
        (is.na(k) || d[[2L]] == k)) {
    return(invisible())
  }
  abort_argument(
    sprintf("`%s` must be a vector or %s, not %s%s.", arg,
            if (is.na(k)) {
              sprintf("a matrix with one row per replicate (%s)",
                      format_count(replicates))
            } else {
              sprintf("a %s x %s matrix (replicates x studies)",
                      format_count(replicates), format_count(k))
            },
            describe_shape(x),
            # A matrix of many rows, one per study, in a call of one
            # series: `replicates` forgotten, most likely.
            if (takes_replicates && length(d) == 2L && replicates == 1L &&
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
