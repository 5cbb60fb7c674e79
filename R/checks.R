# Every argument check of the exported functions, the helpers that word
# their messages, and the constants they share. Each check raises an error
# of class "korvu_error_argument" (R/conditions.R) that names the argument,
# shows the first offending element, and reports the caller's call. The
# checks take a pass or two over their input with R's vectorised
# primitives; those that test every element (whole numbers, ranges)
# allocate logical vectors of the input's size.

# --- constants ----------------------------------------------------------------

# The most rows a result matrix can have, and so the most studies and the
# most participants a call can simulate.
max_rows <- .Machine$integer.max

# The columns of participant data: korvu's matrices and any data frame it
# reads.
ipd_names <- c("study", "arm", "outcome")

# The effect sizes each kind of outcome offers, and the zero-cell rules.
binary_measures <- c("OR", "RR", "RD")
cont_measures <- c("MD", "SMD")
zero_cell_rules <- c("only0", "all", "if0all", "none")

# --- wording ------------------------------------------------------------------

# "a" or "an" before a word.
with_article <- function(word) {
  paste(if (grepl("^[aeiou]", word)) "an" else "a", word)
}

# What `x` is, for "must be ..., not <what>": "NULL", "a list", "a double
# vector", "an integer matrix", "a logical array", "an object of class
# <factor>".
describe_type <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.object(x)) {
    return(sprintf("an object of class <%s>", class(x)[[1L]]))
  }
  type <- typeof(x)
  switch(type,
    list = "a list",
    closure = ,
    builtin = ,
    special = "a function",
    environment = "an environment",
    with_article(paste(type, if (is.matrix(x)) {
      "matrix"
    } else if (is.array(x)) {
      "array"
    } else {
      "vector"
    }))
  )
}

# A length or count as a whole number, also beyond the integer range (the
# length of a long vector is a double).
format_count <- function(n) sprintf("%.0f", as.double(n))

# A value with as many digits as it takes to tell it from its neighbours
# (1.0000000000000002, not 1), but no more (2.5, not 2.5000000000000000).
format_value <- function(x) {
  for (digits in 7:17) {
    shown <- format(x, digits = digits)
    if (is.na(x) || identical(as.numeric(shown), as.numeric(x))) break
  }
  shown
}

# "`a`", "`a` and `b`", "`a`, `b` and `c`" (or "or").
and_list <- function(x, conjunction = "and") {
  if (length(x) == 1L) {
    return(x)
  }
  paste(paste(x[-length(x)], collapse = ", "), conjunction, x[[length(x)]])
}

# The first place where `bad` is TRUE and what the vectors in `...` hold
# there: "element 2 is 2.5", "row 3 is 1.5", "study 2 has 0 and Inf".
first_offender <- function(bad, ..., unit = "element") {
  i <- which(bad)[[1L]]
  values <- vapply(list(...), function(x) format_value(x[[i]]), "")
  sprintf("%s %s %s %s", unit, format_count(i),
          if (length(values) == 1L) "is" else "has", and_list(values))
}

# What `x` is, for "must be a single ..., not <what>": the value itself when
# it is one string or number ("\"SMD\"", "-1", "NA"), its type and length when
# it is a vector of another length ("a character vector of length 2").
describe_single <- function(x) {
  if (is.null(x) || !is.atomic(x) || is.object(x) || !is.null(dim(x))) {
    return(describe_type(x))
  }
  if (length(x) != 1L) {
    return(sprintf("%s of length %s", describe_type(x),
                   format_count(length(x))))
  }
  if (is.character(x)) {
    return(encodeString(x, quote = "\""))
  }
  if (is.double(x) || is.integer(x)) {
    return(format_value(x))
  }
  if (is.logical(x)) {
    return(as.character(x))
  }
  describe_type(x)
}

# --- vectors of numbers -------------------------------------------------------

check_numeric <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || is.logical(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric or logical vector, not %s.",
              arg, describe_type(x)),
      arg, call
    )
  }
}

