// Pieces shared by korvu's native units: the computations' declarations,
// the checked element access, strict floating-point rounding, and the
// guard that turns an R error into a C++ exception so that cleanup runs.
#ifndef KORVU_KORVU_H
#define KORVU_KORVU_H

#include <Rcpp.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvu {

// Added to denominators that can reach zero, instead of testing them.
constexpr double kDenominatorGuard = 1e-10;

namespace detail {

// A preserved continuation token that no guard is using, or R_NilValue.
inline SEXP& spare_token() {
  static SEXP token = R_NilValue;
  return token;
}

struct JumpBuffer {
  std::jmp_buf buffer;
};

inline void jump_back(void* data, Rboolean jump) {
  if (jump) std::longjmp(static_cast<JumpBuffer*>(data)->buffer, 1);
}

}  // namespace detail

// Runs `fn` (which calls R API functions that may raise an R error or
// otherwise jump) so that such a jump becomes Rcpp::LongjumpException: the
// C++ destructors between here and the entry wrapper run (protections are
// given back, the random-number scope is left), and the wrapper resumes the
// jump afterwards. `fn` itself must hold no object with a destructor.
//
// This is Rcpp::unwindProtect, except that the continuation token is reused
// from call to call rather than allocated for every guard, which would cost
// tiny calls a measurable share of their time. A token in use is never
// shared: a nested guard (R code run by `fn` calling korvu again) finds no
// spare and makes its own. After a jump the token travels, preserved, with
// the exception, and Rcpp releases it when it resumes the jump.
template <typename F>
inline SEXP unwind_protect(F&& fn) {
  auto trampoline = [](void* data) -> SEXP {
    return (*static_cast<typename std::remove_reference<F>::type*>(data))();
  };
  SEXP& spare = detail::spare_token();
  SEXP token = spare;
  if (token == R_NilValue) {
    token = PROTECT(R_MakeUnwindCont());
    R_PreserveObject(token);
    UNPROTECT(1);
  } else {
    spare = R_NilValue;
  }
  detail::JumpBuffer jump;
  if (setjmp(jump.buffer)) throw Rcpp::LongjumpException(token);
  SEXP result = R_UnwindProtect(trampoline, static_cast<void*>(&fn),
                                detail::jump_back, &jump, token);
  // R keeps the result in the token, which counts as a reference to it: a
  // result left there would look shared to R (so that the first change to
  // it copies it) and, in a spare token, would stay alive after the call.
  // Nothing below allocates, so the result needs no other protection.
  SETCAR(token, R_NilValue);
  if (spare == R_NilValue) {
    spare = token;
  } else {
    R_ReleaseObject(token);
  }
  return result;
}

// Issues "subscript out of bounds (index i >= vector size n)" as an R
// warning. Out of line and cold: the hot loops only pay for a comparison.
// The text is formatted by tinyformat first, as Rcpp::warning formats it;
// only the call into R, which can jump (options(warn = 2), a handler that
// leaves the call), runs under the guard, so a jump leaks nothing.
[[gnu::cold, gnu::noinline]] inline void warn_out_of_bounds(R_xlen_t index,
                                                            R_xlen_t size) {
  const std::string text = tfm::format(
      "subscript out of bounds (index %s >= vector size %s)", index, size);
  unwind_protect([&text] {
    Rcpp::warning(text);
    return R_NilValue;
  });
}

// Checked element access to a double vector. The data pointer and length
// are taken once; each access compares the index with the length. A read
// past the end warns and yields NA, a write past the end warns and is
// dropped: nothing outside R's storage is touched. The comparison is
// unsigned, so a negative index cannot reach memory either.
class Doubles {
 public:
  explicit Doubles(Rcpp::NumericVector& v)
      : data_(v.begin()), size_(Rf_xlength(v)) {}

  R_xlen_t size() const { return size_; }

  double operator[](R_xlen_t i) const {
    if (__builtin_expect(in_range(i), 1)) return data_[i];
    warn_out_of_bounds(i, size_);
    return NA_REAL;
  }

  void set(R_xlen_t i, double value) {
    if (__builtin_expect(in_range(i), 1)) {
      data_[i] = value;
    } else {
      warn_out_of_bounds(i, size_);
    }
  }

