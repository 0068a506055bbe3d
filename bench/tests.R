# Benchmark of the test suite (not a test): the seconds of each test file and
# of the slowest tests, elapsed and CPU (this process; the multisession
# workers that test-chunks.R starts are not counted in CPU), in the order
# tools/run-tests.R runs them: the gctorture file first, in a session that
# has loaded nothing else, then the others. Run on an idle machine, from the
# package's directory, against the installed package; the suite's target is
# two minutes elapsed on 2 cores. An optional filter of file names makes a
# quick run; KESTRUN_TEST_HEAVY=true times the heavy sizes.
#
#   Rscript bench/tests.R [filter]

suppressMessages(library(testthat))
filter <- commandArgs(TRUE)[1]
if (is.na(filter)) filter <- ""
stems <- sub("^test-(.*)[.][rR]$", "\\1",
  list.files("tests/testthat", pattern = "^test-.*[.][rR]$"))
if (nzchar(filter)) stems <- grep(filter, stems, value = TRUE)
first <- stems == "torture"
load <- strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3]
results <- NULL
started <- proc.time()
for (part in list(stems[first], stems[!first])) {
  if (length(part) == 0) next
  results <- rbind(results, as.data.frame(test_dir("tests/testthat", package = "kestrun",
    filter = paste0("^(", paste(part, collapse = "|"), ")$"),
    load_package = "installed", reporter = "silent", stop_on_failure = FALSE)))
}
total <- proc.time() - started

files <- aggregate(cbind(elapsed = real, cpu = user + system, tests = 1) ~ file,
  results, sum)
files <- files[order(-files$elapsed), ]
cat(sprintf("R %s, %d cores, load average before: %s\n\n", getRversion(),
  parallel::detectCores(), paste(load, collapse = " ")))
print(format(files, digits = 3), row.names = FALSE, right = FALSE)
slowest <- utils::head(results[order(-results$real), c("file", "test", "real")], 10)
slowest$test <- substr(slowest$test, 1, 60)
cat("\nSlowest tests (elapsed seconds):\n")
print(format(slowest, digits = 3), row.names = FALSE, right = FALSE)
cat(sprintf("\nSuite: %.1f s elapsed, %.1f s CPU; %d passed, %d failed\n",
  total[["elapsed"]], total[["user.self"]] + total[["sys.self"]],
  sum(results$passed), sum(results$failed) + sum(results$error)))
