// Continuous-outcome study simulator: one normal outcome per participant,
// drawn with R's rnorm, study after study and within a study control before
// treatment, into one result matrix (study, arm, outcome).
#include <cmath>

#include "korvu.h"
#include "numerics.h"
#include "simulate.h"

namespace korvu {

namespace {

// Participants of one arm: the whole numbers k >= 0 with k < size, so a
// fractional size rounds up and zero, negative and NaN sizes give none.
// Capped at 2^31, which already exceeds any row count.
std::int64_t arm_participants(double size) {
  if (!(size > 0.0)) return 0;
  if (size >= 2147483648.0) return std::int64_t{1} << 31;
  return static_cast<std::int64_t>(std::ceil(size));
}

std::int64_t participants(const Doubles& n_control, const Doubles& n_treatment,
                          int studies) {
  std::int64_t total = 0;
  for (int i = 0; i < studies; ++i) {
    total += arm_participants(n_control.peek(i));
    total += arm_participants(n_treatment.peek(i));
  }
  return total;
}

}  // namespace

Rcpp::NumericMatrix simulate_cont_studies(Rcpp::NumericVector n_control,
                                          Rcpp::NumericVector n_treatment,
                                          Rcpp::NumericVector mean_control,
                                          Rcpp::NumericVector sd_control,
                                          Rcpp::NumericVector sd_treatment,
                                          Rcpp::NumericVector mean_difference) {
  check_not_long(n_control, "n_control");
  check_not_long(n_treatment, "n_treatment");
  check_not_long(mean_control, "mean_control");
  check_not_long(sd_control, "sd_control");
  check_not_long(sd_treatment, "sd_treatment");
  check_not_long(mean_difference, "mean_difference");
  const Doubles nc(n_control), nt(n_treatment), mc(mean_control),
      sc(sd_control), st(sd_treatment), md(mean_difference);
  const int studies = static_cast<int>(nc.size());

  const int rows = row_count(nc, nt);
  // A negative row count is left to R's allocation, which refuses it.
  if (rows >= 0) check_participants_fit(participants(nc, nt, studies), rows);

  Rcpp::NumericMatrix result = allocate_result(rows);
  ResultWriter out(result);
  int row = 0;
  for (int i = 0; i < studies; ++i) {
    const double study = static_cast<double>(i + 1);
    const double mean_c = mc[i];
    const double sd_c = sc[i];
    const double sd_t = st[i];
    const double mean_t = md[i] + mean_c;

    // The arm size is read afresh before every participant (a short
    // n_treatment warns at every test) and the counter compared with it as
    // a double, so a fractional size draws one participant more than its
    // whole part. Hoisting the read would change both.
    for (int k = 0; static_cast<double>(k) < nc[i]; ++k) {
      out.set(row, 0, study);
      out.set(row, 1, 0.0);
      out.set(row, 2, Rf_rnorm(mean_c, sd_c));
      poll_interrupt(++row);
    }
    for (int k = 0; static_cast<double>(k) < nt[i]; ++k) {
      out.set(row, 0, study);
      out.set(row, 1, 1.0);
      out.set(row, 2, Rf_rnorm(mean_t, sd_t));
      poll_interrupt(++row);
    }
  }
  return result;
}

}  // namespace korvu
