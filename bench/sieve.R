# The sieve bootstrap (bootstrap = "sieve") beside the dependent wild
# bootstrap (bootstrap = "dependent") for autocorrelated errors, measured:
#   size   rejection rates at a nominal 5% over null series of a mean with
#          AR(1) errors (coefficient 0.5 and 0.8, 100 values of burn-in),
#          n = 100 and 400, each series with references of its own, `draws`
#          draws each, Monte Carlo standard errors sqrt(r (1 - r) / series):
#          the CUSUM test (sigma = "residual"), sup-F (classical and HAC, the
#          bandwidth by Andrews's rule) and UDmax of breaks_test() (at most
#          5 breaks, trim 0.15);
#   order  the sieve's mean order chosen by AIC (up to 8);
#   cost   seconds for one sup-F reference of 999 draws at n = 400, one
#          thread, for each bootstrap.
# Rscript bench/sieve.R [quick]   (quick: 40 series, 49 draws, n = 100;
#   else 500 series, 199 draws)
library(kestrun)
quick <- identical(commandArgs(TRUE)[1], "quick")
series <- if (quick) 40 else 500
draws <- if (quick) 49 else 199
sizes <- if (quick) 100 else c(100, 400)
cat(sprintf("R %s, %s, %d cores; %d series, %d draws a reference%s\n",
  getRversion(), R.version$platform, parallel::detectCores(), series, draws,
  if (quick) " (quick)" else ""))
options(kestrun.threads = 1, width = 120)

ar1 <- function(n, rho, burn = 100) {
  as.numeric(stats::filter(rnorm(n + burn), rho,
    method = "recursive"))[-seq_len(burn)]
}

tests <- list(
  CUSUM = function(y, bootstrap) {
    cusum_test(y, draws = draws, bootstrap = bootstrap)
  },
  "sup-F" = function(y, bootstrap) {
    supf_test(y, draws = draws, bootstrap = bootstrap)
  },
  "sup-F, HAC" = function(y, bootstrap) {
    supf_test(y, draws = draws, bootstrap = bootstrap, vcov = "HAC")
  },
  UDmax = function(y, bootstrap) {
    breaks_test(y, draws = draws, bootstrap = bootstrap)
  }
)
bootstraps <- c("dependent", "sieve")

se <- function(r) sqrt(r * (1 - r) / series)
rows <- list()
for (n in sizes) for (rho in c(0.5, 0.8)) {
  started <- proc.time()[["elapsed"]]
  set.seed(round(100 * rho) + n)
  rejected <- matrix(0, length(tests), 2,
    dimnames = list(names(tests), bootstraps))
  orders <- numeric(series)
  for (i in seq_len(series)) {
    y <- ar1(n, rho)
    for (name in names(tests)) for (bootstrap in bootstraps) {
      test <- tests[[name]](y, bootstrap)
      rejected[name, bootstrap] <- rejected[name, bootstrap] +
        (test$p.value <= 0.05)
      if (bootstrap == "sieve" && name == "CUSUM") {
        orders[i] <- test$bootstrap$order
      }
    }
  }
  rate <- rejected / series
  rows[[length(rows) + 1]] <- data.frame(n = n, ar = rho,
    test = names(tests),
    dependent = sprintf("%.3f (%.3f)", rate[, 1], se(rate[, 1])),
    sieve = sprintf("%.3f (%.3f)", rate[, 2], se(rate[, 2])),
    sieve_order = sprintf("%.2f", mean(orders)))
  cat(sprintf("  n = %d, AR %.1f: %.0f s\n", n, rho,
    proc.time()[["elapsed"]] - started))
}
cat("\nSize at a nominal 5% with AR(1) errors: rate (Monte Carlo s.e.);",
  "sieve_order the mean AR order chosen\n")
print(do.call(rbind, rows), row.names = FALSE)

cat("\nSeconds for one sup-F reference of 999 draws at n = 400, one thread\n")
set.seed(5)
y <- ar1(400, 0.5)
print(round(vapply(bootstraps, function(bootstrap) {
  unname(system.time(supf_test(y, draws = 999, bootstrap = bootstrap,
    threads = 1))[["elapsed"]])
}, 1), 2))

# Replay: the same seed gives the same p-values.
set.seed(6)
first <- cusum_test(y, bootstrap = "sieve", draws = 199)
set.seed(6)
again <- cusum_test(y, bootstrap = "sieve", draws = 199)
cat(sprintf("\nset.seed() replay identical: %s\n",
  identical(first$statistics, again$statistics)))
