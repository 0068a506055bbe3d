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
#
# The statistics take a block's residual paths as S and A = D'S (one row of
# k per draw) apart, see residual_draws(): a statistic forms R = S - A C' in
# the temporary it works on, and the residual sum of squares needs no R,
# since sum(e^2) / n = ||u||^2 / n - ||Q'u||^2 / n = ||steps of S||^2 -
# ||A||^2. Each full-size matrix R allocates costs a pass and, on many
# systems, page faults as well: these are most of a reference's time beyond
# the draws.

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
#   standardising 1 / sqrt(variance) inside the window, 0 outside it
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
  standardising <- ifelse(window, 1 / sqrt(variance), 0)
  list(n = n, k = k, X = X, fit = fit, Q = Q, cumulated = cumulated,
    by_parts = by_parts, variance = variance, window = window,
    standardising = standardising, trim = trim)
}

# The model matrix of a change in mean.
mean_design <- function(n) matrix(1, n, 1)

# The statistics of residual paths `paths` (see residual_draws(): one row
# per series or draw, R[j] = (e[1] + ... + e[j]) / sqrt(n)) for the test
# `setup` (see run_test()), computed the same way for the data and for every
# draw. `sigma` is NULL to studentise each row by its own residual standard
# deviation, sqrt(sum(e^2) / (n - k)), or one scale per row (1 for draws of a
# known scale). With `locate`, also where each is reached and the paths
# behind them.
design_statistics <- function(paths, setup, sigma = NULL, locate = FALSE) {
  switch(setup$test,
    cusum = cusum_statistics(paths, setup, sigma, locate),
    supf = f_statistics(paths, setup, locate))
}

# The residual paths of a block of draws from the engine's kept paths `S`
# (see the top of this file): `running` S and `projections` A = D'S, whose
# residual paths are S - A C'.
residual_draws <- function(S, design) {
  list(running = S, projections = S %*% design$by_parts)
}

# The residual paths of the data's residuals `e` (one row per series): their
# running sums over sqrt(n), with nothing left to project out.
residual_paths <- function(e) {
  list(running = row_cumsum(e) / sqrt(ncol(e)), projections = NULL)
}

# The matrix of residual paths R, one row each. A caller that needs R only
# within an expression gets it as a temporary that R's arithmetic overwrites
# in place.
path_values <- function(paths, design) {
  if (is.null(paths$projections)) return(paths$running)
  paths$running - tcrossprod(paths$projections, design$cumulated)
}

# The steps of each row of residual paths `R` (a matrix), e / sqrt(n).
path_steps <- function(R) {
  cbind(R[, 1], matrixStats::rowDiffs(R))
}

# The residual sum of squares of each of the residual paths, n (||steps of
# S||^2 - ||A||^2) (see the top of this file); squaring the temporary steps
# overwrites them in place. Where nearly all of ||u||^2 lies in X's columns
# (a rare draw when n - k is small) the difference would lose its digits,
# and those rows take the sum of their residual steps' squares instead.
residual_sum_of_squares <- function(paths, design) {
  S <- paths$running
  total <- S[, 1]^2 + rowSums(matrixStats::rowDiffs(S)^2)
  if (is.null(paths$projections)) return(ncol(S) * total)
  squares <- total - rowSums(paths$projections^2)
  close <- which(squares < 1e-8 * total)
  if (length(close) > 0) {
    R <- path_values(list(running = S[close, , drop = FALSE],
      projections = paths$projections[close, , drop = FALSE]), design)
    squares[close] <- R[, 1]^2 + rowSums(matrixStats::rowDiffs(R)^2)
  }
  ncol(S) * squares
}

# A matrix of `rows` rows, each the vector `v`, as a vector: what an
# elementwise operation with a matrix needs to act column by column.
# rep(v, times = ) is several times faster than rep(v, each = ).
each_row <- function(v, rows) rep(v, times = rep.int(rows, length(v)))

# The running sums of each row of `M`, position by position, in double
# precision (matrixStats, one pass in C).
row_cumsum <- function(M) {
  matrixStats::rowCumsums(M)
}