  // Reads without warning, for look-ahead passes that must not add
  // warnings of their own; past the end it also yields NA.
  double peek(R_xlen_t i) const { return in_range(i) ? data_[i] : NA_REAL; }

  // Reads without a check, for loops whose bound the caller has taken from
  // size(): 0 <= i < size() must hold. Hot loops over indices that every
  // vector holds use it and leave the checked access to the indices past
  // the shortest vector's end, where the warnings come from; the accesses,
  // warnings and results are the same, the loop is one branch shorter per
  // vector (and so runs at the speed of its sum).
  double unchecked(R_xlen_t i) const { return data_[i]; }

 private:
  bool in_range(R_xlen_t i) const {
    return static_cast<std::uint64_t>(i) < static_cast<std::uint64_t>(size_);
  }

  double* data_;
  R_xlen_t size_;
};

// Returns x as a double that the compiler must treat as already rounded:
// the operation that produced it cannot be fused with the next one into a
// multiply-add, nor reassociated with it, whatever the compiler flags
// (-ffp-contract=fast, -march=native, -ffast-math). It emits no instruction.
inline double strict(double x) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__SSE2_MATH__))
  __asm__("" : "+x"(x));
#elif defined(__GNUC__) && defined(__aarch64__)
  __asm__("" : "+w"(x));
#elif defined(__GNUC__)
  __asm__("" : "+m"(x));
#else
  volatile double v = x;
  x = v;
#endif
  return x;
}

// Truncates a double toward zero to a 32-bit count. NaN, infinities and
// values whose truncation lies outside the 32-bit range give INT_MIN (a
// plain cast would be undefined behaviour there).
inline int to_count(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) {
    return static_cast<int>(value);
  }
  return INT32_MIN;
}

// Sum of every element in index order, one accumulator from 0.0.
inline double sum_in_order(const Doubles& v) {
  double sum = 0.0;
  for (R_xlen_t i = 0; i < v.size(); ++i) sum = strict(sum + v[i]);
  return sum;
}

// The simulators' row count: the sizes of n_control, then of n_treatment
// (all of it), each summed in index order as doubles and the two sums
// added, the total truncated to a count. The sizes enter untruncated, so
// fractional sizes can leave rows that are never written (they stay zero).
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

// The simulators' result: a rows x 3 double matrix stored column by
// column, zero-filled, whose only attribute is "dim". A negative row count
// ends the call with R's own allocation error.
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

// The simulators' study count and row cursor are 32-bit: vectors of 2^31
// elements or more are refused rather than silently cut.
inline void check_not_long(const Rcpp::NumericVector& v, const char* name) {
  if (Rf_xlength(v) > R_LEN_T_MAX) {
    throw std::length_error(
        tfm::format("`%s` has %s elements; at most %s are supported", name,
                    static_cast<R_xlen_t>(Rf_xlength(v)), R_LEN_T_MAX));
  }
}

// Checks for a user interrupt every 65536 rows; an interrupt ends the call
// through the entry wrapper, after the random-number scope is left.
inline void poll_interrupt(int row) {
  if (__builtin_expect((row & 0xFFFF) == 0, 0)) Rcpp::checkUserInterrupt();
}

double dist_euclidean(Rcpp::NumericVector x, Rcpp::NumericVector y);
double dist_weighted_euclidean(Rcpp::NumericVector x, Rcpp::NumericVector y,
                               Rcpp::NumericVector w);
Rcpp::NumericMatrix simulate_binary_studies(Rcpp::NumericVector n_control,
                                            Rcpp::NumericVector n_treatment,
                                            Rcpp::NumericVector p_control,
                                            Rcpp::NumericVector log_odds_ratio);
Rcpp::NumericMatrix simulate_cont_studies(Rcpp::NumericVector n_control,
                                          Rcpp::NumericVector n_treatment,
                                          Rcpp::NumericVector mean_control,
                                          Rcpp::NumericVector sd_control,
                                          Rcpp::NumericVector sd_treatment,
                                          Rcpp::NumericVector mean_difference);

}  // namespace korvu

#endif  // KORVU_KORVU_H
