#!/bin/sh
# Installs korvu into a library (.lib unless named) from a source tarball
# built with its vignettes, so that vignette("korvu") finds them. Building
# the vignettes needs knitr, rmarkdown and pandoc, which are installed when
# missing; where that cannot be done korvu is installed without the
# vignettes, with a message saying so; so it is when a vignette fails to
# build. The output of the build and the installation goes to install.log
# in the library, shown on failure.
#
# --no-vignette leaves the vignettes out, and so the build that compiles
# korvu once more to run the vignettes' code (see the Makefile for who
# needs which).
#
# Usage: tools/install.sh [--no-vignette] [library]
# (R_MAKEVARS_USER and the like reach the compiler as usual.)
set -eu
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
cd "$(dirname "$0")/.."
top=$PWD

vignette=true
if [ "${1:-}" = --no-vignette ]; then
  vignette=false
  shift
fi
lib=${1:-.lib}
mkdir -p "$lib"
lib=$(cd "$lib" && pwd)
log=$lib/install.log

if $vignette; then
  if ! "$RSCRIPT" tools/setup.R knitr rmarkdown; then
    missing="knitr or rmarkdown is missing"
    vignette=false
  elif ! command -v pandoc >/dev/null 2>&1 &&
    ! tools/install-system.sh pandoc; then
    missing="pandoc is missing"
    vignette=false
  fi
  if ! $vignette; then
    echo "Installing korvu without its vignettes ($missing)." >&2
    echo "To add it later: install what is missing, rm -rf $lib/korvu," \
      "and install again." >&2
  fi
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
build() {
  (cd "$tmp" && "$top/tools/build.sh" --no-manual "$@") >>"$log" 2>&1
}
: >"$log"
# A vignette that fails to build is R CMD check's to report (make check);
# the tests still get korvu, without the vignettes.
if $vignette && ! build; then
  tail -n 20 "$log" >&2
  echo "Building the tarball with the vignettes failed (see $log);" \
    "installing korvu without them." >&2
  vignette=false
fi
if ! $vignette && ! build --no-build-vignettes; then
  cat "$log"
  exit 1
fi
if ! "$R" CMD INSTALL --no-multiarch -l "$lib" "$tmp"/korvu_*.tar.gz \
  >>"$log" 2>&1; then
  cat "$log"
  exit 1
fi
if ! $vignette; then
  echo "korvu installed in $lib, without its vignettes"
elif ls "$lib"/korvu/doc/*.html >/dev/null 2>&1; then
  echo "korvu installed in $lib, with its vignettes"
else
  echo "korvu was installed without its vignettes (see $log)" >&2
  exit 1
fi
