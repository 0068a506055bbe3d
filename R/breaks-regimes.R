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

# The least squares fit of each regime of the partition with m breaks: its
# rows, its coefficients (every column of X, the fixed ones at their common
# value), fitted values and residuals. Without fixed terms each regime is
# fitted on its own, as lm() of its rows; with them the whole model at once
# (regime_design()), each regime's coefficients then read off it.
regime_fits <- function(fit, m) {
  at <- if (m == 0) integer(0) else fit$breakpoints[[m]]
  bounds <- regime_bounds(at, fit$n)
  fixed <- fit$fixed %||% integer(0)
  if (length(fixed) == 0) {
    return(lapply(seq_along(bounds$first), function(i) {
      rows <- bounds$first[i]:bounds$last[i]
      c(stats::lm.fit(fit$X[rows, , drop = FALSE], fit$y[rows]),
        list(rows = rows))
    }))
  }
  D <- regime_design(fit, m)
  whole <- stats::lm.fit(D, fit$y)
  beta <- whole$coefficients
  beta[is.na(beta)] <- 0
  changing <- setdiff(seq_len(fit$k), fixed)
  q <- length(changing)
  lapply(seq_along(bounds$first), function(i) {
    rows <- bounds$first[i]:bounds$last[i]
    coefficients <- stats::setNames(numeric(fit$k), colnames(fit$X))
    coefficients[fixed] <- beta[seq_along(fixed)]
    coefficients[changing] <- beta[length(fixed) + (i - 1) * q + seq_len(q)]
    list(coefficients = coefficients, rows = rows,
      fitted.values = whole$fitted.values[rows],
      residuals = whole$residuals[rows])
  })
}

# The model matrix of the partition with m breaks as one regression: the
# fixed columns first, then each regime's changing columns, zero outside its
# rows (block-diagonal without fixed terms). Columns are named by the regime
# ("1871 - 1898:x"), the fixed ones by their own names.
regime_design <- function(fit, m) {
  at <- if (m == 0) integer(0) else fit$breakpoints[[m]]
  bounds <- regime_bounds(at, fit$n)
  fixed <- fit$fixed %||% integer(0)
  changing <- setdiff(seq_len(fit$k), fixed)
  labels <- regime_labels(fit, m)
  blocks <- lapply(seq_along(bounds$first), function(i) {
    block <- matrix(0, fit$n, length(changing))
    rows <- bounds$first[i]:bounds$last[i]
    block[rows, ] <- fit$X[rows, changing]
    colnames(block) <- paste0(labels[i], ":", colnames(fit$X)[changing])
    block
  })
  do.call(cbind, c(list(fit$X[, fixed, drop = FALSE]), blocks))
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
  check_no_dots(..., call = sys.call())
  m <- check_breaks(breaks, object, sys.call())
  coefficients <- do.call(rbind, lapply(regime_fits(object, m), `[[`,
    "coefficients"))
  dimnames(coefficients) <- list(regime_labels(object, m), colnames(object$X))
  coefficients
}

#' @rdname breaks_fit
#' @export
fitted.kestrun_breaks <- function(object, breaks = NULL, ...) {
  check_no_dots(..., call = sys.call())
  m <- check_breaks(breaks, object, sys.call())
  values <- regime_values(object, regime_fits(object, m), "fitted.values")
  if (!is.null(object$offset)) values <- values + object$offset
  as_series(object, values)
}

#' @rdname breaks_fit
#' @export
residuals.kestrun_breaks <- function(object, breaks = NULL, ...) {
  check_no_dots(..., call = sys.call())
  m <- check_breaks(breaks, object, sys.call())
  as_series(object, regime_values(object, regime_fits(object, m), "residuals"))
}

