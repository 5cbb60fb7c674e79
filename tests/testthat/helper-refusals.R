# The refusal battery, written once: every argument of every exported
# function, and every column that a data frame argument must have, is given
# bad values one at a time while the other arguments stay valid. The tables
# are in test-refusals-*.R; this file builds their cases and runs them.
#
# A case ends with a value or an error. Its condition class, `arg` field and
# message (or, when it was accepted, the shape of its value and its
# warnings) go into one snapshot per function and argument
# (tests/testthat/_snaps/refusals-*.md), so that a change to any check
# shows in its diff. Besides, each refusal must be korvu's argument error,
# its `arg` must name the argument tried (for a column, the data frame
# argument), the message of a refused value put at a place must name that
# place, and a refused call must draw nothing from R's random stream; a
# value that the argument's own rule allows must be taken (or refused only
# with another argument, by a rule of both); and every case must end the
# same way with the fast tests of the checks declining
# (with_full_checks(), helper-fast-paths.R). The failures of a table are
# gathered and reported in one expectation, each naming its case.

# --- the bad values -----------------------------------------------------------

largest_double <- .Machine$double.xmax
largest_count <- .Machine$integer.max

# The values put into one element of a numeric vector argument, by the kind
# of the argument: NA, NaN, the infinities, a negative number and 0, and
# the values at and just beyond the ends of what the kind allows. The
# attribute `ok` names those that the kind's own rule allows.
edge_values <- function(kind) {
  common <- list("NA" = NA_real_, "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf,
                 "-1" = -1, "0" = 0)
  tiny <- list("tiny negative" = -2^-1074)
  ends <- list(largest = largest_double, "-largest" = -largest_double)
  counts <- list(fraction = 2.5, largest = largest_count,
                 beyond = largest_count + 1)
  kinds <- list(
    # Arm sizes and event counts; published ones may be NA.
    count = list(c(common, counts), c("0", "largest")),
    published_count = list(c(common, counts), c("NA", "NaN", "0", "largest")),
    probability = list(c(common, tiny, largest = 1, beyond = 1 + 2^-52),
                       c("0", "largest")),
    # Treatment effects on the simulators' scales: any number but NA.
    effect = list(c(common, ends), c("Inf", "-Inf", "-1", "0", "largest",
                                     "-largest")),
    finite = list(c(common, ends), c("-1", "0", "largest", "-largest")),
    sd = list(c(common, tiny, largest = largest_double), c("0", "largest")),
    # Published means: any number; published SDs: not negative, or NA.
    any = list(c(common, ends), c("NA", "NaN", "Inf", "-Inf", "-1", "0",
                                  "largest", "-largest")),
    published_sd = list(c(common, tiny, largest = largest_double),
                        c("NA", "NaN", "Inf", "0", "largest")),
    # Pooling: effects finite or NA (absent), variances finite, >= 0.
    yi = list(c(common, ends), c("NA", "NaN", "-1", "0", "largest",
                                 "-largest")),
    vi = list(c(common, tiny, largest = largest_double), c("0", "largest")),
    # A summary's variances where an effect may lack one (selection): NA
    # too.
    vi_or_na = list(c(common, tiny, largest = largest_double),
                    c("NA", "NaN", "0", "largest")),
    # Study and replicate numbers: whole, from 1 (and finite).
    number = list(c(common, fraction = 1.5, smallest = 1,
                    largest = largest_double), c("smallest", "largest")),
    # The arm of a participant row, and a binary outcome (NA allowed).
    arm = list(c(common, fraction = 0.5, largest = 1, beyond = 2),
               c("0", "largest")),
    binary_outcome = list(c(common, fraction = 0.5, largest = 1, beyond = 2),
                          c("NA", "NaN", "0", "largest")),
    # The upper bounds of p-value intervals, in (0, 1].
    step = list(c(common, smallest = 2^-1074, largest = 1,
                  beyond = 1 + 2^-52), c("smallest", "largest")),
    # Weights of distances: not negative (an NA is passed on).
    weight = list(c(common, tiny, largest = largest_double),
                  c("NA", "NaN", "Inf", "0", "largest"))
  )
  k <- kinds[[kind]]
  if (is.null(k)) stop("no values for the kind ", kind)
  structure(k[[1L]], ok = k[[2L]])
}

