#' Multiple breaks: dates, their number and their confidence intervals
#'
#' `breaks_fit()` finds, for every number of breaks m from 0 to `max_breaks`,
#' the partition of a series (a change in mean) or of a linear regression (a
#' change in all its coefficients) into m + 1 regimes of at least `h`
#' observations that minimises the residual sum of squares (RSS), by the
#' dynamic programme of Bai and Perron (2003); chooses m by a criterion; and
#' gives each break date a confidence interval (Bai, 1997).
#'
#' @section The dynamic programme:
#' The best partition into m + 1 regimes is found exactly, for every m at
#' once, by dynamic programming over segments (Bai and Perron, 2003, section
#' 3): the best RSS of the observations from `s` to the end in m + 1 regimes
#' is the least, over the end `e` of its first regime, of the RSS of `s..e`
#' plus the best RSS of what follows in m regimes. Bai and Perron store the
#' RSS of every segment, a table of `n^2 / 2` numbers; here each segment's
#' RSS is computed when it is needed, by adding observations one at a time
#' to a least squares fit (recursive residuals; running means for a change
#' in mean; see `vignette("engine")`), and forgotten. Memory is
#' `O(n max_breaks)`, time `O(n^2 (k^2 + max_breaks))` for `k` coefficients.
#' Where two partitions have the same RSS the earlier dates win: the first
#' break as early as it can be, then the second, and so on.
#'
#' @section Choosing the number of breaks:
#' * `"BIC"`: `-2 log L + p log n`, the Gaussian log-likelihood `log L = -n/2
#'   (log(2 pi) + log(RSS_m / n) + 1)` and `p = (k + 1)(m + 1)` parameters
#'   (the coefficients of each regime, the dates and the variance), as Yao
#'   (1988) and Bai and Perron (2003) count them. It assumes independent
#'   errors and is known to pick too few breaks when they are small, and too
#'   many under autocorrelation.
#' * `"LWZ"`: the criterion of Liu, Wu and Zidek (1997), `log(RSS_m / (n -
#'   p)) + p c0 (log n)^(2 + d0) / n` with `c0 = 0.299` and `d0 = 0.1`: a
#'   heavier penalty than BIC's, chosen to be consistent under weaker
#'   assumptions, which picks fewer breaks.
#' * `"sequential"`: the breaks that the sequential tests of [breaks_test()]
#'   find at `level`: sup-F(1), then sup-F(l+1|l) until one does not reject
#'   (Bai and Perron, 1998, 2003). It controls the chance of a spurious first
#'   break at `level`, exactly under independent normal errors.
#' * `"calibrated"`: the m that maximises the penalised gain `(RSS_0 - RSS_m)
#'   / s0^2 - beta m`, with `s0^2 = RSS_0 / (n - k)` the variance without a
#'   break, and the penalty `beta` chosen from the draws of the test's
#'   reference so that a series without a break gets one with probability
#'   `level`: a draw gets a break at `beta` when its profile maximum `max_m
#'   (gain_m - beta m)` is above 0, so `beta` is the `1 - level` quantile of
#'   the draws' `max_m gain_m / m`. The fit keeps the false-break rate over a
#'   grid of `beta`, from [profile_maxima()] of the draws' gains. Like BIC a
#'   penalty on each break, but one that is exact for the data's own design
#'   and level.
#'
#' @section Confidence intervals:
#' `confint()` gives each break date the interval of Bai (1997), as Bai and
#' Perron (1998, 2003) extend it to several breaks: with `delta` the change of
#' the coefficients at the break, `Q_i` the second moments of the regressors
#' in the regimes before and after it and `s_i^2` their error variances, the
#' date's error times `L = (delta' Q_1 delta) / s_1^2` tends to the argmax
#' of a two-sided Brownian motion with drift, whose law is known in closed
#' form; its quantiles give the interval, rounded outwards to whole
#' observations and clipped to the sample. `het_reg = FALSE` takes the
#' regressors' moments of the whole sample for both regimes, `het_err =
#' FALSE` one error variance (the partition's RSS over `n`) for all. The
#' interval is asymptotic in the size of the change and assumes errors
#' without autocorrelation.
#'
#' @references
#' Bai, J. (1997). Estimation of a change point in multiple regression
#' models. *Review of Economics and Statistics*, 79(4), 551–563.
#'
#' Bai, J. and Perron, P. (1998). Estimating and testing linear models with
#' multiple structural changes. *Econometrica*, 66(1), 47–78.
#'
#' Bai, J. and Perron, P. (2003). Computation and analysis of multiple
#' structural change models. *Journal of Applied Econometrics*, 18(1), 1–22.
#'
#' Gentleman, W. M. (1974). Algorithm AS 75: Basic procedures for large,
#' sparse or weighted linear least squares problems. *Applied Statistics*,
#' 23(3), 448–454.
#'
#' Liu, J., Wu, S. and Zidek, J. V. (1997). On segmented multivariate
#' regression. *Statistica Sinica*, 7(2), 497–525.
#'
#' Yao, Y.-C. (1988). Estimating the number of change-points via Schwarz'
#' criterion. *Statistics & Probability Letters*, 6(3), 181–189.
#'
#' @inheritParams breaks_test
#' @param x A numeric vector, `ts` or zoo (or xts) series of one column: a
#'   change in its mean. The times of a `ts` or zoo series date the breaks.
#'   For `print()` and `plot()`, a result of `breaks_fit()`.
#' @param formula A formula `response ~ regressors` for a linear regression
#'   with an intercept whose coefficients all change at the breaks, in the
#'   order of the data. One response: several bound by `cbind()` stop with
#'   an error (fit each in turn).
#' @param ... For the formula method, the default method's arguments after
#'   `x`, by name; an argument that no method takes (a misspelt name, say)
#'   stops with an error naming it. Not used by the other methods.
#' @param criterion How to choose the number of breaks: `"BIC"` (the
#'   default), `"LWZ"`, `"sequential"` or `"calibrated"`; see "Choosing the
#'   number of breaks". The last two simulate the reference of
#'   [breaks_test()] (from R's random number stream: `set.seed()` reproduces
#'   them); the first two draw nothing.
#' @param level For `breaks_fit()`, the significance level of
#'   `"sequential"` and the false-break rate of `"calibrated"`: by default
#'   0.05. For `confint()`, `summary()` and `plot()`, the confidence level of
#'   the dates' intervals: by default 0.95.
#' @param draws,reference,chunks,threads For `"sequential"` and
#'   `"calibrated"`: the reference of [breaks_test()] and how it is run.
#'
#' @return An object of class `kestrun_breaks`:
#'   * `rss`: the least RSS for each m, named `"0"` ... `"M"`;
#'   * `breakpoints`: a list named `"1"` ... `"M"`, element m the last
#'     observation (index) of each of the first m regimes of the best
#'     partition with m breaks; `dates` the same as times (those of a `ts` or
#'     zoo series, else the indices);
#'   * `selected` (the chosen m), `criterion`, `level`;
#'   * `criteria`: a data frame with a row per m and columns `m`, `rss`,
#'     `BIC`, `LWZ`;
#'   * `h` (the least regime), `max_breaks`, `trim`, `n`, `k`, the response
#'     `y`, the model matrix `X`, `time_points`;
#'   * `test`: the [breaks_test()] result for `"sequential"` and
#'     `"calibrated"`; `calibration` for `"calibrated"`: `beta`, and `rates`
#'     (a data frame of `beta` and the draws' false-break `rate`).
#'
#' `coef()`, `fitted()` and `residuals()` take `breaks =` (by default the
#' selected m) for the partition to use.
#'
#' @section Errors:
#' Bad input stops with a condition of class `kestrun_bad_argument` naming
#' the argument: a `trim` that leaves regimes of fewer than `k + 1`
#' observations, no room for a break, or a regime whose regressors are
#' linearly dependent; a `max_breaks` that the data cannot hold; a `breaks`
#' beyond `max_breaks`; several series (fit each in turn).
#'
#' @seealso [breaks_test()] for the tests of the number of breaks;
#'   [supf_test()] and [cusum_test()] for one change.
#' @export
#' @examples
#' nile <- breaks_fit(Nile)
#' nile
#' confint(nile)
#' plot(nile)
#'
#' # The sequential tests instead of BIC, from 999 draws:
#' set.seed(1)
#' breaks_fit(Nile, criterion = "sequential", draws = 999)$selected
breaks_fit <- function(x, ...) {
  UseMethod("breaks_fit")
}