check_same_length <- function(x, arg, n, n_arg, call = sys.call(-1L)) {
  if (length(x) != n) {
    abort_argument(
      sprintf("`%s` must have the same length as `%s` (%s), not %s.",
              arg, n_arg, format_count(n), format_count(length(x))),
      arg, call
    )
  }
}

check_non_negative <- function(x, arg, call = sys.call(-1L)) {
  # min() allocates nothing; only when it meets an NA does a second pass
  # look for a negative among the other elements.
  if (length(x) == 0L) {
    return(invisible())
  }
  lowest <- min(x)
  if (isTRUE(lowest < 0) ||
        (is.na(lowest) && any(x < 0, na.rm = TRUE))) {
    abort_argument(
      sprintf("`%s` must not be negative; %s.", arg,
              first_offender(!is.na(x) & x < 0, x)),
      arg, call
    )
  }
}

# A logical vector of NAs alone stands for missing numbers: R reads a bare
# `NA` as logical. It is checked as such, so that the user reads what is
# wrong with the value rather than with its type.
all_na_logical <- function(x) is.logical(x) && all(is.na(x))

# Whole, non-negative, finite counts, at most `max_rows` of them: arm sizes
# or, with `what = "event counts"`, events. Published figures (`published =
# TRUE`) may be NA, and must fit an integer.
check_sizes <- function(x, arg, what = "arm sizes", published = FALSE,
                        call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || all_na_logical(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric vector of %s, not %s.",
              arg, what, describe_type(x)),
      arg, call
    )
  }
  if (length(x) > max_rows) {
    abort_argument(
      sprintf("`%s` must have at most %s elements, not %s.",
              arg, format_count(max_rows), format_count(length(x))),
      arg, call
    )
  }
  if (length(x) == 0L || (published && all(is.na(x)))) {
    return(invisible())
  }
  upper <- if (published) max_rows else Inf
  if ((!published && anyNA(x)) ||
        !(min(x, na.rm = TRUE) >= 0 && max(x, na.rm = TRUE) <= upper &&
            max(x, na.rm = TRUE) < Inf) ||
        (is.double(x) && any(x != trunc(x), na.rm = TRUE))) {
    bad <- x < 0 | x > upper | is.infinite(x) | x != trunc(x)
    bad <- if (published) !is.na(bad) & bad else is.na(x) | bad
    abort_argument(
      sprintf("`%s` must hold whole, non-negative%s %s%s; %s.",
              arg, if (published) "" else ", finite", what,
              if (published) sprintf(" up to %s", format_count(upper)) else "",
              first_offender(bad, x)),
      arg, call
    )
  }
}

# The participants of all arms must fit the rows of a result matrix (and so
# every count fits an integer).
check_total <- function(n_control, n_treatment, call = sys.call(-1L)) {
  # Integer sums could overflow when added as integers: add doubles.
  total <- as.double(sum(n_control)) + as.double(sum(n_treatment))
  if (total > max_rows) {
    abort_argument(
      sprintf(paste0(
        "The arm sizes add up to %s participants, more than a result ",
        "matrix can hold (%s rows)."
      ), format_count(total), format_count(max_rows)),
      c("n_control", "n_treatment"), call
    )
  }
}

# A per-study parameter: numeric, of length 1 (recycled to every study) or
# one element per study. `valid` is a predicate on the whole vector and
# `rule` completes "`arg` must ..." for its error. Returns the parameter as
# a double vector with one element per study.
per_study <- function(x, arg, n, valid, rule, call = sys.call(-1L)) {
  if (all_na_logical(x)) x <- as.double(x)
  if (!(is.double(x) || is.integer(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric vector, not %s.",
              arg, describe_type(x)),
      arg, call
    )
  }
  k <- length(x)
  if (k != n && k != 1L) {
    abort_argument(
      sprintf("`%s` must have length 1 or one element per study (%s), not %s.",
              arg, format_count(n), format_count(k)),
      arg, call
    )
  }
  if (!valid(x)) {
    bad <- !vapply(x, valid, logical(1L))
    abort_argument(
      sprintf("`%s` must %s; %s.", arg, rule, first_offender(bad, x)),
      arg, call
    )
  }
  x <- as.double(x)
  if (k == n) x else rep_len(x, n)
}

