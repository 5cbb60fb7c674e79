// R-runtime plumbing for korvu's native units: the guard that turns an R
// error (or any other jump out of R code) into a C++ exception, the
// random-number scope, and the two points where a computation hands control
// to R while it runs: warnings and interrupt polls.
#ifndef KORVU_RUNTIME_H
#define KORVU_RUNTIME_H

#include <Rcpp.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <type_traits>

namespace korvu {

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

// Runs `fn`, which calls R functions that may raise an R error or otherwise
// jump, so that such a jump becomes Rcpp::LongjumpException: the C++
// destructors between here and the entry wrapper run (protections are given
// back, the random-number scope is left) and the wrapper resumes the jump
// afterwards. `fn` must hold no object with a destructor and throw nothing.
//
// Unlike Rcpp::unwindProtect, which allocates a continuation token for
// every guard, outside any guard, the token is kept from guard to guard. So
// only the first guard of a call can allocate one, before the call holds
// anything to leak, and each guard costs about 190 instructions less
// (callgrind: 2 to 4% of a .Call of a 20-row simulation or a 12-element
// distance, which pass three guards). A token in use is never shared: a
// nested guard (R code run by `fn` calling korvu again) finds no spare and
// makes its own. After a jump the token travels, preserved, with the
// exception, and whoever ends the jump releases it.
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
  // R keeps the result in the token. Left there it would count as a second
  // reference (the caller's first change to it would copy it) and, in the
  // spare token, keep it alive after the call. Nothing below allocates.
  SETCAR(token, R_NilValue);
  if (spare == R_NilValue) {
    spare = token;
  } else {
    R_ReleaseObject(token);
  }
  return result;
}

// Runs `body` (a function that returns anything but R_NilValue) and drops
// an R error that it raises without a trace: no handler sees it, nothing is
// printed, and R's buffer of the last error message holds what it held
// before. That buffer matters when another error is on its way to the
// caller: R builds the condition of a simple error from it once the jump
// has arrived. Returns whether `body` completed. Call it under the guard.
inline bool drop_r_error(SEXP (*body)(void*)) {
  auto drop = [](SEXP, void*) -> SEXP { return R_NilValue; };
  char before[8192];
  std::strncpy(before, R_curErrorBuf(), sizeof before - 1);
  before[sizeof before - 1] = '\0';
  if (R_tryCatchError(body, nullptr, drop, nullptr) != R_NilValue) return true;
  // The buffer is written only by signalling an error: signal the old text
  // and drop that error too.
  R_tryCatchError(
      [](void* text) -> SEXP {
        Rf_errorcall(R_NilValue, "%s", static_cast<const char*>(text));
        return R_NilValue;
      },
      before, drop, nullptr);
  return false;
}

// Rcpp's random-number scope around one call: entering loads R's random
// number state into the generator, leaving saves the generator's state.
//
// Both can fail (a malformed .Random.seed under options(warn = 2), a locked
// .Random.seed), so both run under the guard. The wrapper leaves the scope
// with leave() once its computation is done: a failing save then ends the
// call with R's error after everything else has been released. When the
// call is already failing, the destructor leaves the scope instead, and a
// failing save is dropped so that the call's own error is the one reported.
// A scope that was never entered is never left.
class RngScope {
 public:
  RngScope() {
    unwind_protect([] {
      Rcpp::internal::enterRNGScope();
      return R_NilValue;
    });
  }
  RngScope(const RngScope&) = delete;
  RngScope& operator=(const RngScope&) = delete;

  void leave() {
    entered_ = false;
    unwind_protect([] {
      Rcpp::internal::exitRNGScope();
      return R_NilValue;
    });
  }

  ~RngScope() {
    if (entered_) leave_quietly();
  }

 private:
  static void leave_quietly() noexcept {
    try {
      unwind_protect([] {
        drop_r_error([](void*) -> SEXP {
          Rcpp::internal::exitRNGScope();
          return R_BaseEnv;
        });
        return R_NilValue;
      });
    } catch (const Rcpp::LongjumpException& dropped) {
      R_ReleaseObject(dropped.token);
    }
  }

  bool entered_ = true;
};

// Hands control to R code in the middle of a computation (`fn` raises a
// warning or processes events), under the guard. R code run there may draw
// random numbers, from R's saved state: the generator's state is saved
// before and loaded again after, so that such draws neither repeat nor are
// repeated by korvu's. Without draws in between, the generator ends where
// it was. Where R refuses the save (a locked .Random.seed), `fn` runs all
// the same and the generator keeps its state; the call reports the refusal
// when it leaves the scope, unless it fails otherwise first.
template <typename F>
inline void run_r_code(F&& fn) {
  unwind_protect([&fn] {
    const bool saved = drop_r_error([](void*) -> SEXP {
      PutRNGstate();
      return R_BaseEnv;
    });
    fn();
    if (saved) GetRNGstate();
    return R_NilValue;
  });
}

// Issues "subscript out of bounds (index i >= vector size n)" as an R
// warning. Out of line and cold: the hot loops only pay for a comparison.
// The text is formatted by tinyformat first, as Rcpp::warning formats it.
[[gnu::cold, gnu::noinline]] inline void warn_out_of_bounds(R_xlen_t index,
                                                            R_xlen_t size) {
  const std::string text = tfm::format(
      "subscript out of bounds (index %s >= vector size %s)", index, size);
  run_r_code([&text] { Rf_warning("%s", text.c_str()); });
}

// Every 65536 rows, lets R process events: a user's interrupt ends the call
// as an interrupt, and an R error raised there (setTimeLimit()) ends it as
// that error, both after the call has released what it holds.
inline void poll_interrupt(int row) {
  if (__builtin_expect((row & 0xFFFF) == 0, 0)) {
    run_r_code([] { R_CheckUserInterrupt(); });
  }
}

}  // namespace korvu

#endif  // KORVU_RUNTIME_H
