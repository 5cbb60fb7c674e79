# Calls a registered routine by name, as code outside the package would.
native <- function(name, ...) {
  .Call(paste0("_korvu_", name), ..., PACKAGE = "korvu")
}

oob <- function(index, size) {
  sprintf("subscript out of bounds (index %d >= vector size %d)", index, size)
}

# Evaluates `expr`, muffling its warnings; returns the value and the warning
# messages in the order they were issued.
with_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages[[length(messages) + 1L]] <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

# Vector cells in use, after a full collection.
cells_in_use <- function() {
  used <- gc(full = TRUE)
  used["Vcells", 1L] + used["Ncells", 1L]
}

# The matrix the simulators must give: rows study by study, control arm
# before treatment arm, outcomes drawn by `draw(n, arm, study)` in row order.
expected_matrix <- function(n_control, n_treatment, draw) {
  rows <- list()
  for (i in seq_along(n_control)) {
    for (arm in 0:1) {
      k <- if (arm == 0) n_control[[i]] else n_treatment[[i]]
      if (k > 0) rows[[length(rows) + 1L]] <- cbind(i, arm, draw(k, arm, i))
    }
  }
  m <- do.call(rbind, c(list(matrix(numeric(), 0L, 3L)), rows))
  storage.mode(m) <- "double"
  dimnames(m) <- NULL
  m
}

# The treatment arm's event probability, in the simulator's order of
# operations.
treatment_probability <- function(p, log_or) {
  1 / (exp(-(log(p / ((1 - p) + 1e-10)) + log_or)) + 1)
}

unnamed <- function(m) {
  dimnames(m) <- NULL
  m
}
