# The two regimes of a test of a change: the model fitted separately before
# and after the estimated date, by least squares (weighted where the test
# was), as lm() would fit each part of the data.

#' @rdname plot.kestrun_test
#' @param object A result of [cusum_test()] or [supf_test()].
#' @export
coef.kestrun_test <- function(object, ...) {
  regime_fit(object, sys.call())$coefficients
}

#' @rdname plot.kestrun_test
#' @export
fitted.kestrun_test <- function(object, ...) {
  regime_fit(object, sys.call())$fitted
}

#' @rdname plot.kestrun_test
#' @export
residuals.kestrun_test <- function(object, ...) {
  regime_fit(object, sys.call())$residuals
}

#' @rdname plot.kestrun_test
#' @export
coef.kestrun_tests <- function(object, ...) {
  call <- sys.call()
  lapply(attr(object, "tests"), function(test) {
    regime_fit(test, call)$coefficients
  })
}

#' @rdname plot.kestrun_test
#' @export
fitted.kestrun_tests <- function(object, ...) {
  regime_columns(object, "fitted", sys.call())
}

#' @rdname plot.kestrun_test
#' @export
residuals.kestrun_tests <- function(object, ...) {
  regime_columns(object, "residuals", sys.call())
}

#' @rdname plot.kestrun_test
#' @param parm Not used: see "Regimes".
#' @export
confint.kestrun_test <- function(object, parm, level = 0.95, ...) {
  stop_bad_argument("object", paste(
    "is a test of a change, whose date has no confidence interval of its",
    "own: the interval of a break date (Bai, 1997) is that of a fitted",
    "model of breaks, confint(breaks_fit(...)); coef() gives the",
    "coefficients of the two regimes at the test's date"), sys.call())
}

#' @rdname plot.kestrun_test
#' @export
confint.kestrun_tests <- confint.kestrun_test

# The date that splits the regimes: the headline statistic's location, or
# where it has none (ave-F and exp-F average over the dates), the first
# statistic's that has one, as sup-F's is the least-squares date.
regime_end <- function(x, call) {
  locations <- c(x$location, x$statistics$location)
  found <- locations[!is.na(locations) & locations > 0]
  if (length(found) == 0) {
    stop_bad_argument("object", paste(
      "has no estimated date (its statistics are 0 wherever they look):",
      "there are no regimes to fit"), call)
  }
  end <- found[1]
  if (end >= length(x$time_points)) {
    stop_bad_argument("object", paste(
      "has its estimated date at the last observation: there is no",
      "second regime to fit"), call)
  }
  end
}

# The model fitted to the observations up to the date and after it:
# coefficients (a row per regime, named by its first and last time), fitted
# values (the offset included, as lm() gives them) and residuals, a value
# per observation. A coefficient a regime cannot tell from the others is NA,
# as lm() has it.
regime_fit <- function(x, call) {
  model <- x$model
  if (is.null(model)) {
    stop_bad_argument("object", paste(
      "was made by an earlier version of kestrun, which kept no model:",
      "run the test again"), call)
  }
  end <- regime_end(x, call)
  n <- length(model$y)
  regimes <- list(seq_len(end), seq.int(end + 1, n))
  fitted <- numeric(n)
  residuals <- numeric(n)
  coefficients <- matrix(NA_real_, 2, ncol(model$X),
    dimnames = list(NULL, model$coefficients))
  for (r in 1:2) {
    rows <- regimes[[r]]
    X <- model$X[rows, , drop = FALSE]
    fit <- if (is.null(model$weights)) {
      stats::lm.fit(X, model$y[rows])
    } else {
      stats::lm.wfit(X, model$y[rows], model$weights[rows])
    }
    coefficients[r, ] <- fit$coefficients
    fitted[rows] <- fit$fitted.values
    residuals[rows] <- fit$residuals
  }
  span <- function(rows) {
    ends <- format_location(c(rows[1], rows[length(rows)]), x)
    if (ends[1] == ends[2]) ends[1] else paste(ends, collapse = " to ")
  }
  rownames(coefficients) <- vapply(regimes, span, "")
  if (!is.null(model$offset)) fitted <- fitted + model$offset
  list(coefficients = coefficients, fitted = fitted, residuals = residuals)
}

# Fitted values or residuals of several series, a column each.
regime_columns <- function(x, which, call) {
  tests <- attr(x, "tests")
  columns <- vapply(tests, function(test) regime_fit(test, call)[[which]],
    numeric(length(tests[[1]]$time_points)))
  colnames(columns) <- x$series
  columns
}