# The values put in place of a whole single-value argument, by its kind;
# `ok` as for edge_values().
single_values <- function(kind) {
  common <- list("NA" = NA_real_, "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf,
                 "-1" = -1, "0" = 0)
  count <- list(fraction = 2.5, smallest = 1, beyond = largest_count + 1)
  kinds <- list(
    # rma()'s reading of a level: a percentage, or a proportion above 0.5.
    level = list(c(common, "0.5" = 0.5, "above 0.5" = 0.5 + 2^-53,
                   "below 1" = 1 - 2^-53, "1" = 1, largest = 100 - 2^-46,
                   beyond = 100, integer = 95L),
                 c("above 0.5", "below 1", "1", "largest", "integer")),
    add = list(c(common, "tiny negative" = -2^-1074,
                 largest = largest_double, integer = 1L),
               c("0", "largest", "integer")),
    # A count whose largest value would allocate all memory: the largest
    # that passes depends on the other arguments, and is left out.
    count = list(c(common, count, integer = 2L), c("smallest", "integer")),
    count_or_null = list(c(common, count, largest = largest_count,
                           integer = 2L),
                         c("smallest", "largest", "integer")),
    seed = list(c(common, fraction = 2.5, largest = largest_count,
                  "-largest" = -largest_count, beyond = largest_count + 1,
                  "-beyond" = -largest_count - 1),
                c("-1", "0", "largest", "-largest")),
    positive = list(c(common, smallest = 2^-1074, largest = largest_double),
                    c("smallest", "largest")),
    iterations = list(c(common, count, largest = largest_count),
                      c("smallest", "largest")),
    non_negative = list(c(common, "tiny negative" = -2^-1074,
                          largest = largest_double), c("0", "largest")),
    # A level of a test: above 0 and below 1.
    proportion = list(c(common, smallest = 2^-1074, largest = 1 - 2^-53,
                        "1" = 1, integer = 1L), c("smallest", "largest"))
  )
  k <- kinds[[kind]]
  if (is.null(k)) stop("no values for the kind ", kind)
  structure(k[[1L]], ok = k[[2L]])
}

# The values of other types than numbers, made from a valid value `v`:
# character, logical (with NA, and NA alone), factor, Date and complex.
# Each is refused where numbers are asked for, unless the argument takes it
# (logical values for the distances, say); NA alone is read as NA, which
# the argument may allow.
type_values <- function(v) {
  n <- length(v)
  list(
    character = as.character(v),
    logical = rep_len(c(TRUE, FALSE), n),
    "logical with NA" = rep_len(c(TRUE, NA, FALSE), max(n, 2L)),
    "NA alone" = rep_len(NA, n),
    factor = factor(v),
    Date = structure(as.double(v), class = "Date"),
    complex = as.complex(v)
  )
}

# --- cases --------------------------------------------------------------------

# Where a table puts a value: an argument, a column of a data frame
# argument, or an element of a list argument. `tried` is the argument that
# a refusal must name.
arg_slot <- function(name) {
  list(tried = name, get = function(args) args[[name]],
       set = function(args, value) {
         args[name] <- list(value)
         args
       })
}

column_slot <- function(arg, column) {
  list(tried = arg, get = function(args) args[[arg]][[column]],
       set = function(args, value) {
         args[[arg]] <- replace_column(args[[arg]], column, value)
         args
       })
}

# A column of a matrix argument, which takes numbers alone.
matrix_column_slot <- function(arg, column) {
  list(tried = arg, get = function(args) args[[arg]][, column],
       set = function(args, value) {
         args[[arg]][, column] <- value
         args
       })
}

element_slot <- function(arg, element) {
  list(tried = arg, get = function(args) args[[arg]][[element]],
       set = function(args, value) {
         x <- args[[arg]]
         x[element] <- list(value)
         args[[arg]] <- x
         args
       })
}

# The data frame `df` with its column `column` set to `value` (NULL drops
# it), with the rows it had: built with structure(), as a column of another
# length than its rows is among the values tried.
replace_column <- function(df, column, value) {
  columns <- as.list(df)
  columns[column] <- list(value)
  columns <- columns[!vapply(columns, is.null, NA)]
  structure(columns, names = names(columns), class = "data.frame",
            row.names = .set_row_names(nrow(df)))
}

