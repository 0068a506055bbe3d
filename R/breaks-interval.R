# Confidence intervals of break dates (Bai, Review of Economics and
# Statistics 79, 1997; for several breaks Bai and Perron, Econometrica 66,
# 1998, section 4, and Journal of Applied Econometrics 18, 2003, section
# 4.3).
#
# Near the true date T0 of a break between regimes 1 and 2, with delta = b2 -
# b1 the change of the coefficients, the RSS of a candidate T0 + j rises by
# about |j| a_i - 2 sqrt(b_i) W_i(|j|), with i = 1 for j < 0 (observations of
# regime 1 fitted by b2) and i = 2 for j > 0, a_i = delta' Q_i delta, b_i =
# delta' Omega_i delta, Q_i the regime's second moments of the regressors
# and Omega_i the long-run variance of x u there (s_i^2 Q_i for errors
# without autocorrelation). In the units s = L j, L = a_1^2 / b_1, the
# estimate's error is the argmax Z of
#
#   V(s) = W1(-s) - |s| / 2                         for s <= 0,
#   V(s) = sigma W2(s) - mu s,  sigma^2 = b_2 / b_1, mu = a_2 / (2 a_1), s > 0,
#
# two independent Wiener processes, so that L (T_hat - T0) -> Z and T0 lies
# in [T_hat - z_high / L, T_hat - z_low / L] with the probability that Z
# lies between the quantiles z_low and z_high.
#
# The law of Z in closed form: for x > 0, given S = the largest value and Y
# the last of the right side on [0, x], what comes after x peaks at Y plus an
# exponential of rate lambda_2 = 2 mu_2 / sigma_2^2, and the left side's
# supremum is an independent exponential of rate lambda_1; so
#
#   P(Z > x) = E[exp(lambda_2 (Y - S))]
#              - lambda_2 / (lambda_1 + lambda_2) E[exp(lambda_2 Y - (lambda_1 + lambda_2) S)],
#
# and the joint law of (S, Y) of a Brownian motion with drift (by reflection
# and Girsanov) gives both expectations in normal integrals (argmax_tail()).
# With sigma = 1 and mu = 1/2 on both sides it is the law of Yao (1987) and
# Bai (1997): P(Z <= x) = 1 + sqrt(x / (2 pi)) exp(-x / 8) - (x + 5) / 2
# Phi(-sqrt(x) / 2) + 3 / 2 exp(x) Phi(-3 sqrt(x) / 2), x > 0.

# P(Z > x) for x > 0 (a vector), where the side of Z beyond 0 is
# sigma_r W(s) - mu_r s and the other side sigma_l W(s) - mu_l s.
argmax_tail <- function(x, sigma_r, mu_r, sigma_l, mu_l) {
  lambda_r <- 2 * mu_r / sigma_r^2
  lambda_l <- 2 * mu_l / sigma_l^2
  nu <- mu_r / sigma_r
  rho <- lambda_l * sigma_r
  root <- sqrt(x)
  first <- 2 * (1 + nu^2 * x) * stats::pnorm(-nu * root) -
    2 * nu * root * stats::dnorm(nu * root)
  # exp() of a large exponent times a tiny normal tail, as one exponent.
  second <- (2 * (nu + rho) * exp(rho * (2 * nu + rho) * x / 2 +
    stats::pnorm(-(nu + rho) * root, log.p = TRUE)) -
    2 * nu * stats::pnorm(-nu * root)) / rho
  first - lambda_r / (lambda_l + lambda_r) * second
}

# The quantile of Z above 0 (upper = TRUE: P(Z > z) = p) or below it (P(Z <
# -z) = p, returned as -z), for p below the side's whole probability.
argmax_quantile <- function(p, sigma, mu, upper) {
  tail <- if (upper) {
    function(x) argmax_tail(x, sigma, mu, 1, 1 / 2)
  } else {
    function(x) argmax_tail(x, 1, 1 / 2, sigma, mu)
  }
  if (tail(0) <= p) return(0)
  high <- 1
  while (tail(high) > p) high <- 2 * high
  z <- stats::uniroot(function(x) tail(x) - p, c(0, high),
    tol = .Machine$double.eps^0.75)$root
  if (upper) z else -z
}

# The Bai (1997) confidence interval of one break date, from the two regimes
# it separates: `X1`, `y1` the model matrix and response of the regime that
# ends at the break, `X2`, `y2` those of the regime after it, `date` the
# index (observation) of the break, the last of the first regime. With
# `het_reg`, each regime's second moments Q_i = X_i'X_i / n_i; without, those
# of both regimes together, or `moments` (k x k) when given (the whole
# sample's, for several breaks). With `het_err`, each regime's error variance
# s_i^2 = RSS_i / n_i; without, both regimes' pooled, or `variance` when
# given. Returns c(lower, estimate, upper): whole observations, the interval
# [date - z_high / L, date - z_low / L] rounded outwards, not clipped to the
# sample. A regime whose coefficients do not change (delta' Q delta = 0) has
# an interval without bounds.
# cusum_test() and supf_test() locate one break: confint() of their results
# can call this with the regimes on either side of the located date.
bai_interval <- function(X1, y1, X2, y2, date, level = 0.95, het_reg = TRUE,
                         het_err = TRUE, moments = NULL, variance = NULL) {
  fit1 <- stats::lm.fit(X1, y1)
  fit2 <- stats::lm.fit(X2, y2)
  delta <- fit2$coefficients - fit1$coefficients
  n1 <- nrow(X1)
  n2 <- nrow(X2)
  if (het_reg) {
    Q1 <- crossprod(X1) / n1
    Q2 <- crossprod(X2) / n2
  } else {
    Q1 <- Q2 <- if (is.null(moments)) crossprod(rbind(X1, X2)) / (n1 + n2) else moments
  }
  rss1 <- sum(fit1$residuals^2)
  rss2 <- sum(fit2$residuals^2)
  if (het_err) {
    s1 <- rss1 / n1
    s2 <- rss2 / n2
  } else {
    s1 <- s2 <- if (is.null(variance)) (rss1 + rss2) / (n1 + n2) else variance
  }
  a1 <- drop(crossprod(delta, Q1 %*% delta))
  a2 <- drop(crossprod(delta, Q2 %*% delta))
  if (!(a1 > 0 && a2 > 0 && s1 > 0 && s2 > 0)) {
    return(c(lower = -Inf, estimate = date, upper = Inf))
  }
  scale <- a1 / s1
  sigma <- sqrt(s2 * a2 / (s1 * a1))
  mu <- a2 / (2 * a1)
  tail <- (1 - level) / 2
  z_high <- argmax_quantile(tail, sigma, mu, upper = TRUE)
  z_low <- argmax_quantile(tail, sigma, mu, upper = FALSE)
  c(lower = floor(date - z_high / scale), estimate = date,
    upper = ceiling(date - z_low / scale))
}

