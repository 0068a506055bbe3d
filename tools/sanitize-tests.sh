#!/usr/bin/env bash
# Runs the tests, then a fuzzing run, against a library built by
# `tools/install-flavour.sh sanitize`:
#   tools/sanitize-tests.sh LIBRARY [TEST_FILTER [FUZZ_SEED [FUZZ_COUNT]]]
# R itself is not instrumented, so the AddressSanitizer runtime is preloaded;
# R's own deliberate leaks would swamp LeakSanitizer, so leaks are left to
# `make valgrind`. Fails on a test failure, a misbehaving fuzzed call and any
# sanitizer report, even one that did not stop R.
set -uo pipefail
library=$1
filter=${2:-}
seed=${3:-1}
count=${4:-2000}
log=$(mktemp /tmp/kestrun-sanitize.XXXXXX.log)

export LD_PRELOAD
LD_PRELOAD=$(g++ -print-file-name=libasan.so)
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export R_LIBS="$library${R_LIBS:+:$R_LIBS}"

Rscript tools/run-tests.R "$filter" 2>&1 | tee "$log"
tests=${PIPESTATUS[0]}
Rscript tools/fuzz.R "$seed" "$count" 2>&1 | tee -a "$log"
fuzz=${PIPESTATUS[0]}

reports=$(grep -cE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$log")
echo "Sanitizer reports: $reports (log: $log)"
[ "$tests" -eq 0 ] && [ "$fuzz" -eq 0 ] && [ "$reports" -eq 0 ]
