# Any fit of one series, run over many series: the exported fit_series(),
# the studies of each series as the data frame the fit is given, and the
# long data frame of results. R/fit-series-run.R runs the fits on the
# future framework's backends, each series on its own stream.

#' Fit any function to each of many series, its errors caught
#'
#' Calls `fn` once per series of studies, with that series' studies, and
#' gathers what it returns into one data frame, one row per series: for
#' the corrections and models that [pool_series()] does not fit itself
#' (p-uniform, a selection model, a Bayesian fit, one of your own). An
#' error or a warning of a fit is caught and recorded beside its row, and
#' the call goes on. The fits run on the future framework's backends
#' where future.apply is installed (one core, all cores, a cluster), each
#' series on its own random number stream, so that the results are the
#' same on every backend and however the series are split into chunks.
#'
#' @section What fn is given: `fn(studies, ...)`: `studies` is a data
#'   frame of the series' present studies (those whose effect is not
#'   `NA`), in their order, with row names 1 to k:
#'   - from a summary, all of the summary's columns for the series' rows
#'     (`replicate`, `study`, `yi`, `vi`, the arms' figures and any
#'     other), of class `c("korvu_summary", "data.frame")` where `yi` has
#'     that class, else a plain data frame;
#'   - from matrices or vectors, the columns `study` (the study's column
#'     of the matrix, or its element of the vector), `yi` and `vi`.
#'
#'   The arguments in `...` are passed on to every call, unchanged. A
#'   series without studies (every effect `NA`) is not given to `fn`: its
#'   row has `NA` results and the problem `"no studies"`.
#'
#' @section What fn returns: Named numbers: a named numeric (double or
#'   integer) vector, such as `coef()` gives, or a list of single named
#'   numbers, such as `list(estimate = fit$b[[1]], se = fit$se)`; `NA` is
#'   a number. Every series must return the same names (in any order: the
#'   columns follow the first series that returns any), each once, none of
#'   them `replicate`, `k` or `problem`. Anything else (a string, a logical
#'   value, unnamed numbers, a vector of length 0, a fitted model) is
#'   refused with an error of class `korvu_error_argument`
#'   ([korvu-conditions]) naming `fn`, the series and what it returned,
#'   after every series has been fitted: convert what the fit gives with
#'   `as.numeric()` or `c(name = ...)`.
#'
#' @section Errors and warnings: A fit that raises an error has `NA`
#'   results, and its `problem` says `"error: "` followed by the error's
#'   message. A fit that raises warnings keeps its results, and its
#'   `problem` says `"warning: "` followed by the warning's message; where
#'   it raises several, each different message once, in the order raised,
#'   separated by `"; "` (so too warnings before an error). The warnings are
#'   muffled, and each fit's warnings are its own, whichever worker ran it.
#'   One warning of class `korvu_warning_fits` ([korvu-conditions]) at the
#'   end counts the series with a problem by kind (`error`, `warning`,
#'   `no studies`). Messages (`message()`) are not caught: the future
#'   framework relays them from the workers. Leaving failed fits out of a
#'   simulation study silently favours the methods that fail on the hard
#'   series: count them.
#'
#' @section Parallel and cluster runs: With future.apply installed, the
#'   fits run by `future.apply::future_lapply()` on the plan that
#'   `future::plan()` set: `plan(sequential)` (the default, in this
#'   session), `plan(multisession)` (all cores), or a cluster, as with
#'   future.batchtools' `batchtools_slurm`. Without it, they run here one
#'   after another with `lapply()`, from the same streams, with the same
#'   results. `fn` is sent to the workers with the variables and packages
#'   it uses, as the future framework finds them; the workers load korvu,
#'   which must be installed where they see it
#'   (`vignette("scaling-out", package = "korvu")`).
#'
#'   Series go to the workers in chunks: by default as future.apply splits
#'   them (one chunk per worker), or of `chunk_size` series each. The
#'   results do not depend on the plan or on the chunks.
#'
#' @section Random numbers: Series `i` (in the order of the result's
#'   rows) is fitted from stream `i` of [replicate_streams()]: with `seed`,
#'   `replicate_streams(n, seed)`, the streams that
#'   `future_lapply(..., future.seed = seed)` would give; without it, the
#'   streams of one seed drawn from this session's generator
#'   (`sample.int(.Machine$integer.max, 1)`), so that `set.seed()` before
#'   the call reproduces it, as `future.seed = TRUE` does. A fit that draws
#'   (a bootstrap, a sampler, a random start) draws the same numbers on
#'   every backend, and a hand loop that sets stream `i` before it fits
#'   series `i`, `assign(".Random.seed", streams[[i]], envir =
#'   globalenv())`, gives the same results.
#'
#'   This session's random state afterwards: with `seed`, exactly as it
#'   was (its `.Random.seed`, or none where there was none, and its kinds
#'   of generator); without `seed`, advanced by the one draw of the seed
#'   (a session that had not used its generator is seeded, as any draw
#'   seeds it), and otherwise as it was. The streams never leak into it.
#'
#' @section Progress: Where progressr is installed, each fitted series
#'   signals one step of a progress bar, from any backend. progressr shows
#'   it only where asked, as is its convention:
#'   `progressr::with_progress(fit_series(...))`, or
#'   `progressr::handlers(global = TRUE)` once for every call.
#'
#' @inheritParams pool_series
#' @param fn The fit of one series: a function whose first argument takes
#'   the series' studies as a data frame (see "What fn is given") and that
#'   returns named numbers (see "What fn returns").
#' @param ... Further arguments of `fn`, the same for every series.
#' @param seed `NULL` (the default), or the seed of the series' random
#'   number streams: a whole number, as [set.seed()] takes it (see "Random
#'   numbers").
#' @param chunk_size `NULL` (the default) to let future.apply split the
#'   series into chunks, one per worker; or the number of series per chunk
#'   (`future_lapply()`'s `future.chunk.size`): a whole number of at least
#'   1. Without future.apply, it is checked and has no effect.
#' @return A data frame with one row per series, in order:
#'   - `replicate`: the series' replicate number, as [pool_series()] gives
#'     it (from a summary's `replicate` column, or a matrix's row names or
#'     row numbers; absent for a summary without one, and for vectors);
#'   - `k`: the number of studies the fit was given, an integer;
#'   - the numbers `fn` returned, one double column per name (`NA` where a
#'     fit failed; none when every fit failed);
#'   - `problem`: `NA`, or the errors and warnings of the fit (see "Errors
#'     and warnings").
#' @seealso [pool_series()], which fits random-effects models to every
#'   series at once, much faster; [replicate_streams()] for the streams.
#' @examples
#' set.seed(1)
#' s <- simulate_binary_summaries(
#'   n_control = c(40, 80, 120, 60), n_treatment = c(40, 80, 120, 60),
#'   p_control = 0.2, log_odds_ratio = matrix(rnorm(20, -0.3, 0.2), 5, 4),
#'   replicates = 5
#' )
#'
#' # PET, the weighted regression of the effects on their standard errors:
#' # its intercept, and the slope's t statistic
#' pet <- function(studies) {
#'   fit <- lm(yi ~ sqrt(vi), data = studies, weights = 1 / vi)
#'   coefs <- summary(fit)$coefficients
#'   c(intercept = coefs[1, "Estimate"], slope_t = coefs[2, "t value"])
#' }
#' fit_series(s, fn = pet)
#'
#' # A fit that fails on a series is a row with its reason
#' yi <- rbind(c(0.1, 0.4, -0.2), c(0.3, NA, NA))
#' vi <- rbind(c(0.05, 0.08, 0.1), c(0.04, NA, NA))
#' fits <- fit_series(yi, vi, fn = function(studies) {
#'   if (nrow(studies) < 2) stop("one study: no slope")
#'   c(slope = unname(coef(lm(yi ~ vi, data = studies))[[2]]))
#' })
#' fits
#'
#' # A fit that draws: a bootstrap of the weighted mean, the same from the
#' # same seed on any backend
#' boot_se <- function(studies, times) {
#'   means <- replicate(times, {
#'     i <- sample.int(nrow(studies), replace = TRUE)
#'     weighted.mean(studies$yi[i], 1 / studies$vi[i])
#'   })
#'   c(se = sd(means))
#' }
#' fit_series(s, fn = boot_se, times = 200, seed = 2024)
#'
#' # metafor's random-effects fit, with its warnings caught
#' if (requireNamespace("metafor", quietly = TRUE)) {
#'   fit_series(s, fn = function(studies) {
#'     fit <- metafor::rma(yi, vi, data = studies, method = "REML")
#'     c(estimate = fit$b[[1]], se = fit$se, tau2 = fit$tau2)
#'   })
#' }
#'
#' # On two workers, with a progress bar
#' \donttest{
#' if (requireNamespace("future.apply", quietly = TRUE) &&
#'       requireNamespace("progressr", quietly = TRUE)) {
#'   old <- future::plan(future::multisession, workers = 2)
#'   fits <- progressr::with_progress(
#'     fit_series(s, fn = boot_se, times = 200, seed = 2024)
#'   )
#'   future::plan(old)
#'   fits
#' }
#' }
#' @export
fit_series <- function(yi, vi = NULL, fn, ..., seed = NULL,
                       chunk_size = NULL) {
  call <- sys.call()
  series <- series_input(yi, vi, call)
  check_fit_function(fn, call)
  check_seed(seed, allow_null = TRUE, call = call)
  check_number_whole(chunk_size, min = 1, max = max_count, allow_null = TRUE,
                     call = call)
  studies <- series_studies(series)
  # progressr's convention: the progressor is made by the function whose
  # steps it counts, and shown where the user asked for progress.
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(studies))
  }
  fits <- run_on_streams(studies, fit_worker(fn, list(...), progress), seed,
                         chunk_size)
  result <- fits_table(fits, series$replicate,
                       rowSums(!is.na(series$yi)), call)
  warn_problems(fits_kinds(fits), call)
  result
}

