// Helpers that only the two study simulators use: the row count, the check
// that the participants fit in it, and the result matrix with its writer.
#ifndef KORVU_SIMULATE_H
#define KORVU_SIMULATE_H

#include <Rcpp.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "numerics.h"
#include "runtime.h"

namespace korvu {

// The study count and the row cursor are 32-bit: vectors of 2^31 elements
// or more are refused rather than silently cut.
inline void check_not_long(const Rcpp::NumericVector& v, const char* name) {
  if (Rf_xlength(v) > R_LEN_T_MAX) {
    throw std::length_error(
        tfm::format("`%s` has %s elements; at most %s are supported", name,
                    static_cast<R_xlen_t>(Rf_xlength(v)), R_LEN_T_MAX));
  }
}

// The row count: the sizes of n_control, then of n_treatment (all of it),
// each summed in index order as doubles and the two sums added, the total
// truncated to a count. The sizes enter untruncated, so fractional sizes
// can leave rows that are never written (they stay zero).
inline int row_count(const Doubles& n_control, const Doubles& n_treatment) {
  const double control = sum_in_order(n_control);
  const double treatment = sum_in_order(n_treatment);
  return to_count(control + treatment);
}

// Negative sizes lower the row count but draw nobody, and in the continuous
// simulator fractional sizes draw one participant more than their whole
// part: when the participants outnumber the rows, writing them would
// overwrite earlier rows, so the call is refused before any draw.
inline void check_participants_fit(std::int64_t participants, int rows) {
  if (participants > rows) {
    throw std::invalid_argument(tfm::format(
        "the arm sizes give %s participants, more than the %s rows that "
        "their sum allows",
        participants, rows));
  }
}

// The result: a rows x 3 double matrix stored column by column, zero-filled,
// whose only attribute is "dim". A negative row count ends the call with
// R's own allocation error.
inline Rcpp::NumericMatrix allocate_result(int rows) {
  SEXP storage = unwind_protect([rows] {
    const R_xlen_t length = 3 * static_cast<R_xlen_t>(rows);
    SEXP m = PROTECT(Rf_allocVector(REALSXP, length));
    if (length > 0) std::memset(REAL(m), 0, length * sizeof(double));
    SEXP dim = Rf_allocVector(INTSXP, 2);
    INTEGER(dim)[0] = rows;
    INTEGER(dim)[1] = 3;
    Rf_setAttrib(m, R_DimSymbol, dim);
    UNPROTECT(1);
    return m;
  });
  return Rcpp::NumericMatrix(storage);
}

// Writes cells of the result matrix by row and column, each a checked access
// at the cell's storage index (row + rows * column).
class ResultWriter {
 public:
  explicit ResultWriter(Rcpp::NumericMatrix& m) : cells_(m), rows_(m.nrow()) {}

  void set(int row, int column, double value) {
    cells_.set(row + static_cast<R_xlen_t>(rows_) * column, value);
  }

 private:
  Doubles cells_;
  int rows_;
};

}  // namespace korvu

#endif  // KORVU_SIMULATE_H
