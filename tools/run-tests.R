# Runs the test suite against the installed package and exits non-zero on any
# failure or error; the last line reads "N passed, N failed". An optional
# argument keeps only the test files whose names match it (testthat's filter).
#
# The gctorture file runs first, in a session that has loaded nothing else:
# under gctorture every allocation collects the whole heap, and the packages
# that later files load (broom's, future's) made it three times as slow.
library(testthat)
filter <- commandArgs(TRUE)[1]
if (is.na(filter)) filter <- ""
stems <- sub("^test-(.*)[.][rR]$", "\\1",
  list.files("tests/testthat", pattern = "^test-.*[.][rR]$"))
if (nzchar(filter)) stems <- grep(filter, stems, value = TRUE)
first <- stems == "torture"
results <- NULL
for (part in list(stems[first], stems[!first])) {
  if (length(part) == 0) next
  results <- rbind(results, as.data.frame(test_dir("tests/testthat", package = "kestrun",
    filter = paste0("^(", paste(part, collapse = "|"), ")$"),
    load_package = "installed", reporter = "summary", stop_on_failure = FALSE)))
}
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0 || passed == 0) 1 else 0)