#' @rdname breaks_fit
#' @param type For `vcov()` and `summary()`: the covariance of the
#'   coefficients, `"const"` (the default: errors of constant variance and no
#'   autocorrelation), `"HC"` (White's heteroskedasticity-consistent HC0
#'   sandwich) or `"HAC"` (heteroskedasticity- and
#'   autocorrelation-consistent: the Quadratic Spectral kernel with Andrews's
#'   plug-in bandwidth, by [sandwich::kernHAC()] without prewhitening or
#'   small-sample adjustment).
#' @param sigma For `type = "const"`: `"common"` (the default) for one error
#'   variance, the partition's RSS over `n - K` for `K` coefficients in all;
#'   `"regime"` for a variance per regime, its RSS over its observations
#'   less its own coefficients, as Bai and Perron (2003) allow.
#' @return `vcov()`: the covariance matrix of all the coefficients of the
#'   partition, the fixed terms' first, then each regime's (named
#'   `"regime:coefficient"`, the regime by its first and last date), block-
#'   diagonal without fixed terms and with `type = "const"`. The break dates
#'   are taken as known, as Bai and Perron (1998) justify: their estimates
#'   converge fast enough not to change the coefficients' limiting law.
#' @usage
#' \method{vcov}{kestrun_breaks}(object, breaks = NULL,
#'   type = c("const", "HC", "HAC"),
#'   sigma = c("common", "regime"), ...)
#' @export
vcov.kestrun_breaks <- function(object, breaks = NULL,
                                type = c("const", "HC", "HAC"),
                                sigma = c("common", "regime"), ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  m <- check_breaks(breaks, object, call)
  type <- check_choice(type, c("const", "HC", "HAC"), "type", call)
  sigma <- check_choice(sigma, c("common", "regime"), "sigma", call)
  regime_vcov(object, m, type, sigma, call)
}

# The covariance of the partition's coefficients (see vcov()), from the
# regression on regime_design(): the bread (D'D)^-1 around the meat of
# `type`.
regime_vcov <- function(fit, m, type, sigma, call) {
  D <- regime_design(fit, m)
  regimes <- regime_fits(fit, m)
  e <- regime_values(fit, regimes, "residuals")
  decomposition <- qr(D)
  if (decomposition$rank < ncol(D)) {
    stop_bad_argument("breaks", sprintf(paste(
      "= %d gives a partition whose coefficients are not all identified (its",
      "model matrix has %d columns but rank %d): no covariance"), m, ncol(D),
      decomposition$rank), call)
  }
  bread <- chol2inv(qr.R(decomposition))
  if (type == "HAC") {
    if (!requireNamespace("sandwich", quietly = TRUE)) {
      stop_bad_argument("type", paste(
        "= \"HAC\" needs the package sandwich: install.packages(\"sandwich\")"),
        call)
    }
    model <- stats::lm(fit$y ~ 0 + D)
    V <- sandwich::kernHAC(model, kernel = "Quadratic Spectral",
      bw = sandwich::bwAndrews, prewhite = FALSE, adjust = FALSE)
  } else {
    if (type == "HC") {
      weights <- e^2
    } else if (sigma == "common") {
      weights <- rep(sum(e^2) / (fit$n - ncol(D)), fit$n)
    } else {
      own <- fit$k - length(fit$fixed %||% integer(0))
      weights <- numeric(fit$n)
      for (regime in regimes) {
        rows <- regime$rows
        weights[rows] <- sum(e[rows]^2) / (length(rows) - own)
      }
    }
    if (type == "const" && sigma == "common") {
      V <- weights[1] * bread
    } else {
      V <- bread %*% crossprod(D * sqrt(weights)) %*% bread
    }
  }
  dimnames(V) <- list(colnames(D), colnames(D))
  V
}

#' The regimes of a partition, as a factor
#'
#' `regimes()` gives each observation of a [breaks_fit()] the regime it
#' falls in, a factor whose levels are the regimes labelled by their first
#' and last dates as `print()` shows them (`"1871 - 1898"`), so that the
#' partition can be refitted with [lm()] and whatever works with it:
#' `lm(y ~ 0 + regimes(fit) / x)`, or `lm(y ~ 0 + regimes(fit):x)` for a
#' model matrix `x` with its intercept, give the coefficients of
#' `coef(fit)`.
#'
#' @param x A result of [breaks_fit()].
#' @param breaks The number of breaks of the partition: by default the
#'   selected one.
#' @param ... Not used.
#' @return A factor of length `n` (the observations the fit used) with `m +
#'   1` levels in time order.
#' @export
#' @examples
#' fit <- breaks_fit(Nile)
#' table(regimes(fit))
#' coef(lm(Nile ~ 0 + regimes(fit)))
regimes <- function(x, ...) {
  UseMethod("regimes")
}

