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
