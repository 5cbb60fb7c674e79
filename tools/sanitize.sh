#!/bin/sh
# Builds korvu with AddressSanitizer and UndefinedBehaviorSanitizer into a
# private library (.lib-asan) and runs the whole test suite against that
# build. Fails when the build is not instrumented, when a test fails, or
# when a sanitizer reports anything (reads or writes outside an object,
# use after free, signed overflow, a double converted to an integer that
# cannot hold it, ...).
#
# R itself is not instrumented: the sanitizer runtimes are preloaded into
# the R process so that korvu's instrumented code finds them. Leak
# detection is off because R keeps much of its memory until it exits.
#
# Usage: tools/sanitize.sh [test-file-regex]
set -eu
cd "$(dirname "$0")/.."

R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
LIB=$PWD/.lib-asan
LOG=$LIB/test.log
FILTER=${1:-}

"$RSCRIPT" tools/setup.R Rcpp testthat withr callr processx

ASAN_RT=$(gcc -print-file-name=libasan.so)
UBSAN_RT=$(gcc -print-file-name=libubsan.so)
for rt in "$ASAN_RT" "$UBSAN_RT"; do
  if [ ! -e "$rt" ]; then
    echo "sanitize: $rt not found (install gcc's libasan and libubsan)" >&2
    exit 1
  fi
done

SAN="-fsanitize=address,undefined,float-cast-overflow"
SAN="$SAN -fno-sanitize-recover=undefined,float-cast-overflow"
SAN="$SAN -fno-omit-frame-pointer"
mkdir -p "$LIB"
# Every C++ standard's flags, so the build is instrumented whichever one
# src/Makevars asks for.
{
  for v in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS CXX20FLAGS; do
    echo "$v = -g -O1 $SAN"
  done
  echo "LDFLAGS = $SAN"
} >"$LIB/Makevars"

# The instrumented library cannot be loaded by an R without the runtimes
# preloaded, so the installer does not try (--no-test-load).
# Built from a copy of the sources, so that no object file in src/ is
# shared with an ordinary build running at the same time.
SRC=$(mktemp -d)
trap 'rm -rf "$SRC"' EXIT
mkdir "$SRC/korvu"
# inst/ holds the Slurm template that the tests render, man/ the help pages
# whose text a test reads.
cp -R DESCRIPTION NAMESPACE R src inst man "$SRC/korvu/"
[ -e LICENSE ] && cp LICENSE "$SRC/korvu/"
rm -f "$SRC"/korvu/src/*.o "$SRC"/korvu/src/*.so

echo "sanitize: building korvu into $LIB"
if ! R_MAKEVARS_USER="$LIB/Makevars" "$R" CMD INSTALL --preclean --no-test-load \
  --no-multiarch -l "$LIB" "$SRC/korvu" >"$LIB/install.log" 2>&1; then
  cat "$LIB/install.log"
  exit 1
fi
# The build must carry both sanitizers' checks.
SO=$LIB/korvu/libs/korvu.so
for rt in __asan_report __ubsan_handle; do
  if ! nm -D "$SO" | grep -q "$rt"; then
    echo "sanitize: $SO lacks $rt: the sanitizer flags were not used" >&2
    exit 1
  fi
done

echo "sanitize: running the tests under the sanitizers"
status=0
# The sanitizer options reach child R processes too (the interrupt test);
# NOT_CRAN: the slower checks (large inputs, faults) run too.
LD_PRELOAD="$ASAN_RT:$UBSAN_RT" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:print_stacktrace=1:allocator_may_return_null=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
R_LIBS="$LIB${R_LIBS:+:$R_LIBS}" \
NOT_CRAN=true KORVU_LIB="$LIB" \
  "$RSCRIPT" -e 'stopifnot(dirname(find.package("korvu")) == Sys.getenv("KORVU_LIB"))' \
  -e 'source("tools/test.R")' $FILTER \
  >"$LOG" 2>&1 || status=$?
cat "$LOG"

if grep -Eq 'runtime error|ERROR: AddressSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$LOG"; then
  echo "sanitize: FAILED, the sanitizers reported errors (see $LOG)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED, the test run ended with status $status" >&2
  exit 1
fi
if ! tail -n 1 "$LOG" | grep -Eq '^[0-9]+ passed, 0 failed'; then
  echo "sanitize: FAILED, no test summary line" >&2
  exit 1
fi
echo "sanitize: OK, no sanitizer report"
