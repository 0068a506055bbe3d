# Fuzzes both native routines, then the kernels' routines:
# Rscript tools/fuzz.R [seed] [count] [threads],
# run from the package directory against the installed package
# (`make fuzz SEED= COUNT= FUZZ_THREADS=`).
# Makes `count` calls of each routine; see tests/testthat/helper-fuzz.R and
# helper-fuzz-kernels.R. The
# arguments of the call under way are kept in a trace file, so that a crash
# leaves them behind. Exits non-zero when any call misbehaved.
args <- commandArgs(TRUE)
seed <- if (length(args) >= 1) as.integer(args[[1]]) else 1L
count <- if (length(args) >= 2) as.integer(args[[2]]) else 10000L
threads <- if (length(args) >= 3) as.integer(args[[3]]) else 1L
# More than one thread: with the throttle off, the cap at the cores lifted,
# and small batches, so that every fuzzed call shares out its work.
options(kestrun.threads = threads, kestrun.thread_limit = if (threads > 1) threads,
  kestrun.thread_min_work = if (threads > 1) 0, kestrun.batch_draws = if (threads > 1) 3)
trace <- file.path(tempdir(), "fuzz-call.rds")

library(kestrun)
source(file.path("tests", "testthat", "helper-fuzz.R"))
source(file.path("tests", "testthat", "helper-fuzz-kernels.R"))
cat(sprintf("Fuzzing with seed %d, %d calls per routine on %d thread%s; the call under way is kept in %s\n",
  seed, count, threads, if (threads == 1) "" else "s", trace))
started <- proc.time()[["elapsed"]]
result <- fuzz_native(seed, count, trace = trace, progress = TRUE)
kernels <- fuzz_kernels(seed, count, trace = trace)
result$counts <- c(result$counts, kernels$counts)
result$failures <- c(result$failures, kernels$failures)
elapsed <- proc.time()[["elapsed"]] - started

for (routine in names(result$counts)) {
  cat(sprintf("\n%s outcomes:\n", routine))
  print(result$counts[[routine]])
}
for (failure in head(result$failures, 20)) cat("\n", fuzz_report(failure), "\n", sep = "")
cat(sprintf("\n%d calls in %.1f s, %d misbehaved\n", length(result$counts) * count, elapsed,
  length(result$failures)))
quit(status = if (length(result$failures) > 0) 1 else 0)
