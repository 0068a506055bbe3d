# The design layer shared by the tests of a change (cusum_test(),
# supf_test()): from a model matrix to what the residual process of that
# design needs, from the data or from simulated errors.
#
# Under the hypothesis, y = X b + u with independent N(0, s^2) errors, the OLS
# residuals are e = M u with M = I - Q Q', Q an orthonormal basis of X's
# columns. Every statistic of both tests is a function of the residual path
# R[j] = (e[1] + ... + e[j]) / sqrt(n) (e itself is sqrt(n) times its
# steps), and of s only through the scale the test divides by; so a
# reference draws u, forms R and computes the statistics from it with the
# one function, design_statistics(), that computes them from the data's R.
#
# A draw's u comes from the engine: its kept path with cumulative weights 1
# and every other weight 0 is the running sum S[j] = (u[1] + ... + u[j]) /
# sqrt(n) of n standard normal deviates, on the engine's exact, threaded
# stream (chunks, the thread count and blocks of draws never change a
# number). Then R = S - C Q'u / sqrt(n) with C the running sums of Q's rows,
# and Q'u / sqrt(n) = D'S by summation by parts, D[i, ] = Q[i, ] - Q[i + 1, ]
# (Q[n + 1, ] = 0): two products with n x k matrices through R's BLAS, and
# no pass over the positions in R.

# The design of a test: the model matrix `X` (n x k, an intercept among its
# columns, of full rank or refused) and `trim`, checked by the caller.
# Columns are scaled to a largest value of 1 first, so the units of a
# regressor change nothing (1e160 or 1e-170 alike): the residuals and every
# statistic are invariant to them.
#   n, k          observations and coefficients
#   X             the model matrix's values, for reuse checks
#   fit           the QR decomposition of the scaled X
#   Q             an orthonormal basis of X's columns, n x k
#   cumulated     C, the running sums of Q's rows: ||Q'1_j||^2 = sum(C[j, ]^2)
#   by_parts      D, Q less Q shifted up one row
#   variance      Var(e[1] + ... + e[j]) / (n s^2) = (j - ||Q'1_j||^2) / n,
#                 the variance of the CUSUM path at j under the hypothesis
#   window        positions of the standardised CUSUM: trim <= j / n <= 1 - trim
#                 and a variance clearly above 0
#   trim
design_of <- function(X, trim, call) {
  # The values alone: model.matrix()'s "assign" and "contrasts" say nothing
  # about the design a reference is for.
  X <- matrix(as.double(X), nrow(X))
  n <- nrow(X)
  k <- ncol(X)
  largest <- apply(abs(X), 2, max)
  # A column of zeros stays one, for the rank to refuse.
  largest[largest == 0] <- 1
  scaled <- X / rep(largest, each = n)
  fit <- qr(scaled)
  if (fit$rank < k) {
    stop_bad_argument("formula", sprintf(paste(
      "has linearly dependent regressors: the model matrix has %d columns",
      "but rank %d"), k, fit$rank), call)
  }
  Q <- qr.Q(fit)
  cumulated <- apply(Q, 2, cumsum)
  dim(cumulated) <- c(n, k)
  by_parts <- Q - rbind(Q[-1, , drop = FALSE], 0)
  j <- seq_len(n)
  variance <- pmax((j - rowSums(cumulated^2)) / n, 0)
  variance[n] <- 0
  q <- j / n
  window <- q >= trim & q <= 1 - trim &
    variance > sqrt(.Machine$double.eps) * max(variance)
  list(n = n, k = k, X = X, fit = fit, Q = Q, cumulated = cumulated,
    by_parts = by_parts, variance = variance, window = window, trim = trim)
}

# The model matrix of a change in mean.
mean_design <- function(n) matrix(1, n, 1)

# The statistics of the residual paths `R` (a matrix, one row per series or
# draw, n columns: R[j] = (e[1] + ... + e[j]) / sqrt(n)) for the test
# `setup` (see run_test()), computed the same way for the data and for every
# draw. `sigma` is NULL to studentise each row by its own residual standard
# deviation, sqrt(sum(e^2) / (n - k)), or one scale per row (1 for draws of a
# known scale). With `locate`, also where each is reached and the paths
# behind them.
design_statistics <- function(R, setup, sigma = NULL, locate = FALSE) {
  switch(setup$test,
    cusum = cusum_statistics(R, setup, sigma, locate),
    supf = f_statistics(R, setup, locate))
}

# The residual paths of a block of draws, one row per draw, from the
# engine's kept paths (see the top of this file).
residual_draws <- function(paths, design) {
  paths - (paths %*% design$by_parts) %*% t(design$cumulated)
}

# The residual paths of the data's residuals `e` (one row per series).
residual_paths <- function(e) {
  row_cumsum(e) / sqrt(ncol(e))
}

# The steps of each row of residual paths, e / sqrt(n).
path_steps <- function(R) {
  cbind(R[, 1], matrixStats::rowDiffs(R))
}

# The residual sum of squares of each row, from its residual path.
residual_sum_of_squares <- function(R) {
  steps <- matrixStats::rowDiffs(R)
  ncol(R) * (R[, 1]^2 + rowSums(steps * steps))
}

# A matrix of `rows` rows, each the vector `v`, as a vector: what an
# elementwise operation with a matrix needs to act column by column.
# rep(v, times = ) is several times faster than rep(v, each = ).
each_row <- function(v, rows) rep(v, times = rep.int(rows, length(v)))

# The largest value of each row of the non-negative `values`, by the
# package's profile routine (level 0, no penalty), on its threads.
row_maximum <- function(values, threads = NULL) {
  native_profile(values, rep(0, ncol(values)), 0, threads)[, 1]
}

# The running sums of each row of `M`, position by position, in double
# precision (matrixStats, one pass in C).
row_cumsum <- function(M) {
  matrixStats::rowCumsums(M)
}
