# Many series against one reference: the time to test 1000 and 10^5 series
# of n = 200 against an existing reference of 10 000 draws, against the time
# to simulate that reference, and the peak memory of R's heap for each.
# Rscript bench/many.R [largest count] (default 1e5).
library(kestrun)
largest <- as.numeric(commandArgs(TRUE)[1])
if (is.na(largest)) largest <- 1e5
n <- 200
cat(sprintf("R %s; n = %d\n", getRversion(), n))
set.seed(1)
simulate <- system.time(ref <- cusum_test(rnorm(n), draws = 10000))[["elapsed"]]
cat(sprintf("simulating the reference (10 000 draws): %.2f s\n", simulate))
# Ncells take 56 bytes, Vcells 8; "max used" since the last reset.
peak_mb <- function() sum(gc()[, 5] * c(56, 8)) / 2^20
used_mb <- function() sum(gc()[, 1] * c(56, 8)) / 2^20
for (count in c(1000, largest)) {
  y <- matrix(rnorm(n * count), n)
  invisible(gc(reset = TRUE))
  before <- used_mb()
  elapsed <- system.time(tests <- cusum_test(y, reference = ref$reference))[["elapsed"]]
  peak <- peak_mb()
  cat(sprintf(paste0("%7.0f series: %6.2f s, %.2f x the reference's time; ",
    "R heap peak %.0f MB above the data (%.1f KB per series; a series' data is %.1f KB)\n"),
    count, elapsed, elapsed / simulate, peak - before, (peak - before) * 1024 / count,
    n * 8 / 1024))
  rm(tests, y)
}