# A case: the arguments of the call, the argument a refusal must name,
# the place (index) of the bad value where there is one, whether the value
# is one that the argument's own rule allows (TRUE), refuses (FALSE) or
# that depends on the others (NA), and its label in the snapshot: by
# default the arguments (or columns, or elements) that differ from `base`,
# the valid call, with their values.
new_case <- function(base, args, tried, at = NA_integer_, ok = NA,
                     label = case_label(base, args)) {
  list(args = args, tried = tried, at = at, ok = ok, label = label)
}

put <- function(v, i, value) {
  v[[i]] <- value
  v
}

# The cases of a vector argument (or column) `slot` of the call `base`
# (a list of valid arguments): each value of `kind` in the first element,
# in the second after a valid one, and in the second after an absent study
# (`absent`, a function of the arguments that makes the first study
# absent; with `absent_too`, the bad value sits in the absent study too),
# then the other types, the wrong lengths and NULL. `combined` names values
# allowed by the rule of the argument alone that a rule of it with another
# argument may refuse. `length_tried` is the argument that the wrong
# lengths must be refused by (the first argument sets the number of
# studies, so that the next one mismatches it). `types = FALSE` leaves out
# the other types and lengths (for a matrix's column, which holds one
# type and length), and `null_tried` is the argument that NULL must be
# refused by. `extra` is a named list of
# whole values, tried as they are. `unplaced` names values whose refusal
# may name another place, by a rule that they break with their neighbours
# (a replicate number above the next is out of order there).
vector_cases <- function(base, slot, kind, absent = NULL, absent_too = FALSE,
                         combined = character(), length_tried = slot$tried,
                         extra = list(), unplaced = character(),
                         types = TRUE, null_tried = slot$tried,
                         types_ok = character()) {
  v <- slot$get(base)
  edges <- edge_values(kind)
  cases <- list()
  add <- function(args, ...) {
    # A value that leaves the call as it was adds no case.
    if (!identical(args, base)) {
      cases[[length(cases) + 1L]] <<- new_case(base, args, ...)
    }
  }
  for (name in names(edges)) {
    e <- edges[[name]]
    ok <- if (name %in% combined) NA else name %in% attr(edges, "ok")
    at <- if (name %in% unplaced) c(NA_integer_, NA_integer_) else 1:2
    add(slot$set(base, put(v, 1L, e)), slot$tried, at[[1L]], ok)
    add(slot$set(base, put(v, 2L, e)), slot$tried, at[[2L]], ok)
    if (!is.null(absent)) {
      a <- absent(base)
      va <- put(slot$get(a), 2L, e)
      if (absent_too) va[[1L]] <- e
      add(slot$set(a, va), slot$tried, at[[2L]], ok)
    }
  }
  if (types) {
    others <- type_values(v)
    for (name in names(others)) {
      add(slot$set(base, others[[name]]), slot$tried,
          ok = if (name %in% types_ok) TRUE else if (name != "NA alone") FALSE)
    }
    if (all(v == trunc(v), na.rm = TRUE)) {
      add(slot$set(base, as.integer(v)), slot$tried, ok = TRUE)
    }
    for (value in list(v[-length(v)], c(v, v[[1L]]), v[0L])) {
      add(slot$set(base, value), length_tried)
    }
    add(slot$set(base, NULL), null_tried)
  }
  for (name in names(extra)) add(slot$set(base, extra[[name]]), slot$tried)
  cases
}

# The cases of an argument that takes a single number, `valid` being one:
# each value of `kind` alone and after a valid value, the other types (none
# of which a single number may be), two values, none and NULL. `null_ok`
# tells whether NULL is allowed.
single_cases <- function(base, slot, kind, valid, null_ok = FALSE) {
  values <- single_values(kind)
  cases <- list()
  add <- function(args, ...) {
    # A value that leaves the call as it was adds no case.
    if (!identical(args, base)) {
      cases[[length(cases) + 1L]] <<- new_case(base, args, ...)
    }
  }
  for (name in names(values)) {
    e <- values[[name]]
    add(slot$set(base, e), slot$tried, ok = name %in% attr(values, "ok"))
    add(slot$set(base, c(valid, e)), slot$tried, ok = FALSE)
  }
  for (value in type_values(valid)) {
    add(slot$set(base, value), slot$tried, ok = FALSE)
  }
  add(slot$set(base, c(valid, valid)), slot$tried, ok = FALSE)
  add(slot$set(base, valid[0L]), slot$tried, ok = FALSE)
  add(slot$set(base, NULL), slot$tried, ok = null_ok)
  cases
}

