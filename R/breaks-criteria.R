# Choosing the number of breaks: the information criteria of every m and the
# penalty calibrated on the reference's draws.

# RSS, BIC and LWZ of each number of breaks m = 0 .. M, p = (k + 1)(m + 1)
# parameters, or with `fixed` of the k coefficients fixed across regimes
# (q = k - fixed changing), p = (q + 1)(m + 1) + fixed: each regime's
# coefficients and date, the fixed ones and the variance.
breaks_criteria <- function(rss, n, k, fixed = 0) {
  m <- seq_along(rss) - 1L
  p <- (k - fixed + 1) * (m + 1) + fixed
  log_likelihood <- -n / 2 * (log(2 * pi) + log(rss / n) + 1)
  data.frame(m = m, rss = unname(rss),
    BIC = -2 * log_likelihood + p * log(n),
    LWZ = log(rss / (n - p)) + p * 0.299 * log(n)^2.1 / n)
}

# The calibrated penalty from the draws' gains (D x M) and the data's
# (M): beta, the `1 - level` quantile of max_m gain_m / m over the draws
# (a draw gets a break at beta exactly when that maximum exceeds beta), the
# data's m, and the draws' false-break rate over a grid of beta from their
# profile maxima.
calibrate_breaks <- function(draws, gains, level) {
  M <- ncol(draws)
  m <- seq_len(M)
  thresholds <- do.call(pmax, lapply(m, function(j) draws[, j] / j))
  count <- length(thresholds)
  beta <- sort(thresholds)[ceiling(count * (1 - level))]
  score <- c(0, gains - beta * m)
  grid <- sort(unique(c(seq(0, max(thresholds), length.out = 41), beta)))
  maxima <- native_profile(draws, as.double(m), grid)
  list(beta = beta, selected = which.max(score) - 1L,
    rates = data.frame(beta = grid, rate = colMeans(maxima > 0)))
}
