# Exact means of doubles, for tests: base R only, no extended precision
# needed. A sum of doubles is held exactly as integer "digits" in base
# 2^24, lowest first: sum(x) == sum(d * 2^(lo + 24 * (seq_along(d) - 1))).
# Each digit is a sum of integers below 2^25 in size, exact in double for
# fewer than 2^26 terms (the limit exact_mean() checks).

# The exponent e of each positive v, 2^e <= v < 2^(e + 1), exactly.
exponent_of <- function(v) {
  e <- floor(log2(v))
  e - (2^e > v)
}

# The digits of sum(x) from 2^lo, k of them (all |x| < 2^(lo + 24 * k)).
exact_digits <- function(x, lo, k) {
  r <- abs(x)
  d <- numeric(k)
  for (j in k:1) {
    p <- 2^(lo + 24 * (j - 1))
    q <- floor(r / p)  # exact: p is a power of two, and q < 2^24
    r <- r - q * p     # exact: the bits of r below p
    d[[j]] <- sum(sign(x) * q)
  }
  d
}

# Digits d (each below 2^53 in size) carried to 0 .. 2^24 - 1, the number's
# magnitude, and its sign.
carried <- function(d) {
  carry <- function(d) {
    for (j in seq_len(length(d) - 1L)) {
      c <- floor(d[[j]] / 2^24)
      d[[j]] <- d[[j]] - c * 2^24
      d[[j + 1L]] <- d[[j + 1L]] + c
    }
    d
  }
  d <- carry(d)
  s <- if (d[[length(d)]] < 0) -1 else as.numeric(any(d != 0))
  list(sign = s, digits = if (s < 0) carry(-d) else d)
}

# The lowest digit's place and the number of digits that hold x and
# anything within a few units in the last place of its elements.
digit_frame <- function(x) {
  a <- abs(x[x != 0])
  lo <- max(min(exponent_of(a)) - 60, -1074)
  list(lo = lo, k = ceiling((max(exponent_of(a)) + 2 - lo) / 24))
}

# sum(x) / n from exact digits: to within about 2^-52, relative.
digits_over_n <- function(d, f, n) {
  d <- carried(d)
  d$sign * sum(d$digits / n * 2^(f$lo + 24 * (seq_len(f$k) - 1)))
}

# The exact mean of `x`, correctly rounded to double (ties to even): start
# within a unit or two in the last place of it, then step to a neighbouring
# double while the midpoint between the two lies on the exact mean's side,
# from the exact sign of 2 * sum(x) - n * (m + neighbour).
exact_mean <- function(x) {
  x <- as.double(x)
  n <- length(x)
  stopifnot(n > 0L, n < 2^26, all(is.finite(x)), max(abs(x)) < 2^1000)
  if (all(x == 0)) return(0)
  f <- digit_frame(x)
  m <- digits_over_n(exact_digits(x, f$lo, f$k), f, n)
  # Digits fine enough for m too, which can be far smaller than the x.
  f <- digit_frame(c(x, if (m == 0) 2^-1074 else m))
  s2 <- 2 * exact_digits(x, f$lo, f$k)
  ulp <- function(v) 2^max(exponent_of(abs(v)) - 52, -1074)
  step <- function(v, dir) {
    if (v == 0) return(dir * 2^-1074)
    u <- ulp(v)
    # Towards zero from a power of two the binade below is twice as fine.
    if ((v > 0) != (dir > 0) && abs(v) == 2^exponent_of(abs(v)) &&
          abs(v) > 2^-1022) u <- u / 2
    v + dir * u
  }
  odd <- function(v) v != 0 && (abs(v) / ulp(v)) %% 2 == 1
  for (dir in c(1, -1)) {
    repeat {
      nb <- step(m, dir)
      beyond <- dir * carried(s2 - n * exact_digits(c(m, nb), f$lo, f$k))$sign
      if (beyond > 0 || (beyond == 0 && odd(m))) m <- nb else break
    }
  }
  m
}

# m - mean(x) for the exact mean: as a double, to within about 2^-52,
# relative, of the error itself (exactly 0 when m is exact).
exact_mean_error <- function(m, x) {
  x <- as.double(x)
  f <- digit_frame(c(x, m))
  digits_over_n(length(x) * exact_digits(m, f$lo, f$k) -
                  exact_digits(x, f$lo, f$k), f, length(x))
}