# The cases of an argument that takes one of `choices` (several, without
# repeats, where `multiple`): a value that is not one, one in other case,
# an abbreviation, "", NA, the other types, two values or none, and NULL
# (allowed where `null_ok`).
choice_cases <- function(base, slot, choices, multiple = FALSE,
                         null_ok = FALSE) {
  valid <- choices[[1L]]
  other <- choices[[length(choices)]]
  cases <- list()
  add <- function(args, ...) {
    # A value that leaves the call as it was adds no case.
    if (!identical(args, base)) {
      cases[[length(cases) + 1L]] <<- new_case(base, args, ...)
    }
  }
  alone <- list("nonsense", tolower(valid), toupper(valid),
                substr(valid, 1L, 1L), "", NA_character_, NA, 1, TRUE,
                factor(valid), structure(1, class = "Date"), 1 + 0i)
  for (value in alone) {
    add(slot$set(base, value), slot$tried,
        ok = if (value %in% choices) NA else FALSE)
  }
  add(slot$set(base, c(valid, "nonsense")), slot$tried, ok = FALSE)
  add(slot$set(base, c(valid, NA)), slot$tried, ok = FALSE)
  add(slot$set(base, c(valid, other)), slot$tried, ok = multiple)
  add(slot$set(base, c(valid, valid)), slot$tried, ok = FALSE)
  add(slot$set(base, matrix(valid)), slot$tried)
  add(slot$set(base, character()), slot$tried, ok = FALSE)
  add(slot$set(base, NULL), slot$tried, ok = null_ok)
  for (choice in choices) add(slot$set(base, choice), slot$tried, ok = TRUE)
  cases
}

# The cases of a flag: TRUE or FALSE, and nothing else.
flag_cases <- function(base, slot) {
  values <- list(NA, NA_real_, 1, 0, "TRUE", c(TRUE, FALSE), c(FALSE, NA),
                 logical(), NULL, factor(TRUE), structure(1, class = "Date"),
                 1 + 0i)
  cases <- lapply(values, function(value) {
    new_case(base, slot$set(base, value), slot$tried, ok = FALSE)
  })
  c(cases, lapply(list(TRUE, FALSE), function(value) {
    new_case(base, slot$set(base, value), slot$tried, ok = TRUE)
  }))
}

# Cases given whole: a list of lists of the changed arguments (applied to
# `base`), refused naming `tried` (each case's own, when it gives one as
# `tried`), with the place `at` and `ok` where the case gives them.
given_cases <- function(base, changes, tried) {
  lapply(changes, function(change) {
    meta <- c("tried", "at", "ok", "label")
    args <- base
    for (name in setdiff(names(change), meta)) {
      args[name] <- list(change[[name]])
    }
    given <- function(name, default) {
      if (is.null(change[[name]])) default else change[[name]]
    }
    new_case(base, args, given("tried", tried), given("at", NA_integer_),
             given("ok", NA), given("label", case_label(base, args)))
  })
}

# The first element of the argument `arg` made NA: an absent study, where
# the argument allows NA.
na_first <- function(arg) {
  function(args) {
    args[[arg]][[1L]] <- NA
    args
  }
}


# --- running them -----------------------------------------------------------

refusal_classes <- c("korvu_error_argument", "korvu_error", "error",
                     "condition")

# How a call of `f` on `args` ended, after set.seed(1): its value or its
# error, its warnings (as conditions, in order), and R's random state
# before and after.
ending <- function(f, args) {
  set.seed(1L)
  before <- .Random.seed
  warnings <- list()
  ended <- withCallingHandlers(
    tryCatch(list(value = with_time_limit(10, do.call(f, args))),
             error = function(e) list(error = e)),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    }
  )
  ended$warnings <- warnings
  ended$drew <- !identical(get0(".Random.seed", globalenv(),
                                inherits = FALSE), before)
  ended$seed <- get0(".Random.seed", globalenv(), inherits = FALSE)
  ended
}

