# The parameters of the four simulators: their checks, their fast paths,
# and the treatment arm's event probability or mean that follows from them.
# The participant-level simulators (R/simulate.R) and the arm-level ones
# (R/simulate-summaries.R) share all of it, so that both levels take the
# same arguments with the same rules; only the participant level limits
# the participants to the rows of one matrix.
#
# Each simulator's parameters are checked in one of two ways. A fast test
# recognises the common case, double vectors or matrices of plain valid
# values, with primitives alone, as on a few studies the check functions
# cost as much as the simulation; anything else goes to the full checks,
# which refuse what is wrong, naming it. The fast test may send valid input
# on to the checks but must never pass what they refuse:
# test-fast-paths.R runs both on every case of the battery and of the
# refusal tables. Both ways then share the rest: the values in series
# order (R/per-study.R), and the check of what the treatment arm gets.
# (The fast tests are written out, argument by argument, rather than over
# a list: on a dozen studies, a loop over the arguments would cost as much
# as the draws.)

# --- the fast tests -----------------------------------------------------------

# The number of studies when the arguments in `args`, each a double vector
# or matrix, have per-study shapes (R/per-study.R), NA otherwise: the fast
# test of the shapes, which mirrors check_replicates(), study_count() and
# per_study_shape().
plain_shapes <- function(args, replicates) {
  if (!(identical(replicates, 1) || identical(replicates, 1L) ||
          ((is.double(replicates) || is.integer(replicates)) &&
             !is.object(replicates) && length(replicates) == 1L &&
             !is.na(replicates) && replicates >= 1 &&
             replicates <= max_count && replicates == trunc(replicates)))) {
    return(NA_integer_)
  }
  k <- study_count(args, replicates)
  if (is.na(k)) {
    k <- 1L
  } else if (k == 0L || k > max_count) {
    return(NA_integer_)
  }
  for (x in args) {
    d <- dim(x)
    if (if (is.null(d)) length(x) != k && length(x) != 1L else
          length(d) != 2L || d[[1L]] != replicates || d[[2L]] != k) {
      return(NA_integer_)
    }
  }
  k
}

# The number of studies that plain vectors of these lengths give, each one
# element per study or a single value, or NA when they do not fit (or give
# no study): the fast test of one series' shapes. `lengths` starts with
# the arm sizes'.
plain_lengths <- function(lengths) {
  k <- max(lengths)
  if (k <= max_count && min(lengths) > 0L &&
        all(lengths == k | lengths == 1L)) {
    k
  } else {
    NA_integer_
  }
}

# The fast test of the binary parameters: the number of studies when every
# argument is a double vector (or matrix) of a per-study shape with plain
# valid values, NA otherwise. Double vectors without attributes for one
# series (`one_series`: `replicates` is 1), the common case, take the
# shortest way. A minimum is NA when any element is, so the tests
# of the minima also pass no NA. (The treatment probability is checked
# afterwards either way.)
plain_binary <- function(n_control, n_treatment, p_control, effect,
                         replicates, one_series) {
  if (is.double(n_control) && is.double(n_treatment) &&
        is.double(p_control) && is.double(effect) &&
        is.null(attributes(n_control)) && is.null(attributes(n_treatment)) &&
        is.null(attributes(p_control)) && is.null(attributes(effect)) &&
        one_series) {
    # Each of length k or 1, as plain_lengths() tests, written out.
    k <- length(n_control)
    if (k == 1L) {
      k <- max(length(n_treatment), length(p_control), length(effect))
    }
    if (!(k > 0L && k <= max_count &&
            ((n <- length(n_treatment)) == k || n == 1L) &&
            ((n <- length(p_control)) == k || n == 1L) &&
            ((n <- length(effect)) == k || n == 1L))) {
      return(NA_integer_)
    }
  } else if (is.double(n_control) && is.double(n_treatment) &&
               is.double(p_control) && is.double(effect) &&
               !(is.object(n_control) || is.object(n_treatment) ||
                   is.object(p_control) || is.object(effect))) {
    k <- plain_shapes(list(n_control, n_treatment, p_control, effect),
                      replicates)
    if (is.na(k)) {
      return(NA_integer_)
    }
  } else {
    return(NA_integer_)
  }
  sizes <- c(n_control, n_treatment)
  if (!is.na(lowest <- min(sizes)) && lowest >= 0 &&
        max(sizes) <= max_count && all(sizes == trunc(sizes)) &&
        !is.na(lowest <- min(p_control)) && lowest >= 0 &&
        max(p_control) <= 1 && !anyNA(effect)) {
    k
  } else {
    NA_integer_
  }
}

