# The exact references against brute force: critical values of the CUSUM,
# standardised CUSUM and sup-F statistics for Lake Huron on a quadratic
# trend (n = 98), from kestrun's reference and from a plain-R simulation of
# the same statistics (rnorm() errors, lm()'s residuals, the studentised
# path), beside the Brownian bridge that 0.3.0 used for this design; and
# the test of the data against each.
# Rscript bench/cusum.R [draws] (default 9999).
library(kestrun)
draws <- as.numeric(commandArgs(TRUE)[1])
if (is.na(draws)) draws <- 9999
lake <- data.frame(level = as.numeric(LakeHuron), t = seq_along(LakeHuron))
formula <- level ~ t + I(t^2)
X <- model.matrix(formula, lake)
n <- nrow(X)
probs <- c(0.9, 0.95, 0.99)

set.seed(1)
cusum <- cusum_test(formula, data = lake, draws = draws)
supf <- supf_test(formula, data = lake, draws = draws)
bridge <- cusum_test(lake$level, draws = draws)$reference

# Brute force: the statistics of each simulated series, from its definition.
fit <- qr(X)
q <- seq_len(n) / n
Q <- qr.Q(fit)
sd <- sqrt(pmax(seq_len(n) - rowSums(apply(Q, 2, cumsum)^2), 0) / n)
window <- q >= 0.15 & q <= 0.85
breaks <- floor(0.15 * n):(n - floor(0.15 * n))
rss <- function(y, rows) sum(qr.resid(qr(X[rows, ]), y[rows])^2)
set.seed(2)
brute <- t(vapply(seq_len(draws), function(b) {
  u <- rnorm(n)
  e <- qr.resid(fit, u)
  path <- cumsum(e) / (sqrt(sum(e^2) / (n - 3)) * sqrt(n))
  total <- sum(e^2)
  f <- vapply(breaks, function(j) {
    separate <- rss(u, 1:j) + rss(u, (j + 1):n)
    (total - separate) / (separate / (n - 6))
  }, 1)
  c(max(abs(path)), max(abs(path[window]) / sd[window]), max(f))
}, numeric(3)))

show <- function(label, values) {
  cat(sprintf("%-44s %s\n", label,
    paste(sprintf("%6.3f", quantile(values, probs)), collapse = " ")))
}
cat(sprintf("R %s; %d draws; critical values at %s\n", getRversion(), draws,
  paste(probs, collapse = ", ")))
cat("CUSUM\n")
show("  brute force", brute[, 1])
show("  kestrun's exact reference", cusum$reference$statistics$cusum)
show("  Brownian bridge (0.3.0 for this design)", bridge$statistics$cusum)
cat("standardised CUSUM\n")
show("  brute force", brute[, 2])
show("  kestrun's exact reference", cusum$reference$statistics$standardised)
cat("sup-F\n")
show("  brute force", brute[, 3])
show("  kestrun's exact reference", supf$reference$statistics$sup)
p <- function(null, observed) (1 + sum(null >= observed)) / (1 + length(null))
cat(sprintf(paste0("\nLake Huron on a quadratic trend: CUSUM %.3f, p = %.4f ",
  "(brute force %.4f, bridge %.4f); sup-F %.2f, p = %.4f (brute force %.4f)\n"),
  cusum$statistic, cusum$p.value, p(brute[, 1], cusum$statistic),
  p(bridge$statistics$cusum, cusum$statistic), supf$statistic, supf$p.value,
  p(brute[, 3], supf$statistic)))