is_probability <- function(x) !anyNA(x) && all(x >= 0 & x <= 1)
is_not_na <- function(x) !anyNA(x)
is_finite <- function(x) all(is.finite(x))
is_finite_non_negative <- function(x) all(is.finite(x) & x >= 0)

# Numbers of any value, NA included.
check_numbers <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x) || all_na_logical(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric vector, not %s.", arg, describe_type(x)),
      arg, call
    )
  }
}

# Events that cannot exceed the participants of their arm.
check_at_most <- function(events, n, args, call = sys.call(-1L)) {
  bad <- events > n
  if (any(bad, na.rm = TRUE)) {
    abort_argument(
      sprintf("`%s` must not exceed `%s`; %s.", args[[1L]], args[[2L]],
              first_offender(!is.na(bad) & bad, events, n, unit = "study")),
      args, call
    )
  }
}

# Two parameters whose combination is refused where `bad` is TRUE (the
# treatment arm's probability or mean follows from two parameters each),
# naming both and the first study concerned.
check_pair <- function(bad, x, y, args, result, call = sys.call(-1L)) {
  if (any(bad)) {
    abort_argument(
      sprintf("`%s` and `%s` must give %s; %s.", args[[1L]], args[[2L]],
              result, first_offender(bad, x, y, unit = "study")),
      args, call
    )
  }
}

# --- the simulators' parameters -----------------------------------------------

# The per-study parameters of the binary simulators, simulate_binary_studies()
# and simulate_binary_summaries(), as doubles with one element per study.
# The common case, double vectors of valid values, is recognised with
# primitives alone: a fast path that mirrors check_binary_parameters(), as
# on a few studies the check functions cost as much as the simulation. It
# may pass valid input on to the checks but must never accept what they
# refuse; the battery's R-level test (test-battery.R) runs both on every
# odd input and holds them in step.
binary_parameters <- function(n_control, n_treatment, p_control,
                              log_odds_ratio, call = sys.call(-1L)) {
  n <- length(n_control)
  plain <- is.double(n_control) && is.double(n_treatment) &&
    is.double(p_control) && is.double(log_odds_ratio) &&
    !is.object(n_control) && !is.object(n_treatment) &&
    !is.object(p_control) && !is.object(log_odds_ratio) &&
    n > 0L && n <= max_rows && length(n_treatment) == n &&
    (length(p_control) == n || length(p_control) == 1L) &&
    (length(log_odds_ratio) == n || length(log_odds_ratio) == 1L)
  if (plain) {
    sizes <- c(n_control, n_treatment)
    # A p_control of 0 with a log_odds_ratio of Inf gives no treatment
    # probability: a zero probability together with an infinite ratio,
    # in whichever studies, goes to the checks.
    plain <- !anyNA(sizes) && min(sizes) >= 0 && sum(sizes) <= max_rows &&
      all(sizes == trunc(sizes)) &&
      !anyNA(p_control) && min(p_control) >= 0 && max(p_control) <= 1 &&
      !anyNA(log_odds_ratio) &&
      (min(p_control) > 0 || max(log_odds_ratio) < Inf)
  }
  if (!plain) {
    return(check_binary_parameters(n_control, n_treatment, p_control,
                                   log_odds_ratio, call))
  }
  if (length(p_control) != n) p_control <- rep_len(p_control, n)
  if (length(log_odds_ratio) != n) {
    log_odds_ratio <- rep_len(log_odds_ratio, n)
  }
  list(p_control = p_control, log_odds_ratio = log_odds_ratio)
}

