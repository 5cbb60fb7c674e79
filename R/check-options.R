# The options of the effect sizes, shared by the summaries, the arm-level
# simulators and the effect sizes of published figures: which measure, and
# the zero-cell rules of 2 x 2 tables. Each check raises korvu's argument
# error (R/conditions.R).

binary_measures <- c("OR", "RR", "RD")
cont_measures <- c("MD", "SMD", "ROM")
zero_cell_rules <- c("only0", "all", "if0all", "none")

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
  if (!(is_numbers(x) && length(x) == 1L && is.finite(x) && x >= 0)) {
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

# Whether the options of the binary effect sizes are plain valid values
# (the defaults among them), recognised with primitives alone: a fast test
# that must never pass what check_binary_options() refuses.
plain_binary_options <- function(measure, add, to, drop00) {
  is.character(measure) && length(measure) == 1L && !is.na(measure) &&
    any(measure == binary_measures) &&
    is.double(add) && length(add) == 1L && !is.object(add) &&
    is.finite(add) && add >= 0 &&
    is.character(to) && length(to) == 1L && !is.na(to) &&
    any(to == zero_cell_rules) &&
    is.logical(drop00) && length(drop00) == 1L && !is.na(drop00)
}

check_binary_options <- function(measure, add, to, drop00,
                                 call = sys.call(-1L)) {
  if (!plain_binary_options(measure, add, to, drop00)) {
    check_choice(measure, "measure", binary_measures, call)
    check_add(add, "add", call)
    check_choice(to, "to", zero_cell_rules, call)
    check_flag(drop00, "drop00", call)
  }
}

check_cont_options <- function(measure, call = sys.call(-1L)) {
  check_choice(measure, "measure", cont_measures, call)
}
