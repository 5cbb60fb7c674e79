# Checks of options: a choice among strings (or several), a flag, and the
# options of the effect sizes, shared by the summaries, the arm-level
# simulators and the effect sizes of published figures: which measure, and
# the zero-cell rules of 2 x 2 tables. Each check raises korvu's argument
# error (R/conditions.R).

binary_measures <- c("OR", "RR", "RD")
cont_measures <- c("MD", "SMD", "ROM")
zero_cell_rules <- c("only0", "all", "if0all", "none")

# `x` must be one of the strings `choices` or, with `multiple`, a character
# vector of one or more of them, each once.
check_choice <- function(x, choices, ..., multiple = FALSE,
                         arg = caller_arg(x), call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!multiple) {
    # (A matrix is no single string; compared with the choices, a 1 x 1
    # one would be an error of R's.)
    if (is.character(x) && length(x) == 1L && is.null(dim(x)) &&
          !is.na(x) && any(x == choices)) {
      return(invisible())
    }
    abort_argument(
      sprintf("`%s` must be one of %s, not %s.", arg,
              and_list(sprintf("\"%s\"", choices), "or"), describe_single(x)),
      arg, call
    )
  }
  strings <- is.character(x) && !is.object(x) && is.null(dim(x))
  if (!(strings && length(x) > 0L && !anyNA(x) && all(x %in% choices))) {
    abort_argument(
      sprintf("`%s` must hold one or more of %s, not %s.", arg,
              and_list(sprintf("\"%s\"", choices)),
              describe_single(if (strings && length(x) > 0L) {
                x[!x %in% choices | is.na(x)][[1L]]
              } else {
                x
              })),
      arg, call
    )
  }
  if (anyDuplicated(x)) {
    abort_argument(
      sprintf("`%s` must not repeat a value; \"%s\" is there twice.", arg,
              x[anyDuplicated(x)]),
      arg, call
    )
  }
}

# The number `escalc()` adds to the cells of a 2 x 2 table.
check_add <- function(x, ..., arg = caller_arg(x), call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!(is_numbers(x) && length(x) == 1L && is.finite(x) && x >= 0)) {
    abort_argument(
      sprintf("`%s` must be a single finite, non-negative number, not %s.",
              arg, describe_single(x)),
      arg, call
    )
  }
}

check_flag <- function(x, ..., arg = caller_arg(x), call = sys.call(-1L)) {
  check_dots_empty(...)
  if (!(is.logical(x) && length(x) == 1L && !is.na(x))) {
    abort_argument(sprintf("`%s` must be TRUE or FALSE.", arg), arg, call)
  }
}

# Whether the options of the binary effect sizes are plain valid values
# (the defaults among them), recognised with primitives alone: a fast test
# that must never pass what check_binary_options() refuses.
plain_binary_options <- function(measure, add, to, drop00) {
  is.character(measure) && length(measure) == 1L && is.null(dim(measure)) &&
    !is.na(measure) && any(measure == binary_measures) &&
    is.double(add) && length(add) == 1L && !is.object(add) &&
    is.finite(add) && add >= 0 &&
    is.character(to) && length(to) == 1L && is.null(dim(to)) && !is.na(to) &&
    any(to == zero_cell_rules) &&
    is.logical(drop00) && length(drop00) == 1L && !is.na(drop00)
}

check_binary_options <- function(measure, add, to, drop00,
                                 call = sys.call(-1L)) {
  if (!plain_binary_options(measure, add, to, drop00)) {
    check_choice(measure, binary_measures, call = call)
    check_add(add, call = call)
    check_choice(to, zero_cell_rules, call = call)
    check_flag(drop00, call = call)
  }
}

check_cont_options <- function(measure, call = sys.call(-1L)) {
  check_choice(measure, cont_measures, call = call)
}
