# What the fault tests share: ways to leave a call from its warning.

# Ways to leave a call from its warning; each returns the message it saw.
leave <- list(
  "warn = 2" = function(call) {
    withr::with_options(list(warn = 2), tryCatch(call(), error = function(e) {
      sub("^\\(converted from warning\\) ", "", conditionMessage(e))
    }))
  },
  "exiting handler" = function(call) {
    tryCatch(call(), warning = conditionMessage)
  },
  "restart" = function(call) {
    withRestarts(
      withCallingHandlers(call(), warning = function(w) {
        invokeRestart("skip_call", conditionMessage(w))
      }),
      skip_call = identity
    )
  }
)
