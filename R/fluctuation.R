# What the kernels of the recursive CUSUM, the moving sums and the moving
# estimates (src/kernels/recursive.cpp, mosum.cpp, moving_estimates.cpp)
# need of a design (see design_of()) beyond its basis, formed once on the
# interpreter's thread.

# The first observation count s (k <= s <= n - 2) at which the first s rows
# of the basis `Q` (n x k) have rank k, as qr() judges it: the recursive
# residuals run from s + 1 to n. NA when no such s leaves two residuals.
# The rank of the first rows only grows with their number, so a bisection
# finds it in log2(n) decompositions.
recursive_start <- function(Q) {
  n <- nrow(Q)
  k <- ncol(Q)
  full <- function(s) qr(Q[seq_len(s), , drop = FALSE])$rank == k
  if (n - 2 < k || !full(n - 2)) return(NA_integer_)
  low <- k
  high <- n - 2
  while (low < high) {
    middle <- (low + high) %/% 2
    if (full(middle)) high <- middle else low <- middle + 1
  }
  as.integer(low)
}

# The rotation U that takes the coefficients of a fit on the basis `Q` to
# those of the model matrix `X` (the same columns' span) scaled by the
# symmetric square root of X'X: with T = Q'X = W D V' (X = Q T), (X'X)^{1/2}
# T^-1 = V D V' V D^-1 W' = V W', orthogonal to rounding whatever T's
# condition. The symmetric root changes with the regressors' units (as the
# moving-estimates process does, as published).
me_rotation <- function(Q, X) {
  s <- svd(crossprod(Q, X))
  s$v %*% t(s$u)
}
