# The cost of a draw in a chunk against a draw in one piece, on one thread in
# this session: gaussian_reference()'s routine through chunked_draws() with
# chunks = 1 and chunks = 8 under plan(sequential), in turn, round after round
# (the order alternating), under the default generator (Mersenne-Twister,
# Inversion) and under L'Ecuyer-CMRG. Prints the median of the per-round
# ratios (chunks = 8 / chunks = 1) of wall time, which includes everything
# chunks cost: the futures, the chunk seeds and the stacking of the parts.
#
#   Rscript bench/chunks.R [draws] [rounds]      (make bench-chunks; from the
#   package directory)
#
# `draws` (default 12 000) at n = 4000, 20 grid levels, no paths kept.

suppressMessages({
  library(kestrun)
  library(future)
})
arguments <- as.numeric(commandArgs(TRUE))
draws <- if (length(arguments) >= 1) arguments[1] else 12000
rounds <- if (length(arguments) >= 2) arguments[2] else 5
options(kestrun.threads = 1)
plan(sequential)

source(file.path("bench", "chunk-inputs.R"))
n <- 4000
inputs <- chunk_inputs(n)

cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
cat(sprintf("kestrun %s, %s, %s; n = %d, %d draws, %d rounds, one thread\n",
  packageVersion("kestrun"), R.version.string,
  sub("^model name\\s*:\\s*", "", cpu), n, draws, rounds))

elapsed <- function(chunks) {
  set.seed(1)
  gc()
  system.time(kestrun:::chunked_draws(inputs, draws, chunks))[["elapsed"]]
}

for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
  RNGkind(kind, "Inversion")
  invisible(kestrun:::chunked_draws(inputs, 16, 8))  # warm up
  times <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("1", "8")))
  for (round in seq_len(rounds)) {
    order <- if (round %% 2 == 1) c("1", "8") else c("8", "1")
    for (chunks in order) times[round, chunks] <- elapsed(as.numeric(chunks))
  }
  cat(sprintf(paste0("%s: chunks = 1 median %.2f s, chunks = 8 median %.2f s;",
    " median of the round ratios 8 / 1: %.3f\n"), kind, median(times[, "1"]),
    median(times[, "8"]), median(times[, "8"] / times[, "1"])))
}
RNGkind("Mersenne-Twister")
