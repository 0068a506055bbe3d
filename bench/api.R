# Cost of the R-level checks: each exported function against the bare
# registered routine on the same input. Run with `Rscript bench/api.R` after
# installing the package; reports the median of 20 timed runs of each. Both
# run on one thread (a bare .Call reads the option below, and uses one thread
# when it is unset).
library(kestrun)
options(kestrun.threads = 1)

median_seconds <- function(expr, runs = 20) {
  expr <- substitute(expr)
  env <- parent.frame()
  median(vapply(seq_len(runs), function(i) {
    system.time(eval(expr, env))[["elapsed"]]
  }, numeric(1)))
}

cat(R.version.string, "|", parallel::detectCores(), "cores\n\n")

set.seed(1)
values <- matrix(rnorm(2000 * 200), 2000, 200)
penalty <- runif(200)
grid <- seq(0, 3, length.out = 50)
api <- median_seconds(profile_maxima(values, penalty, grid))
raw <- median_seconds(.Call("_kestrun_direct_profile_cpp", values, penalty,
  grid, PACKAGE = "kestrun"))
cat(sprintf("profile_maxima, 2000 x 200 matrix, 50 levels: API %.4f s, routine %.4f s (x%.2f)\n",
  api, raw, api / raw))

n <- 200
q <- seq_len(n) / n
inputs <- list(cumulative_weights = rep(1, n), total_weights = rep(1, n),
  levels = rep(0, n), total_loadings = q, penalty = abs(2 * q - 1),
  weight_base = q * (1 - q), drift = rep(0, n), scale = 1,
  grid = seq(0, 2, by = 0.25), keep_paths = FALSE, absolute = TRUE,
  exponent = 0.5, weight_floor = 1 / n)
api <- median_seconds(do.call(gaussian_reference, c(inputs, draws = 2000)))
raw <- median_seconds(kestrun:::native_draws(inputs, 2000L))
cat(sprintf("gaussian_reference, n = 200, 2000 draws, 9 levels: API %.4f s, routine %.4f s (x%.2f)\n",
  api, raw, api / raw))