#' @rdname breaks_fit
#' @export
breaks_fit.default <- function(x, trim = 0.15, max_breaks = NULL,
                               criterion = c("BIC", "LWZ", "sequential",
                                 "calibrated"),
                               level = 0.05, draws = 9999, reference = NULL,
                               chunks = 1, threads = kestrun_threads(), ...) {
  call <- sys.call()
  check_no_dots(..., call = call, choices = option_names(breaks_fit.default))
  options <- method_options(option_names(breaks_fit.default))
  input <- series_input(x, deparse1(substitute(x)), call)
  fit_breaks(input, options, call)
}

#' @rdname breaks_fit
#' @export
breaks_fit.formula <- function(formula, data, subset, na.action, ...) {
  call <- sys.call()
  options <- test_options(breaks_fit.default, ..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call)
  fit_breaks(input, options, call)
}

breaks_criterion_names <- c("BIC", "LWZ", "sequential", "calibrated")

fit_breaks <- function(input, options, call) {
  if (ncol(input$y) > 1) {
    stop_bad_argument(input$arg, sprintf(paste(
      "has %d series: breaks_fit() fits one; fit each column in turn,",
      "e.g. lapply(seq_len(ncol(x)), function(i) breaks_fit(x[, i]))"),
      ncol(input$y)), call)
  }
  criterion <- check_choice(options$criterion, breaks_criterion_names,
    "criterion", call)
  n <- nrow(input$y)
  k <- ncol(input$X)
  settings <- breaks_settings(options$trim, options$max_breaks, n, k, call)
  level <- check_level(options$level, call)
  design <- design_of(input$X, settings$share, call)
  y <- input$y[, 1]
  test <- NULL
  calibration <- NULL
  if (criterion %in% c("sequential", "calibrated")) {
    # The test runs the programme on these data and checks their variation.
    test <- run_test(breaks_kind(), input, options[c("max_breaks", "trim",
      "level", "draws", "reference", "chunks", "threads")], call)
    partitions <- test[c("rss", "breakpoints")]
  } else {
    partitions <- breaks_partitions(y, design, settings$h,
      settings$max_breaks, call)
    response <- input$y / rep(response_units(input$y), each = n)
    check_variation(residuals_of_data(response, design), response, design,
      input, call)
  }
  criteria <- breaks_criteria(partitions$rss, n, k)
  selected <- switch(criterion,
    BIC = which.min(criteria$BIC) - 1L,
    LWZ = which.min(criteria$LWZ) - 1L,
    sequential = as.integer(test$breaks),
    calibrated = {
      calibration <- calibrate_breaks(test$reference$statistics$gains,
        test$gains, level)
      calibration$selected
    })
  X <- input$X
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  if (is.null(colnames(X))) colnames(X) <- "(Intercept)"
  time_points <- if (is.null(input$time)) seq_len(n) else input$time
  structure(list(
    rss = partitions$rss,
    breakpoints = partitions$breakpoints,
    dates = lapply(partitions$breakpoints, function(at) time_points[at]),
    selected = as.integer(selected),
    criterion = criterion,
    level = level,
    criteria = criteria,
    h = settings$h,
    max_breaks = settings$max_breaks,
    trim = settings$trim,
    n = n,
    k = k,
    y = y,
    X = X,
    offset = input$offset,
    time_points = time_points,
    timed = !is.null(input$time),
    frequency = input$frequency,
    time_labels = input$time_labels,
    data.name = input$data_name,
    design = if (k == 1) "mean" else "regression",
    test = test,
    calibration = calibration,
    call = call
  ), class = "kestrun_breaks")
}

