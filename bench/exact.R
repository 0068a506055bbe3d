# Exact references of the tests of a change, measured:
#   size   rejection rates at 5% over null series, one reference per design
#          reused for all of them, with their Monte Carlo standard errors;
#   power  trend + t^2 at n = 98 with a shift of one standard deviation at
#          0.5 n.
# The costs are in bench/kernels.R.
# Rscript bench/exact.R [series] [draws] (defaults 4000 9999).
library(kestrun)
args <- as.numeric(commandArgs(TRUE))
series <- if (length(args) >= 1) args[1] else 4000
draws <- if (length(args) >= 2) args[2] else 9999
cat(sprintf("R %s, %s, %d cores\n", getRversion(), R.version$platform,
  parallel::detectCores()))

# Model matrices of the designs.
designs <- list(
  "mean, n = 10" = list(n = 10, X = function(t) NULL),
  "mean, n = 20" = list(n = 20, X = function(t) NULL),
  "mean, n = 50" = list(n = 50, X = function(t) NULL),
  "trend, n = 50" = list(n = 50, X = function(t) cbind(t)),
  "trend + t^2, n = 98" = list(n = 98, X = function(t) cbind(t, t^2)),
  "trend + AR(0.5), n = 100" = list(n = 100, X = function(t) {
    set.seed(99)
    cbind(t, as.numeric(stats::filter(rnorm(length(t)), 0.5, method = "recursive")))
  }),
  "four coefficients, n = 40" = list(n = 40, X = function(t) {
    set.seed(98)
    cbind(t, cos(2 * pi * t), rnorm(length(t)))
  })
)

# The reference of `kind` for the model matrix X and the statistics of the
# series `y` (one a column), through the package's own layers: what
# cusum_test() and supf_test() run for a matrix of series. sup-F needs k + 1
# observations in each regime: at n = 10 a trim of 0.2.
run_kind <- function(kind, X, y, seed) {
  n <- nrow(X)
  trim <- if (kind$name == "supf") max(0.15, (ncol(X) + 1) / n) else 0.15
  design <- kestrun:::design_of(X, trim, NULL)
  options <- list(sigma = "residual", grid = seq(0, 1, 0.25))
  setup <- kind$setup(design, options, NULL)
  e <- kestrun:::residuals_of_data(y, design)
  scale <- kind$scale(e, options, design, NULL)
  observed <- kestrun:::observed_statistics_of(kind, setup, e, scale)
  set.seed(seed)
  reference <- kestrun:::simulate_test_reference(kind, setup, design, scale,
    draws, 1, NULL, NULL)
  list(observed = observed, null = reference$statistics)
}

rate <- function(observed, null) {
  critical <- sort(null)
  p <- (1 + (length(null) - findInterval(observed, critical, left.open = TRUE))) /
    (1 + length(null))
  r <- mean(p <= 0.05)
  sprintf("%.3f (%.3f)", r, sqrt(r * (1 - r) / length(observed)))
}

compare <- function(X, y, seed) {
  cusum <- run_kind(kestrun:::cusum_kind, X, y, seed)
  f <- run_kind(kestrun:::supf_kind, X, y, seed + 1)
  data.frame(
    CUSUM = rate(cusum$observed$cusum, cusum$null$cusum),
    standardised = rate(cusum$observed$standardised, cusum$null$standardised),
    `sup-F` = rate(f$observed$sup, f$null$sup),
    `ave-F` = rate(f$observed$ave, f$null$ave),
    `exp-F` = rate(f$observed$exp, f$null$exp),
    check.names = FALSE)
}

cat(sprintf("\nSize at 5%%, %d null series per design, %d draws per reference (Monte Carlo s.e.)\n",
  series, draws))
size <- NULL
for (name in names(designs)) {
  d <- designs[[name]]
  t <- seq_len(d$n) / d$n
  extra <- d$X(t)
  X <- if (is.null(extra)) matrix(1, d$n, 1) else cbind(1, extra)
  set.seed(1)
  y <- matrix(rnorm(d$n * series), d$n)
  size <- rbind(size, cbind(design = name, compare(X, y, 2)))
}
print(size, row.names = FALSE)

cat(sprintf("\nPower at 5%%: trend + t^2, n = 98, a shift of one sd at 0.5 n, %d series\n", series))
n <- 98
t <- seq_len(n) / n
X <- cbind(1, t, t^2)
set.seed(4)
y <- matrix(rnorm(n * series), n) + (seq_len(n) > n / 2)
print(compare(X, y, 5), row.names = FALSE)