# The fast test of the continuous parameters, likewise. A sum is finite
# only when every term is (an NA, NaN or infinite term makes it NA, NaN or
# infinite); a sum that overflows merely sends finite parameters through
# the checks.
plain_cont <- function(n_control, n_treatment, mean_control, sd_control,
                       sd_treatment, mean_difference, replicates, one_series) {
  k <- if (is.double(n_control) && is.double(n_treatment) &&
             is.double(mean_control) && is.double(sd_control) &&
             is.double(sd_treatment) && is.double(mean_difference) &&
             is.null(attributes(n_control)) &&
             is.null(attributes(n_treatment)) &&
             is.null(attributes(mean_control)) &&
             is.null(attributes(sd_control)) &&
             is.null(attributes(sd_treatment)) &&
             is.null(attributes(mean_difference)) && one_series) {
    plain_lengths(c(length(n_control), length(n_treatment),
                    length(mean_control), length(sd_control),
                    length(sd_treatment), length(mean_difference)))
  } else if (is.double(n_control) && is.double(n_treatment) &&
               is.double(mean_control) && is.double(sd_control) &&
               is.double(sd_treatment) && is.double(mean_difference) &&
               !(is.object(n_control) || is.object(n_treatment) ||
                   is.object(mean_control) || is.object(sd_control) ||
                   is.object(sd_treatment) || is.object(mean_difference))) {
    plain_shapes(list(n_control, n_treatment, mean_control, sd_control,
                      sd_treatment, mean_difference), replicates)
  } else {
    NA_integer_
  }
  if (!is.na(k) &&
        !is.na(lowest <- min(n_control, n_treatment)) && lowest >= 0 &&
        max(n_control, n_treatment) <= max_count &&
        all(n_control == trunc(n_control)) &&
        all(n_treatment == trunc(n_treatment)) &&
        is.finite(sum(mean_control, mean_difference)) &&
        is.finite(sum(sd_control, sd_treatment)) &&
        min(sd_control, sd_treatment) >= 0) {
    k
  } else {
    NA_integer_
  }
}

# The full checks of a simulator's parameters, the named list `args`: the
# arm sizes, then the others, which `parameter_rules` names. Types first,
# then shapes (before any pass over the values, so that a vector of the
# wrong length is refused at once, however long), then values. Returns the
# number of studies. `participants`: whether the studies must fit one
# participant matrix, whose study numbers are integers.
check_parameters <- function(args, replicates, participants, call) {
  check_replicates(replicates, call)
  sizes <- c("n_control", "n_treatment")
  others <- setdiff(names(args), sizes)
  for (arg in sizes) check_sizes_type(args[[arg]], arg, call = call)
  for (arg in others) {
    x <- args[[arg]]
    if (!(is.double(x) || is.integer(x) || all_na_logical(x)) ||
          is.object(x)) {
      abort_argument(
        sprintf("`%s` must be a numeric vector, not %s.", arg,
                describe_type(x)),
        arg, call
      )
    }
  }
  k <- study_count(args, replicates)
  if (participants && isTRUE(k > max_count)) {
    arg <- names(args)[lengths(args) == k][[1L]]
    abort_argument(
      sprintf("`%s` must have at most %s elements, not %s.", arg,
              format_count(max_count), format_count(k)),
      arg, call
    )
  }
  for (arg in names(args)) {
    per_study_shape(args[[arg]], arg, k, replicates, call = call)
  }
  if (is.na(k)) k <- 1L
  for (arg in sizes) check_sizes_values(args[[arg]], arg, call = call)
  for (arg in others) {
    x <- args[[arg]]
    rule <- parameter_rules[[arg]]
    if (!rule$valid(x)) {
      bad <- !vapply(x, rule$valid, logical(1L))
      abort_argument(
        sprintf("`%s` must %s; %s.", arg, rule$text, first_offender(bad, x)),
        arg, call
      )
    }
  }
  k
}

