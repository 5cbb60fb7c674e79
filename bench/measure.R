# The measuring step of `make bench`: runs each question file of
# bench/questions/ in the order of its number (each checks that the
# expressions it compares agree, then times them) and
# writes every measurement to results.csv and what the run ran on to
# run.dcf, in bench/ (bench/quick/ for a quick run). bench/report.R turns
# them into the figures.
#
# Environment: BENCH_QUICK=1 for a short run (fewer rounds, no 10^7
# sizes); KORVU_LIB=dir to measure the korvu installed in another library
# (a quick run unless BENCH_QUICK=0); BENCH_WAIT_MINUTES=m to wait up to m
# minutes for the 1-minute load average to fall below BENCH_MAX_LOAD
# (default 1.2). `Rscript bench/measure.R distance rows` runs only the
# questions named (a quick run unless BENCH_QUICK=0).
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
source(file.path("bench", "lib.R"))

# The questions, in the order they run: the files of bench/questions/ by
# their numbers (lib.R's question_files()). The distances come first,
# before the simulators' 10^7-row matrices (240 MB) change the state of the
# C library's allocator.
questions <- question_files()
chosen <- commandArgs(trailingOnly = TRUE)
if (length(chosen) > 0L) {
  unknown <- setdiff(chosen, questions$question)
  if (length(unknown) > 0L) {
    stop(sprintf("no question %s in %s/ (there are: %s)",
                 paste(unknown, collapse = ", "), question_dir,
                 paste(questions$question, collapse = ", ")), call. = FALSE)
  }
  questions <- questions[questions$question %in% chosen, ]
  if (!nzchar(Sys.getenv("BENCH_QUICK"))) Sys.setenv(BENCH_QUICK = "1")
}

# korvu comes from ./.lib (where `make install` puts it), or from the
# library named by KORVU_LIB.
korvu_lib <- normalizePath(Sys.getenv("KORVU_LIB", ".lib"), mustWork = FALSE)
if (dir.exists(korvu_lib)) .libPaths(unique(c(korvu_lib, .libPaths())))
suppressPackageStartupMessages({
  library(korvu)
  library(bench)
})
say("korvu %s from %s%s", packageVersion("korvu"),
    dirname(find.package("korvu")), if (quick_run()) " (quick run)" else "")

# --- the machine --------------------------------------------------------------
wait_minutes <- as.numeric(Sys.getenv("BENCH_WAIT_MINUTES", "0"))
max_load <- as.numeric(Sys.getenv("BENCH_MAX_LOAD", "1.2"))
deadline <- Sys.time() + wait_minutes * 60
while (isTRUE(load_average()[1L] >= max_load) && Sys.time() < deadline) {
  say("load %.2f >= %.2f, waiting", load_average()[1L], max_load)
  Sys.sleep(30)
}
started <- Sys.time()
load_start <- load_average()

first_line <- function(command, args, pattern = NULL) {
  out <- tryCatch(suppressWarnings(system2(command, args, stdout = TRUE)),
                  error = function(e) character())
  if (!is.null(pattern)) {
    out <- sub(pattern, "", grep(pattern, out, value = TRUE))
  }
  if (length(out) == 0L) NA_character_ else trimws(out[[1L]])
}
cpu <- first_line("lscpu", character(), "^Model name:")
gcc <- first_line("gcc", "--version")

# --- the floors, compiled as korvu is -----------------------------------------
# korvu's own preprocessor flags (src/Makevars) apply to the floors too,
# with src/ on the include path for korvu's headers; everything else comes
# from R's Makeconf (and any user Makevars) for both.
makevars <- readLines(file.path("src", "Makevars"))
pkg_cppflags <- trimws(sub("^PKG_CPPFLAGS\\s*=", "",
                           grep("^PKG_CPPFLAGS\\s*=", makevars, value = TRUE)))
Sys.setenv(PKG_CPPFLAGS = paste(c(pkg_cppflags,
                                  paste0("-I", normalizePath("src"))),
                                collapse = " "))
floor_cpp <- normalizePath(file.path("bench", "floor.cpp"))
floors <- new.env()
Rcpp::sourceCpp(floor_cpp, env = floors,
                cacheDir = file.path(tempdir(), "floor"), rebuild = TRUE)