# What of an ending is compared between the two ways of checking: the
# value, or the error's classes, message and `arg`; the warnings' classes
# and messages; R's random state.
ending_facts <- function(ended) {
  conditions <- function(x) {
    list(class = class(x), message = conditionMessage(x), arg = x$arg)
  }
  list(value = ended$value,
       error = if (!is.null(ended$error)) conditions(ended$error),
       warnings = lapply(ended$warnings, conditions), seed = ended$seed)
}

# The shape of an accepted call's value: "data.frame [3 x 7]",
# "double [3]", "double matrix [60 x 3]", "list [2]".
value_shape <- function(x) {
  if (is.data.frame(x)) {
    return(sprintf("data.frame [%d x %d]", nrow(x), length(x)))
  }
  if (is.matrix(x)) {
    return(sprintf("%s matrix [%d x %d]", typeof(x), nrow(x), ncol(x)))
  }
  sprintf("%s [%d]", typeof(x), length(x))
}

# The lines of a case in the snapshot: its label, then the class, `arg`
# and message of its error, or the shape of its value; then its warnings.
case_lines <- function(label, ended) {
  e <- ended$error
  first <- if (is.null(e)) {
    paste("  value:", value_shape(ended$value))
  } else {
    sprintf("  %s [%s]: %s", class(e)[[1L]],
            if (is.null(e$arg)) "no arg" else paste(e$arg, collapse = ", "),
            conditionMessage(e))
  }
  warned <- vapply(ended$warnings, function(w) {
    sprintf("  warning %s: %s", class(w)[[1L]], conditionMessage(w))
  }, "")
  c(label, first, warned)
}

# The place that a message names first, "element 2", "row 3" or "study 2",
# as its number; NA when it names none.
named_place <- function(message) {
  found <- regmatches(message,
                      regexpr("\\b(element|row|study) [0-9]+\\b", message))
  if (length(found) == 0L) NA_integer_ else
    as.integer(sub("^[a-z]+ ", "", found))
}

# What is wrong with a case's ending, as text naming the case (character()
# when nothing is). `fault` is NULL, or the description of a known fault of
# korvu that the case shows: then it must still show it (the snapshot keeps
# its output, so that a fix shows in the snapshot's diff, and the fault is
# taken off the list).
case_problems <- function(label, case, ended, full, fault = NULL) {
  problems <- character()
  note <- function(...) problems <<- c(problems, paste0(label, ": ", ...))
  if (!identical(ending_facts(ended), ending_facts(full))) {
    note("ends otherwise with the full checks alone")
  }
  e <- ended$error
  wrong <- character()
  if (!is.null(e)) {
    if (!identical(class(e), refusal_classes)) {
      wrong <- c(wrong, sprintf("gave <%s>, not korvu's argument error",
                                paste(class(e), collapse = "/")))
    } else if (!all(case$tried %in% e$arg)) {
      wrong <- c(wrong, sprintf("`arg` is %s, not naming %s",
                                paste(e$arg, collapse = ", "),
                                paste(case$tried, collapse = ", ")))
    }
    if (ended$drew) wrong <- c(wrong, "drew from R's random stream")
    place <- named_place(conditionMessage(e))
    if (isFALSE(case$ok) && !is.na(case$at) &&
          !identical(place, as.integer(case$at))) {
      wrong <- c(wrong, sprintf("names %s, not place %d",
                                if (is.na(place)) "no place" else
                                  paste("place", place), case$at))
    }
    if (isTRUE(case$ok) && length(e$arg) < 2L) {
      wrong <- c(wrong, "refused a value that its rule allows")
    }
  } else if (isFALSE(case$ok)) {
    wrong <- c(wrong, "accepted a value that its rule refuses")
  }
  if (is.null(fault)) {
    for (w in wrong) note(w)
  } else if (length(wrong) == 0L) {
    note("no longer shows the known fault (", fault, "): take it off the list")
  }
  problems
}

