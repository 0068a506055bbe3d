# Bootstrap references of the tests of a change, measured:
#   size   rejection rates at a nominal 5% over null series, the five
#          statistics (CUSUM, standardised CUSUM, sup-F, ave-F, exp-F) side
#          by side for the exact reference (bootstrap = "none", classical F)
#          and for the one that fits the design, with Monte Carlo standard
#          errors sqrt(r (1 - r) / series). Each series gets references of
#          its own (a bootstrap is of its data), `draws` draws each;
#   power  the same designs with the intercept shifted by one (the errors'
#          standard deviation, in the first half) after 0.5 n;
#   cost   seconds for one reference of 9999 draws at n = 200 and 1000, one
#          thread, each bootstrap against the exact reference of the same
#          design (y on its lag and a regressor).
# Designs:
#   AR(1) response  y_t = 1 + 0.8 y_(t-1) + e_t, n = 60 and 200, y ~ y1:
#                   "recursive" (residuals resampled);
#   heteroskedastic y = 1 + x + e, e's standard deviation 4 times larger in
#                   the second half, n = 100: "wild" (Rademacher), HC F;
#   AR(1) errors    y = 1 + x + u, u and x AR(1) with coefficient 0.5, n =
#                   100 and 400: "dependent" (Andrews's bandwidth), HAC F.
# Rscript bench/bootstrap.R [series] [power series] [draws] [parts]
#   (defaults 2000 500 199 size,power,cost).
library(kestrun)
words <- commandArgs(TRUE)
args <- suppressWarnings(as.numeric(words))
series <- if (length(args) >= 1) args[1] else 2000
power_series <- if (length(args) >= 2) args[2] else 500
draws <- if (length(args) >= 3) args[3] else 199
parts <- if (length(words) >= 4) strsplit(words[4], ",")[[1]] else
  c("size", "power", "cost")
cat(sprintf("R %s, %s, %d cores; %d null series, %d for power, %d draws a reference\n",
  getRversion(), R.version$platform, parallel::detectCores(), series,
  power_series, draws))
options(kestrun.threads = 1)

ar1 <- function(n, rho, burn = 100) {
  as.numeric(stats::filter(rnorm(n + burn), rho, method = "recursive"))[-seq_len(burn)]
}
shift <- function(n, power) rep(if (power) 0:1 else 0, if (power) c(n / 2, n - n / 2) else n)

designs <- list(
  "AR(1) response, n = 60" = list(n = 60, fits = "recursive", vcov = "const",
    data = function(n, power) {
      y <- numeric(n + 101)
      level <- c(rep(0, 101), shift(n, power))
      e <- rnorm(n + 101)
      y[1] <- 5
      for (t in 2:(n + 101)) y[t] <- 1 + level[t] + 0.8 * y[t - 1] + e[t]
      y <- y[-seq_len(100)]
      data.frame(y = y[-1], y1 = y[-(n + 1)])
    }, formula = y ~ y1),
  "AR(1) response, n = 200" = list(n = 200, fits = "recursive", vcov = "const",
    data = NULL, formula = y ~ y1),
  "heteroskedastic, n = 100" = list(n = 100, fits = "wild", vcov = "HC",
    data = function(n, power) {
      x <- rnorm(n)
      sd <- rep(c(1, 4), c(n / 2, n - n / 2))
      data.frame(y = 1 + shift(n, power) + x + sd * rnorm(n), x = x)
    }, formula = y ~ x),
  "AR(1) errors, n = 100" = list(n = 100, fits = "dependent", vcov = "HAC",
    data = function(n, power) {
      x <- ar1(n, 0.5)
      data.frame(y = 1 + shift(n, power) + x + ar1(n, 0.5), x = x)
    }, formula = y ~ x),
  "AR(1) errors, n = 400" = list(n = 400, fits = "dependent", vcov = "HAC",
    data = NULL, formula = y ~ x)
)
designs[[2]]$data <- designs[[1]]$data
designs[[5]]$data <- designs[[4]]$data

