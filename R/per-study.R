# The layout of per-study arguments, one rule for every function that
# takes them: a vector with one element per study (or, where offered, a
# single value for every study), or a matrix with one row per replicate and
# one column per study (R x k; R is 1 wherever a call makes or reads one
# series). Any other matrix or array is refused, naming its dimensions, so
# that no argument is read in another order than the user's. The values
# are then taken in series order, replicate by replicate and study by
# study, as plain vectors: names and other attributes are dropped.

# Checks `replicates`: a single whole number from 1 to max_count.
check_replicates <- function(x, call = sys.call(-1L)) {
  if (!((is.double(x) || is.integer(x)) && !is.object(x) &&
          length(x) == 1L && isTRUE(x >= 1 && x <= max_count) &&
          x == trunc(x))) {
    abort_argument(
      sprintf(paste("`replicates` must be a single whole number from 1 to",
                    "%s, not %s."),
              format_count(max_count), describe_single(x)),
      "replicates", call
    )
  }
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
# argument gives their number) and `replicates` rows; `single` tells
# whether a single value is offered for every study. `k_arg` names the
# argument whose length sets `k`, for the message of the published figures,
# which offer no single value.
per_study_shape <- function(x, arg, k, replicates = 1L, single = TRUE,
                            k_arg = NULL, call = sys.call(-1L)) {
  d <- dim(x)
  if (is.na(k)) {
    if (is.null(d)) {
      return(invisible())
    }
    abort_argument(
      sprintf(paste("`%s` must be a vector or a matrix with one row per",
                    "replicate (%s), not %s."),
              arg, format_count(replicates), describe_shape(x)),
      arg, call
    )
  }
  if (is.null(d)) {
    if (length(x) == k || (single && length(x) == 1L)) {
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
  if (length(d) == 2L && d[[1L]] == replicates && d[[2L]] == k) {
    return(invisible())
  }
  abort_argument(
    sprintf(paste("`%s` must be a vector or a %s x %s matrix (replicates x",
                  "studies), not %s."),
            arg, format_count(replicates), format_count(k), describe_shape(x)),
    arg, call
  )
}

# The values of a per-study argument of the right shape, in series order,
# as a plain double vector: of length 1, k (the same in every replicate)
# or k * replicates.
series_values <- function(x, replicates) {
  as.double(if (replicates > 1L && is.matrix(x)) t(x) else x)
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
