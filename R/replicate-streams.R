# One L'Ecuyer-CMRG stream per replicate, made from one seed, as the future
# framework makes them: so that a study started with
# future.apply::future_lapply(..., future.seed = seed) and one whose jobs
# are given their streams (a batchtools registry, resumed after a failure)
# draw the same replicates.

#' One random number stream per replicate, from one seed
#'
#' Gives each of `n` replicates its own L'Ecuyer-CMRG stream of random
#' numbers, a value for `.Random.seed`, made from `seed` alone: exactly the
#' streams that `future.apply::future_lapply(X, FUN, future.seed = seed)`
#' gives the `n` elements of `X`. korvu draws only from R's generator, so a
#' replicate that starts from its stream draws the same numbers whichever
#' process runs it, in whatever order, and when it runs again after a
#' failure.
#'
#' @section Reproducible replicates, in parallel or not: Use the streams
#'   in one of two ways, which give the same replicates:
#'   - `future_lapply(seq_len(n), one_replicate, future.seed = streams)`
#'     (or `future.seed = seed`) on any plan of the future framework: one
#'     core, all of them, or a cluster; however the replicates are split
#'     into chunks.
#'   - A job per replicate (a batchtools registry, say) that sets its
#'     stream, `assign(".Random.seed", streams[[i]], envir = globalenv())`,
#'     before it draws: a job run again after its node failed draws what it
#'     would have drawn.
#'
#'   The vignette "Beyond one machine" (`vignette("scaling-out", package =
#'   "korvu")`) works through both, and says what else keeps replicates
#'   reproducible.
#'
#' @section The streams: `set.seed(seed, kind = "L'Ecuyer-CMRG")` gives a
#'   first state; each next state is [parallel::nextRNGStream()] of the one
#'   before, and replicate `i` gets [parallel::nextRNGSubStream()] of the
#'   `i`-th state, as future makes them. The first element of each stream
#'   also records this session's kinds of normal and of sample generation
#'   ([RNGkind()]), as `set.seed()` does.
#'
#'   This session's random state is left as it was: its `.Random.seed`,
#'   or none where there was none, and its kind of generator.
#'
#' @param n The number of replicates: a whole number from 1.
#' @param seed The seed: a whole number, as [set.seed()] takes it.
#' @return A list of `n` integer vectors of length 7, one `.Random.seed` per
#'   replicate.
#' @seealso [simulate_binary_summaries()], whose `replicates` draw many
#'   series in one call, in the order of as many one-series calls.
#' @examples
#' streams <- replicate_streams(3, seed = 2024)
#' length(streams)
#'
#' # Replicate 2, run on its own: the same draws every time
#' one_replicate <- function(stream) {
#'   assign(".Random.seed", stream, envir = globalenv())
#'   simulate_binary_summaries(c(40, 60), c(40, 55), 0.2,
#'                             log_odds_ratio = rnorm(2, log(0.7), 0.2))
#' }
#' identical(one_replicate(streams[[2]]), one_replicate(streams[[2]]))
#'
#' # The streams that future.apply gives for future.seed = 2024
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   by_future <- future.apply::future_lapply(1:3, function(i) .Random.seed,
#'                                            future.seed = 2024)
#'   identical(by_future, streams)
#' }
#' @export
replicate_streams <- function(n, seed) {
  call <- sys.call()
  check_count(n, "n", call = call)
  check_whole_number(seed, "seed", -max_count, max_count, call = call)
  kinds <- RNGkind()
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_random_state(saved, kinds))

  set.seed(seed, kind = "L'Ecuyer-CMRG")
  state <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  streams <- vector("list", n)
  for (i in seq_len(n)) {
    streams[[i]] <- parallel::nextRNGSubStream(state)
    state <- parallel::nextRNGStream(state)
  }
  streams
}

# Puts back the random state that a function found: its `.Random.seed`
# (which holds the kinds too), or, where there was none, the kinds without
# a seed, so that the next draw seeds the session's own generator anew.
restore_random_state <- function(saved, kinds) {
  if (!is.null(saved)) {
    assign(".Random.seed", saved, envir = globalenv())
    return(invisible())
  }
  # RNGkind() warns of the "Rounding" sampler that a session may have
  # chosen, which it chose knowingly.
  suppressWarnings(RNGkind(kinds[[1L]], kinds[[2L]], kinds[[3L]]))
  rm(".Random.seed", envir = globalenv())
}
