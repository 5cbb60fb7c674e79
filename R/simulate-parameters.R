# The parameters of the four simulators: the rules of their values, their
# checks, and the treatment arm's event probability or mean that follows
# from them. The participant-level simulators (R/simulate-participants.R)
# and the arm-level ones (R/simulate-arms.R) share all of it, so that both
# levels take the same arguments with the same rules.
#
# One series of plain double vectors, the per-call step of an ABC loop, is
# recognised by a fast test and skips the full checks, which on a dozen
# studies would cost as much as the simulation; anything else, replicates
# included, goes to the full checks, which refuse what is wrong, naming it.
# Both apply the rules of parameter_rules.

# What each parameter must hold (R/check-numbers.R).
parameter_rules <- local({
  largest <- .Machine$double.xmax
  not_na <- value_rule(-Inf, Inf, "not be NA")
  finite <- value_rule(-largest, largest, "be finite")
  sd <- value_rule(0, largest, "be finite and non-negative")
  sizes <- count_rule("arm sizes")
  list(
    n_control = sizes, n_treatment = sizes,
    p_control = value_rule(0, 1, "hold probabilities in [0, 1]"),
    log_odds_ratio = not_na, log_risk_ratio = not_na,
    risk_difference = not_na, mean_control = finite, sd_control = sd,
    sd_treatment = sd, mean_difference = finite
  )
})

# The fast test of one series of the parameters named `names`, built from
# their rules: a function of those parameters, in that order, and of
# `replicates`, that returns k, their number of studies, when `replicates`
# asks for one series (a plain 1, which the participant level passes too)
# and each parameter is a double vector without attributes, of length k
# (from 1 to max_count) or a single value, whose values follow its rule;
# NULL otherwise, which sends them to the full checks. Its body is the
# expression one would write by hand, argument by argument, with the rules'
# tests (rule_test()) inlined: on a dozen studies a loop over the
# arguments, or a call per rule, would cost as much as the simulation.
fast_series_test <- function(names) {
  vars <- lapply(names, as.name)
  rules <- parameter_rules[names]
  test <- quote(
    (is.double(replicates) || is.integer(replicates)) &&
      length(replicates) == 1L && !is.object(replicates) &&
      !is.na(replicates) && replicates == 1 && k > 0L && k <= max_count
  )
  for (x in vars) {
    test <- bquote(.(test) && is.double(.(x)) && is.null(attributes(.(x))) &&
                     (length(.(x)) == k || length(.(x)) == 1L))
  }
  # The parameters that share a rule are tested together.
  for (rule in unique(rules)) {
    same <- vapply(rules, identical, NA, rule)
    test <- bquote(.(test) && .(rule_test(vars[same], rule)))
  }
  # The first parameter's length, unless it is a single value.
  others <- lapply(vars[-1L], function(x) bquote(length(.(x))))
  f <- function() NULL
  formals(f) <- stats::setNames(vector("list", length(names) + 1L),
                                c(names, "replicates"))
  body(f) <- bquote({
    k <- length(.(vars[[1L]]))
    if (k == 1L) k <- max(..(others))
    if (.(test)) k
  }, splice = TRUE)
  environment(f) <- topenv()
  f
}

# (All three scales of the effect share one rule.)
fast_binary_series <- fast_series_test(
  c("n_control", "n_treatment", "p_control", "log_odds_ratio")
)
fast_cont_series <- fast_series_test(
  c("n_control", "n_treatment", "mean_control", "sd_control", "sd_treatment",
    "mean_difference")
)

# The parameters `args` (named, the arm sizes first) of one series or, for
# the arm level (`takes_replicates`), of `replicates` series, checked and in
# series order as plain double vectors, each of length 1, k or
# k * replicates; and `k`, the number of studies. Types are checked first,
# then shapes (so that a vector of the wrong length is refused at once,
# however long), then values.
checked_parameters <- function(args, replicates, takes_replicates, call) {
  if (takes_replicates) {
    check_count(replicates, arg = "replicates", call = call)
  }
  for (arg in names(args)) {
    check_numbers(args[[arg]],
                  what = if (startsWith(arg, "n_")) "arm sizes", arg = arg,
                  call = call)
  }
  k <- study_count(args, replicates)
  first <- NULL
  if (!is.na(k)) {
    first <- names(args)[[study_count_source(args, replicates)]]
    check_series_size(k, replicates, first = first, call = call)
  }
  for (arg in names(args)) {
    check_per_study_shape(args[[arg]], k, replicates = replicates,
                          takes_replicates = takes_replicates, k_arg = first,
                          arg = arg, call = call)
  }
  if (is.na(k)) k <- 1L
  for (arg in names(args)) {
    check_rule(args[[arg]], parameter_rules[[arg]], arg = arg, call = call)
    args[[arg]] <- series_values(args[[arg]], replicates)
  }
  args$k <- k
  args
}

# --- the binary simulators ----------------------------------------------------

