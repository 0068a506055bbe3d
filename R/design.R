# The design layer shared by the tests of a change: from a model matrix to
# what a test's kernel and its reference need.
#
# Under the hypothesis, y = X b + u with independent N(0, s^2) errors, the OLS
# residuals are e = M u with M = I - Q Q', Q an orthonormal basis of X's
# columns. Every statistic of the tests is a function of e, and of s only
# through the scale a test divides by; so a reference draws u, projects it
# off Q's columns and computes the statistics from its e with the one
# compiled kernel that computes the data's (see src/kernels/).

# The design of a test: the model matrix `X` (n x k, an intercept among its
# columns, of full rank or refused) and `trim`, checked by the caller.
# Columns are scaled to a largest value of 1 first, so the units of a
# regressor change nothing (1e160 or 1e-170 alike): the residuals and every
# statistic are invariant to them.
#   n, k   observations and coefficients
#   X      the model matrix's values, for reuse checks
#   fit    the QR decomposition of the scaled X
#   Q      an orthonormal basis of X's columns, n x k
#   trim
#   mean   TRUE for the change in mean: a single constant column
#   largest  the columns' scales, so that coefficients of the scaled
#          columns divided by them are X's
#   names  the model matrix's column names (NULL without), for messages
design_of <- function(X, trim, call, arg = "formula") {
  # The values alone: model.matrix()'s "assign" and "contrasts" say nothing
  # about the design a reference is for.
  names <- colnames(X)
  X <- matrix(as.double(X), nrow(X))
  n <- nrow(X)
  k <- ncol(X)
  largest <- apply(abs(X), 2, max)
  # A column of zeros stays one, for the rank to refuse.
  largest[largest == 0] <- 1
  scaled <- X / rep(largest, each = n)
  fit <- qr(scaled)
  if (fit$rank < k) {
    stop_bad_argument(arg, sprintf(paste(
      "has linearly dependent regressors: the model matrix has %d columns",
      "but rank %d"), k, fit$rank), call)
  }
  list(n = n, k = k, X = X, fit = fit, Q = qr.Q(fit), trim = trim,
    mean = k == 1 && all(scaled == 1), largest = largest, names = names)
}

# The model matrix of a change in mean.
mean_design <- function(n) matrix(1, n, 1)

# The OLS residuals of each series (columns of `y`), one column per series:
# the series less its mean for a change in mean, qr.resid() of the design's
# scaled model matrix otherwise (a weighted mean included).
residuals_of_data <- function(y, design) {
  if (isTRUE(design$mean)) {
    return(y - rep(colMeans(y), each = nrow(y)))
  }
  qr.resid(design$fit, y)
}

# The values of a kernel's rows (one row per series or draw) as the named
# pieces of `columns`: a vector for each statistic (width 1, named among
# `statistics`), a matrix for each table.
split_columns <- function(values, columns, statistics) {
  widths <- unlist(columns)
  ends <- cumsum(widths)
  pieces <- lapply(seq_along(widths), function(i) {
    piece <- values[, seq.int(ends[i] - widths[i] + 1, length.out = widths[i]),
      drop = FALSE]
    if (names(widths)[i] %in% statistics) piece[, 1] else piece
  })
  stats::setNames(pieces, names(widths))
}

# The statistics of the data's residuals `e` (n x series) for the test of
# `kind` with `setup`, scaled as `scale` says, through the kind's kernel:
# each statistic and table (see split_columns()), `locations` of each
# (positions, 0 where no position beats 0, NA for a statistic without one),
# `path` (one row per series) and `sigma` (the scales used).
observed_statistics_of <- function(kind, setup, e, scale) {
  scales <- if (is.null(scale$sigma)) rep(NA_real_, ncol(e)) else scale$sigma
  rows <- kernel_observed(kind$kernel, setup$kernel, e, scales)
  statistics <- names(kind$statistics)
  observed <- split_columns(rows$values, setup$columns, statistics)
  observed$locations <- split_columns(rows$locations, setup$columns, statistics)
  observed$path <- rows$paths
  observed$sigma <- rows$scales
  observed
}
