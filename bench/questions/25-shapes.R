# Row-wise distances by shape (per element)
#
# Is any shape of matrix slower with the row-wise distances than calling
# the scalar function on each row? Narrow matrices go a column at a time in
# R, wide ones a row at a time through the routine; the shapes span both
# and the cross-over of the rule in R/distance.R (wide()).
set.seed(seed)
shapes <- list(c(1, 1e5), c(1, 1e4), c(10, 1e4), c(100, 1e3), c(30, 100),
               c(300, 100), c(1e3, 30), c(2e4, 8), c(3, 3))
per_row <- function(x, y) {
  out <- numeric(nrow(x))
  for (i in seq_len(nrow(x))) out[[i]] <- dist_euclidean(x[i, ], y)
  out
}
rows <- list()
for (shape in shapes) {
  m <- matrix(rnorm(prod(shape)), shape[[1L]], shape[[2L]])
  v <- rnorm(shape[[2L]])
  w <- runif(shape[[2L]])
  label <- sprintf("%gx%g", shape[[1L]], shape[[2L]])
  exprs <- list(
    bquote(dist_euclidean_rows(.(m), .(v))),
    bquote(per_row(.(m), .(v))),
    bquote(dist_weighted_euclidean_rows(.(m), .(v), .(w))),
    bquote(dist_per_row(.(m), .(v), .(w)))
  )
  names(exprs) <- paste0(c("rows_", "per_row_", "w_rows_", "w_per_row_"),
                         label)
  values <- values_of(exprs)
  agree(values[1:2])
  agree(values[3:4])
  size <- prod(shape)
  rows[[label]] <- timed(exprs, size, reps = max(1L, plan(size)$reps %/% 10L),
                         rounds = if (quick_run()) 5L else 11L)
}
do.call(rbind, unname(rows))
