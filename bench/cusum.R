# The CUSUM test's references against brute force, and its size and power.
#
# 1. The exact reference of a regression with one regressor (LakeHuron on its
#    time trend, n = 98): its critical values against those of a brute-force
#    simulation of max |cumsum(OLS residuals of normal errors)| / sqrt(n), and
#    against the Brownian bridge that tools without a design-specific
#    reference apply. The same draws, kept, also measure the one detail in
#    which a draw differs from the residual CUSUM process: its statistic at j
#    is the larger of |P[j]| and |P[j] - H / n| (the path centred with the
#    next position's drift); the largest |P[j]| alone is the exact process.
# 2. Size and power at the 5% level, for the CUSUM and the standardised CUSUM
#    statistics: a change in mean (n = 100, normal errors, no change / a
#    shift of 0.5 sd after 30% or after 85% of the series / AR(1) errors with
#    coefficient 0.5 and sigma "residual" or "hac"), and a regression on a
#    trend (one regressor, exact reference) and on two regressors (the
#    asymptotic bridge). Each replication reuses one reference of its design,
#    so only the data are new. The Monte Carlo standard error of a rejection
#    rate p is sqrt(p (1 - p) / replications).
#
# Run: Rscript bench/cusum.R [replications] [draws]  (defaults 2000 and 9999;
# about two minutes here). Needs kestrun installed; sandwich for "hac".

suppressMessages(library(kestrun))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
replications <- if (length(args) >= 1) args[1] else 2000
draws <- if (length(args) >= 2) args[2] else 9999
say <- function(...) cat(sprintf(...), "\n", sep = "")
say("R %s, kestrun %s; %d replications, references of %d draws",
  getRversion(), packageVersion("kestrun"), replications, draws)

probs <- c(0.90, 0.95, 0.99)
show <- function(label, values) {
  say("  %-48s %s", label, paste(sprintf("%6.3f", values), collapse = " "))
}

# --- 1. The exact reference of one regressor -------------------------------
say("\n1. LakeHuron ~ time(LakeHuron), n = 98: critical values of the CUSUM at %s",
  paste(format(100 * probs), "%", sep = "", collapse = ", "))
set.seed(1)
lake <- cusum_test(LakeHuron ~ time(LakeHuron), draws = draws)
n <- length(LakeHuron)
X <- cbind(1, seq_len(n))
brute <- replicate(draws, {
  residuals <- qr.resid(qr(X), rnorm(n))
  max(abs(cumsum(residuals))) / sqrt(n)
})
set.seed(2)
kept <- do.call(gaussian_reference, c(replace(lake$reference$inputs,
  "keep_paths", list(TRUE)), draws = draws))
exact_process <- apply(abs(kept$paths), 1, max)
set.seed(3)
bridge <- cusum_test(as.numeric(LakeHuron), draws = draws)$reference$constant
show("brute force: cumsum of OLS residuals", quantile(brute, probs))
show("kestrun's exact reference (what the test uses)", quantile(lake$reference$constant, probs))
show("  the same draws, max |P[j]| alone", quantile(exact_process, probs))
show("  difference (the next position's drift)", quantile(kept$constant, probs) -
  quantile(exact_process, probs))
show("Brownian bridge (random walk bridge, n = 98)", quantile(bridge, probs))
say("  largest difference of a draw's two statistics: %.4f (mean %.4f; 0.8 / n = %.4f)",
  max(kept$constant - exact_process), mean(kept$constant - exact_process), 0.8 / n)

# --- 2. Size and power -----------------------------------------------------
say("\n2. Rejection rates at 5%%: CUSUM, standardised CUSUM (standard error up to %.3f)",
  sqrt(0.25 / replications))
rejections <- function(label, make_data, test_one) {
  rejected <- replicate(replications, {
    statistics <- test_one(make_data())$statistics
    statistics$p_value <= 0.05
  })
  show(label, rowMeans(rejected))
}

n <- 100
set.seed(4)
mean_reference <- cusum_test(rnorm(n), draws = draws)$reference
mean_test <- function(sigma = "residual") {
  function(y) cusum_test(y, sigma = sigma, reference = mean_reference)
}
shift <- function(at) function() rnorm(n) + 0.5 * (seq_len(n) > at * n)
ar1 <- function() as.numeric(stats::arima.sim(list(ar = 0.5), n))
rejections("mean, no change", function() rnorm(n), mean_test())
rejections("mean, shift of 0.5 sd after 30%", shift(0.3), mean_test())
rejections("mean, shift of 0.5 sd after 85%", shift(0.85), mean_test())
rejections("mean, AR(1) 0.5, no change, residual sigma", ar1, mean_test())
if (requireNamespace("sandwich", quietly = TRUE)) {
  rejections("mean, AR(1) 0.5, no change, HAC sigma", ar1, mean_test("hac"))
}

trend <- seq_len(n) / n
other <- cos(seq_len(n))
set.seed(5)
trend_reference <- cusum_test(rnorm(n) ~ trend, draws = draws)$reference
set.seed(6)
two_reference <- cusum_test(rnorm(n) ~ trend + other, draws = draws)$reference
rejections("trend (exact), no change",
  function() 1 + 2 * trend + rnorm(n),
  function(y) cusum_test(y ~ trend, reference = trend_reference))
rejections("trend (exact), slope doubles after 50%",
  function() 1 + 2 * trend + 2 * pmax(trend - 0.5, 0) + rnorm(n),
  function(y) cusum_test(y ~ trend, reference = trend_reference))
rejections("trend + cos (bridge), no change",
  function() 1 + 2 * trend + other + rnorm(n),
  function(y) cusum_test(y ~ trend + other, reference = two_reference))
rejections("trend + cos (bridge), intercept +0.5 after 50%",
  function() 1 + 2 * trend + other + 0.5 * (trend > 0.5) + rnorm(n),
  function(y) cusum_test(y ~ trend + other, reference = two_reference))
