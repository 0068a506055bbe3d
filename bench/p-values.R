# p_values() on a large reference: the time of the min-p adjustment over the
# grid (one sort per level, O(D G log D)) against the simulation that made
# the draws, and the suprema for comparison.
#
# Run: make bench-p-values [R_LIB=dir], or Rscript bench/p-values.R [draws] [levels]

suppressMessages(library(kestrun))
args <- commandArgs(TRUE)
draws <- if (length(args) >= 1) as.integer(args[[1]]) else 100000L
levels <- if (length(args) >= 2) as.integer(args[[2]]) else 50L

n <- 50
q <- seq_len(n) / n
set.seed(1)
simulated <- system.time(ref <- gaussian_reference(rep(1, n), rep(1, n),
  rep(0, n), q, penalty = abs(2 * q - 1), weight_base = q * (1 - q),
  drift = rep(0, n), scale = 1, grid = seq(0, 2, length.out = levels),
  draws = draws, weight_floor = 1 / n))[["elapsed"]]
observed <- ref$maxima[1, ]

# Median over rounds of the elapsed time of f().
elapsed <- function(f, rounds = 5) {
  median(vapply(seq_len(rounds), function(i) system.time(f())[["elapsed"]], 1))
}
maxima <- elapsed(function() p_values(ref, observed, "maxima"))
suprema <- elapsed(function() p_values(ref, ref$power[1:1000], "power"))

cat(sprintf("%s, %s\n", R.version.string, Sys.info()[["machine"]]))
cat(sprintf("D = %d draws, G = %d levels, n = %d positions\n", draws, levels, n))
cat(sprintf("simulation:                         %6.2f s\n", simulated))
cat(sprintf("p_values(which = \"maxima\"), median: %6.2f s\n", maxima))
cat(sprintf("p_values() of 1000 suprema, median: %6.3f s\n", suprema))
