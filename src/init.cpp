// korvu's face towards R: the registration table, the init routine and the
// four .Call entry wrappers.
//
// Each wrapper keeps a result holder, enters the random-number scope, makes
// a double vector of each argument from the last to the first, runs its
// computation, releases the vectors (the end of their block), leaves the
// scope and hands the result to R. When an exception or an R error (turned
// into Rcpp::LongjumpException by korvu::unwind_protect) leaves the body,
// the same objects are released in the same order by their destructors;
// BEGIN_RCPP/END_RCPP then turn it into R's error, interrupt or jump.
#include <R_ext/Rdynload.h>

#include "korvu.h"
#include "runtime.h"

namespace {

// A double vector of x: x itself when it is one, R's coercion of a logical,
// integer, complex or raw vector (with R's own warnings), and
// Rcpp::not_compatible for any other type. Whatever R may allocate for it
// happens under the guard: the coercion, and the elements of an ALTREP
// double vector (a compact sequence, a wrapper), which some make only when
// their data pointer is first taken; the vector made from it then finds
// them there.
Rcpp::NumericVector as_doubles(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
      if (ALTREP(x)) {
        korvu::unwind_protect([x] {
          REAL(x);
          return R_NilValue;
        });
      }
      return Rcpp::NumericVector(x);
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
      return Rcpp::NumericVector(
          korvu::unwind_protect([x] { return Rf_coerceVector(x, REALSXP); }));
    default:
      throw Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          Rf_type2char(TYPEOF(x)), Rf_type2char(REALSXP));
  }
}

SEXP as_result(double value) {
  return korvu::unwind_protect([value] { return Rf_ScalarReal(value); });
}

}  // namespace

// distance.cpp
extern "C" SEXP _korvu_dist_euclidean(SEXP x_sexp, SEXP y_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  korvu::RngScope rng_scope;
  {
    Rcpp::NumericVector y = as_doubles(y_sexp);
    Rcpp::NumericVector x = as_doubles(x_sexp);
    result = as_result(korvu::dist_euclidean(x, y));
  }
  rng_scope.leave();
  return result;
  END_RCPP
}

// distance.cpp
extern "C" SEXP _korvu_dist_weighted_euclidean(SEXP x_sexp, SEXP y_sexp,
                                               SEXP w_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  korvu::RngScope rng_scope;
  {
    Rcpp::NumericVector w = as_doubles(w_sexp);
    Rcpp::NumericVector y = as_doubles(y_sexp);
    Rcpp::NumericVector x = as_doubles(x_sexp);
    result = as_result(korvu::dist_weighted_euclidean(x, y, w));
  }
  rng_scope.leave();
  return result;
  END_RCPP
}

// simulate_binary.cpp
extern "C" SEXP _korvu_simulate_binary_studies(SEXP n_control_sexp,
                                               SEXP n_treatment_sexp,
                                               SEXP p_control_sexp,
                                               SEXP log_odds_ratio_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  korvu::RngScope rng_scope;
  {
    Rcpp::NumericVector log_odds_ratio = as_doubles(log_odds_ratio_sexp);
    Rcpp::NumericVector p_control = as_doubles(p_control_sexp);
    Rcpp::NumericVector n_treatment = as_doubles(n_treatment_sexp);
    Rcpp::NumericVector n_control = as_doubles(n_control_sexp);
    result = korvu::simulate_binary_studies(n_control, n_treatment, p_control,
                                            log_odds_ratio);
  }
  rng_scope.leave();
  return result;
  END_RCPP
}

// simulate_cont.cpp
extern "C" SEXP _korvu_simulate_cont_studies(
    SEXP n_control_sexp, SEXP n_treatment_sexp, SEXP mean_control_sexp,
    SEXP sd_control_sexp, SEXP sd_treatment_sexp, SEXP mean_difference_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  korvu::RngScope rng_scope;
  {
    Rcpp::NumericVector mean_difference = as_doubles(mean_difference_sexp);
    Rcpp::NumericVector sd_treatment = as_doubles(sd_treatment_sexp);
    Rcpp::NumericVector sd_control = as_doubles(sd_control_sexp);
    Rcpp::NumericVector mean_control = as_doubles(mean_control_sexp);
    Rcpp::NumericVector n_treatment = as_doubles(n_treatment_sexp);
    Rcpp::NumericVector n_control = as_doubles(n_control_sexp);
    result =
        korvu::simulate_cont_studies(n_control, n_treatment, mean_control,
                                     sd_control, sd_treatment, mean_difference);
  }
  rng_scope.leave();
  return result;
  END_RCPP
}

// clang-format off
// Through the generic function type: the table stores every entry as a
// DL_FUNC, whatever its arity.
#define KORVU_CALL(name, n) \
  {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&name)), n}

static const R_CallMethodDef call_routines[] = {
    KORVU_CALL(_korvu_dist_euclidean,          2),
    KORVU_CALL(_korvu_dist_weighted_euclidean, 3),
    KORVU_CALL(_korvu_simulate_binary_studies, 4),
    KORVU_CALL(_korvu_simulate_cont_studies,   6),
    {NULL, NULL, 0}};
// clang-format on

// Only .Call routines are registered, and names resolve through this table
// alone; the routines stay callable by name (no R_forceSymbols).
extern "C" void R_init_korvu(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
