# Plain-R definitions of the tests' statistics from one vector of OLS
# residuals `e` of the model matrix `X`: the oracles of the compiled
# kernels. Slow and direct: the CUSUM path from cumsum(), the F statistics
# from the residual sums of squares of separate fits (Chow), every maximum by
# max().

# A design of n observations with k coefficients, regressors that trend and
# persist, so that a bridge would be far from the residual process.
design_matrix <- function(n, k) {
  t <- seq_len(n) / n
  columns <- list(rep(1, n), t, t^2, as.numeric(stats::filter(sin(3 * seq_len(n)),
    0.5, method = "recursive")))
  do.call(cbind, columns[seq_len(k)])
}

# CUSUM, standardised CUSUM and the profile maxima of |P| over `grid`.
cusum_definition <- function(e, X, trim = 0.15, penalty = NULL,
                             grid = seq(0, 1, by = 0.25), sigma = NULL) {
  n <- length(e)
  k <- ncol(X)
  j <- seq_len(n)
  if (is.null(penalty)) penalty <- abs(2 * j / n - 1)
  if (is.null(sigma)) sigma <- sqrt(sum(e^2) / (n - k))
  P <- cumsum(e) / (sigma * sqrt(n))
  # The path's variance under the hypothesis: diag(C M C') / n, C the
  # matrix of cumulation and M the residual projection.
  M <- diag(n) - X %*% solve(crossprod(X), t(X))
  C <- lower.tri(diag(n), diag = TRUE) * 1
  variance <- diag(C %*% M %*% t(C)) / n
  window <- j / n >= trim & j / n <= 1 - trim &
    variance > sqrt(.Machine$double.eps) * max(variance)
  c(cusum = max(abs(P)),
    standardised = max(abs(P[window]) / sqrt(variance[window])),
    vapply(grid, function(x) max(0, abs(P) - x * penalty), 1))
}

# F at each candidate j (the first regime ends at j), sup-F, ave-F, exp-F.
f_definition <- function(e, X, trim = 0.15) {
  n <- length(e)
  k <- ncol(X)
  cut <- floor(trim * n)
  breaks <- max(cut, 1):(n - cut)
  rss <- function(rows) sum(qr.resid(qr(X[rows, , drop = FALSE]), e[rows])^2)
  f <- vapply(breaks, function(j) {
    separate <- rss(1:j) + rss((j + 1):n)
    (sum(e^2) - separate) / (separate / (n - 2 * k))
  }, 1)
  list(f = f, breaks = breaks,
    statistics = c(sup = max(f), ave = mean(f), exp = log(mean(exp(f / 2)))))
}

# The OLS residuals of errors `u` (one draw a column) for `X`.
draw_residuals <- function(u, X) qr.resid(qr(X), u)

# The robust F statistic of each candidate j by its definition: the Wald
# statistic of b1 = b2 in y = X1 b1 + X2 b2 + u (X1 the rows up to j, zero
# after; X2 the others), d' (R V R')^-1 d with d = b1 - b2 and V = (W'W)^-1
# Omega (W'W)^-1, W = [X1 X2], Omega = sum over t, s of w(|t - s|) psi_t
# psi_s' for the scores psi_t = W_t e_t of the residuals `e` of the fit
# without a change; w(0) = 1, w(h) = 1 - h / bandwidth below the bandwidth
# (Bartlett), 0 beyond (White's for a bandwidth of 1 or less). The
# coefficients of e on W differ from those of y by X's, which R takes out.
# `residuals = "alternative"` takes each split's own residuals (of e, so of
# y, on W) in place of e in the scores.
robust_f_definition <- function(e, X, trim = 0.15, bandwidth = 0,
                                residuals = "null") {
  n <- length(e)
  k <- ncol(X)
  cut <- floor(trim * n)
  breaks <- max(cut, 1):(n - cut)
  h <- abs(outer(seq_len(n), seq_len(n), `-`))
  lag_weights <- ifelse(h == 0, 1, ifelse(h < bandwidth, 1 - h / bandwidth, 0))
  R <- cbind(diag(k), -diag(k))
  f <- vapply(breaks, function(j) {
    first <- seq_len(n) <= j
    W <- cbind(X * first, X * !first)
    bread <- solve(crossprod(W))
    psi <- W * if (residuals == "null") e else qr.resid(qr(W), e)
    V <- bread %*% (t(psi) %*% lag_weights %*% psi) %*% bread
    d <- R %*% bread %*% crossprod(W, e)
    drop(t(d) %*% solve(R %*% V %*% t(R), d))
  }, 1)
  list(f = f, breaks = breaks,
    statistics = c(sup = max(f), ave = mean(f), exp = log(mean(exp(f / 2)))))
}

# A draw of the recursive bootstrap by its definition, from its deviates
# `z`: the response rebuilt as y*_t = x*_t' b + u*_t from the coefficients b
# of y on X, the columns `lags$column` taking y*_(t - l) once t > l (the
# data's own values before), u*_t = sigma z_t ("normal") or the residual
# drawn where z_t falls among the normal quantiles of 1/n, ..., (n-1)/n,
# rescaled by sqrt(n / (n - k)) ("resample"); then refitted.
recursive_definition <- function(z, X, y, lags, errors) {
  n <- nrow(X)
  k <- ncol(X)
  b <- qr.coef(qr(X), y)
  e <- qr.resid(qr(X), y)
  u <- if (errors == "normal") {
    sqrt(sum(e^2) / (n - k)) * z
  } else {
    (e * sqrt(n / (n - k)))[findInterval(z, qnorm(seq_len(n - 1) / n)) + 1]
  }
  X_star <- X
  y_star <- numeric(n)
  for (t in seq_len(n)) {
    for (i in seq_len(nrow(lags))) {
      if (t > lags$order[i]) X_star[t, lags$column[i]] <- y_star[t - lags$order[i]]
    }
    y_star[t] <- sum(X_star[t, ] * b) + u[t]
  }
  list(X = X_star, y = y_star, e = qr.resid(qr(X_star), y_star))
}

# A draw of the sieve bootstrap by its definition, before the design is
# projected out: innovations drawn where the deviates `z` (n + burn_in)
# fall among the normal quantiles of 1/m, ..., (m-1)/m, filtered by the
# autoregression `phi` from zeros, the first `burn_in` values dropped. The
# sum runs over the lags in order, as the definition writes it.
sieve_definition <- function(z, phi, innovations, burn_in) {
  m <- length(innovations)
  eps <- innovations[findInterval(z, qnorm(seq_len(m - 1) / m)) + 1]
  x <- numeric(length(z))
  for (t in seq_along(z)) {
    s <- 0
    for (i in seq_along(phi)) if (t - i >= 1) s <- s + phi[i] * x[t - i]
    x[t] <- s + eps[t]
  }
  x[-seq_len(burn_in)]
}
