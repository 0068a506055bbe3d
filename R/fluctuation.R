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

# The first observation count `start` of the recursive residuals of a
# design (see recursive_start()), refused naming the data's argument `arg`
# where fewer than two recursive residuals would be left.
recursive_residuals_start <- function(design, arg, call) {
  start <- recursive_start(design$Q)
  if (is.na(start)) {
    stop_bad_argument(arg, sprintf(paste(
      "leaves fewer than 2 recursive residuals: the first rows of its",
      "%d regressor%s never reach full rank before the last 2 of its %d",
      "observations"), design$k, if (design$k == 1) "" else "s", design$n),
      call)
  }
  start
}

# The window of the moving sums and estimates: floor(n h) observations, h
# a number from 0 to below 1 whose window holds at least `least` and at
# most `most` observations (`what` says why, for the error).
check_window <- function(h, n, least, most, what, call) {
  h <- check_number(h, "h", call)
  if (!(h > 0 && h < 1)) {
    stop_bad_argument("h", sprintf(
      "must be a number above 0 and below 1, not %s", format(h)), call)
  }
  width <- floor(n * h)
  if (width < least || width > most) {
    # The smallest h, in hundredths, whose window is `least` long.
    smallest <- ceiling(least / n * 100) / 100
    while (floor(smallest * n) < least) smallest <- round(smallest + 0.01, 2)
    advice <- if (width < least) {
      if (floor(smallest * n) <= most && smallest < 1) {
        sprintf("; the smallest h that works here is %s", format(smallest))
      } else {
        "; no h works for these data"
      }
    } else {
      "; use a smaller h"
    }
    stop_bad_argument("h", sprintf(
      "= %s gives windows of %d observation%s among n = %d, where %s%s",
      format(h), width, if (width == 1) "" else "s", n, what, advice), call)
  }
  as.integer(width)
}

# A process of `values` (one per window or recursive residual) as a value
# per observation of `n`, the first at observation `first`, NA elsewhere:
# what plot() draws against the data's times.
path_at <- function(values, first, n) {
  path <- rep(NA_real_, n)
  path[first - 1 + seq_along(values)] <- values
  path
}

# What the reference of the recursive processes assumes. With fixed
# regressors, the recursive residuals of independent N(0, s^2) errors are
# independent N(0, s^2) whatever the design (C X = 0 and C C' = I for the
# map C from the response to them), so their draws are exact. A lag of the
# response makes the regressors random: a recursive residual is then the
# error plus the past fit's miss x_t'(beta - b_{t-1}), which the past does
# not make 0, so the draws are right only as n grows.
recursive_assumptions <- function(design, draws, scale_words = NULL) {
  if (draws$type != "none") {
    return(reference_assumptions(design, draws, scale_words))
  }
  lags <- draws$lags
  if (!is.null(lags) && nrow(lags) > 0) {
    return(paste0("valid as n grows, not exact: the recursive residuals are ",
      "independent normal for independent normal errors with fixed ",
      "regressors, and a lag of the response among them (",
      paste(sprintf("`%s` (lag %d)", lags$name, lags$order), collapse = ", "),
      ") makes that hold only as n grows",
      if (!is.null(scale_words)) paste0("; ", scale_words),
      "; bootstrap = \"recursive\" redraws ",
      if (nrow(lags) == 1) "it" else "them"))
  }
  paste0("exact in finite samples for independent normal errors with ",
    "fixed regressors (their recursive residuals are then independent ",
    "normal, whatever the design)",
    if (!is.null(scale_words)) paste0(", ", scale_words))
}

# Where the moving sums and estimates reach their statistic: a window, named
# by its first observation, which is no estimate of a date (every window
# after a shift moves alike).
window_words <- list(estimate = c("window start", "window start index"),
  print = "start of the statistic's window",
  marker = "window start")
