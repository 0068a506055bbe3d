# The two regimes of a test of a change: the model fitted separately before
# and after the estimated date, by least squares (weighted where the test
# was), as lm() would fit each part of the data.

#' @rdname plot.kestrun_test
#' @param object A result of [cusum_test()] or [supf_test()].
#' @export
coef.kestrun_test <- function(object, ...) {
  check_no_dots(..., call = sys.call())
  regime_fit(object, sys.call())$coefficients
}

#' @rdname plot.kestrun_test
#' @export
fitted.kestrun_test <- function(object, ...) {
  check_no_dots(..., call = sys.call())
  regime_fit(object, sys.call())$fitted
}

#' @rdname plot.kestrun_test
#' @export
residuals.kestrun_test <- function(object, ...) {
  check_no_dots(..., call = sys.call())
  regime_fit(object, sys.call())$residuals
}

#' @rdname plot.kestrun_test
#' @export
coef.kestrun_tests <- function(object, ...) {
  check_no_dots(..., call = sys.call())
  call <- sys.call()
  lapply(attr(object, "tests"), function(test) {
    regime_fit(test, call)$coefficients
  })
}

#' @rdname plot.kestrun_test
#' @export
fitted.kestrun_tests <- function(object, ...) {
  check_no_dots(..., call = sys.call())
  regime_columns(object, "fitted", sys.call())
}

#' @rdname plot.kestrun_test
#' @export
residuals.kestrun_tests <- function(object, ...) {
  check_no_dots(..., call = sys.call())
  regime_columns(object, "residuals", sys.call())
}

#' @rdname plot.kestrun_test
#' @param parm Not used: the interval is the date's.
#' @param het_reg,het_err For `confint()`: whether the two regimes' second
#'   moments of the regressors (`het_reg`) and their error variances
#'   (`het_err`) may differ, as in Bai (1997); both `TRUE` by default.
#' @export
confint.kestrun_test <- function(object, parm, level = 0.95, het_reg = TRUE,
                                 het_err = TRUE, ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  level <- check_level(level, call)
  het_reg <- check_flag(het_reg, "het_reg", call)
  het_err <- check_flag(het_err, "het_err", call)
  raw <- regime_interval(object, level, het_reg, het_err, call)
  warn_interval_significance(list(object), NULL)
  new_intervals(raw, object, level, "break")
}

#' @rdname plot.kestrun_test
#' @export
confint.kestrun_tests <- function(object, parm, level = 0.95, het_reg = TRUE,
                                  het_err = TRUE, ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  level <- check_level(level, call)
  het_reg <- check_flag(het_reg, "het_reg", call)
  het_err <- check_flag(het_err, "het_err", call)
  tests <- attr(object, "tests")
  rows <- lapply(tests, regime_interval, level = level,
    het_reg = het_reg, het_err = het_err, call = call)
  warn_interval_significance(tests, object$series)
  new_intervals(do.call(rbind, rows), tests[[1]], level, object$series)
}

#' @rdname breaks_test
#' @param object A result of `breaks_test()`.
#' @param parm Not used: every break of the partition gets an interval.
#' @param het_reg,het_err As for [confint.kestrun_breaks()].
#' @return `confint()`: the intervals of the dates of the partition with
#'   the number of breaks found (`breaks`), as [confint.kestrun_breaks()]
#'   gives them; none, with a warning, where the tests find no break.
#' @usage
#' \method{confint}{kestrun_breaks_test}(object, parm,
#'   level = 0.95, het_reg = TRUE, het_err = TRUE,
#'   ...)
#' @export
confint.kestrun_breaks_test <- function(object, parm, level = 0.95,
                                        het_reg = TRUE, het_err = TRUE, ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  level <- check_level(level, call)
  het_reg <- check_flag(het_reg, "het_reg", call)
  het_err <- check_flag(het_err, "het_err", call)
  m <- as.integer(object$breaks)
  if (m == 0) {
    warning(structure(class = c("kestrun_not_significant", "warning",
      "condition"), list(message = sprintf(paste(
      "the sequential tests find no break at level %s: there is no date to",
      "give an interval"), format(object$level)), call = call)))
  }
  model <- regime_model(object, call)
  at <- if (m == 0) integer(0) else object$breakpoints[[m]]
  raw <- partition_intervals(model$X, model$y, at, object$rss[[m + 1]],
    level, het_reg, het_err)
  new_intervals(raw, object, level)
}

#' @rdname breaks_test
#' @usage
#' \method{confint}{kestrun_breaks_tests}(object, parm,
#'   level = 0.95, het_reg = TRUE, het_err = TRUE,
#'   ...)
#' @export
confint.kestrun_breaks_tests <- function(object, parm, level = 0.95,
                                         het_reg = TRUE, het_err = TRUE, ...) {
  stop_bad_argument("object", paste(
    "holds the tests of several series, each with its own partition: take",
    "confint() of each, e.g. lapply(attr(object, \"tests\"), confint)"),
    sys.call())
}

# A warning where an interval is that of a date the test does not find at
# the 5% level, the level the print speaks of: the most likely date of a
# change the data do not show. `tests` are those whose dates were given,
# `series` their names (NULL for one).
warn_interval_significance <- function(tests, series) {
  p <- vapply(tests, `[[`, 1, "p.value")
  draws <- tests[[1]]$reference$draws
  weak <- p > 0.05 * (1 + sqrt(.Machine$double.eps))
  if (!any(weak)) return(invisible())
  title <- kind_of(tests[[1]])$title
  said <- if (!draws_reach(draws, 0.05)) {
    sprintf("cannot be significant at the 5%% level with %d draws", draws)
  } else {
    sprintf("is not significant at the 5%% level (p-value %s)",
      paste(format_p_value(p[weak], draws), collapse = ", "))
  }
  warning(structure(class = c("kestrun_not_significant", "warning",
    "condition"), list(message = paste0("the ", title,
    if (!is.null(series)) paste0(" of ", paste(series[weak], collapse = ", ")),
    " ", said, ": the interval is that of the most likely date of a change ",
    "the data do not show"), call = NULL)))
}

# The Bai (1997) interval of a test's date (see bai_interval()) from the
# two regimes on either side of it (weighted where the test was): a one-row
# matrix of its bounds and estimate as positions among the observations
# used, unclipped.
regime_interval <- function(x, level, het_reg, het_err, call) {
  model <- regime_model(x, call)
  end <- regime_end(x, call)
  n <- length(model$y)
  weighted <- weighted_model(model)
  X <- weighted$X
  y <- weighted$y
  before <- seq_len(end)
  after <- seq.int(end + 1, n)
  bounds <- bai_interval(X[before, , drop = FALSE], y[before],
    X[after, , drop = FALSE], y[after], end, level, het_reg, het_err)
  matrix(bounds, 1)
}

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
  model <- regime_model(x, call)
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

# The model a test kept: its response, model matrix, offset and weights.
regime_model <- function(x, call) {
  if (is.null(x$model)) {
    stop_bad_argument("object", paste(
      "was made by an earlier version of kestrun, which kept no model:",
      "run the test again"), call)
  }
  x$model
}

# Fitted values or residuals of several series, a column each.
regime_columns <- function(x, which, call) {
  tests <- attr(x, "tests")
  columns <- vapply(tests, function(test) regime_fit(test, call)[[which]],
    numeric(length(tests[[1]]$time_points)))
  colnames(columns) <- x$series
  columns
}
