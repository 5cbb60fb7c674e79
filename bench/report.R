# The report step of `make bench`: reads what bench/measure.R wrote
# (results.csv and run.dcf), checks every row of bench/targets.csv in one
# loop, prints each ratio with its limit and why, and writes the figures:
# the section of README.md between its bench:results markers (opening
# with the targets met and not met, and why), from the template
# bench/README.md, and the plot time-per-row.png. A full run rewrites
# bench/README.md and the plot man/figures/time-per-row.png (where the
# package's README and its documentation site take it from); a quick run
# writes both to bench/quick/ (see lib.R).
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (length(script) == 1L) setwd(file.path(dirname(script), ".."))
source(file.path("bench", "lib.R"))

out <- out_dir()
if (!file.exists(file.path(out, "run.dcf"))) {
  stop("no measurements in ", out, "/: run bench/measure.R first",
       call. = FALSE)
}
results <- utils::read.csv(file.path(out, "results.csv"),
                           stringsAsFactors = FALSE)
run <- as.list(read.dcf(file.path(out, "run.dcf"),
                        keep.white = "Not_measured")[1L, ])
not_measured <- trimws(strsplit(run$Not_measured, "\n", fixed = TRUE)[[1L]])
not_measured <- stats::setNames(sub("^[^:]*: ", "", not_measured),
                                sub(":.*", "", not_measured))
targets <- utils::read.csv(file.path("bench", "targets.csv"),
                           comment.char = "#", stringsAsFactors = FALSE,
                           colClasses = "character")
# Links from the written README.md to the files of bench/.
to_bench <- if (out == "bench") "" else "../"
# The plot, and the link to it from the written README.md.
plot_file <- if (out == "bench") {
  file.path("man", "figures", "time-per-row.png")
} else {
  file.path(out, "time-per-row.png")
}
plot_link <- if (out == "bench") "../man/figures/time-per-row.png" else
  "time-per-row.png"

# Each question's file, title, what its size counts and text, from the
# files of bench/questions/ (lib.R's question_files()). Every target must
# name one of these questions.
sections <- question_files()
unknown <- setdiff(targets$question, sections$question)
if (length(unknown) > 0L) {
  stop(sprintf("bench/targets.csv names %s, which no file of %s/ provides",
               paste0("\"", unknown, "\"", collapse = ", "), question_dir),
       call. = FALSE)
}
# Each limit is "<= x", ">= x" or empty, and a ratio without one says why
# it has none.
has_limit <- nzchar(targets$limit)
limit <- suppressWarnings(as.numeric(sub("^[<>]= *", "", targets$limit)))
bad <- which(has_limit & (!grepl("^[<>]=", targets$limit) | is.na(limit)) |
               !has_limit & !nzchar(targets$why))
if (length(bad) > 0L) {
  t <- targets[bad[[1L]], ]
  stop(sprintf("bench/targets.csv: \"%s\" %s", t$what, if (nzchar(t$limit)) {
    sprintf("has the limit \"%s\": write \"<= x\" or \">= x\", x a number",
            t$limit)
  } else {
    "has no limit, so its column `why` must say why"
  }), call. = FALSE)
}

# --- formatting ---------------------------------------------------------------
fmt_time <- function(seconds) {
  s <- abs(seconds)
  ifelse(s >= 1, sprintf("%.2f s", seconds),
  ifelse(s >= 1e-3, sprintf("%.2f ms", seconds * 1e3),
  ifelse(s >= 1e-6, sprintf("%.2f µs", seconds * 1e6),
         sprintf("%.0f ns", seconds * 1e9))))
}
fmt_size <- function(n) {
  ifelse(n >= 1e6 & log10(n) == round(log10(n)),
         sprintf("10^%d", as.integer(round(log10(n)))),
         format(n, big.mark = ",", scientific = FALSE, trim = TRUE))
}
fmt_ratio <- function(r) {
  ifelse(abs(r) >= 0.1, sprintf("%.2f", r), formatC(r, digits = 2L,
                                                      format = "g"))
}
fmt_value <- function(v, unit) {
  if (unit == "B") paste(format(v, big.mark = ","), "B") else fmt_time(v)
}
kable <- function(df) {
  as.character(knitr::kable(df, format = "pipe", align = "l",
                            row.names = FALSE))
}

