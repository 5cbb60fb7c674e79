# The arguments of pool_series(), checked: the series (a summary, two
# matrices or two vectors) as two R x k matrices, the methods and tests,
# the confidence level, and rma()'s controls, read from one table of
# rules.

pool_methods <- c("EE", "FE", "CE", "DL", "HE", "SJ", "ML", "REML", "EB",
                  "PM", "HS", "HSk")
pool_tests <- c("z", "t", "knha")

# The series as two R x k double matrices, NA where a study is absent, and
# their replicate numbers (NULL for one series given as vectors or by a
# summary without replicates): from a summary data frame (`yi`, with `vi`
# NULL), two matrices or two vectors. With them, what the moderators are
# read against: a summary's `frame` and `layout`, or whether `yi` was a
# `matrix`.
series_input <- function(yi, vi, call) {
  if (is.data.frame(yi)) {
    if (!is.null(vi)) {
      abort_argument(
        paste("`vi` must not be given when `yi` is a data frame: its column",
              "`vi` holds the variances."),
        "vi", call
      )
    }
    layout <- check_summary(yi, effects = TRUE, allow_na_vi = FALSE,
                            layout = TRUE, call = call)$layout
    return(list(yi = double_matrix(laid_out(.subset2(yi, "yi"), layout,
                                            "yi")),
                vi = double_matrix(laid_out(.subset2(yi, "vi"), layout,
                                            "vi")),
                replicate = layout$ids, frame = yi, layout = layout,
                matrix = FALSE))
  }
  if (!is_numbers(yi, allow_na_logical = TRUE) ||
        (!is.null(dim(yi)) && length(dim(yi)) != 2L)) {
    abort_argument(
      sprintf(paste("`yi` must be a summary data frame, or a numeric",
                    "matrix or vector, not %s."),
              if (is.null(dim(yi)) || is.object(yi)) describe_type(yi) else
                describe_shape(yi)),
      "yi", call
    )
  }
  if (!is_numbers(vi, allow_na_logical = TRUE)) {
    abort_argument(
      sprintf("`vi` must be a numeric %s like `yi`, not %s.",
              if (is.matrix(yi)) "matrix" else "vector", describe_type(vi)),
      "vi", call
    )
  }
  if (is.matrix(yi)) {
    if (!identical(dim(vi), dim(yi))) {
      abort_argument(
        sprintf("`vi` must be %s like `yi`, not %s.", describe_shape(yi),
                if (is.null(dim(vi))) describe_type(vi) else
                  describe_shape(vi)),
        "vi", call
      )
    }
  } else if (!is.null(dim(vi))) {
    abort_argument(
      sprintf("`vi` must be a vector like `yi`, not %s.", describe_shape(vi)),
      "vi", call
    )
  } else {
    check_same_length(vi, length(yi), n_arg = "yi", call = call)
  }
  check_effects(yi, vi, allow_na_vi = FALSE, call = call)
  list(yi = double_matrix(yi), vi = double_matrix(vi),
       replicate = if (is.matrix(yi)) matrix_replicates(yi, vi, call),
       matrix = is.matrix(yi))
}

