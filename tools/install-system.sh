#!/bin/sh
# Installs the named Debian packages with apt-get: korvu's one place for
# system packages. The callers decide what is missing (tools/setup.R the
# r-cran-* packages of missing R packages, the Makefile pandoc and qpdf,
# tools/valgrind.sh valgrind, tools/install.sh pandoc) and name only that.
#
# As root on a machine with apt-get it installs them, without recommended
# packages; when that fails (stale package lists, say) it runs
# `apt-get update` and tries once more, installing what the lists hold and
# naming what they do not. Elsewhere it says what is missing and fails.
#
# Usage: tools/install-system.sh [--try] PACKAGE...
#   --try  where apt-get cannot be used (not root, no apt-get), fail
#          without a message: for callers that have another way.
set -eu

try=false
if [ "${1:-}" = --try ]; then
  try=true
  shift
fi
[ "$#" -gt 0 ] || exit 0

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  $try && exit 1
  if command -v apt-get >/dev/null 2>&1; then
    how="as root: apt-get install $*"
  else
    how="with the system's package manager"
  fi
  echo "Missing (Debian packages): $*; install $how" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Waits for the package manager's lock rather than failing at once when
# another installation is running.
apt_get() {
  apt-get -q -o DPkg::Lock::Timeout=600 "$@" >>"$log" 2>&1
}
install() {
  apt_get install -y --no-install-recommends "$@"
}

echo "Installing $* with apt-get"
install "$@" && exit 0
apt_get update || true
# apt-get installs nothing when one name is unknown: install the others.
known=
unknown=
for package in "$@"; do
  if apt-cache show "$package" >/dev/null 2>&1; then
    known="$known $package"
  else
    unknown="$unknown $package"
  fi
done
# shellcheck disable=SC2086 # one word per package
if [ -n "$known" ] && ! install $known; then
  tail -n 20 "$log" >&2
  echo "apt-get could not install:$known" >&2
  exit 1
fi
if [ -n "$unknown" ]; then
  echo "No Debian package named:$unknown" >&2
  exit 1
fi
