// Binary-outcome study simulator: one 0/1 outcome per participant, drawn
// with R's rbinom, study after study and within a study control before
// treatment, into one result matrix (study, arm, outcome).
#include <cmath>

#include "korvu.h"
#include "numerics.h"
#include "simulate.h"

namespace korvu {

namespace {

// The treatment arm's event probability: the control probability shifted by
// the log odds ratio on the logit scale, one rounded operation at a time in
// this order. The guard keeps p = 1 finite; p = 0 gives log(0) = -Inf and
// so probability 0.
double treatment_probability(double p, double p_again, double log_or) {
  const double a = strict(1.0 - p_again);
  const double b = strict(a + kDenominatorGuard);
  const double q = strict(p / b);
  const double logit = strict(std::log(q));
  const double shifted = strict(logit + log_or);
  const double e = strict(std::exp(-shifted));
  const double d = strict(e + 1.0);
  return 1.0 / d;
}

// Participants the arm sizes give: each arm's size truncated once, counted
// when positive. Reads nothing past an end and warns about nothing.
std::int64_t participants(const Doubles& n_control, const Doubles& n_treatment,
                          int studies) {
  std::int64_t total = 0;
  for (int i = 0; i < studies; ++i) {
    const int m = to_count(n_control.peek(i));
    const int t = to_count(n_treatment.peek(i));
    if (m > 0) total += m;
    if (t > 0) total += t;
  }
  return total;
}

}  // namespace

Rcpp::NumericMatrix simulate_binary_studies(
    Rcpp::NumericVector n_control, Rcpp::NumericVector n_treatment,
    Rcpp::NumericVector p_control, Rcpp::NumericVector log_odds_ratio) {
  check_not_long(n_control, "n_control");
  check_not_long(n_treatment, "n_treatment");
  check_not_long(p_control, "p_control");
  check_not_long(log_odds_ratio, "log_odds_ratio");
  const Doubles nc(n_control), nt(n_treatment), pc(p_control),
      lor(log_odds_ratio);
  const int studies = static_cast<int>(nc.size());

  const int rows = row_count(nc, nt);
  // A negative row count is left to R's allocation, which refuses it.
  if (rows >= 0) check_participants_fit(participants(nc, nt, studies), rows);

  Rcpp::NumericMatrix result = allocate_result(rows);
  ResultWriter out(result);
  int row = 0;
  for (int i = 0; i < studies; ++i) {
    const double study = static_cast<double>(i + 1);

    const int m = to_count(nc[i]);
    for (int k = 0; k < m; ++k) {
      out.set(row, 0, study);
      out.set(row, 1, 0.0);
      // Read for every participant, not once per study: a p_control
      // shorter than n_control warns once per participant beyond its end.
      const double p = pc[i];
      out.set(row, 2, Rf_rbinom(1.0, p));
      poll_interrupt(++row);
    }

    // p_control[i] is read twice more, once per use in the formula, so a
    // short p_control warns twice here; keep the two reads.
    const double p = pc[i];
    const double p_again = pc[i];
    const double p_treatment = treatment_probability(p, p_again, lor[i]);

    const int t = to_count(nt[i]);
    for (int k = 0; k < t; ++k) {
      out.set(row, 0, study);
      out.set(row, 1, 1.0);
      out.set(row, 2, Rf_rbinom(1.0, p_treatment));
      poll_interrupt(++row);
    }
  }
  return result;
}

}  // namespace korvu
