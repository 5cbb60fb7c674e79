# Participant rows to arms: the columns of participant data and their
# checks, each row's arm, and each study's arms: their participants,
# events, or means and standard deviations. The summaries
# (R/summary-participants.R) and ipd_data_frame() (R/data-frames.R) build
# on these; how rows are grouped into arms stays here.

# The columns of participant data: korvu's matrices and any data frame it
# reads.
ipd_names <- c("study", "arm", "outcome")

# Reads `ipd` and groups its rows by arm. Returns a list of
# - `study`: the numbers of the studies present, in increasing order;
# - `n_control`, `n_treatment`: their arms' participants (integer);
# - `events_control`, `events_treatment` (binary outcomes only): their
#   arms' events, NA where an outcome is NA;
# - `outcome` and `arm_column`: the columns as read;
# - what arm_moments() and row_studies() read: each row's bin, `key`, the
#   number of bins, `bins`, each bin's participants, `n`, and the present
#   studies' control bins, `control`. A row's bin is 2 * s for the control
#   arm and 2 * s + 1 for the treatment arm of study s (the study number
#   itself when numbers are dense, otherwise the study's rank), so that
#   tabulate() counts arms; bin 1 stays empty.
ipd_arms <- function(ipd, binary, call = sys.call(-1L)) {
  if (is.double(ipd) && is.matrix(ipd) && !is.object(ipd) &&
        identical(dimnames(ipd)[[2L]], ipd_names)) {
    study <- ipd[, 1L]
    arm <- ipd[, 2L]
    outcome <- ipd[, 3L]
  } else {
    columns <- ipd_columns(ipd, call)
    study <- columns[[1L]]
    arm <- columns[[2L]]
    outcome <- columns[[3L]]
  }
  arms <- fast_arms_in_korvu_order(study, arm, outcome, binary)
  if (is.null(arms)) {
    check_ipd_values(study, arm, outcome, binary, call)
    arms <- arms_in_any_order(study, arm, outcome, binary)
  }
  control <- arms$control
  arms$n_control <- arms$n[control]
  arms$n_treatment <- arms$n[control + 1L]
  if (binary) {
    arms$events_control <- arms$events[control]
    arms$events_treatment <- arms$events[control + 1L]
  }
  arms$outcome <- outcome
  arms$study_column <- study
  arms$arm_column <- arm
  arms
}

# Each row's study, as its index in `arms$study`.
row_studies <- function(arms) {
  ids <- arms$study
  k <- length(ids)
  # The study number itself when the studies are numbered 1 to k, all
  # present; otherwise its study's position among those present, from its
  # slot (the half of its arm's bin).
  if (k > 0L && ids[[k]] == k) {
    return(as.integer(arms$study_column))
  }
  rank <- integer(arms$bins %/% 2L)
  rank[arms$control %/% 2L] <- seq_len(k)
  rank[arms$key %/% 2L]
}

# The arms of rows in korvu's own order, recognised with primitives alone
# (a fast path that mirrors check_ipd_values()), or NULL: double columns,
# studies numbered from 1 up to the last row's study and in non-decreasing
# order, arms 0 and 1, and for a binary outcome only 0 and 1. Anything
# else, valid or not, goes to check_ipd_values() and arms_in_any_order().
fast_arms_in_korvu_order <- function(study, arm, outcome, binary) {
  rows <- length(study)
  if (rows == 0L || !(is.double(study) && is.double(arm) &&
                        is.double(outcome))) {
    return(NULL)
  }
  # Sorted study numbers lie between the first and the last. (x - 1) * x is
  # 0 for x = 0 and x = 1 only: negative between them, positive elsewhere,
  # and NaN for NA and NaN. The last study's bins must fit an integer.
  last <- study[[rows]]
  if (!isTRUE(study[[1L]] >= 1 && last <= rows && last == trunc(last) &&
                last < max_count / 2) ||
        !isFALSE(is.unsorted(study))) {
    return(NULL)
  }
  zero <- (arm - 1) * arm
  if (!isTRUE(min(zero) == 0 && max(zero) == 0)) {
    return(NULL)
  }
  bins <- as.integer(last + last + 1)
  key <- as.integer(study + study + arm)
  n <- tabulate(key, bins)
  if (binary) {
    event <- outcome == 1
    if (!isTRUE(sum(event) + sum(outcome == 0) == rows)) {
      return(NULL)
    }
    events <- tabulate(key[event], bins)
  }
  # Each present study's block of rows, from the counts: when the study
  # column, which is in non-decreasing order, holds the study's number at
  # both ends of its block, it holds it throughout. The numbers are then
  # whole, the keys exact and the counts right.
  control <- seq.int(2L, bins, by = 2L)
  size <- n[control] + n[control + 1L]
  ends <- cumsum(size)
  ids <- seq_len(last)
  if (!all(size > 0L)) {
    present <- size > 0L
    control <- control[present]
    size <- size[present]
    ends <- ends[present]
    ids <- ids[present]
  }
  if (!(all(study[ends] == ids) && all(study[ends - size + 1L] == ids))) {
    return(NULL)
  }
  arms <- list(key = key, bins = bins, n = n, study = as.double(ids),
               control = control)
  if (binary) arms$events <- events
  arms
}