statistics <- c("CUSUM", "standardised", "sup-F", "ave-F", "exp-F")

# The five p-values of one data set under bootstrap = `bootstrap`.
p_values <- function(design, d, bootstrap, vcov) {
  cusum <- cusum_test(design$formula, data = d, draws = draws,
    bootstrap = bootstrap, threads = 1)
  f <- supf_test(design$formula, data = d, draws = draws,
    bootstrap = bootstrap, vcov = vcov, threads = 1)
  c(cusum$statistics$p_value, f$statistics$p_value)
}

rates <- function(design, count, power) {
  set.seed(if (power) 2 else 1)
  rejected <- list(none = 0, fits = 0)
  for (i in seq_len(count)) {
    d <- design$data(design$n, power)
    rejected$none <- rejected$none + (p_values(design, d, "none", "const") <= 0.05)
    rejected$fits <- rejected$fits +
      (p_values(design, d, design$fits, design$vcov) <= 0.05)
  }
  lapply(rejected, function(r) r / count)
}

show <- function(name, design, result, count) {
  se <- function(r) sqrt(r * (1 - r) / count)
  table <- data.frame(statistic = statistics,
    none = sprintf("%.3f (%.3f)", result$none, se(result$none)),
    fits = sprintf("%.3f (%.3f)", result$fits, se(result$fits)))
  names(table)[3] <- sprintf("%s%s", design$fits,
    if (design$vcov != "const") sprintf(", %s F", design$vcov) else "")
  cat(sprintf("\n%s (%d series):\n", name, count))
  print(table, row.names = FALSE)
}

if ("size" %in% parts) cat("\nSize at a nominal 5%: rate (Monte Carlo standard error)\n")
for (name in if ("size" %in% parts) names(designs)) {
  started <- proc.time()[["elapsed"]]
  show(name, designs[[name]], rates(designs[[name]], series, FALSE), series)
  cat(sprintf("  [%.0f s]\n", proc.time()[["elapsed"]] - started))
}
if ("power" %in% parts) cat("\nPower against a shift of one standard deviation at 0.5 n\n")
for (name in if ("power" %in% parts) names(designs)) {
  show(name, designs[[name]], rates(designs[[name]], power_series, TRUE),
    power_series)
}

# Cost: one reference of 9999 draws, one thread.
cat("\nSeconds for one reference of 9999 draws, one thread (y ~ y1 + x)\n")
cost <- function(n) {
  set.seed(3)
  w <- as.numeric(stats::filter(rnorm(n + 1), 0.5, method = "recursive"))
  d <- data.frame(y = w[-1], y1 = w[-(n + 1)], x = rnorm(n))
  time <- function(test, ...) {
    unname(system.time(test(y ~ y1 + x, data = d, draws = 9999, threads = 1,
      ...))[["elapsed"]])
  }
  references <- c("none", "wild", "dependent", "recursive")
  rows <- list(CUSUM = list(cusum_test), "sup-F" = list(supf_test),
    "sup-F, HC" = list(supf_test, vcov = "HC"),
    "sup-F, HAC" = list(supf_test, vcov = "HAC"))
  t(vapply(rows, function(row) {
    vapply(references, function(bootstrap) {
      do.call(time, c(row, list(bootstrap = bootstrap)))
    }, 1)
  }, setNames(numeric(4), references)))
}
for (n in if ("cost" %in% parts) c(200, 1000)) {
  cat(sprintf("\nn = %d:\n", n))
  print(round(cost(n), 2))
}

# Replay: the same seed gives the same p-values.
set.seed(4)
d <- designs[[3]]$data(100, FALSE)
set.seed(5)
first <- supf_test(y ~ x, data = d, vcov = "HC", bootstrap = "wild", draws = 999)
set.seed(5)
again <- supf_test(y ~ x, data = d, vcov = "HC", bootstrap = "wild", draws = 999)
cat(sprintf("\nset.seed() replay identical: %s\n",
  identical(first$statistics, again$statistics)))
