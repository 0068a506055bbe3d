#!/usr/bin/env bash
# Installs whichever of the R packages named as arguments are missing: as
# Debian's r-cran-* packages when run as root on Debian, otherwise (or for
# what Debian lacks) from R's configured package repository.
set -euo pipefail

missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE)
    cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])' "$@"
}

todo=$(missing "$@")
[ -z "$todo" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=$(for p in $todo; do printf 'r-cran-%s ' "$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done)
  echo "Installing $debs with apt-get"
  apt-get update -qq >/dev/null || true
  for deb in $debs; do
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null || true
  done
  todo=$(missing $todo)
  [ -z "$todo" ] && exit 0
fi

echo "Installing $todo from R's package repository"
Rscript --vanilla -e 'install.packages(commandArgs(TRUE))' $todo
todo=$(missing $todo)
if [ -n "$todo" ]; then
  echo "Could not install: $todo" >&2
  exit 1
fi