# The scales on which a binary simulator takes the treatment effect, by the
# names of their arguments, and the measure of each, which the arm level's
# effect sizes take unless told otherwise.
effect_scales <- c("log_odds_ratio", "log_risk_ratio", "risk_difference")
scale_measures <- c(log_odds_ratio = "OR", log_risk_ratio = "RR",
                    risk_difference = "RD")

# The name of the one effect argument given (not NULL) among the three.
effect_scale <- function(log_odds_ratio, log_risk_ratio, risk_difference,
                         call = sys.call(-1L)) {
  if (is.null(log_risk_ratio) && is.null(risk_difference) &&
        !is.null(log_odds_ratio)) {
    return("log_odds_ratio")
  }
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

# The binary simulators' parameters, checked, in series order: a list of
# `k`, `n_control`, `n_treatment`, `p_control`, `effect` (on its `scale`)
# and `p_treatment`, which is computed where its check needs it: not for a
# log odds ratio, which gives a probability in [0, 1] unless it is Inf and
# p_control 0 (NaN), so that the participant level, whose routine takes
# the log odds ratio, does not pay for it. `replicates` and
# `takes_replicates` as for checked_parameters(). A treatment probability
# outside [0, 1] (or NaN) is refused, or, with `impossible = "na"`, made NA
# with one warning, so that the study is simulated without draws.
binary_parameters <- function(n_control, n_treatment, p_control, effect,
                              scale, replicates = 1L,
                              takes_replicates = FALSE, impossible = "error",
                              call = sys.call(-1L)) {
  k <- fast_binary_series(n_control, n_treatment, p_control, effect,
                          replicates)
  if (is.null(k)) {
    args <- list(n_control = n_control, n_treatment = n_treatment,
                 p_control = p_control, effect)
    names(args)[[4L]] <- scale
    args <- checked_parameters(args, replicates, takes_replicates, call)
    k <- args$k
    n_control <- args$n_control
    n_treatment <- args$n_treatment
    p_control <- args$p_control
    effect <- args[[scale]]
  }
  p_treatment <- if (scale != "log_odds_ratio" ||
                       (length(effect) > 0L && max(effect) == Inf &&
                          min(p_control) == 0)) {
    treatment_probability(p_control, effect, scale)
  }
  # (A minimum is NaN when any element is.)
  if (length(p_treatment) > 0L &&
        !(!is.na(lowest <- min(p_treatment)) && lowest >= 0 &&
            max(p_treatment) <= 1)) {
    n <- length(p_treatment)
    bad <- !(p_treatment >= 0 & p_treatment <= 1)
    bad[is.na(bad)] <- TRUE
    first <- sprintf(
      "%s, giving %s",
      first_offender(bad, rep_len(p_control, n), rep_len(effect, n),
                     unit = series_place(k, max(1, n / k))),
      format_value(p_treatment[[which(bad)[[1L]]]])
    )
    if (impossible == "error") {
      abort_argument(
        sprintf(paste0("`p_control` and `%s` must give a treatment ",
                       "probability in [0, 1]; %s."), scale, first),
        c("p_control", scale), call
      )
    }
    # Each element stands for the studies it is repeated to.
    rows <- k * replicates
    warn_condition(
      sprintf(paste0("`p_control` and `%s` give a treatment probability ",
                     "outside [0, 1] in %s of %s studies (%s): they are ",
                     "simulated without draws, with NA events, `yi` and ",
                     "`vi`."),
              scale, format_count(sum(bad) * (rows / n)), format_count(rows),
              first),
      "korvu_warning_impossible", call
    )
    p_treatment[bad] <- NA_real_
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
                            sd_treatment, mean_difference, replicates = 1L,
                            takes_replicates = FALSE, call = sys.call(-1L)) {
  k <- fast_cont_series(n_control, n_treatment, mean_control, sd_control,
                        sd_treatment, mean_difference, replicates)
  p <- if (is.null(k)) {
    checked_parameters(
      list(n_control = n_control, n_treatment = n_treatment,
           mean_control = mean_control, sd_control = sd_control,
           sd_treatment = sd_treatment, mean_difference = mean_difference),
      replicates, takes_replicates, call
    )
  } else {
    list(n_control = n_control, n_treatment = n_treatment,
         mean_control = mean_control, sd_control = sd_control,
         sd_treatment = sd_treatment, mean_difference = mean_difference,
         k = k)
  }
  # As the participant-level routine computes it.
  p$mean_treatment <- mean_treatment <- p$mean_difference + p$mean_control
  if (length(mean_treatment) > 0L &&
        !(is.finite(min(mean_treatment)) && is.finite(max(mean_treatment)))) {
    n <- length(mean_treatment)
    abort_argument(
      sprintf(paste0("`mean_control` and `mean_difference` must give a ",
                     "finite treatment mean; %s."),
              first_offender(!is.finite(mean_treatment),
                             rep_len(p$mean_control, n),
                             rep_len(p$mean_difference, n),
                             unit = series_place(p$k, max(1, n / p$k)))),
      c("mean_control", "mean_difference"), call
    )
  }
  p
}
