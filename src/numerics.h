// Numerics shared by korvu's computations: the checked element access,
// rounding that no compiler flag can fuse or reorder, and the conversion of
// a double size to a count.
#ifndef KORVU_NUMERICS_H
#define KORVU_NUMERICS_H

#include <Rcpp.h>

#include <cstdint>

#include "runtime.h"

namespace korvu {

// Added to denominators that can reach zero, instead of testing them.
constexpr double kDenominatorGuard = 1e-10;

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

  // Reads without a check: 0 <= i < size() must hold. For loops over the
  // indices that every vector holds, where the check cannot fail; the
  // indices past the shortest vector's end still go through operator[].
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
//
// A running sum goes through it before each addition and when it is read,
// `sum = strict(sum) + strict(product)`, rather than after each addition:
// the roundings are the same, and the compiler keeps the sum in one
// register. Put on each new sum, the barrier made GCC copy the sums
// through spare registers, which lengthened the weighted distance's loop
// enough to make its speed depend on where it lands (src/README.md).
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
  for (R_xlen_t i = 0; i < v.size(); ++i) sum = strict(sum) + v[i];
  return strict(sum);
}

}  // namespace korvu

#endif  // KORVU_NUMERICS_H
