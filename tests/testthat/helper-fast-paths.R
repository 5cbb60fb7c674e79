# korvu's fast tests, found by their names: each recognises plain valid
# input with primitives alone, so that the full checks can be skipped, and
# must never pass what the full checks refuse. A predicate plain_*()
# declines with FALSE, a fast path fast_*() (which computes as it
# recognises) with NULL; either way the input goes to the full checks.
fast_tests <- local({
  found <- grep("^(plain|fast)_", ls(asNamespace("korvu")), value = TRUE)
  declined <- lapply(found, function(name) {
    if (startsWith(name, "plain_")) FALSE
  })
  stats::setNames(declined, found)
})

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
