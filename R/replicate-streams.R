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
#' @section The streams: `set.seed(seed, kind = "L'Ecuyer-CMRG")` would
#'   give a first state; each next state is [parallel::nextRNGStream()] of
#'   the one before, and replicate `i` gets [parallel::nextRNGSubStream()]
#'   of the `i`-th state, as future makes them. The first element of each
#'   stream also records this session's kinds of normal and of sample
#'   generation ([RNGkind()]), as `set.seed()` does.
#'
#'   The first state is computed as `set.seed()` computes it, without
#'   calling it: this session's random state is left exactly as it was,
#'   its `.Random.seed` (or none where there was none), its kinds, and,
#'   under `RNGkind(normal.kind = "Box-Muller")`, the second normal
#'   deviate that R keeps for the next `rnorm()`, which `set.seed()` would
#'   discard.
#'
#' @param n The number of replicates: a whole number from 1 to 10,000,000
#'   (10 million streams take about 0.8 GB; a study of more replicates
#'   gives each job a stream and its replicates in one call).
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
#'   # (get(): a function that names .Random.seed would have future send
#'   # this session's along with it, as a global.)
#'   by_future <- future.apply::future_lapply(
#'     1:3, function(i) get(".Random.seed", envir = globalenv()),
#'     future.seed = 2024
#'   )
#'   identical(by_future, streams)
#' }
#' @export
replicate_streams <- function(n, seed) {
  call <- sys.call()
  check_number_whole(n, min = 1, max = max_streams, call = call)
  check_seed(seed, call = call)
  state <- lecuyer_seed(seed)
  streams <- vector("list", n)
  for (i in seq_len(n)) {
    streams[[i]] <- parallel::nextRNGSubStream(state)
    state <- parallel::nextRNGStream(state)
  }
  streams
}

# A seed of the streams, a whole number as set.seed() takes it (or, with
# `allow_null`, NULL).
check_seed <- function(seed, ..., allow_null = FALSE, call = sys.call(-1L)) {
  check_dots_empty(...)
  check_number_whole(seed, min = -max_count, max = max_count,
                     allow_null = allow_null, call = call)
}

# The most streams replicate_streams() makes: a list of 10 million takes
# about 0.8 GB, and a count near the integer limit would take the
# machine's memory before it could be refused.
max_streams <- 1e7

# The `.Random.seed` that `set.seed(seed, kind = "L'Ecuyer-CMRG")` makes,
# computed as R's RNG_Init() computes it, without touching this session's
# state: 50 scrambling steps of seed <- 69069 * seed + 1 (mod 2^32) from
# the seed as an unsigned 32-bit number, then one step per element of the
# state, stepping again while it is not below m2 = 4294944443; the first
# element is the kind code, which keeps this session's normal and sample
# kinds. The products stay below 2^49, exact in doubles.
lecuyer_seed <- function(seed) {
  x <- as.double(seed) %% 2^32
  step <- function(x) (69069 * x + 1) %% 2^32
  for (j in seq_len(50L)) x <- step(x)
  state <- numeric(6L)
  for (j in seq_len(6L)) {
    x <- step(x)
    while (x >= 4294944443) x <- step(x)
    state[[j]] <- x
  }
  # As signed 32-bit integers: 2^31 is R's NA_integer_, which as.integer()
  # would give with a warning.
  state[state >= 2^31] <- state[state >= 2^31] - 2^32
  seeds <- rep.int(NA_integer_, 6L)
  seeds[state != -2^31] <- as.integer(state[state != -2^31])
  c(rng_kind_code(7L), seeds)
}

# The first element of `.Random.seed` for the generator `kind` (R's code of
# it, 7 for L'Ecuyer-CMRG) with this session's kinds of normal and sample
# generation, as R encodes them: kind + 100 * normal + 10000 * sample.
rng_kind_code <- function(kind) {
  kinds <- RNGkind()
  normal <- match(kinds[[2L]], c("Buggy Kinderman-Ramage", "Ahrens-Dieter",
                                 "Box-Muller", "user-supplied", "Inversion",
                                 "Kinderman-Ramage")) - 1L
  sample <- match(kinds[[3L]], c("Rounding", "Rejection")) - 1L
  as.integer(kind + 100L * normal + 10000L * sample)
}