# The per-study parameters of the continuous simulators, with a fast path
# that mirrors check_cont_parameters(), as in binary_parameters().
cont_parameters <- function(n_control, n_treatment, mean_control, sd_control,
                            sd_treatment, mean_difference,
                            call = sys.call(-1L)) {
  n <- length(n_control)
  plain <- is.double(n_control) && is.double(n_treatment) &&
    is.double(mean_control) && is.double(sd_control) &&
    is.double(sd_treatment) && is.double(mean_difference) &&
    !is.object(n_control) && !is.object(n_treatment) &&
    !is.object(mean_control) && !is.object(sd_control) &&
    !is.object(sd_treatment) && !is.object(mean_difference) &&
    n > 0L && n <= max_rows && length(n_treatment) == n &&
    (length(mean_control) == n || length(mean_control) == 1L) &&
    (length(sd_control) == n || length(sd_control) == 1L) &&
    (length(sd_treatment) == n || length(sd_treatment) == 1L) &&
    (length(mean_difference) == n || length(mean_difference) == 1L)
  if (plain) {
    sizes <- c(n_control, n_treatment)
    # A sum is finite only when every term is (an NA, NaN or infinite term
    # makes it NA, NaN or infinite); a sum that overflows merely sends
    # finite parameters through the checks. Rounding is monotone, so when
    # the sums of the two means' minima and of their maxima are finite,
    # every study's treatment mean is.
    plain <- !anyNA(sizes) && min(sizes) >= 0 && sum(sizes) <= max_rows &&
      all(sizes == trunc(sizes)) &&
      is.finite(sum(sd_control, sd_treatment)) &&
      min(sd_control, sd_treatment) >= 0 &&
      is.finite(min(mean_difference) + min(mean_control)) &&
      is.finite(max(mean_difference) + max(mean_control))
  }
  if (!plain) {
    return(check_cont_parameters(n_control, n_treatment, mean_control,
                                 sd_control, sd_treatment, mean_difference,
                                 call))
  }
  if (length(mean_control) != n) mean_control <- rep_len(mean_control, n)
  if (length(sd_control) != n) sd_control <- rep_len(sd_control, n)
  if (length(sd_treatment) != n) sd_treatment <- rep_len(sd_treatment, n)
  if (length(mean_difference) != n) {
    mean_difference <- rep_len(mean_difference, n)
  }
  list(mean_control = mean_control, sd_control = sd_control,
       sd_treatment = sd_treatment, mean_difference = mean_difference)
}

# The checks of the binary simulators: returns the per-study parameters,
# as doubles, one element per study.
check_binary_parameters <- function(n_control, n_treatment, p_control,
                                    log_odds_ratio, call = sys.call(-1L)) {
  n <- length(n_control)
  check_sizes(n_control, "n_control", call = call)
  check_sizes(n_treatment, "n_treatment", call = call)
  check_same_length(n_treatment, "n_treatment", n, "n_control", call)
  p_control <- per_study(p_control, "p_control", n, is_probability,
                         "hold probabilities in [0, 1]", call)
  log_odds_ratio <- per_study(log_odds_ratio, "log_odds_ratio", n,
                              is_not_na, "not be NA", call)
  # log(0) + Inf is NaN: no probability follows.
  check_pair(p_control == 0 & log_odds_ratio == Inf, p_control,
             log_odds_ratio, c("p_control", "log_odds_ratio"),
             "a treatment probability", call)
  check_total(n_control, n_treatment, call)
  list(p_control = p_control, log_odds_ratio = log_odds_ratio)
}

# The checks of the continuous simulators, likewise.
check_cont_parameters <- function(n_control, n_treatment, mean_control,
                                  sd_control, sd_treatment, mean_difference,
                                  call = sys.call(-1L)) {
  n <- length(n_control)
  check_sizes(n_control, "n_control", call = call)
  check_sizes(n_treatment, "n_treatment", call = call)
  check_same_length(n_treatment, "n_treatment", n, "n_control", call)
  mean_control <- per_study(mean_control, "mean_control", n, is_finite,
                            "be finite", call)
  sd_control <- per_study(sd_control, "sd_control", n,
                          is_finite_non_negative,
                          "be finite and non-negative", call)
  sd_treatment <- per_study(sd_treatment, "sd_treatment", n,
                            is_finite_non_negative,
                            "be finite and non-negative", call)
  mean_difference <- per_study(mean_difference, "mean_difference", n,
                               is_finite, "be finite", call)
  # The same sum as the routine's: finite terms can overflow.
  check_pair(!is.finite(mean_difference + mean_control), mean_control,
             mean_difference, c("mean_control", "mean_difference"),
             "a finite treatment mean", call)
  check_total(n_control, n_treatment, call)
  list(mean_control = mean_control, sd_control = sd_control,
       sd_treatment = sd_treatment, mean_difference = mean_difference)
}