# The label of a case: the arguments (or columns, or elements) that differ
# from `base`, with their values.
case_label <- function(base, args) {
  parts <- character()
  for (name in union(names(base), names(args))) {
    a <- args[[name]]
    b <- base[[name]]
    given <- (name %in% names(args)) == (name %in% names(base))
    if (identical(a, b) && given) next
    if (is.data.frame(a) && is.data.frame(b)) {
      for (column in union(names(b), names(a))) {
        if (!identical(a[[column]], b[[column]])) {
          parts <- c(parts, sprintf("%s$%s = %s", name, column,
                                    as_code(a[[column]])))
        }
      }
    } else if (is.matrix(a) && is.matrix(b) && identical(dim(a), dim(b)) &&
                 identical(dimnames(a), dimnames(b)) &&
                 !is.null(colnames(a))) {
      for (column in colnames(a)) {
        if (!identical(a[, column], b[, column])) {
          parts <- c(parts, sprintf("%s[, \"%s\"] = %s", name, column,
                                    as_code(a[, column])))
        }
      }
    } else {
      parts <- c(parts, sprintf("%s = %s", name, as_code(a)))
    }
  }
  if (length(parts) == 0L) "(as given)" else paste(parts, collapse = ", ")
}

# A value as R code, short: numbers with the digits that tell them apart
# (1.0000000000000002, not 1), classes by their constructor.
as_code <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.function(x)) {
    return("<function>")
  }
  if (is.data.frame(x)) {
    return(sprintf("<data frame of %d rows: %s>", nrow(x),
                   paste(names(x), collapse = ", ")))
  }
  if (is.factor(x)) {
    return(sprintf("factor(%s)", as_code(as.character(x))))
  }
  if (inherits(x, "Date")) {
    return(sprintf("<Date: %s>", as_code(unclass(x))))
  }
  if (is.list(x)) {
    nm <- names(x)
    if (is.null(nm)) nm <- rep_len("", length(x))
    nm[is.na(nm)] <- "<NA>"
    parts <- vapply(x, as_code, "")
    named <- nzchar(nm)
    parts[named] <- paste(nm[named], "=", parts[named])
    return(sprintf("list(%s)", paste(parts, collapse = ", ")))
  }
  if (is.matrix(x)) {
    return(sprintf("matrix(%s, %d)", as_code(as.vector(x)), nrow(x)))
  }
  if (length(x) == 0L) {
    return(sprintf("%s(0)", switch(typeof(x), double = "numeric",
                                   typeof(x))))
  }
  each <- switch(typeof(x),
    double = vapply(x, number_text, ""),
    integer = ifelse(is.na(x), "NA", paste0(x, "L")),
    character = ifelse(is.na(x), "NA", encodeString(x, quote = "\"")),
    logical = as.character(x),
    complex = vapply(x, function(z) deparse(z), ""),
    paste0("<", typeof(x), ">")
  )
  each[is.na(each)] <- "NA"
  if (length(x) == 1L) {
    if (is.double(x) && is.na(x) && !is.nan(x)) each <- "NA_real_"
    return(each)
  }
  sprintf("c(%s)", paste(each, collapse = ", "))
}

number_text <- function(x) {
  if (is.nan(x)) {
    return("NaN")
  }
  if (is.na(x)) {
    return("NA")
  }
  for (digits in 1:17) {
    text <- format(x, digits = digits)
    if (identical(as.numeric(text), x)) break
  }
  text
}

# Runs the cases of one function and argument: asserts, in one
# expectation, that none went wrong (listing every one that did), and keeps
# the endings as a snapshot. `fn` names the exported function, and
# `faults` is a named character vector of known faults (by case label).
expect_refusal_table <- function(fn, cases, faults = character()) {
  f <- getExportedValue("korvu", fn)
  withr::local_preserve_seed()
  lines <- character()
  problems <- character()
  labels <- character()
  # A case that another builder made already is run once.
  seen <- list()
  with_heap_limit(1024, for (case in cases) {
    if (any(vapply(seen, identical, NA, case$args))) next
    seen[[length(seen) + 1L]] <- case$args
    label <- case$label
    labels <- c(labels, label)
    ended <- ending(f, case$args)
    full <- with_full_checks(ending(f, case$args))
    lines <- c(lines, case_lines(label, ended))
    fault <- if (label %in% names(faults)) faults[[label]]
    problems <- c(problems, case_problems(label, case, ended, full, fault))
  })
  listed <- setdiff(names(faults), labels)
  if (length(listed)) {
    problems <- c(problems, paste("a known fault names no case:", listed))
  }
  expect(length(problems) == 0L,
         sprintf("%s: %d of %d cases went wrong:\n%s", fn, length(problems),
                 length(seen), paste(problems, collapse = "\n")))
  expect_snapshot(writeLines(lines))
}
