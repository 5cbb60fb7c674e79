# Running a function over many series, each from its own random number
# stream: on the future framework's backends through future.apply where
# it is installed, else one after another here, with the same streams and
# results; and this session's random state, kept.

# `fun` applied to each element of `items`, element i from stream i of
# replicate_streams(length(items), seed) (with a seed drawn from this
# session's generator where `seed` is NULL), in chunks of `chunk_size`
# (NULL: future.apply's default). `use_future` FALSE runs them here
# without future.apply.
run_on_streams <- function(items, fun, seed, chunk_size,
                           use_future = requireNamespace("future.apply",
                                                         quietly = TRUE)) {
  n <- length(items)
  if (is.null(seed)) {
    # One draw of this session's generator, which set.seed() reproduces,
    # taken before the state is saved: the call advances the session's
    # stream by that draw alone.
    seed <- sample.int(.Machine$integer.max, 1L)
  }
  if (n == 0L) {
    return(list())
  }
  streams <- replicate_streams(n, seed)
  saved <- random_state()
  on.exit(restore_random_state(saved), add = TRUE)
  if (use_future) {
    return(future.apply::future_lapply(items, fun, future.seed = streams,
                                       future.chunk.size = chunk_size))
  }
  lapply(seq_len(n), function(i) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    fun(items[[i]])
  })
}

# This session's random state: its `.Random.seed` (NULL where there is
# none) and its kinds of generator.
random_state <- function() {
  list(seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE),
       kinds = RNGkind())
}

# Puts back the random state `saved` (random_state()). Where there was no
# `.Random.seed`, the kinds are set again and the seed that setting them
# makes is removed: R keeps the kind of the last `.Random.seed` it read
# (a stream's L'Ecuyer-CMRG), and would seed the session's next draw with
# it.
restore_random_state <- function(saved) {
  if (!is.null(saved$seed)) {
    assign(".Random.seed", saved$seed, envir = globalenv())
    # R reads the kind from it when it next loads the state: loaded now,
    # so that the streams' kind is not kept should it be removed first.
    RNGkind()
    return(invisible())
  }
  kinds <- saved$kinds
  # (The "Rounding" sampler warns whenever it is chosen; it was chosen
  # before, and warned then.)
  suppressWarnings(RNGkind(kinds[[1L]], kinds[[2L]], kinds[[3L]]))
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
