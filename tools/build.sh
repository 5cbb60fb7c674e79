#!/bin/sh
# Builds korvu's source tarball, korvu_<version>.tar.gz, into the current
# directory with R CMD build, passing it the options given.
#
# The build runs on a temporary copy of the sources (what .Rbuildignore
# leaves, without object files): R CMD build compiles korvu to build the
# vignette and then cleans src/, which in the work tree would clash with
# another build running there.
#
# Usage: tools/build.sh [R CMD build options]
set -eu
R=${R:-R}
out=$PWD
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
mkdir "$tmp/korvu"
# .Rbuildignore's patterns are regular expressions, matched here against
# the top-level names (R CMD build applies them in full to the copy). A
# blank line would match every name.
grep -v '^[[:space:]]*$' .Rbuildignore >"$tmp/ignore" 2>/dev/null || :
for entry in * .[!.]*; do
  [ -e "$entry" ] || continue
  if printf '%s\n' "$entry" | grep -Eiq -f "$tmp/ignore"; then
    continue
  fi
  cp -R "$entry" "$tmp/korvu/"
done
rm -f "$tmp"/korvu/src/*.o "$tmp"/korvu/src/*.so "$tmp"/korvu/src/*.dll

cd "$tmp"
"$R" CMD build "$@" korvu
mv korvu_*.tar.gz "$out/"
