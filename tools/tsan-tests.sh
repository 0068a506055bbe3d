#!/usr/bin/env bash
# Runs the tests that put threads to work against a library built by
# `tools/install-flavour.sh tsan`: tools/tsan-tests.sh LIBRARY [TEST_FILTER]
# R is not instrumented, so the ThreadSanitizer runtime is preloaded into R's
# binary alone (R's front-end shell script does not run under it) and taken
# out of the environment of anything the tests start. Fails on a test failure
# and on any ThreadSanitizer report.
set -uo pipefail
library=$1
filter=${2:-threads|torture|fuzz|gaussian|profile|design}
log=$(mktemp /tmp/kestrun-tsan.XXXXXX.log)
script=$(mktemp /tmp/kestrun-tsan.XXXXXX.R)
trap 'rm -f "$script"' EXIT
cat > "$script" <<'RSCRIPT'
Sys.unsetenv("LD_PRELOAD")
source("tools/run-tests.R")
RSCRIPT

export R_LIBS="$library${R_LIBS:+:$R_LIBS}"
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1"
export KESTRUN_THREAD_SANITIZER=1
R CMD env LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" \
  "$(R RHOME)/bin/exec/R" --vanilla --no-echo -f "$script" --args "$filter" 2>&1 | tee "$log"
tests=${PIPESTATUS[0]}

reports=$(grep -c 'WARNING: ThreadSanitizer' "$log")
echo "ThreadSanitizer reports: $reports (log: $log)"
[ "$tests" -eq 0 ] && [ "$reports" -eq 0 ]
