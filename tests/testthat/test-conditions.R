# The wording of korvu's messages: values shown with the digits they take,
# and the places of offending elements.

test_that("values are shown in the shortest form that reads back", {
  # R reads a number with long double arithmetic, which valgrind carries
  # at double precision: there 1 - 2^-53 does not read back from any form.
  skip_without_extended_sums()
  # The shortest form by hand: the fewest significant digits that give the
  # same double.
  shortest_digits <- function(x) {
    for (d in 1:17) {
      if (identical(as.numeric(sprintf("%.*g", d, x)), x)) {
        return(d)
      }
    }
  }
  significant <- function(shown) {
    mantissa <- sub("e.*$", "", shown)
    nchar(sub("^0*", "", gsub("[^0-9]", "", mantissa)))
  }
  for (x in c(0.5, -0.1, 1 / 3, log(2), 0.1 + 0.2, 1e-300, 2^-1074, 1e5,
              123456789012, .Machine$double.xmax, 1 - 2^-53, 7)) {
    shown <- korvu:::format_value(x)
    expect_identical(as.numeric(shown), x, label = shown)
    expect_identical(significant(shown), shortest_digits(x),
                     label = sprintf("significant digits of %s", shown))
  }
  expect_identical(vapply(c(NA, NaN, Inf, -Inf), korvu:::format_value, ""),
                   c("NA", "NaN", "Inf", "-Inf"))
})
