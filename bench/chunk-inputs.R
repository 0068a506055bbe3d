# The inputs of the benchmarks of chunked simulations (bench/chunks.R,
# bench/scale.R), sourced from the package directory: a process of n
# positions with every per-position input varying, 20 grid levels, no paths
# kept (collecting kept paths would move draws x n doubles).
chunk_inputs <- function(n) {
  position <- seq_len(n)
  list(
    cumulative_weights = position / n, total_weights = rep(1, n),
    levels = 1 + sin(position / 50), total_loadings = rep(0.1, n),
    penalty = (position %% 17) / 4, weight_base = position / n,
    drift = position / n, scale = 1, grid = seq(0, 4, length.out = 20),
    keep_paths = FALSE, absolute = TRUE, exponent = 0.5, weight_floor = 0.01
  )
}