#' @rdname regimes
#' @export
regimes.kestrun_breaks <- function(x, breaks = NULL, ...) {
  check_no_dots(..., call = sys.call())
  m <- check_breaks(breaks, x, sys.call())
  at <- if (m == 0) integer(0) else x$breakpoints[[m]]
  bounds <- regime_bounds(at, x$n)
  labels <- regime_labels(x, m)
  factor(rep(labels, bounds$last - bounds$first + 1L), levels = labels)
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
#'   `upper_time` (their times, as numbers), with the attribute `level`. It
#'   prints the dates as the data's times print, and says which intervals
#'   are cut to the sample; `as.data.frame()` gives the times in the class of
#'   the data's (Dates, say). With fixed terms, the intervals are those of
#'   the changing coefficients, the fixed part taken out at its estimate.
#' @usage
#' \method{confint}{kestrun_breaks}(object, parm = NULL,
#'   level = 0.95, breaks = NULL, het_reg = TRUE,
#'   het_err = TRUE, ...)
#' @export
confint.kestrun_breaks <- function(object, parm = NULL, level = 0.95,
                                   breaks = NULL, het_reg = TRUE,
                                   het_err = TRUE, ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  m <- check_breaks(breaks, object, call)
  level <- check_level(level, call)
  het_reg <- check_flag(het_reg, "het_reg", call)
  het_err <- check_flag(het_err, "het_err", call)
  at <- if (m == 0) integer(0) else object$breakpoints[[m]]
  X <- object$X
  y <- object$y
  fixed <- object$fixed %||% integer(0)
  if (length(fixed) > 0 && m > 0) {
    # The fixed terms' part taken out at their estimates: the intervals are
    # those of the changing coefficients, as Bai and Perron (2003) give them.
    gamma <- regime_fits(object, m)[[1]]$coefficients[fixed]
    y <- y - drop(X[, fixed, drop = FALSE] %*% gamma)
    X <- X[, -fixed, drop = FALSE]
  }
  raw <- partition_intervals(X, y, at, object$rss[[m + 1]], level, het_reg,
    het_err)
  new_intervals(raw, object, level)
}

#' @rdname breaks_fit
#' @return `summary()`: the fit, the coefficients of every regime with their
#'   standard errors (from `vcov()` of `type` and `sigma`), t values and
#'   p-values (Student's t with the partition's residual degrees of freedom,
#'   the dates taken as known), and the dates' confidence intervals.
#' @usage
#' \method{summary}{kestrun_breaks}(object, breaks = NULL,
#'   level = 0.95, type = c("const", "HC", "HAC"),
#'   sigma = c("common", "regime"), ...)
#' @export
summary.kestrun_breaks <- function(object, breaks = NULL, level = 0.95,
                                   type = c("const", "HC", "HAC"),
                                   sigma = c("common", "regime"), ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  m <- check_breaks(breaks, object, call)
  type <- check_choice(type, c("const", "HC", "HAC"), "type", call)
  sigma <- check_choice(sigma, c("common", "regime"), "sigma", call)
  V <- regime_vcov(object, m, type, sigma, call)
  estimate <- stats::lm.fit(regime_design(object, m), object$y)$coefficients
  se <- sqrt(diag(V))
  t <- estimate / se
  df <- object$n - length(estimate)
  table <- cbind(Estimate = estimate, `Std. Error` = se, `t value` = t,
    `Pr(>|t|)` = 2 * stats::pt(-abs(t), df))
  rownames(table) <- rownames(V)
  structure(list(fit = object, breaks = m,
    coefficients = stats::coef(object, breaks = m), table = table, df = df,
    type = type, sigma = sigma,
    intervals = stats::confint(object, level = level, breaks = m)),
    class = "summary.kestrun_breaks")
}