# --- options ------------------------------------------------------------------

check_choice <- function(x, arg, choices, call = sys.call(-1L)) {
  if (!(is.character(x) && length(x) == 1L && !is.na(x) &&
          any(x == choices))) {
    abort_argument(
      sprintf("`%s` must be one of %s, not %s.", arg,
              and_list(sprintf("\"%s\"", choices), "or"), describe_single(x)),
      arg, call
    )
  }
}

# The number `escalc()` adds to the cells of a 2 x 2 table.
check_add <- function(x, arg, call = sys.call(-1L)) {
  if (!((is.double(x) || is.integer(x)) && !is.object(x) &&
          length(x) == 1L && is.finite(x) && x >= 0)) {
    abort_argument(
      sprintf("`%s` must be a single finite, non-negative number, not %s.",
              arg, describe_single(x)),
      arg, call
    )
  }
}

check_flag <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.logical(x) && length(x) == 1L && !is.na(x))) {
    abort_argument(sprintf("`%s` must be TRUE or FALSE.", arg), arg, call)
  }
}

# The options of the binary effect sizes; the fast test recognises plain
# valid values (the defaults among them) with primitives alone and must
# never accept what the checks refuse.
check_binary_options <- function(measure, add, to, drop00,
                                 call = sys.call(-1L)) {
  if (!(is.character(measure) && length(measure) == 1L &&
          !is.na(measure) && any(measure == binary_measures) &&
          is.double(add) && length(add) == 1L && !is.object(add) &&
          is.finite(add) && add >= 0 &&
          is.character(to) && length(to) == 1L &&
          !is.na(to) && any(to == zero_cell_rules) &&
          is.logical(drop00) && length(drop00) == 1L && !is.na(drop00))) {
    check_choice(measure, "measure", binary_measures, call)
    check_add(add, "add", call)
    check_choice(to, "to", zero_cell_rules, call)
    check_flag(drop00, "drop00", call)
  }
}

check_cont_options <- function(measure, call = sys.call(-1L)) {
  if (!(is.character(measure) && length(measure) == 1L &&
          !is.na(measure) && any(measure == cont_measures))) {
    check_choice(measure, "measure", cont_measures, call)
  }
}

# --- matrices of summaries ----------------------------------------------------

# Refuses anything but a numeric or logical matrix. (Integer and logical
# columns become doubles in the arithmetic with `y`, which is double.)
check_rows_matrix <- function(x, arg, call = sys.call(-1L)) {
  if (!is.matrix(x) || is.object(x) ||
        !(is.double(x) || is.integer(x) || is.logical(x))) {
    abort_argument(
      sprintf(paste0("`%s` must be a numeric or logical matrix with one ",
                     "vector per row, not %s."), arg, describe_type(x)),
      arg, call
    )
  }
}

check_columns <- function(x, arg, k, call = sys.call(-1L)) {
  if (length(x) != k) {
    abort_argument(
      sprintf("`%s` must have one element per column of `x` (%s), not %s.",
              arg, format_count(k), format_count(length(x))),
      arg, call
    )
  }
}

# --- participant data ---------------------------------------------------------