# The arms of rows in any order, whose values check_ipd_values() passed.
arms_in_any_order <- function(study, arm, outcome, binary) {
  rows <- length(study)
  last <- if (rows > 0L) max(study) else 0
  if (last <= rows && last < max_count / 2) {
    # Dense numbers: each number up to the largest has its bins, and those
    # of numbers that do not occur stay empty.
    ids <- seq_len(last)
    key <- as.integer(2 * study + arm)
  } else {
    ids <- sort(unique(study))
    key <- as.integer(2 * match(study, ids) + arm)
  }
  bins <- 2L * length(ids) + 1L
  n <- tabulate(key, bins)
  control <- seq.int(2L, length.out = length(ids), by = 2L)
  present <- n[control] + n[control + 1L] > 0L
  ids <- ids[present]
  arms <- list(key = key, bins = bins, n = n,
               study = if (is.double(study)) as.double(ids) else ids,
               control = control[present])
  if (binary) {
    events <- tabulate(key[outcome == 1], bins)
    if (anyNA(outcome)) {
      events[tabulate(key[is.na(outcome)], bins) > 0L] <- NA_integer_
    }
    arms$events <- events
  }
  arms
}

# Each present study's arms' means and standard deviations:
# `mean_control`, `sd_control`, `mean_treatment`, `sd_treatment` (NA below
# two participants, and where an outcome is NA or NaN; an empty arm's mean
# is NaN).
#
# The outcomes are put in one order first, by arm and within each arm by
# value, so that any order of the rows gives the same bits. Each arm's
# outcomes then fill a column of a padded matrix (NA below them; arms of one
# size need no padding and fill it as they are), and .colMeans() and
# .colSums() add in extended precision, leaving out the padding: the mean,
# then the deviations from it. The mean is the first pass's: a correction
# by the sum of the deviations would add their rounding errors, which
# outweigh the first pass's wherever outcomes are far larger than their
# mean. The sum of the deviations, squared and divided by n, corrects the
# sum of their squares for the mean not being exact. Arms of similar sizes
# share one matrix; when the padding would outweigh the outcomes, arms go
# to one matrix per power of two of their size, which adds the same numbers
# in the same order.
arm_moments <- function(arms) {
  n <- arms$n
  bins <- arms$bins
  key <- arms$key
  outcome <- arms$outcome
  x <- as.double(outcome[order(key, outcome, method = "radix")])
  filled <- which(n > 0L)
  counts <- n[filled]
  m <- length(filled)
  if (m == 0L) {
    centre <- shift <- squares <- numeric()
  } else if (as.double(max(counts)) * m <= 2 * length(x) + 64) {
    s <- padded_sums(x, counts)
    centre <- s$centre
    shift <- s$shift
    squares <- s$squares
  } else {
    centre <- shift <- squares <- numeric(m)
    start <- cumsum(as.double(counts)) - counts + 1
    group <- ceiling(log2(counts))
    for (g in unique(group)) {
      at <- which(group == g)
      s <- padded_sums(x[sequence(counts[at], from = start[at])], counts[at])
      centre[at] <- s$centre
      shift[at] <- s$shift
      squares[at] <- s$squares
    }
  }
  squares <- squares - shift * shift / counts
  squares[squares < 0] <- 0
  # An infinite outcome: the mean is the sum's (Inf, -Inf or NaN) and the
  # deviations are not defined, as for mean() and var().
  squares[!is.finite(centre)] <- NaN
  sds <- sqrt(squares / (counts - 1L))
  sds[counts < 2L] <- NA_real_
  means <- rep.int(NaN, bins)
  means[filled] <- centre
  all_sds <- rep.int(NA_real_, bins)
  all_sds[filled] <- sds
  if (anyNA(outcome)) {
    missing <- tabulate(key[is.na(outcome)], bins) > 0L
    means[missing] <- NA_real_
    all_sds[missing] <- NA_real_
  }
  control <- arms$control
  list(mean_control = means[control], sd_control = all_sds[control],
       mean_treatment = means[control + 1L],
       sd_treatment = all_sds[control + 1L])
}

