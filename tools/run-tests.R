# Runs the test suite against the installed package and exits non-zero on any
# failure or error; the last line reads "N passed, N failed". An optional
# argument keeps only the test files whose names match it (testthat's filter).
library(testthat)
filter <- commandArgs(TRUE)[1]
results <- as.data.frame(test_dir("tests/testthat", package = "kestrun",
  filter = if (is.na(filter) || filter == "") NULL else filter,
  load_package = "installed", reporter = "summary",
  stop_on_failure = FALSE))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0 || passed == 0) 1 else 0)