# The Bai (1997) interval of each break of a partition (`at`, the last
# observation of each regime but the last) of the model `X`, `y`, as Bai
# and Perron (1998, 2003) extend it to several breaks: each date from the
# two regimes on either side of it, the regressors' moments of the whole
# sample and the error variance `rss / n` for what het_reg and het_err
# leave common. A matrix of a row per break, c(lower, estimate, upper)
# unclipped (see bai_interval()).
partition_intervals <- function(X, y, at, rss, level, het_reg, het_err) {
  n <- length(y)
  bounds <- regime_bounds(at, n)
  moments <- crossprod(X) / n
  rows <- lapply(seq_along(at), function(i) {
    before <- bounds$first[i]:bounds$last[i]
    after <- bounds$first[i + 1]:bounds$last[i + 1]
    bai_interval(X[before, , drop = FALSE], y[before],
      X[after, , drop = FALSE], y[after], at[i], level, het_reg, het_err,
      moments, rss / n)
  })
  matrix(as.double(unlist(rows)), length(at), 3, byrow = TRUE,
    dimnames = list(NULL, c("lower", "estimate", "upper")))
}

# The intervals of confint(): `raw` (a row per date, unclipped bounds, see
# bai_interval()) clipped to the sample (1 to n - 1, a break after the last
# observation but one at the latest) with their times, a matrix of class
# "kestrun_intervals" whose print shows the dates as `x` (a fit or a test)
# prints them and says which were cut. Attributes: `level`, `cut` (for each
# row, where it was cut, "" where it was not), `labels` (the dates as
# printed) and `times` (the bounds' times in the class of the data's, for
# as.data.frame()).
new_intervals <- function(raw, x, level, rows = sprintf("break %d", seq_len(nrow(raw)))) {
  n <- length(x$time_points)
  indices <- pmin(pmax(raw, 1), n - 1)
  dim(indices) <- dim(raw)
  low <- raw[, 1] < 1
  high <- raw[, 3] > n - 1
  cut <- ifelse(is.infinite(raw[, 1]) & is.infinite(raw[, 3]),
    "has no bounds (the coefficients do not change there): the whole sample",
    ifelse(low & high, "is cut to the sample at both ends",
      ifelse(low, "is cut to the sample at its start: it reaches before it",
        ifelse(high, "is cut to the sample at its end: it reaches past it", ""))))
  names <- c("lower", "estimate", "upper")
  times <- lapply(1:3, function(j) x$time_points[indices[, j]])
  result <- cbind(indices, do.call(cbind, lapply(times, unclass)))
  dim(result) <- c(nrow(raw), 6)
  dimnames(result) <- list(rows, c(names, "lower_time", "time", "upper_time"))
  labels <- matrix(format_location(as.vector(indices), x), nrow(raw), 3,
    dimnames = list(rows, names))
  structure(result, level = level, cut = cut, labels = labels,
    times = stats::setNames(times, c("lower_time", "time", "upper_time")),
    class = c("kestrun_intervals", "matrix", "array"))
}

#' @export
print.kestrun_intervals <- function(x, ...) {
  labels <- attr(x, "labels")
  cat(sprintf("%s confidence intervals of the break dates (Bai, 1997):\n",
    format_percent(attr(x, "level"))))
  if (nrow(labels) == 0) {
    cat("(no break)\n")
  } else {
    print(labels, quote = FALSE, right = TRUE)
  }
  print_interval_cuts(x)
  invisible(x)
}

# A line for each interval of `x` (see new_intervals()) that was cut to the
# sample or has no bounds.
print_interval_cuts <- function(x) {
  cut <- attr(x, "cut")
  rows <- rownames(x)
  for (i in which(nzchar(cut))) {
    cat(strwrap(sprintf("The interval%s %s.", if (length(rows) > 1) {
      paste(" of", rows[i])
    } else "", cut[i])), sep = "\n")
  }
}

#' @export
as.data.frame.kestrun_intervals <- function(x, row.names = NULL,
                                            optional = FALSE, ...) {
  times <- attr(x, "times")
  frame <- data.frame(lower = as.integer(x[, "lower"]),
    estimate = as.integer(x[, "estimate"]), upper = as.integer(x[, "upper"]),
    row.names = row.names %||% rownames(x))
  frame$lower_time <- times$lower_time
  frame$time <- times$time
  frame$upper_time <- times$upper_time
  frame
}
