# The regimes of a partition of breaks_fit(): their least squares fits, and
# the methods that report them (coef, fitted, residuals, confint, summary).

# `breaks` as a number of breaks of `fit`: NULL is the selected one.
check_breaks <- function(breaks, fit, call) {
  if (is.null(breaks)) return(fit$selected)
  breaks <- check_number(breaks, "breaks", call)
  if (breaks < 0 || breaks > fit$max_breaks || breaks != trunc(breaks)) {
    stop_bad_argument("breaks", sprintf(
      "must be a whole number from 0 to %d (max_breaks of the fit), not %s",
      fit$max_breaks, format(breaks)), call)
  }
  as.integer(breaks)
}

# The least squares fit of each regime of the partition with m breaks.
regime_fits <- function(fit, m) {
  at <- if (m == 0) integer(0) else fit$breakpoints[[m]]
  bounds <- regime_bounds(at, fit$n)
  lapply(seq_along(bounds$first), function(i) {
    rows <- bounds$first[i]:bounds$last[i]
    c(stats::lm.fit(fit$X[rows, , drop = FALSE], fit$y[rows]), list(rows = rows))
  })
}

# "1871 - 1898": the first and last time of each regime.
regime_labels <- function(fit, m) {
  at <- if (m == 0) integer(0) else fit$breakpoints[[m]]
  bounds <- regime_bounds(at, fit$n)
  paste(format_breaks(fit, bounds$first), "-", format_breaks(fit, bounds$last))
}

#' @rdname breaks_fit
#' @param object A result of `breaks_fit()`.
#' @param breaks The number of breaks of the partition to use: by default the
#'   selected one.
#' @export
coef.kestrun_breaks <- function(object, breaks = NULL, ...) {
  m <- check_breaks(breaks, object, sys.call())
  coefficients <- do.call(rbind, lapply(regime_fits(object, m), `[[`,
    "coefficients"))
  dimnames(coefficients) <- list(regime_labels(object, m), colnames(object$X))
  coefficients
}

#' @rdname breaks_fit
#' @export
fitted.kestrun_breaks <- function(object, breaks = NULL, ...) {
  m <- check_breaks(breaks, object, sys.call())
  values <- regime_values(object, regime_fits(object, m), "fitted.values")
  if (!is.null(object$offset)) values <- values + object$offset
  as_series(object, values)
}

#' @rdname breaks_fit
#' @export
residuals.kestrun_breaks <- function(object, breaks = NULL, ...) {
  m <- check_breaks(breaks, object, sys.call())
  as_series(object, regime_values(object, regime_fits(object, m), "residuals"))
}

# Each observation's `element` ("fitted.values" or "residuals") of the fit of
# its regime among `regimes` (regime_fits()).
regime_values <- function(fit, regimes, element) {
  values <- numeric(fit$n)
  for (regime in regimes) values[regime$rows] <- regime[[element]]
  values
}

# Values of every observation, as a ts when the data were one.
as_series <- function(fit, values) {
  if (is.null(fit$frequency)) return(values)
  stats::ts(values, start = fit$time_points[1], frequency = fit$frequency)
}

#' @rdname breaks_fit
#' @param parm Not used: every break of the partition gets an interval.
#' @param het_reg,het_err Whether the regressors' second moments
#'   (`het_reg`) and the errors' variance (`het_err`) may differ from regime
#'   to regime: by default both, as Bai and Perron (2003) have it.
#' @return `confint()`: a matrix with a row per break and columns `lower`,
#'   `estimate`, `upper` (observations, indices) and `lower_time`, `time`,
#'   `upper_time` (their times), with the attribute `level`.
#' @export
confint.kestrun_breaks <- function(object, parm = NULL, level = 0.95,
                                   breaks = NULL, het_reg = TRUE,
                                   het_err = TRUE, ...) {
  call <- sys.call()
  m <- check_breaks(breaks, object, call)
  level <- check_level(level, call)
  het_reg <- check_flag(het_reg, "het_reg", call)
  het_err <- check_flag(het_err, "het_err", call)
  names <- c("lower", "estimate", "upper", "lower_time", "time", "upper_time")
  if (m == 0) {
    return(structure(matrix(numeric(0), 0, 6, dimnames = list(NULL, names)),
      level = level))
  }
  at <- object$breakpoints[[m]]
  bounds <- regime_bounds(at, object$n)
  X <- object$X
  y <- object$y
  moments <- crossprod(X) / object$n
  variance <- object$rss[[m + 1]] / object$n
  rows <- lapply(seq_len(m), function(i) {
    before <- bounds$first[i]:bounds$last[i]
    after <- bounds$first[i + 1]:bounds$last[i + 1]
    interval <- bai_interval(X[before, , drop = FALSE], y[before],
      X[after, , drop = FALSE], y[after], at[i], level, het_reg, het_err,
      moments, variance)
    pmin(pmax(interval, 1), object$n - 1)
  })
  indices <- do.call(rbind, rows)
  result <- cbind(indices, matrix(object$time_points[indices], nrow(indices)))
  dimnames(result) <- list(paste("break", seq_len(m)), names)
  attr(result, "level") <- level
  result
}
#' @rdname breaks_fit
#' @export
summary.kestrun_breaks <- function(object, breaks = NULL, level = 0.95, ...) {
  m <- check_breaks(breaks, object, sys.call())
  structure(list(fit = object, breaks = m,
    coefficients = stats::coef(object, breaks = m),
    intervals = stats::confint(object, level = level, breaks = m)),
    class = "summary.kestrun_breaks")
}