# RSS, BIC and LWZ of each number of breaks m = 0 .. M, p = (k + 1)(m + 1)
# parameters.
breaks_criteria <- function(rss, n, k) {
  m <- seq_along(rss) - 1L
  p <- (k + 1) * (m + 1)
  log_likelihood <- -n / 2 * (log(2 * pi) + log(rss / n) + 1)
  data.frame(m = m, rss = unname(rss),
    BIC = -2 * log_likelihood + p * log(n),
    LWZ = log(rss / (n - p)) + p * 0.299 * log(n)^2.1 / n)
}

# The calibrated penalty from the draws' gains (D x M) and the data's
# (M): beta, the `1 - level` quantile of max_m gain_m / m over the draws
# (a draw gets a break at beta exactly when that maximum exceeds beta), the
# data's m, and the draws' false-break rate over a grid of beta from their
# profile maxima.
calibrate_breaks <- function(draws, gains, level) {
  M <- ncol(draws)
  m <- seq_len(M)
  thresholds <- do.call(pmax, lapply(m, function(j) draws[, j] / j))
  count <- length(thresholds)
  beta <- sort(thresholds)[ceiling(count * (1 - level))]
  score <- c(0, gains - beta * m)
  grid <- sort(unique(c(seq(0, max(thresholds), length.out = 41), beta)))
  maxima <- native_profile(draws, as.double(m), grid)
  list(beta = beta, selected = which.max(score) - 1L,
    rates = data.frame(beta = grid, rate = colMeans(maxima > 0)))
}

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
#' @param digits Significant digits to print.
#' @export
print.kestrun_breaks <- function(x, digits = getOption("digits"), ...) {
  cat("\n")
  cat(strwrap(paste("Multiple breaks (Bai and Perron) in",
    if (x$design == "mean") "the mean" else "the coefficients of the regression"),
    prefix = "\t"), sep = "\n")
  cat("\n")
  cat("data:  ", x$data.name, "\n", sep = "")
  cat(sprintf("n = %d, regimes of at least %d observations, up to %d break%s\n",
    x$n, x$h, x$max_breaks, if (x$max_breaks == 1) "" else "s"))
  cat(describe_selected(x), sep = "\n")
  cat("\n")
  cat(criteria_table(x, digits), sep = "\n")
  cat("\n")
  invisible(x)
}

