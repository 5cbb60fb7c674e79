# Memory after failures: a call that fails (a warning made an error, a
# handler that leaves the call, a coercion that fails, an allocation that R
# refuses) still releases what it made or coerced, and a returned result is
# the caller's alone. Each check repeats the fault on large inputs and
# expects the memory in use not to grow.

test_that("failing calls on large coerced inputs leak no protection", {
  withr::local_options(warn = 2)
  x <- seq_len(1e6)
  y <- 1:2
  fail <- function() {
    expect_error(native("dist_euclidean", x, y), oob(2, 2), fixed = TRUE)
    expect_error(native("dist_weighted_euclidean", x, x, y), oob(2, 2),
                 fixed = TRUE)
  }
  # Each leaked call would keep a fresh 10^6-element double vector alive.
  expect_no_growth(fail())
})

test_that("handlers that leave the call leak nothing either", {
  x <- seq_len(1e6)
  expect_no_growth(warm_up = NULL, {
    tryCatch(native("dist_euclidean", x, 1:2), warning = function(w) NULL)
    tryCatch(native("dist_euclidean", x, 1:2 + 0i), warning = function(w) NULL)
  })
  # A coercion warning made an error ends the call from inside R's coercion.
  withr::local_options(warn = 2)
  expect_error(native("dist_euclidean", 1i, 1), "imaginary parts discarded")
})

test_that("repeated faults on large inputs leave no memory behind", {
  skip_on_cran()
  # The fault comes after 10^5 draws into a 3 x 100001 matrix, with a
  # coerced 10^6-element sd_control: a leak would keep 1.3 * 10^6 doubles
  # per call.
  sd_control <- rep(1L, 1e6)
  call <- function() {
    native("simulate_cont_studies", c(1e5, 1), c(0, 0), 0, sd_control,
           c(1, 1), c(0, 0))
  }
  for (how in names(leave)) {
    expect_no_growth(expect_identical(leave[[how]](call), oob(1, 1)),
                     label = paste("faults left by", how))
  }
})

test_that("a coercion that fails releases the vectors made before it", {
  # `y`, converted first, is a fresh 10^6-element vector; `x`'s coercion
  # then warns, and the warning made an error ends the call.
  withr::local_options(warn = 2)
  y <- seq_len(1e6)
  fail <- function() {
    expect_error(native("dist_euclidean", 1i, y), "imaginary parts discarded")
  }
  expect_no_growth(fail())
  # The scope was left: the next call follows set.seed() again.
  set.seed(2)
  m <- native("simulate_binary_studies", 3, 0, 0.5, 0)
  set.seed(2)
  expect_bits(m[, 3], as.double(rbinom(3, 1, 0.5)))
})

test_that("a refused allocation releases the coerced inputs", {
  # Integer sizes are coerced to a fresh vector; their total is no count.
  n_control <- seq_len(1e6)
  expect_no_growth(times = 10, warm_up = NULL, expect_error(
    native("simulate_cont_studies", n_control, 0L, 0L, 1L, 1L, 0L),
    "negative length"
  ))
})

test_that("a refused ALTREP expansion releases what was converted before it", {
  # A compact sequence makes its 8 * 10^7 bytes only when its data pointer
  # is first taken. Under a heap limit that refuses them, the call must end
  # with R's error, keeping nothing: here a leak would keep the coerced
  # 10^7-element `w` (the last argument, converted first) after every call.
  x <- as.numeric(seq_len(1e7))
  w <- rep(1L, 1e7)
  fail <- function() {
    with_heap_limit(120, tryCatch(native("dist_weighted_euclidean", x, x, w),
                                  error = conditionMessage))
  }
  expect_match(fail(), "vector memory exhausted", fixed = TRUE)
  expect_no_growth(fail(), times = 10)

  # Through the exported function: `y` expands, `x` cannot; once the caller
  # drops `y`, its 10^7 elements must be freed.
  fail_exported <- function() {
    y <- as.numeric(seq_len(1e7))
    x <- as.numeric(seq_len(1e7))
    with_heap_limit(120, tryCatch(dist_euclidean(x, y),
                                  error = conditionMessage))
  }
  expect_no_growth(times = 1, warm_up = NULL, expect_match(
    fail_exported(), "vector memory exhausted", fixed = TRUE
  ))
})

# Runs `code` (a function) in a child R process whose address space is
# limited to `kb` kilobytes, with the helper functions in `...` (see
# for_child()); returns its value.
run_limited <- function(code, kb, ...) {
  script <- withr::local_tempfile(fileext = ".R")
  fn <- withr::local_tempfile(fileext = ".rds")
  out <- withr::local_tempfile(fileext = ".rds")
  saveRDS(for_child(code, ...), fn)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf("saveRDS(readRDS(%s)(), %s)", deparse(fn), deparse(out))
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  processx::run("sh", c("-c", sprintf("ulimit -v %d && exec '%s' '%s'", kb,
                                      rscript, script)),
                error_on_status = TRUE)
  readRDS(out)
}

test_that("an allocation that R refuses ends the call and nothing else", {
  skip_on_cran()
  skip_if_not_installed("processx")
  # The sanitizers reserve more address space than the limit allows.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "runs under ASan")
  got <- run_limited(function() {
    library(korvu)
    refuse <- function() {
      tryCatch(simulate_cont_studies(c(3e7, 3e7), c(2e7, 2e7), 0, 1, 1, 0),
               error = conditionMessage)
    }
    set.seed(4)
    first <- refuse()
    seed_kept <- identical(.Random.seed, {
      set.seed(4)
      .Random.seed
    })
    grown <- cells_grown_by(refuse)
    set.seed(5)
    m <- simulate_binary_studies(3, 2, 0.5, 0)
    set.seed(5)
    list(first = first, seed_kept = seed_kept, grown = grown,
         next_ok = identical(unname(m[, 3]), as.double(c(
           rbinom(3, 1, 0.5),
           rbinom(2, 1, treatment_probability(0.5, 0))
         ))))
  }, kb = 1.5e6, treatment_probability = treatment_probability,
  cells_grown_by = cells_grown_by, cells_in_use = cells_in_use)
  expect_match(got$first, "^cannot allocate vector of size")
  expect_true(got$seed_kept)
  expect_lt(got$grown, 5e5)
  expect_true(got$next_ok)
})

test_that("nothing keeps a routine's values once it has returned", {
  # A result of 3 * 10^6 cells that the caller drops must be freed.
  simulate <- function(rows) {
    native("simulate_cont_studies", rows, 0, 0, 1, 1, 0)
    NULL
  }
  expect_no_growth(simulate(1e6), times = 1, warm_up = simulate(1))

  # Results are the caller's alone: changing one does not copy it.
  skip_if_not(capabilities("profmem"), "R without memory profiling")
  copies <- function(make) {
    m <- make()
    tracemem(m)
    on.exit(untracemem(m))
    capture.output(m[1L] <- -1)
  }
  expect_identical(copies(function() {
    native("simulate_cont_studies", 2, 2, 0, 1, 1, 0)
  }), character())
  expect_identical(copies(function() simulate_binary_studies(2, 2, 0.5, 0)),
                   character())
})