# `x` as a double matrix, one row for a vector; a double matrix is taken as
# it is (names that it carries into the sums are dropped with the
# result's columns).
double_matrix <- function(x) {
  if (!is.matrix(x)) {
    return(matrix(as.double(x), 1L, length(x)))
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# The replicate numbers of the rows of the matrices `yi` and `vi`: their
# row names where these are distinct whole, positive numbers (as
# summary_matrix() names them), else the row numbers. Row names of `vi`
# that differ from those of `yi` pair effects with the variances of other
# series, and are refused.
matrix_replicates <- function(yi, vi, call) {
  ids <- rownames(yi)
  if (!is.null(ids) && !is.null(rownames(vi)) &&
        !identical(rownames(vi), ids)) {
    i <- which(rownames(vi) != ids)[[1L]]
    abort_argument(
      sprintf(paste("`vi` must have the row names of `yi`, one series per",
                    "row; row %s is %s, not %s."),
              format_count(i), encodeString(rownames(vi)[[i]], quote = "\""),
              encodeString(ids[[i]], quote = "\"")),
      "vi", call
    )
  }
  numbers <- if (!is.null(ids)) suppressWarnings(as.numeric(ids))
  if (is.null(numbers) || !follows(numbers, number_rule("replicate")) ||
        anyDuplicated(numbers)) {
    return(seq_len(nrow(yi)))
  }
  if (max(numbers) <= max_count) as.integer(numbers) else numbers
}

# The error rate of the intervals, from `level` as rma() reads it: a
# percentage (95) or a proportion (0.95). A level of 0.5 or below, which
# rma() would read as the error rate itself, is refused.
check_level <- function(level, call = sys.call(-1L)) {
  if (!(is_numbers(level) && length(level) == 1L && !is.na(level) &&
          ((level > 0.5 && level < 1) || (level >= 1 && level < 100)))) {
    abort_argument(
      sprintf(paste("`level` must be a confidence level: a percentage of at",
                    "least 1 and below 100 (95), or a proportion above 0.5",
                    "and below 1 (0.95); not %s."),
              describe_single(level)),
      "level", call
    )
  }
  level <- as.double(level)
  if (level >= 1) (100 - level) / 100 else 1 - level
}

# --- the controls -------------------------------------------------------------

# What a control must be: a single finite number from `min` (above it,
# where `open`) to `max`, whole where `whole`; `min` is a number or the
# name of another control, whose value it then is. `default` is its value
# when it is not given (NULL: one that depends on the series).
control_rule <- function(default, min, ..., max = Inf, open = FALSE,
                         whole = FALSE) {
  check_dots_empty(...)
  list(default = default, min = min, max = max, open = open, whole = whole)
}

# rma()'s controls that pool_series() takes, their defaults and their
# rules, in the order they are checked: a control whose bound is another
# one comes after it.
pool_controls <- list(
  threshold = control_rule(10^-5, min = 0, open = TRUE),
  maxiter = control_rule(100, min = 1, max = max_count, whole = TRUE),
  stepadj = control_rule(1, min = 0, open = TRUE),
  tol = control_rule(.Machine$double.eps^0.25, min = 0, open = TRUE),
  tau2.min = control_rule(0, min = 0),
  tau2.init = control_rule(NULL, min = "tau2.min"),
  tau2.max = control_rule(NULL, min = "tau2.min", open = TRUE)
)

# The controls: a list of elements named as those of the rule table
# `rules` (exactly, where rma() also takes an abbreviation), each following
# its rule. Returns them all, as doubles (NULL where a default depends on
# the series).
check_control <- function(control, rules = pool_controls,
                          call = sys.call(-1L)) {
  if (!is.list(control) || is.object(control)) {
    abort_argument(
      sprintf("`control` must be a list, not %s.", describe_type(control)),
      "control", call
    )
  }
  given <- names(control)
  known <- names(rules)
  if (length(control) > 0L &&
        (is.null(given) || anyNA(given) || !all(given %in% known) ||
           anyDuplicated(given))) {
    bad <- if (is.null(given)) 1L else
      which(is.na(given) | !given %in% known | duplicated(given))[[1L]]
    name <- if (is.null(given) || is.na(given[[bad]]) ||
                  !nzchar(given[[bad]])) {
      sprintf("element %d has no name", bad)
    } else if (given[[bad]] %in% known) {
      sprintf("`%s` is there twice", given[[bad]])
    } else {
      sprintf("`%s` is not one of them", given[[bad]])
    }
    abort_argument(
      sprintf("`control` must name some of %s; %s.",
              and_list(paste0("`", known, "`")), name),
      "control", call
    )
  }
  con <- lapply(rules, `[[`, "default")
  con[given] <- control
  for (name in known) {
    rule <- rules[[name]]
    if (is.null(con[[name]]) && is.null(rule$default)) next
    # A bound that names another control is that control's checked value.
    min <- if (is.character(rule$min)) con[[rule$min]] else rule$min
    x <- con[[name]]
    if (!(is_numbers(x) && length(x) == 1L && is.finite(x) &&
            (if (rule$open) x > min else x >= min) && x <= rule$max &&
            (!rule$whole || x == trunc(x)))) {
      abort_argument(
        sprintf("`control$%s` must be %s, not %s.", name,
                describe_control_rule(rule, given, rules),
                describe_single(x)),
        "control", call
      )
    }
    con[[name]] <- as.double(x)
  }
  con
}

# What a control's rule asks, for its message: "a single positive, finite
# number", "a single whole number from 1 to 2147483647", "a single finite
# number above `tau2.min`" (or "above 0", where `tau2.min` is not among
# the names `given`, so that the message names what the user wrote).
describe_control_rule <- function(rule, given, rules = pool_controls) {
  if (rule$whole) {
    return(sprintf("a single whole number from %s to %s",
                   format_count(rule$min), format_count(rule$max)))
  }
  if (identical(rule$min, 0) && rule$open) {
    return("a single positive, finite number")
  }
  bound <- if (!is.character(rule$min)) {
    format_value(rule$min)
  } else if (rule$min %in% given) {
    sprintf("`%s`", rule$min)
  } else {
    format_value(rules[[rule$min]]$default)
  }
  sprintf("a single finite number %s %s",
          if (rule$open) "above" else "of at least", bound)
}