check_fit_function <- function(fn, call) {
  if (!is.function(fn)) {
    abort_argument(
      sprintf(paste("`fn` must be a function of a series' studies that",
                    "returns named numbers, not %s."),
              describe_single(fn)),
      "fn", call
    )
  }
}

# --- the studies of each series -----------------------------------------------

# Each series' present studies, as the data frame that `fn` is given: the
# columns of a summary, or `study`, `yi` and `vi` from matrices, split by
# series in one pass per column.
series_studies <- function(series) {
  n <- nrow(series$yi)
  if (!is.null(series$frame)) {
    frame <- series$frame
    layout <- series$layout
    rows <- .row_names_info(frame, 2L)
    k <- length(layout$studies)
    # The series of each row, from its cell of the replicates x studies
    # layout (rows run replicate by replicate).
    of_row <- if (is.null(layout$cells)) {
      rep(seq_len(n), each = k, length.out = rows)
    } else {
      (layout$cells - 1) %/% k + 1
    }
    present <- !is.na(.subset2(frame, "yi"))
    columns <- as.list(frame)
    class <- if (inherits(frame, "korvu_summary")) {
      c("korvu_summary", "data.frame")
    } else {
      "data.frame"
    }
  } else {
    present <- !is.na(series$yi)
    of_row <- row(series$yi)
    columns <- list(study = col(series$yi), yi = series$yi, vi = series$vi)
    class <- "data.frame"
  }
  # A factor of every series, also those without studies.
  by <- structure(as.integer(of_row[present]),
                  levels = as.character(seq_len(n)), class = "factor")
  split_columns <- lapply(columns, function(x) {
    unname(split(if (is.matrix(x)) x[present] else x[present], by))
  })
  .mapply(function(...) new_data_frame(list(...), class = class),
          split_columns, NULL)
}

