// The floors korvu is measured against: the least compiled code that does
// the same work as korvu's routines, with no checks and no conversions.
// bench/measure.R compiles this file with Rcpp::sourceCpp, which builds it
// with R CMD SHLIB and so with the compiler and flags R builds korvu with
// (plus korvu's PKG_CPPFLAGS and src/ on the include path, which
// measure.R passes on). It is not part of korvu.
//
// Inputs are trusted: double vectors of one element per study (simulators)
// or of one length (distances), whole non-negative arm sizes.
#include <Rcpp.h>

#include <cmath>
#include <cstring>

// korvu's strict(): the rounding barrier its distances sum with.
#include "numerics.h"

namespace {

using korvu::strict;

// rows x 3 zero-filled double matrix.
SEXP zero_matrix(int rows) {
  SEXP m = Rf_allocMatrix(REALSXP, rows, 3);
  std::memset(REAL(m), 0, sizeof(double) * 3 * static_cast<size_t>(rows));
  return m;
}

int row_count(const double* nc, const double* nt, int k) {
  double a = 0.0, b = 0.0;
  for (int i = 0; i < k; ++i) a += nc[i];
  for (int i = 0; i < k; ++i) b += nt[i];
  return static_cast<int>(a + b);
}

}  // namespace

// Same draws, same order, same matrix as simulate_binary_studies.
// [[Rcpp::export]]
SEXP floor_binary(SEXP n_control, SEXP n_treatment, SEXP p_control,
                  SEXP log_odds_ratio) {
  const double* nc = REAL(n_control);
  const double* nt = REAL(n_treatment);
  const double* pc = REAL(p_control);
  const double* lor = REAL(log_odds_ratio);
  const int k = Rf_length(n_control);
  const int rows = row_count(nc, nt, k);
  SEXP m = PROTECT(zero_matrix(rows));
  double* study = REAL(m);
  double* arm = study + rows;
  double* outcome = arm + rows;
  int r = 0;
  for (int i = 0; i < k; ++i) {
    const double s = i + 1.0;
    const double p = pc[i];
    for (int j = 0, m0 = static_cast<int>(nc[i]); j < m0; ++j, ++r) {
      study[r] = s;
      arm[r] = 0.0;
      outcome[r] = R::rbinom(1.0, p);
    }
    // korvu's treatment probability (p_treatment() in bench/baselines.R).
    const double pt =
        1.0 / (std::exp(-(std::log(p / ((1.0 - p) + 1e-10)) + lor[i])) + 1.0);
    for (int j = 0, m1 = static_cast<int>(nt[i]); j < m1; ++j, ++r) {
      study[r] = s;
      arm[r] = 1.0;
      outcome[r] = R::rbinom(1.0, pt);
    }
  }
  UNPROTECT(1);
  return m;
}

// Same draws, same order, same matrix as simulate_cont_studies.
// [[Rcpp::export]]
SEXP floor_cont(SEXP n_control, SEXP n_treatment, SEXP mean_control,
                SEXP sd_control, SEXP sd_treatment, SEXP mean_difference) {
  const double* nc = REAL(n_control);
  const double* nt = REAL(n_treatment);
  const double* mc = REAL(mean_control);
  const double* sc = REAL(sd_control);
  const double* st = REAL(sd_treatment);
  const double* md = REAL(mean_difference);
  const int k = Rf_length(n_control);
  const int rows = row_count(nc, nt, k);
  SEXP m = PROTECT(zero_matrix(rows));
  double* study = REAL(m);
  double* arm = study + rows;
  double* outcome = arm + rows;
  int r = 0;
  for (int i = 0; i < k; ++i) {
    const double s = i + 1.0;
    const double mean_c = mc[i], sd_c = sc[i];
    const double mean_t = md[i] + mean_c, sd_t = st[i];
    for (int j = 0, m0 = static_cast<int>(nc[i]); j < m0; ++j, ++r) {
      study[r] = s;
      arm[r] = 0.0;
      outcome[r] = R::rnorm(mean_c, sd_c);
    }
    for (int j = 0, m1 = static_cast<int>(nt[i]); j < m1; ++j, ++r) {
      study[r] = s;
      arm[r] = 1.0;
      outcome[r] = R::rnorm(mean_t, sd_t);
    }
  }
  UNPROTECT(1);
  return m;
}

// The strict left-to-right sum of squared differences, square-rooted. The
// sums take the barrier as korvu's do (sum = strict(sum) + term), which
// keeps the loop short enough to run alike wherever it lands.
// [[Rcpp::export(rng = false)]]
double floor_dist(SEXP x, SEXP y) {
  const double* a = REAL(x);
  const double* b = REAL(y);
  const R_xlen_t n = XLENGTH(x);
  double s = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    s = strict(s) + strict(d * d);
  }
  return std::sqrt(strict(s));
}

// sqrt(sum((d * w) * d) / (sum(w) + 1e-10)), both sums strict, one pass.
// [[Rcpp::export(rng = false)]]
double floor_wdist(SEXP x, SEXP y, SEXP w) {
  const double* a = REAL(x);
  const double* b = REAL(y);
  const double* c = REAL(w);
  const R_xlen_t n = XLENGTH(x);
  double s = 0.0, t = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    t = strict(t) + c[i];
    s = strict(s) + strict(strict(d * c[i]) * d);
  }
  return std::sqrt(strict(s) / (strict(t) + 1e-10));
}

// The per-call floor: enters and leaves the random-number scope (Rcpp's
// generated wrapper does both), nothing else.
// [[Rcpp::export]]
void rng_scope_only() {}