# What each parameter other than the sizes must hold: `valid`, a predicate
# on the whole vector, and `text`, which completes "`arg` must ...".
parameter_rules <- local({
  rule <- function(valid, text) list(valid = valid, text = text)
  not_na <- rule(function(x) !anyNA(x), "not be NA")
  finite <- rule(function(x) all(is.finite(x)), "be finite")
  sd <- rule(function(x) all(is.finite(x) & x >= 0),
             "be finite and non-negative")
  list(
    p_control = rule(function(x) !anyNA(x) && all(x >= 0 & x <= 1),
                     "hold probabilities in [0, 1]"),
    log_odds_ratio = not_na, log_risk_ratio = not_na,
    risk_difference = not_na, mean_control = finite, sd_control = sd,
    sd_treatment = sd, mean_difference = finite
  )
})

# The participants of all arms must fit the rows of one result matrix: the
# participant level's limit. The sizes are in series order, of length 1 or
# k.
check_participants <- function(n_control, n_treatment, k,
                               call = sys.call(-1L)) {
  # Each arm size counted once per study, added as doubles.
  total <- if (k == 0L) 0 else sum(n_control) * (k / length(n_control)) +
    sum(n_treatment) * (k / length(n_treatment))
  if (total > max_count) {
    abort_argument(
      sprintf(paste0(
        "The arm sizes add up to %s participants, more than a result ",
        "matrix can hold (%s rows)."
      ), format_count(total), format_count(max_count)),
      c("n_control", "n_treatment"), call
    )
  }
}

# --- the binary simulators ----------------------------------------------------

# The scales on which a binary simulator takes the treatment effect, by the
# names of their arguments.
effect_scales <- c("log_odds_ratio", "log_risk_ratio", "risk_difference")

# The name of the one effect argument given (not NULL) among the three.
effect_scale <- function(log_odds_ratio, log_risk_ratio, risk_difference,
                         call = sys.call(-1L)) {
  given <- c(!is.null(log_odds_ratio), !is.null(log_risk_ratio),
             !is.null(risk_difference))
  if (!any(given)) {
    abort_argument(
      paste("`log_odds_ratio` (or `log_risk_ratio`, or `risk_difference`)",
            "must give the treatment effect; none is given."),
      effect_scales, call
    )
  }
  if (sum(given) > 1L) {
    abort_argument(
      sprintf(paste("%s must not be given together: the treatment effect",
                    "takes exactly one of them."),
              and_list(sprintf("`%s`", effect_scales[given]))),
      effect_scales[given], call
    )
  }
  effect_scales[given]
}

# The treatment arm's event probability, from the control arm's and the
# effect on its scale. The log odds ratio's is the participant-level
# routine's formula, one operation at a time in its order.
treatment_probability <- function(p_control, effect, scale) {
  switch(scale,
    log_odds_ratio =
      1 / (exp(-(log(p_control / ((1 - p_control) + 1e-10)) + effect)) + 1),
    log_risk_ratio = p_control * exp(effect),
    risk_difference = p_control + effect
  )
}

