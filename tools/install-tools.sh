#!/usr/bin/env bash
# Installs, with apt-get, the Debian package of each command named as
# COMMAND:PACKAGE that is missing: tools/install-tools.sh valgrind:valgrind clang++:clang
set -euo pipefail
todo=()
for pair in "$@"; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || todo+=("${pair#*:}")
done
[ ${#todo[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "Please install: ${todo[*]}" >&2
  exit 1
fi
echo "Installing ${todo[*]} with apt-get"
apt-get update -qq >/dev/null || true
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${todo[@]}" >/dev/null