floor_compile <- local({
  d <- file.path(tempdir(), "dry")
  dir.create(d, showWarnings = FALSE)
  file.copy(floor_cpp, d, overwrite = TRUE)
  old <- setwd(d)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-n", "floor.cpp"), stdout = TRUE)
  grep("floor.cpp", out, value = TRUE)[1L]
})
korvu_log <- file.path(korvu_lib, "install.log")
korvu_compile <- if (file.exists(korvu_log)) {
  grep("-c distance.cpp", readLines(korvu_log), value = TRUE, fixed = TRUE)[1L]
} else {
  NA_character_
}
flags_of <- function(line) {
  if (is.na(line)) return(NA_character_)
  words <- strsplit(line, "\\s+")[[1L]]
  keep <- grepl("^-(O|f|m|W|D|g|std)", words) & !grepl("prefix-map", words)
  paste(words[keep], collapse = " ")
}
say("korvu flags: %s", flags_of(korvu_compile))
say("floor flags: %s", flags_of(floor_compile))

# --- what the questions run with ----------------------------------------------
# The native routines behind the floors' Rcpp functions, so that they are
# called with .Call() directly, as korvu's routines are.
native_of <- function(f) {
  find <- function(e) {
    if (is.call(e)) {
      if (identical(e[[1L]], as.name(".Call"))) return(e[[2L]])
      for (part in as.list(e)) {
        found <- find(part)
        if (!is.null(found)) return(found)
      }
    }
    NULL
  }
  find(body(f))
}
shared <- new.env(parent = globalenv())
sys.source(file.path("bench", "inputs.R"), envir = shared)
sys.source(file.path("bench", "baselines.R"), envir = shared)
local({
  ns <- asNamespace("korvu")
  k_bin <- get("_korvu_simulate_binary_studies", ns)
  k_cont <- get("_korvu_simulate_cont_studies", ns)
  k_dist <- get("_korvu_dist_euclidean", ns)
  k_wdist <- get("_korvu_dist_weighted_euclidean", ns)
  f_bin <- native_of(floors$floor_binary)
  f_cont <- native_of(floors$floor_cont)
  f_dist <- native_of(floors$floor_dist)
  f_wdist <- native_of(floors$floor_wdist)
  f_rng <- native_of(floors$rng_scope_only)
}, envir = shared)

# --- the questions ------------------------------------------------------------
# Each file runs in an environment of its own under `shared`; its value is
# its results rows (lib.R's timed()), labelled with its question's name. A
# file that ends in requires_korvu() is recorded as not measured, with the
# reason.
results <- list()
not_measured <- character()
for (i in seq_len(nrow(questions))) {
  q <- questions$question[[i]]
  path <- file.path(question_dir, questions$file[[i]])
  t0 <- Sys.time()
  rows <- tryCatch(
    source(path, local = new.env(parent = shared))$value,
    bench_skip = function(e) conditionMessage(e),
    error = function(e) {
      stop(sprintf("%s: %s", path, conditionMessage(e)), call. = FALSE)
    }
  )
  if (is.character(rows)) {
    not_measured[[q]] <- rows
    say("%-14s not measured: %s", q, rows)
    next
  }
  results[[q]] <- cbind(question = q, rows, stringsAsFactors = FALSE)
  say("%-14s %5.1f s", q, as.numeric(Sys.time() - t0, units = "secs"))
}
load_end <- load_average()

# --- outputs ------------------------------------------------------------------
out <- out_dir()
dir.create(out, showWarnings = FALSE)
results <- do.call(rbind, c(list(data.frame(
  question = character(), size = numeric(), expr = character(),
  round = integer(), value = numeric(), unit = character()
)), unname(results)))
seconds <- results$unit == "s"
results$value[seconds] <- signif(results$value[seconds], 5L)
utils::write.csv(results[c("question", "size", "expr", "round", "value",
                           "unit")],
                 file.path(out, "results.csv"), row.names = FALSE)
loads <- function(l) paste(sprintf("%.2f", l), collapse = ", ")
write.dcf(data.frame(
  Started = format(started, "%Y-%m-%d %H:%M %Z"),
  Minutes = sprintf("%.1f", as.numeric(Sys.time() - started, units = "mins")),
  Quick = if (quick_run()) "yes" else "no",
  Machine = sprintf("%s, %d CPUs", cpu, parallel::detectCores()),
  R = R.version.string, Compiler = gcc,
  Korvu = as.character(packageVersion("korvu")),
  Korvu_flags = if (is.na(korvu_compile)) {
    sprintf("unknown (no install.log in %s)", korvu_lib)
  } else {
    flags_of(korvu_compile)
  },
  Floor_flags = flags_of(floor_compile),
  Seed = shared$seed, RNG = paste(RNGkind()[1:2], collapse = " / "),
  Load_start = loads(load_start), Load_end = loads(load_end),
  Not_measured = paste(sprintf("%s: %s", names(not_measured), not_measured),
                       collapse = "\n"),
  check.names = FALSE
), file.path(out, "run.dcf"), width = 1000L, keep.white = "Not_measured")
say("measurements written to %s", file.path(out, "results.csv"))
