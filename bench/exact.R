# Exact references of the tests of a change, measured:
#   size   rejection rates at 5% over null series, one reference per design
#          reused for all of them, with their Monte Carlo standard errors,
#          beside the references of 0.3.0 on the same series (exact for a
#          known scale up to one regressor, the Brownian bridge beyond);
#   power  trend + t^2 at n = 98 with a shift of one standard deviation at
#          0.5 n, exact against the bridge;
#   cost   the exact reference of a four-coefficient design, 9999 draws, at
#          n = 100, 1000, 10000 against gaussian_reference()'s bridge of the
#          same n and draws, interleaved rounds, medians; sup-F at n = 200,
#          k = 4 against the CUSUM reference of the same design.
# Rscript bench/exact.R [series] [draws] [rounds] (defaults 4000 9999 3).
library(kestrun)
args <- as.numeric(commandArgs(TRUE))
series <- if (length(args) >= 1) args[1] else 4000
draws <- if (length(args) >= 2) args[2] else 9999
rounds <- if (length(args) >= 3) args[3] else 3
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

# The statistics of many series of one design at once, through the package's
# own layers (what cusum_test() and supf_test() run for a matrix of series).
observed_of <- function(setup, y, sigma = NULL, X = setup$design$X) {
  design <- setup$design
  fit <- qr(X)
  e <- t(qr.resid(fit, y))
  W <- kestrun:::residual_paths(e)
  if (identical(sigma, "residual-known")) {
    sigma <- sqrt(rowSums(e^2) / (design$n - ncol(X)))
  }
  kestrun:::design_statistics(W, setup, sigma = sigma)
}

# sup-F needs k + 1 observations in each regime: at n = 10 a trim of 0.2.
setup_of <- function(test, X, scale) {
  n <- nrow(X)
  trim <- if (test == "supf") max(0.15, (ncol(X) + 1) / n) else 0.15
  design <- kestrun:::design_of(X, trim, NULL)
  if (test == "cusum") {
    list(test = "cusum", design = design, penalty = abs(2 * seq_len(n) / n - 1),
      grid = seq(0, 1, 0.25), scale = scale)
  } else {
    list(test = "supf", design = design, breaks = kestrun:::f_breaks(design, NULL),
      scale = "free")
  }
}

rate <- function(observed, null) {
  critical <- sort(null)
  p <- (1 + (length(null) - findInterval(observed, critical, left.open = TRUE))) /
    (1 + length(null))
  r <- mean(p <= 0.05)
  sprintf("%.3f (%.3f)", r, sqrt(r * (1 - r) / length(observed)))
}

# Rejection rates of the series `y` (one per column) of design `X`: the
# exact references of both tests (seeds `seed` and `seed + 1`), and the
# reference of 0.3.0 on the same series (exact for a known scale up to one
# regressor, the bridge beyond, the path studentised by the data's residual
# standard deviation; seed `seed`).
compare <- function(X, y, seed) {
  exact <- setup_of("cusum", X, "residual")
  set.seed(seed)
  ref <- kestrun:::simulate_test_reference(exact, draws, 1, NULL, NULL)
  obs <- observed_of(exact, y)
  old <- setup_of("cusum", if (ncol(X) <= 2) X else matrix(1, nrow(X), 1),
    "known")
  set.seed(seed)
  old_ref <- kestrun:::simulate_test_reference(old, draws, 1, NULL, NULL)
  old_obs <- observed_of(old, y, sigma = "residual-known", X = X)
  f <- setup_of("supf", X, "free")
  set.seed(seed + 1)
  f_ref <- kestrun:::simulate_test_reference(f, draws, 1, NULL, NULL)
  f_obs <- observed_of(f, y)
  data.frame(
    CUSUM = rate(obs$cusum, ref$statistics$cusum),
    `CUSUM 0.3.0` = rate(old_obs$cusum, old_ref$statistics$cusum),
    standardised = rate(obs$standardised, ref$statistics$standardised),
    `standardised 0.3.0` = rate(old_obs$standardised, old_ref$statistics$standardised),
    `sup-F` = rate(f_obs$sup, f_ref$statistics$sup),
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
# For three coefficients the reference of 0.3.0 is the bridge.
print(compare(X, y, 5), row.names = FALSE)

cat(sprintf("\nCost: 9999 draws, four coefficients, %d interleaved rounds, medians (s)\n", rounds))
elapsed <- function(expr) system.time(expr)[["elapsed"]]
cost <- NULL
for (n in c(100, 1000, 10000)) {
  t <- seq_len(n) / n
  d <- data.frame(y = rnorm(n), a = t, b = t^2, c = sin(7 * t))
  q <- t
  times <- matrix(NA, rounds, 2)
  for (r in seq_len(rounds)) {
    times[r, 1] <- elapsed(gaussian_reference(cumulative_weights = 1,
      total_weights = 1, levels = 0, total_loadings = q,
      penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = 0,
      scale = 1, grid = seq(0, 1, 0.25), draws = 9999, weight_floor = 1 / n))
    times[r, 2] <- elapsed(cusum_test(y ~ a + b + c, data = d, draws = 9999))
  }
  m <- apply(times, 2, median)
  cost <- rbind(cost, data.frame(n = n, bridge = m[1], exact = m[2],
    ratio = m[2] / m[1]))
}
print(cost, row.names = FALSE, digits = 3)
n <- 200
t <- seq_len(n) / n
d <- data.frame(y = rnorm(n), a = t, b = t^2, c = sin(7 * t))
times <- matrix(NA, rounds, 2)
for (r in seq_len(rounds)) {
  times[r, 1] <- elapsed(cusum_test(y ~ a + b + c, data = d, draws = 9999))
  times[r, 2] <- elapsed(supf_test(y ~ a + b + c, data = d, draws = 9999))
}
m <- apply(times, 2, median)
cat(sprintf("sup-F against CUSUM, n = 200, k = 4: %.3f s against %.3f s, ratio %.2f\n",
  m[2], m[1], m[2] / m[1]))
