#!/usr/bin/env bash
# Builds the source tarball and runs `R CMD check --as-cran` on it in .check/,
# then fails on any ERROR or WARNING and on any NOTE except the one every first
# submission gets ("CRAN incoming feasibility": new submission).
#
# Offline machines: the incoming checks and the clock check that need the
# network are switched off. Without TeX (no pdflatex) the manual is not built
# (--no-manual), which also skips the validation of the HTML help, the only
# use of tidy. pandoc (for the vignette), qpdf (which --as-cran asks for) and
# tidy are Debian packages, installed with apt-get when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
R=${R:-R}

manual_option=--no-manual
command -v pdflatex >/dev/null 2>&1 && manual_option=

need=()
command -v pandoc >/dev/null 2>&1 || need+=(pandoc)
command -v qpdf >/dev/null 2>&1 || need+=(qpdf)
[ -z "$manual_option" ] && { command -v tidy >/dev/null 2>&1 || need+=(tidy); }
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing ${need[*]} with apt-get"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null ||
      { apt-get update -qq >/dev/null &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null; }
  else
    echo "Missing system tools: ${need[*]} (install them, e.g. with apt-get)" >&2
    exit 1
  fi
fi

version=$(sed -n 's/^Version: *//p' DESCRIPTION)
rm -rf .check && mkdir .check
src=$(pwd)
cd .check
"$R" CMD build "$src"
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
# The check's install strips the debugging information from the two
# libraries (R CMD INSTALL --strip), as CRAN's own checks may: with it, R's
# -g makes them 6 MB, of which their code is 0.3 MB, and the size check
# would count the debugging information. Their symbol tables stay, which
# the check of compiled code reads. `make sanitize`, `tsan` and `valgrind`
# keep theirs.
export _R_SHLIB_STRIP_=true
export R_STRIP_SHARED_LIB="strip --strip-debug"
"$R" CMD check --as-cran $manual_option "kestrun_${version}.tar.gz" || true

log=kestrun.Rcheck/00check.log
[ -f "$log" ] || { echo "R CMD check wrote no log" >&2; exit 1; }
# A result ends the "* checking" line or stands alone on the next line.
problems=$(awk '/^\* /{item=$0} /(\.\.\.|^) *(\[[^]]*\] *)?(ERROR|WARNING|NOTE)$/{print item}' "$log" |
  grep -v 'checking CRAN incoming feasibility' || true)
grep -E '^Status:' "$log"
if [ -n "$problems" ]; then
  echo "Unexpected results of R CMD check (details in .check/$log):" >&2
  echo "$problems" >&2
  exit 1
fi
