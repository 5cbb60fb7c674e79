#!/bin/sh
# Runs korvu's whole test suite inside valgrind's memcheck and fails on any
# error it reports: a read of uninitialised or freed memory, a read or write
# outside a heap block, an invalid free. Errors that lie wholly inside R
# itself are suppressed in tools/valgrind.supp, each with the reason. Child
# R processes that some tests start run outside valgrind.
#
# Usage: tools/valgrind.sh [test-file-regex]   (korvu must be installed in
# the library that R_LIBS names first, as `make install` does)
set -eu
cd "$(dirname "$0")/.."

R=${R:-R}
LOG=${VALGRIND_LOG:-$PWD/.lib/valgrind.log}
FILTER=${1:-}
export R_LIBS="${R_LIBS:-$PWD/.lib}"

command -v valgrind >/dev/null 2>&1 || tools/install-system.sh valgrind

mkdir -p "$(dirname "$LOG")"
status=0
# NOT_CRAN: the slower checks (large inputs, faults) run too.
# KORVU_MEMCHECK: the files that run only R code are skipped.
NOT_CRAN=true KORVU_MEMCHECK=true "$R" --vanilla --quiet -d "valgrind --tool=memcheck \
  --error-exitcode=86 --suppressions=$PWD/tools/valgrind.supp \
  --log-file=$LOG" -f tools/test.R --args $FILTER >"$LOG.out" 2>&1 || status=$?
tail -n 3 "$LOG.out"
grep -E 'ERROR SUMMARY' "$LOG" || true

if [ "$status" -eq 86 ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$LOG"; then
  echo "valgrind: FAILED, memcheck reported errors (see $LOG)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "valgrind: FAILED, the test run ended with status $status (see $LOG.out)" >&2
  exit 1
fi
echo "valgrind: OK, no memcheck error"
