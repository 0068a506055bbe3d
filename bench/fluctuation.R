# Seconds for the exact reference of the recursive CUSUM, the OLS and
# recursive moving sums and the moving estimates against the OLS-CUSUM
# reference of the same design (y ~ x, and a quadratic trend), 9999 draws at
# n = 200, 1000 and 10000, each through the kernels' own reference routine
# (the draws' residuals projected off the design, the kernel's row from them)
# and including what its setup forms once (the recursive residuals' gains,
# the moving estimates' window weights). Targets: at most 1.5 times the
# CUSUM's for the recursive CUSUM and the moving sums, 3 times for the
# moving estimates.
# Rscript bench/fluctuation.R [quick] [large]   (quick: 999 draws, n = 200
# and 1000; large: n = 10000 alone)
library(kestrun)
quick <- identical(commandArgs(TRUE)[1], "quick")
draws <- if (quick) 999 else 9999
sizes <- if (quick) c(200, 1000) else c(200, 1000, 10000)
if (identical(commandArgs(TRUE)[2], "large")) sizes <- 10000
h <- 0.15
targets <- c(cusum = NA, rec_cusum = 1.5, mosum = 1.5, rec_mosum = 1.5, me = 3)

designs <- list(
  "y ~ x" = function(n) cbind(1, rnorm(n)),
  "y ~ t + t^2" = function(n) cbind(1, seq_len(n) / n, (seq_len(n) / n)^2))

# The setup of each kernel for the model matrix X, formed as a test would.
setups <- function(X) {
  design <- kestrun:::design_of(X, h, NULL)
  n <- design$n
  k <- design$k
  Q <- design$Q
  width <- floor(n * h)
  list(
    cusum = function() kestrun:::cusum_kind()$setup(design,
      list(penalty = NULL, grid = seq(0, 1, by = 0.25)), NULL)$kernel,
    rec_cusum = function() list(basis = Q, k = k,
      start = kestrun:::recursive_start(Q), trim = h),
    mosum = function() list(n = n, residual_df = n - k, width = width),
    rec_mosum = function() list(basis = Q, k = k,
      start = kestrun:::recursive_start(Q), width = width),
    me = function() list(basis = Q, k = k, width = width,
      weights = kestrun:::kernel_me_weights(Q, kestrun:::me_rotation(Q, X),
        width)$weights, residual_df = n - k))
}

seconds <- function(kernel, make_setup, Q) {
  set.seed(1)
  system.time({
    args <- list(kernel = kernel, setup = make_setup(), basis = Q,
      scale = NA_real_, source = list(type = "none"))
    kestrun:::kernel_draws(args, draws)
  })[["elapsed"]]
}

cat(sprintf("R %s, kestrun %s, %d threads, %d draws, h = %s\n", getRversion(),
  packageVersion("kestrun"), kestrun_threads(), draws, format(h)))
rows <- list()
for (name in names(designs)) for (n in sizes) {
  set.seed(n)
  X <- designs[[name]](n)
  Q <- kestrun:::design_of(X, h, NULL)$Q
  made <- setups(X)
  times <- vapply(names(made), function(kernel) seconds(kernel, made[[kernel]], Q), 1)
  rows[[length(rows) + 1]] <- data.frame(design = name, n = n, kernel = names(times),
    seconds = round(times, 3), ratio = round(times / times[["cusum"]], 2),
    target = targets[names(times)], row.names = NULL)
}
print(do.call(rbind, rows), row.names = FALSE)
