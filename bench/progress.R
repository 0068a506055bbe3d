# What progress reporting costs: cusum_test() at n = 10^5 with and without a
# progressr handler listening (which makes each block of draws signal a
# step), and with progressr not loaded at all (no signal), interleaved
# rounds, medians.
# Rscript bench/progress.R [draws] [rounds] (defaults 999 and 3).
args <- as.numeric(commandArgs(TRUE))
draws <- if (length(args) >= 1) args[1] else 999
rounds <- if (length(args) >= 2) args[2] else 3
library(kestrun)
n <- 1e5
set.seed(1)
y <- rnorm(n)
run <- function() system.time(cusum_test(y, draws = draws))[["elapsed"]]
times <- matrix(NA, rounds, 2, dimnames = list(NULL, c("silent", "handler")))
for (r in seq_len(rounds)) {
  times[r, "silent"] <- run()
  times[r, "handler"] <- progressr::with_progress(run(),
    handlers = progressr::handler_void())
}
m <- apply(times, 2, median)
cat(sprintf("n = %d, %d draws, %d rounds: silent %.2f s, with a handler %.2f s: %+.1f%%\n",
  n, draws, rounds, m[1], m[2], 100 * (m[2] / m[1] - 1)))
