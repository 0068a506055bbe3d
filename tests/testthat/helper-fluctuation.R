# Plain-R definitions of the recursive CUSUM, the moving sums and the moving
# estimates: the oracles of the kernels in src/kernels/recursive.cpp,
# mosum.cpp and moving_estimates.cpp. Slow and direct: a fit by lm() for
# every recursive residual and every window, every sum by sum().

# The recursive residuals of y on X (Brown, Durbin and Evans 1975) from
# observation start + 1 on: w_t = (y_t - x_t' b_{t-1}) / sqrt(1 + x_t'
# (X_{t-1}'X_{t-1})^-1 x_t), b_{t-1} lm()'s fit on the first t - 1 rows.
recursive_residuals_definition <- function(y, X, start = ncol(X)) {
  vapply(seq(start + 1, length(y)), function(t) {
    before <- seq_len(t - 1)
    Xb <- X[before, , drop = FALSE]
    b <- coef(lm(y[before] ~ Xb - 1))
    x <- X[t, ]
    (y[t] - sum(x * b)) / sqrt(1 + drop(x %*% solve(crossprod(Xb), x)))
  }, 1)
}

# The recursive CUSUM of the recursive residuals w: the path W, its largest
# |W(r)| / (1 + 2 r/m) and its largest |W(r)| / sqrt(r/m) over r/m >= trim,
# with their places r.
rec_cusum_definition <- function(w, trim, sigma = sd(w)) {
  m <- length(w)
  t <- seq_len(m) / m
  W <- cumsum(w) / (sigma * sqrt(m))
  linear <- abs(W) / (1 + 2 * t)
  root <- ifelse(t >= trim, abs(W) / sqrt(t), 0)
  list(values = c(max(linear), max(root)),
    at = c(which.max(linear), which.max(root)), path = W)
}

# The moving sums of x over windows of `width`, each summed afresh, divided
# by `divisor`; the largest absolute one and the first window reaching it.
mosum_definition <- function(x, width, divisor) {
  sums <- vapply(seq(0, length(x) - width), function(l) {
    sum(x[l + seq_len(width)])
  }, 1) / divisor
  list(value = max(abs(sums)), at = which.max(abs(sums)), path = sums)
}

# The moving-estimates process of y on X (Chu, Hornik and Kuan 1995):
# sqrt(width) / (sigma sqrt(n)) (X'X/n)^{1/2} (b_l - b) for each window l of
# `width` observations, b_l and b lm()'s fits on the window and on all, the
# symmetric root from eigen(); a k x windows matrix.
me_definition <- function(y, X, width) {
  n <- length(y)
  k <- ncol(X)
  full <- lm(y ~ X - 1)
  sigma <- sqrt(sum(residuals(full)^2) / (n - k))
  eigen_of <- eigen(crossprod(X) / n, symmetric = TRUE)
  root <- eigen_of$vectors %*% diag(sqrt(eigen_of$values), k) %*% t(eigen_of$vectors)
  matrix(vapply(seq(0, n - width), function(l) {
    window <- l + seq_len(width)
    Xw <- X[window, , drop = FALSE]
    b <- coef(lm(y[window] ~ Xw - 1))
    drop(sqrt(width) / (sigma * sqrt(n)) * root %*% (b - coef(full)))
  }, numeric(k)), k)
}

# The setups of the four kernels for the model matrix X, as an R kind would
# form them.
fluctuation_setups <- function(X, trim = 0.15, width = floor(0.3 * nrow(X))) {
  design <- design_of(X, trim, NULL)
  Q <- design$Q
  start <- recursive_start(Q)
  rotation <- me_rotation(Q, X)
  list(
    rec_cusum = list(basis = Q, k = design$k, start = start, trim = trim),
    mosum = list(n = design$n, residual_df = design$n - design$k, width = width),
    rec_mosum = list(basis = Q, k = design$k, start = start, width = width),
    me = list(basis = Q, k = design$k, width = width,
      weights = kernel_me_weights(Q, rotation, width)$weights,
      residual_df = design$n - design$k))
}