# The columns `study`, `arm` and `outcome` of a matrix or data frame,
# checked to be numeric vectors of one length.
check_ipd_columns <- function(ipd, call) {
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
    if (!(is.double(ipd) || is.integer(ipd))) {
      abort_argument(
        sprintf("`ipd` must be a numeric matrix, not %s.", describe_type(ipd)),
        "ipd", call
      )
    }
    return(list(ipd[, at[[1L]]], ipd[, at[[2L]]], ipd[, at[[3L]]]))
  }
  columns <- list(.subset2(ipd, at[[1L]]), .subset2(ipd, at[[2L]]),
                  .subset2(ipd, at[[3L]]))
  for (i in 1:3) {
    x <- columns[[i]]
    if (!(is.double(x) || is.integer(x)) || is.object(x) ||
          !is.null(dim(x))) {
      abort_argument(
        sprintf("`ipd` column `%s` must be numeric, not %s.", ipd_names[[i]],
                describe_type(x)),
        "ipd", call
      )
    }
  }
  # A data frame made with structure() can hold columns of other lengths
  # than its row count; R would recycle them.
  rows <- .row_names_info(ipd, 2L)
  lengths <- lengths(columns)
  if (any(lengths != rows)) {
    i <- which(lengths != rows)[[1L]]
    abort_argument(
      sprintf("`ipd` column `%s` must have one element per row (%s), not %s.",
              ipd_names[[i]], format_count(rows), format_count(lengths[[i]])),
      "ipd", call
    )
  }
  columns
}

# The values of participant data: whole, positive study numbers, arms 0 or
# 1, and for a binary outcome 0, 1 or NA. Names the first offending row.
check_ipd_values <- function(study, arm, outcome, binary, call) {
  if (length(study) > 0L &&
        (anyNA(study) || min(study) < 1 || !(max(study) < Inf) ||
           (is.double(study) && any(study != trunc(study))))) {
    abort_ipd_value(study, "study", "hold whole, positive study numbers",
                    is.na(study) | study < 1 | is.infinite(study) |
                      study != trunc(study), call)
  }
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

# A vector of study numbers to report on, in the order given: whole,
# positive, finite and distinct.
check_studies <- function(x, arg, call = sys.call(-1L)) {
  if (!(is.double(x) || is.integer(x)) || is.object(x)) {
    abort_argument(
      sprintf("`%s` must be a numeric vector of study numbers, not %s.",
              arg, describe_type(x)),
      arg, call
    )
  }
  bad <- is.na(x) | x < 1 | is.infinite(x) | x != trunc(x)
  if (any(bad)) {
    abort_argument(
      sprintf("`%s` must hold whole, positive study numbers; %s.", arg,
              first_offender(bad, x)),
      arg, call
    )
  }
  if (anyDuplicated(x)) {
    abort_argument(
      sprintf("`%s` must not repeat a study; %s.", arg,
              first_offender(duplicated(x), x)),
      arg, call
    )
  }
}

# --- summaries ----------------------------------------------------------------

# The per-arm values of korvu's summaries, each a column for the control
# and one for the treatment arm (besides `study`, `yi` and `vi`).
summary_values <- list(binary = c("events", "n"), cont = c("mean", "sd", "n"))

# A summary from korvu: a data frame with a numeric `study` column free of
# NA and the columns of one kind of summary. Returns the names of its
# per-arm values: c("events", "n") or c("mean", "sd", "n").
check_summary <- function(s, arg, call = sys.call(-1L)) {
  kind <- NULL
  if (is.data.frame(s)) {
    names <- names(s)
    for (k in names(summary_values)) {
      columns <- outer(summary_values[[k]], c("_control", "_treatment"),
                       paste0)
      if (all(c("study", columns) %in% names)) kind <- k
    }
  }
  if (is.null(kind)) {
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
                     "events, or means and sds; not %s."), arg, what),
      arg, call
    )
  }
  study <- s$study
  if (!(is.double(study) || is.integer(study)) || is.object(study) ||
        anyNA(study)) {
    abort_argument(
      sprintf("`%s` column `study` must hold study numbers, not %s.", arg,
              if (anyNA(study)) "NA" else describe_type(study)),
      arg, call
    )
  }
  summary_values[[kind]]
}