# How the fit chose its number of breaks, in words.
describe_criterion <- function(x) {
  switch(x$criterion,
    BIC = "BIC",
    LWZ = "LWZ",
    sequential = sprintf("the sequential tests at level %s (%d draws)",
      format(x$level), x$test$reference$draws),
    calibrated = sprintf(paste("the calibrated penalty beta = %s (a",
      "false-break rate of %s over %d draws)"),
      format(x$calibration$beta, digits = 4), format(x$level),
      x$test$reference$draws))
}

# "2 breaks, at 1898 and 1920" / "no break".
describe_partition <- function(x, m) {
  if (m == 0) return("no break")
  sprintf("%d break%s, at %s", m, if (m == 1) "" else "s",
    format_partition(x, x$breakpoints[[m]]))
}

# The lines of the table of m, RSS, BIC, LWZ and the dates for every m, the
# selected m marked; the dates wrapped to the console's width.
criteria_table <- function(x, digits) {
  shown <- max(3, digits - 3)
  criteria <- x$criteria
  wrapped_table_lines(list(m = as.character(criteria$m),
    RSS = format(criteria$rss, digits = shown),
    BIC = format(criteria$BIC, digits = shown + 2),
    LWZ = format(criteria$LWZ, digits = shown),
    ` ` = ifelse(criteria$m == x$selected, "<", "")),
    c(list(character(0)), lapply(x$breakpoints, format_breaks, x = x)),
    "dates")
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

#' @export
print.summary.kestrun_breaks <- function(x, digits = getOption("digits"), ...) {
  fit <- x$fit
  print(fit, digits = digits)
  cat(sprintf("Coefficients of the partition with %s:\n",
    describe_partition(fit, x$breaks)))
  print(signif(x$coefficients, max(3, digits - 2)))
  if (x$breaks > 0) {
    intervals <- x$intervals
    cat(sprintf("\nBreak dates with %s confidence intervals (Bai, 1997):\n",
      format_percent(attr(intervals, "level"))))
    print(data.frame(
      lower = format_breaks(fit, intervals[, "lower"]),
      estimate = format_breaks(fit, intervals[, "estimate"]),
      upper = format_breaks(fit, intervals[, "upper"]),
      row.names = rownames(intervals)), right = TRUE)
  }
  cat("\n")
  invisible(x)
}

#' Multiple breaks as data frames: tidy() and glance()
#'
#' Methods for the generics `tidy()` and `glance()` of the package generics
#' (re-exported by broom), registered when generics is loaded.
#'
#' @param x A result of [breaks_fit()].
#' @param breaks The number of breaks of the partition: by default the
#'   selected one.
#' @param conf.level The level of the dates' confidence intervals.
#' @param ... Not used.
#' @return `tidy()`: one row per break of the partition, with columns `m`
#'   (its number of breaks), `break` (1, 2, ...), `location` (the last
#'   observation of the regime before the break, an index), `date` (its
#'   time), `lower` and `upper` (the bounds of its confidence interval, as
#'   times; see [confint.kestrun_breaks()]). `glance()`: one row with `nobs`,
#'   `k`, `h`, `max_breaks`, `criterion`, `selected` and the `rss`, `BIC` and
#'   `LWZ` of the selected partition.
#' @usage
#' \method{tidy}{kestrun_breaks}(x, breaks = NULL, conf.level = 0.95, ...)
#'
#' \method{glance}{kestrun_breaks}(x, ...)
#' @name tidy.kestrun_breaks
#' @examples
#' fit <- breaks_fit(Nile)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   generics::tidy(fit)
#'   generics::glance(fit)
#' }
NULL

#' @rdname tidy.kestrun_breaks
#' @usage NULL
#' @exportS3Method generics::tidy
tidy.kestrun_breaks <- function(x, breaks = NULL, conf.level = 0.95, ...) {
  m <- check_breaks(breaks, x, sys.call())
  intervals <- stats::confint(x, level = conf.level, breaks = m)
  data.frame(m = rep(m, m), `break` = seq_len(m),
    location = as.integer(intervals[, "estimate"]), date = intervals[, "time"],
    lower = intervals[, "lower_time"], upper = intervals[, "upper_time"],
    check.names = FALSE, row.names = NULL)
}

#' @rdname tidy.kestrun_breaks
#' @usage NULL
#' @exportS3Method generics::glance
glance.kestrun_breaks <- function(x, ...) {
  row <- x$criteria[x$selected + 1, ]
  data.frame(nobs = x$n, k = x$k, h = x$h, max_breaks = x$max_breaks,
    criterion = x$criterion, selected = x$selected, rss = row$rss,
    BIC = row$BIC, LWZ = row$LWZ, stringsAsFactors = FALSE, row.names = NULL)
}
