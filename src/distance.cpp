// Euclidean and weighted Euclidean distance between two numeric vectors.
//
// Both run one pass over x, whose full length bounds the loop; y and w are
// read through the checked access, so a shorter y or w warns once per
// missing element (y before w at one index) and contributes NA. The
// indices that every vector holds are read without the check, which
// cannot fail there. Every sum is a single accumulator taking its terms in
// index order, and strict() keeps each operation rounded on its own, so
// results are the same bits whatever the compiler flags.
#include <algorithm>
#include <cmath>

#include "korvu.h"
#include "numerics.h"

namespace korvu {

double dist_euclidean(Rcpp::NumericVector x, Rcpp::NumericVector y) {
  const Doubles xs(x), ys(y);
  const R_xlen_t n = xs.size();
  double sum_of_squares = 0.0;
  auto add = [&sum_of_squares](double xi, double yi) {
    const double d = xi - yi;
    sum_of_squares = strict(sum_of_squares) + strict(d * d);
  };
  R_xlen_t i = 0;
  for (const R_xlen_t held = std::min(n, ys.size()); i < held; ++i) {
    add(xs.unchecked(i), ys.unchecked(i));
  }
  for (; i < n; ++i) {
    const double xi = xs[i];
    const double yi = ys[i];
    add(xi, yi);
  }
  return std::sqrt(strict(sum_of_squares));
}

double dist_weighted_euclidean(Rcpp::NumericVector x, Rcpp::NumericVector y,
                               Rcpp::NumericVector w) {
  const Doubles xs(x), ys(y), ws(w);
  const R_xlen_t n = xs.size();
  double weighted_sum = 0.0;
  double weight_total = 0.0;
  auto add = [&weighted_sum, &weight_total](double xi, double yi, double wi) {
    const double d = xi - yi;
    weight_total = strict(weight_total) + wi;
    // (d * w) * d, not (d * d) * w: the two round differently.
    weighted_sum = strict(weighted_sum) + strict(strict(d * wi) * d);
  };
  R_xlen_t i = 0;
  for (const R_xlen_t held = std::min({n, ys.size(), ws.size()}); i < held;
       ++i) {
    add(xs.unchecked(i), ys.unchecked(i), ws.unchecked(i));
  }
  for (; i < n; ++i) {
    const double xi = xs[i];
    const double yi = ys[i];
    const double wi = ws[i];
    add(xi, yi, wi);
  }
  // The guard is added once, after the last weight; starting the total at
  // it instead can round differently.
  const double denominator = strict(strict(weight_total) + kDenominatorGuard);
  return std::sqrt(strict(strict(weighted_sum) / denominator));
}

}  // namespace korvu
