# Fuzzes both native routines: Rscript tools/fuzz.R [seed] [count], run from
# the package directory against the installed package (`make fuzz SEED= COUNT=`).
# Makes `count` calls of each routine; see tests/testthat/helper-fuzz.R. The
# arguments of the call under way are kept in a trace file, so that a crash
# leaves them behind. Exits non-zero when any call misbehaved.
args <- commandArgs(TRUE)
seed <- if (length(args) >= 1) as.integer(args[[1]]) else 1L
count <- if (length(args) >= 2) as.integer(args[[2]]) else 10000L
trace <- file.path(tempdir(), "fuzz-call.rds")

library(kestrun)
source(file.path("tests", "testthat", "helper-fuzz.R"))
cat(sprintf("Fuzzing with seed %d, %d calls per routine; the call under way is kept in %s\n",
  seed, count, trace))
started <- proc.time()[["elapsed"]]
result <- fuzz_native(seed, count, trace = trace, progress = TRUE)
elapsed <- proc.time()[["elapsed"]] - started

for (routine in names(result$counts)) {
  cat(sprintf("\n%s outcomes:\n", routine))
  print(result$counts[[routine]])
}
for (failure in head(result$failures, 20)) cat("\n", fuzz_report(failure), "\n", sep = "")
cat(sprintf("\n%d calls in %.1f s, %d misbehaved\n", 2 * count, elapsed, length(result$failures)))
quit(status = if (length(result$failures) > 0) 1 else 0)