# --- targets ------------------------------------------------------------------
values_of_expr <- function(question, size, expr) {
  keep <- results$question == question & results$size == as.numeric(size) &
    results$expr == expr
  results[keep, c("round", "value", "unit")]
}
targets$measured <- NA_character_
targets$met <- NA
for (i in seq_len(nrow(targets))) {
  t <- targets[i, ]
  a <- values_of_expr(t$question, t$size, t$a)
  b <- values_of_expr(t$question, t$size, t$b)
  if (nrow(a) == 0L || nrow(b) == 0L) {
    # A question that ran timed every expression its targets name: a
    # misspelt expression or size stops the report.
    if (t$question %in% results$question) {
      stop(sprintf(paste("bench/targets.csv: \"%s\": question %s has no",
                         "expression %s at size %s"),
                   t$what, t$question, if (nrow(a) == 0L) t$a else t$b,
                   t$size), call. = FALSE)
    }
    targets$measured[[i]] <- paste("not measured:", if (
      t$question %in% names(not_measured)) not_measured[[t$question]]
      else "not in this run")
    next
  }
  stopifnot(identical(a$round, b$round))
  r <- ratio_of(a$value, b$value)
  targets$measured[[i]] <- if (a$unit[[1L]] == "B") {
    sprintf("%sx (%s)", fmt_ratio(r[[1L]]), fmt_value(a$value, "B"))
  } else {
    sprintf("%sx [%s-%s]", fmt_ratio(r[[1L]]), fmt_ratio(r[[2L]]),
            fmt_ratio(r[[3L]]))
  }
  if (has_limit[[i]]) {
    targets$met[[i]] <- if (startsWith(t$limit, "<=")) r[[1L]] <= limit[[i]]
                        else r[[1L]] >= limit[[i]]
  }
}
shown <- targets[has_limit, c("what", "measured", "limit")]
shown$met <- ifelse(is.na(targets$met[has_limit]), "-",
                    ifelse(targets$met[has_limit], "yes", "**no**"))
shown$why <- targets$why[has_limit]
reported <- targets[!has_limit, c("what", "measured", "why")]
not_met <- which(has_limit & !is.na(targets$met) & !targets$met)
counts <- sprintf(paste("%d targets: %d met, %d not met, %d not measured;",
                        "%d ratios reported without a limit"),
                  sum(has_limit), sum(targets$met, na.rm = TRUE),
                  length(not_met), sum(has_limit & is.na(targets$met)),
                  sum(!has_limit))
options(width = 400L)
print(shown, right = FALSE, row.names = FALSE)
print(reported, right = FALSE, row.names = FALSE)
say("%s", counts)

# What the figures section says first: the counts, then each target not
# met with how korvu means to meet it, from its why.
target_summary <- function() {
  gaps <- targets[not_met, ]
  how <- ifelse(nzchar(gaps$why), sub("\\.$", "", gaps$why),
                "targets.csv does not say how")
  c(strwrap(paste0(counts, "."), width = 72L), "",
    if (nrow(gaps) > 0L) {
      c("Not met, and how korvu means to meet each:", "",
        unlist(lapply(sprintf("- %s: %s, limit %s; %s.", gaps$what,
                              gaps$measured, gaps$limit, how),
                      strwrap, width = 72L, exdent = 2L)), "")
    })
}

# --- the questions' tables ----------------------------------------------------
medians <- if (nrow(results) > 0L) {
  stats::aggregate(value ~ question + size + expr + unit, results,
                   stats::median)
} else {
  results
}
# In the order measured, expressions as listed.
order_key <- paste(results$question, results$size, results$expr)
medians <- medians[order(match(paste(medians$question, medians$size,
                                     medians$expr), unique(order_key))), ]

question_table <- function(q) {
  d <- medians[medians$question == q, ]
  per <- sections$per[match(q, sections$question)]
  unit <- d$unit[[1L]]
  out <- data.frame(
    size = fmt_size(d$size), expression = paste0("`", d$expr, "`"),
    value = fmt_value(d$value, unit),
    per_unit = if (unit == "B") sprintf("%.2f B", d$value / d$size)
               else sprintf("%.1f ns", d$value / d$size * 1e9),
    stringsAsFactors = FALSE
  )
  names(out)[3:4] <- c(if (unit == "B") "bytes" else "median",
                       paste("per", per))
  floors <- d[d$expr == "floor", ]
  if (nrow(floors) > 0L) {
    out[["x floor"]] <- fmt_ratio(
      d$value / floors$value[match(d$size, floors$size)]
    )
  }
  kable(out)
}
# Each measured question's section, in the order measured: its title, a
# link to its file, its opening comment and its table.
question_sections <- function() {
  measured <- unique(results$question)
  rows <- sections[sections$question %in% measured, ]
  rows <- rows[order(match(rows$question, measured)), ]
  unlist(lapply(seq_len(nrow(rows)), function(i) {
    c(sprintf("### %s ([%s](%squestions/%s))", rows$title[[i]],
              rows$file[[i]], to_bench, rows$file[[i]]),
      "", rows$text[[i]], "", question_table(rows$question[[i]]), "")
  }))
}
# Every question file, in run order, with whether this run measured it.
question_index <- function() {
  status <- ifelse(sections$question %in% results$question, "measured",
            ifelse(sections$question %in% names(not_measured),
                   paste("not measured:",
                         not_measured[sections$question]),
                   "not in this run"))
  kable(data.frame(
    question = sprintf("[%s](%squestions/%s)", sections$question, to_bench,
                       sections$file),
    title = sections$title, figures = paste("per", sections$per),
    run = status, stringsAsFactors = FALSE
  ))
}