# --- one fit ------------------------------------------------------------------

# The function that fits one series on a worker: `fn` with `args`, and a
# step of the progress bar. Made here, in an environment that holds only
# these, so that a worker is sent `fn` and what it uses, not the series.
fit_worker <- function(fn, args, progress) {
  force(fn)
  force(args)
  force(progress)
  function(studies) {
    fit <- fit_one(studies, fn, args)
    if (!is.null(progress)) progress()
    fit
  }
}

# The fit of one series: its named numbers (NULL where it failed, or
# where it returned something else, which `bad` then describes), its
# problem, and the problem's kind.
fit_one <- function(studies, fn, args) {
  if (.row_names_info(studies, 2L) == 0L) {
    return(list(values = NULL, problem = "no studies", kind = "no studies",
                bad = NULL))
  }
  raised <- character()
  failed <- FALSE
  value <- withCallingHandlers(
    tryCatch(do.call(fn, c(list(studies), args)), error = function(e) {
      raised <<- c(raised, paste("error:", conditionMessage(e)))
      failed <<- TRUE
      NULL
    }),
    warning = function(w) {
      raised <<- c(raised, paste("warning:", conditionMessage(w)))
      invokeRestart("muffleWarning")
    }
  )
  problem <- if (length(raised)) {
    paste(unique(raised), collapse = "; ")
  } else {
    NA_character_
  }
  kind <- if (failed) "error" else if (length(raised)) "warning" else
    NA_character_
  if (failed) {
    return(list(values = NULL, problem = problem, kind = kind, bad = NULL))
  }
  values <- fit_values(value)
  list(values = values, problem = problem, kind = kind,
       bad = if (is.null(values)) describe_fit_value(value))
}

# What `fn` returned as a named double vector, or NULL where it is not
# named numbers: a numeric vector, or a list of single numbers, with
# names, each once.
fit_values <- function(x) {
  if (is.list(x) && !is.object(x)) {
    single <- vapply(x, function(e) {
      is_numbers(e) && length(e) == 1L && is.null(dim(e))
    }, NA)
    if (!all(single)) {
      return(NULL)
    }
    x <- unlist(x)
  }
  if (!(is_numbers(x) && is.null(dim(x)) && length(x) > 0L &&
          well_named(names(x)))) {
    return(NULL)
  }
  stats::setNames(as.double(x), names(x))
}

