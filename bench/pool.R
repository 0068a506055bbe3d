# The time c() takes to pool 10, 100 and 1000 references, each part placed
# on its L'Ecuyer-CMRG stream once. Two layouts: parts one after the other
# on one stream (the usual way of pooling simulations of several days), and
# parts each from a set.seed() of its own (no two near each other on the
# stream). Prints the seconds of one c() of each count (the least of
# `rounds` runs), beside the longest part's uniforms.
#
#   Rscript bench/pool.R [draws] [rounds]      (make bench-pool; from the
#   package directory)
#
# Parts of `draws` draws (default 20) at n = 10 positions, 800 uniforms each.

suppressMessages(library(kestrun))
arguments <- as.numeric(commandArgs(TRUE))
draws <- if (length(arguments) >= 1) arguments[1] else 20
rounds <- if (length(arguments) >= 2) arguments[2] else 3
options(kestrun.threads = 1)

n <- 10
q <- seq_len(n) / n
simulate <- function() {
  gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
    penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
    scale = 1, grid = c(0, 1), draws = draws, weight_floor = 0.05)
}

cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
cat(sprintf("kestrun %s, %s, %s; n = %d, %d draws a part (%d uniforms)\n",
  packageVersion("kestrun"), R.version.string,
  trimws(sub("^model name\\s*:", "", cpu)), n, draws, 4L * n * draws))

RNGkind("L'Ecuyer-CMRG")
timing <- function(parts) {
  min(vapply(seq_len(rounds), function(i) {
    system.time(do.call(c, parts))[["elapsed"]]
  }, numeric(1)))
}
for (count in c(10, 100, 1000)) {
  set.seed(1)
  one_stream <- replicate(count, simulate(), simplify = FALSE)
  own_seeds <- lapply(seq_len(count), function(i) {
    set.seed(i)
    simulate()
  })
  cat(sprintf("%5d parts: one stream %7.3f s, a seed each %7.3f s\n", count,
    timing(one_stream), timing(own_seeds)))
}