# --- the plot -----------------------------------------------------------------
plot_per_row <- function(file) {
  png(file, width = 1500, height = 520, res = 110)
  op <- par(mfrow = c(1, 3), mar = c(4.2, 4.2, 2.5, 0.8))
  on.exit({
    par(op)
    dev.off()
  })
  styles <- data.frame(
    expr = c("korvu", "korvu_call", "floor", "pure_r", "rbinom", "rnorm",
             "r_sum", "r_dist"),
    col = c("black", "grey45", "#1b9e77", "#d95f02", "#7570b3", "#7570b3",
            "#d95f02", "#e7298a"),
    pch = c(19, 1, 17, 15, 4, 4, 15, 8), lty = c(1, 2, 1, 1, 3, 3, 1, 3),
    label = c("korvu (exported R function)", "korvu .Call routine",
              "floor (sourceCpp)", "pure R simulator",
              "rbinom(N, 1, 0.3) alone", "rnorm(N) alone",
              "sqrt(sum((x - y)^2))", "dist(rbind(x, y))"),
    stringsAsFactors = FALSE
  )
  for (q in c("binary", "cont", "distance")) {
    d <- medians[medians$question == q & medians$expr %in% styles$expr, ]
    d$per <- d$value / d$size * 1e9
    d <- d[d$per > 0, ]
    if (nrow(d) == 0L) next
    plot(NA, log = "xy", xlim = range(d$size), ylim = range(d$per),
         xlab = if (q == "distance") "elements" else "rows",
         ylab = if (q == "distance") "ns per element" else "ns per row",
         main = switch(q, binary = "simulate_binary_studies",
                       cont = "simulate_cont_studies",
                       distance = "dist_euclidean"),
         xaxt = "n")
    axis(1, at = 10^(0:7), labels = parse(text = paste0("10^", 0:7)))
    s <- styles[styles$expr %in% d$expr, ]
    for (i in seq_len(nrow(s))) {
      de <- d[d$expr == s$expr[[i]], ]
      lines(de$size, de$per, col = s$col[[i]], lty = s$lty[[i]], lwd = 1.6)
      points(de$size, de$per, col = s$col[[i]], pch = s$pch[[i]])
    }
    legend("topright", legend = s$label, col = s$col, pch = s$pch,
           lty = s$lty, bty = "n", cex = 0.85)
  }
}
plot_per_row(plot_file)

# --- README.md ----------------------------------------------------------------
figures <- c(
  paste("<!-- bench:results:start (written by bench/report.R;",
        "edits here are lost) -->"),
  "",
  sprintf("Run of %s (%s minutes%s). Machine: %s; %s; %s.", run$Started,
          run$Minutes, if (run$Quick == "yes") ", a quick run" else "",
          run$Machine, run$R, run$Compiler),
  sprintf("Load average (1, 5, 15 min): %s at the start, %s at the end.",
          run$Load_start, run$Load_end),
  sprintf("korvu %s compiled with: `%s`", run$Korvu, run$Korvu_flags),
  "",
  sprintf("floor compiled with: `%s`", run$Floor_flags),
  "",
  sprintf("Seed %s; RNG %s.", run$Seed, run$RNG),
  "",
  "### Questions",
  "",
  "The files of questions/, in the order they run.",
  "",
  question_index(),
  "",
  "### Targets",
  "",
  target_summary(),
  "Ratios of medians from one interleaved run; in brackets the quartiles",
  "of the per-round ratios. Memory: bytes allocated by one call. Each",
  "row's why comes from targets.csv.",
  "",
  kable(shown),
  "",
  "### Ratios reported without a limit (same run)",
  "",
  kable(reported),
  "",
  question_sections(),
  "### Time per row against size",
  "",
  sprintf("![time per row against size](%s)", plot_link),
  "",
  "<!-- bench:results:end -->"
)
template <- readLines(file.path("bench", "README.md"))
start <- grep("<!-- bench:results:start", template, fixed = TRUE)
end <- grep("<!-- bench:results:end -->", template, fixed = TRUE)
stopifnot(length(start) == 1L, length(end) == 1L, start < end)
readme <- file.path(out, "README.md")
writeLines(c(template[seq_len(start - 1L)], figures,
             template[seq.int(end + 1L, length.out = length(template) - end)]),
           readme)
say("figures written to %s", readme)