well_named <- function(names) {
  !is.null(names) && !anyNA(names) && all(nzchar(names)) &&
    !anyDuplicated(names)
}

# What a fit returned that is not named numbers, for the refusal: "a
# character vector", "a double vector of length 2 without names", "a list
# whose element 2 (`b`) is \"x\"".
describe_fit_value <- function(x) {
  if (is.list(x) && !is.object(x) && length(x) > 0L) {
    single <- vapply(x, function(e) {
      is_numbers(e) && length(e) == 1L && is.null(dim(e))
    }, NA)
    if (!all(single)) {
      i <- which(!single)[[1L]]
      name <- names(x)[i]
      return(sprintf("a list whose element %s%s is %s", format_count(i),
                     if (is.null(name) || is.na(name) || !nzchar(name)) ""
                     else sprintf(" (`%s`)", name),
                     describe_single(x[[i]])))
    }
    shown <- "a list of numbers"
    x <- unlist(x)
  } else if (is_numbers(x) && is.null(dim(x)) && length(x) > 0L) {
    shown <- sprintf("%s of length %s", describe_type(x),
                     format_count(length(x)))
  } else {
    return(describe_single(x))
  }
  names <- names(x)
  if (is.null(names)) {
    return(paste(shown, "without names"))
  }
  if (anyNA(names) || !all(nzchar(names))) {
    return(sprintf("%s whose element %s has no name", shown,
                   format_count(which(is.na(names) | !nzchar(names))[[1L]])))
  }
  sprintf("%s with the name `%s` twice", shown, names[anyDuplicated(names)])
}

# --- the results --------------------------------------------------------------

# The columns of the result that are not the fits' own.
fit_columns <- c("replicate", "k", "problem")

# The fits as one data frame: `replicate`, `k`, one column per name that
# the fits returned, `problem`. A fit that did not return named numbers,
# or not the names of the others, is refused here, naming its series.
fits_table <- function(fits, replicate, k, call) {
  which_series <- function(i) {
    if (is.null(replicate)) "the series" else
      paste("replicate", format_value(replicate[[i]]))
  }
  bad <- which(!vapply(fits, function(f) is.null(f$bad), NA))
  if (length(bad)) {
    i <- bad[[1L]]
    abort_argument(
      sprintf(paste("`fn` must return named numbers (a named numeric",
                    "vector, or a list of single named numbers); for %s it",
                    "returned %s."),
              which_series(i), fits[[i]]$bad),
      "fn", call
    )
  }
  values <- lapply(fits, `[[`, "values")
  fitted <- which(!vapply(values, is.null, NA))
  columns <- if (length(fitted)) names(values[[fitted[[1L]]]]) else
    character()
  if (any(columns %in% fit_columns)) {
    abort_argument(
      sprintf(paste("`fn` must not return the names of the result's own",
                    "columns, %s; for %s it returned `%s`."),
              and_list(paste0("`", fit_columns, "`")),
              which_series(fitted[[1L]]),
              columns[columns %in% fit_columns][[1L]]),
      "fn", call
    )
  }
  same <- vapply(values[fitted], function(v) {
    length(v) == length(columns) && all(names(v) %in% columns)
  }, NA)
  if (!all(same)) {
    i <- fitted[!same][[1L]]
    abort_argument(
      sprintf(paste("`fn` must return the same names for every series; for",
                    "%s it returned %s, not %s as for %s."),
              which_series(i), and_list(paste0("`", names(values[[i]]), "`")),
              and_list(paste0("`", columns, "`")),
              which_series(fitted[[1L]])),
      "fn", call
    )
  }
  numbers <- matrix(NA_real_, length(fits), length(columns))
  if (length(fitted)) {
    numbers[fitted, ] <- matrix(
      unlist(lapply(values[fitted], `[`, columns), use.names = FALSE),
      length(fitted), length(columns), byrow = TRUE
    )
  }
  out <- list()
  if (!is.null(replicate)) out$replicate <- replicate
  out$k <- as.integer(k)
  for (j in seq_along(columns)) out[[columns[[j]]]] <- numbers[, j]
  out$problem <- as.character(vapply(fits, `[[`, "", "problem"))
  new_data_frame(out)
}

# The kind of each fit's problem (NA where it has none), which the warning
# of the problems counts.
fits_kinds <- function(fits) vapply(fits, `[[`, "", "kind")