# The binary simulators' parameters, checked, in series order as plain
# double vectors: a list of `k` (the number of studies), `n_control` and
# `n_treatment` (each of length 1, k or k * replicates), `p_control`,
# `effect` (on its `scale`) and `p_treatment` (NULL at the participant
# level with a log odds ratio).
binary_parameters <- function(n_control, n_treatment, p_control, effect,
                              scale, replicates = 1, one_series = FALSE,
                              participants = FALSE, call = sys.call(-1L)) {
  # `one_series`: `replicates` is the default, 1, which needs no check; a
  # `replicates` given as 1 is one series too.
  one_series <- one_series || identical(replicates, 1)
  # `participants`: for the participant level, whose routine takes a log
  # odds ratio and derives the treatment probability itself.
  k <- plain_binary(n_control, n_treatment, p_control, effect, replicates,
                    one_series)
  if (is.na(k)) {
    args <- list(n_control, n_treatment, p_control, effect)
    names(args) <- c("n_control", "n_treatment", "p_control", scale)
    k <- check_parameters(args, replicates, participants, call)
  }
  # One series is in series order as plain doubles (which as.double()
  # leaves as they are).
  if (one_series) {
    n_control <- as.double(n_control)
    n_treatment <- as.double(n_treatment)
    p_control <- as.double(p_control)
    effect <- as.double(effect)
  } else {
    n_control <- series_values(n_control, replicates)
    n_treatment <- series_values(n_treatment, replicates)
    p_control <- series_values(p_control, replicates)
    effect <- series_values(effect, replicates)
  }
  # A log odds ratio gives a probability in [0, 1], except NaN where it is
  # Inf and p_control 0; the participant level, which needs no
  # probability, computes it only then.
  p_treatment <- if (participants && scale == "log_odds_ratio" &&
                       !(length(effect) > 0L && max(effect) == Inf &&
                           min(p_control) == 0)) {
    NULL
  } else {
    treatment_probability(p_control, effect, scale)
  }
  # (A minimum is NaN when any element is.)
  if (length(p_treatment) > 0L &&
        !(!is.na(lowest <- min(p_treatment)) && lowest >= 0 &&
            max(p_treatment) <= 1)) {
    n <- length(p_treatment)
    bad <- !(p_treatment >= 0 & p_treatment <= 1)
    bad[is.na(bad)] <- TRUE
    abort_argument(
      sprintf(paste0("`p_control` and `%s` must give a treatment ",
                     "probability in [0, 1]; %s, giving %s."),
              scale,
              first_offender(bad, rep_len(p_control, n), rep_len(effect, n),
                             unit = series_place(k, replicates)),
              format_value(p_treatment[[which(bad)[[1L]]]])),
      c("p_control", scale), call
    )
  }
  list(k = k, n_control = n_control, n_treatment = n_treatment,
       p_control = p_control, effect = effect, p_treatment = p_treatment)
}

# --- the continuous simulators ------------------------------------------------

# The continuous simulators' parameters, checked, in series order: a list
# of `k`, `n_control`, `n_treatment`, `mean_control`, `sd_control`,
# `sd_treatment`, `mean_difference` and `mean_treatment`
# (`mean_difference + mean_control`).
cont_parameters <- function(n_control, n_treatment, mean_control, sd_control,
                            sd_treatment, mean_difference, replicates = 1,
                            one_series = FALSE, participants = FALSE,
                            call = sys.call(-1L)) {
  one_series <- one_series || identical(replicates, 1)
  k <- plain_cont(n_control, n_treatment, mean_control, sd_control,
                  sd_treatment, mean_difference, replicates, one_series)
  if (is.na(k)) {
    k <- check_parameters(
      list(n_control = n_control, n_treatment = n_treatment,
           mean_control = mean_control, sd_control = sd_control,
           sd_treatment = sd_treatment, mean_difference = mean_difference),
      replicates, participants, call
    )
  }
  # One series is in series order as plain doubles (which as.double()
  # leaves as they are).
  if (one_series) {
    n_control <- as.double(n_control)
    n_treatment <- as.double(n_treatment)
    mean_control <- as.double(mean_control)
    sd_control <- as.double(sd_control)
    sd_treatment <- as.double(sd_treatment)
    mean_difference <- as.double(mean_difference)
  } else {
    n_control <- series_values(n_control, replicates)
    n_treatment <- series_values(n_treatment, replicates)
    mean_control <- series_values(mean_control, replicates)
    sd_control <- series_values(sd_control, replicates)
    sd_treatment <- series_values(sd_treatment, replicates)
    mean_difference <- series_values(mean_difference, replicates)
  }
  # As the participant-level routine computes it.
  mean_treatment <- mean_difference + mean_control
  if (length(mean_treatment) > 0L &&
        !(is.finite(min(mean_treatment)) && is.finite(max(mean_treatment)))) {
    n <- length(mean_treatment)
    abort_argument(
      sprintf(paste0("`mean_control` and `mean_difference` must give a ",
                     "finite treatment mean; %s."),
              first_offender(!is.finite(mean_treatment),
                             rep_len(mean_control, n),
                             rep_len(mean_difference, n),
                             unit = series_place(k, replicates))),
      c("mean_control", "mean_difference"), call
    )
  }
  list(k = k, n_control = n_control, n_treatment = n_treatment,
       mean_control = mean_control, sd_control = sd_control,
       sd_treatment = sd_treatment, mean_difference = mean_difference,
       mean_treatment = mean_treatment)
}