# The extended-precision sums of arms whose outcomes `x` come one arm after
# the other, `counts` of them each: each arm's mean (`centre`), and the sum
# of its outcomes' deviations from it (`shift`) and of their squares
# (`squares`). Arm j fills column j of a matrix, in the order of `x`.
padded_sums <- function(x, counts) {
  m <- length(counts)
  height <- max(counts)
  if (all(counts == height)) {
    padded <- x
  } else {
    # Outcome k, of arm j, goes to cell k + (j - 1) * height - before[j],
    # where before[j] is the number of outcomes of the arms before j.
    before <- cumsum(as.double(counts)) - counts
    padded <- rep.int(NA_real_, as.double(height) * m)
    offset <- (seq_len(m) - 1) * as.double(height) - before
    padded[seq_along(x) + rep.int(offset, counts)] <- x
  }
  centre <- .colMeans(padded, height, m, na.rm = TRUE)
  deviation <- padded - rep(centre, each = height)
  list(centre = centre,
       shift = .colSums(deviation, height, m, na.rm = TRUE),
       squares = .colSums(deviation * deviation, height, m, na.rm = TRUE))
}

# --- the checks of participant data -------------------------------------------

# The columns `study`, `arm` and `outcome` of a matrix or data frame,
# checked to be numeric vectors of one length (a study column may also be a
# factor whose levels are study numbers, as ipd_data_frame() makes it).
ipd_columns <- function(ipd, call) {
  if (is.matrix(ipd) && !is.object(ipd)) {
    names <- colnames(ipd)
  } else if (is.data.frame(ipd)) {
    names <- names(ipd)
  } else {
    abort_argument(
      sprintf(paste0("`ipd` must be a matrix or data frame with the columns ",
                     "`study`, `arm` and `outcome`, not %s."),
              describe_type(ipd)),
      "ipd", call
    )
  }
  at <- match(ipd_names, names)
  if (anyNA(at)) {
    absent <- paste0("`", ipd_names[is.na(at)], "`")
    abort_argument(
      sprintf(paste0("`ipd` must have the columns `study`, `arm` and ",
                     "`outcome`; %s %s missing."),
              and_list(absent), if (length(absent) == 1L) "is" else "are"),
      "ipd", call
    )
  }
  if (is.matrix(ipd)) {
    if (!is_numbers(ipd)) {
      abort_argument(
        sprintf("`ipd` must be a numeric matrix, not %s.", describe_type(ipd)),
        "ipd", call
      )
    }
    return(list(ipd[, at[[1L]]], ipd[, at[[2L]]], ipd[, at[[3L]]]))
  }
  columns <- list(.subset2(ipd, at[[1L]]), .subset2(ipd, at[[2L]]),
                  .subset2(ipd, at[[3L]]))
  if (is.factor(columns[[1L]])) {
    columns[[1L]] <- factor_study_numbers(columns[[1L]], call)
  }
  for (i in 1:3) {
    x <- columns[[i]]
    if (!is_numbers(x) || !is.null(dim(x))) {
      abort_argument(
        sprintf("`ipd` column `%s` must be numeric, not %s.", ipd_names[[i]],
                describe_type(x)),
        "ipd", call
      )
    }
  }
  check_column_lengths(ipd, names[at], call = call)
  columns
}

# The study numbers that a factor's levels name, as doubles (check_ipd_values()
# then checks them); a factor whose levels are not numbers is refused, saying
# how to make study numbers of it.
factor_study_numbers <- function(x, call) {
  levels <- levels(x)
  numbers <- suppressWarnings(as.numeric(levels))
  if (anyNA(numbers)) {
    abort_argument(
      sprintf(paste0("`ipd` column `study` must be numeric, or a factor ",
                     "whose levels are study numbers; level %s is %s. ",
                     "Number the studies, e.g. with as.integer()."),
              format_count(which(is.na(numbers))[[1L]]),
              encodeString(levels[is.na(numbers)][[1L]], quote = "\"")),
      "ipd", call
    )
  }
  numbers[as.integer(x)]
}

# The values of participant data: whole, positive study numbers, arms 0 or
# 1, and for a binary outcome 0, 1 or NA. Names the first offending row.
check_ipd_values <- function(study, arm, outcome, binary, call) {
  check_study_numbers(study, column = "study", allow_repeats = TRUE,
                      arg = "ipd", call = call)
  if (anyNA(arm) || any(arm != 0 & arm != 1)) {
    abort_ipd_value(arm, "arm", "be 0 (control) or 1 (treatment)",
                    is.na(arm) | (arm != 0 & arm != 1), call)
  }
  if (binary && any(outcome != 0 & outcome != 1, na.rm = TRUE)) {
    abort_ipd_value(outcome, "outcome", "be 0, 1 or NA",
                    !is.na(outcome) & outcome != 0 & outcome != 1, call)
  }
}

abort_ipd_value <- function(x, column, rule, bad, call) {
  abort_argument(
    sprintf("`ipd` column `%s` must %s; %s.", column, rule,
            first_offender(bad, x, unit = "row")),
    "ipd", call
  )
}
