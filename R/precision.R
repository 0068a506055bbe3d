# Monte Carlo precision of what a reference distribution reports: exact
# binomial intervals, for an exceedance probability (Clopper and Pearson,
# 1934) and for a quantile (the distribution-free interval between two order
# statistics; David and Nagaraja, 2003, "Order Statistics", section 7.1).

# The two-sided Clopper-Pearson interval for a binomial probability from
# `successes` out of `trials`, computed as stats::binom.test() does (the same
# beta quantiles at the same probabilities), so the two agree to the bit.
clopper_pearson <- function(successes, trials, conf_level = 0.95) {
  alpha <- (1 - conf_level) / 2
  lower <- stats::qbeta(alpha, successes, trials - successes + 1)
  upper <- stats::qbeta(1 - alpha, successes + 1, trials - successes)
  lower[successes == 0] <- 0
  upper[successes == trials] <- 1
  list(lower = lower, upper = upper)
}

# The distribution-free interval for the `probs` quantiles of the distribution
# that `values` were drawn from: [X_(l), X_(u)] with ranks
#   l = qbinom(alpha, D, p),   u = qbinom(1 - alpha, D, p) + 1,
# alpha = (1 - conf_level) / 2. The number K of draws at or below the true
# quantile is binomial(D, p) (for a continuous distribution; atoms only make
# the interval cover more often), and the interval covers it unless K < l or
# K >= u, each of probability at most alpha, so it covers with probability at
# least conf_level whatever the distribution. Unlike an interval from the
# asymptotic variance of a quantile, it needs no density estimate. A rank
# outside 1..D means the draws are too few to bound that side: NA there.
order_statistic_interval <- function(values, probs, conf_level = 0.95) {
  sorted <- sort(values)
  draws <- length(sorted)
  alpha <- (1 - conf_level) / 2
  low <- stats::qbinom(alpha, draws, probs)
  high <- stats::qbinom(1 - alpha, draws, probs) + 1
  list(lower = ifelse(low >= 1, sorted[pmax(low, 1)], NA_real_),
    upper = ifelse(high <= draws, sorted[pmin(high, draws)], NA_real_))
}
