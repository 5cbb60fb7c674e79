# korvu's fast tests: each recognises plain valid input with primitives
# alone, so that the full checks can be skipped, and must never pass what
# the full checks refuse. Each name maps to what the test returns when it
# declines, sending its input to the full checks.
fast_tests <- list(
  plain_binary = NA_integer_, plain_cont = NA_integer_,
  plain_binary_options = FALSE, plain_distance_args = FALSE,
  plain_weighted_args = FALSE, plain_rows_args = FALSE,
  plain_weighted_rows_args = FALSE, arms_in_korvu_order = NULL
)

# Evaluates `code` with every fast test declining, so that every argument
# goes through the full checks (and participant rows through the general
# grouping).
with_full_checks <- function(code) {
  ns <- asNamespace("korvu")
  saved <- mget(names(fast_tests), envir = ns)
  on.exit(for (name in names(saved)) {
    assign(name, saved[[name]], envir = ns)
    lockBinding(name, ns)
  })
  for (name in names(fast_tests)) {
    unlockBinding(name, ns)
    assign(name, local({
      declined <- fast_tests[[name]]
      function(...) declined
    }), envir = ns)
  }
  code
}

# What `call` (quoted, evaluated in `env` after set.seed(seed)) ends with,
# with the fast tests and with the full checks alone: the value or the
# error's classes and message, the warnings, and R's random state. R's
# random state is then put back as it was.
both_ways <- function(call, env, seed = 1L) {
  withr::local_preserve_seed()
  set.seed(seed)
  fast <- outcome(eval(call, env))
  set.seed(seed)
  full <- outcome(with_full_checks(eval(call, env)))
  list(fast = fast, full = full)
}
