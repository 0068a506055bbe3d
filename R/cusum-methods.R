#' Print and plot CUSUM tests
#'
#' `print()` shows a test as R's tests print (method, data, headline
#' statistic and p-value, alternative, estimated location), then both CUSUM
#' statistics with the 95% Monte Carlo intervals of their p-values, the
#' penalised CUSUM statistics with their adjusted p-values, the scale and
#' the reference. `plot()` draws the CUSUM path against time, the 95%
#' boundaries of both statistics from the reference (a band of constant
#' width for the CUSUM statistic, one that follows the path's standard
#' deviation over the trimmed positions for the standardised statistic) and
#' marks the estimated location of the change: the path crosses a boundary
#' exactly when that statistic is significant at the 5% level (up to the
#' Monte Carlo precision of the critical value).
#'
#' @param x A result of [cusum_test()]: one test, or the table of several.
#' @param digits Significant digits to print.
#' @param level The level of the boundaries, by default 0.95.
#' @param main,xlab,ylab Titles; by default the data's name, "time" (or
#'   "observation") and "CUSUM path".
#' @param ... Passed on to [print.htest()][stats::print.htest] by `print()`
#'   of a test and to [graphics::plot()] by `plot()`.
#'
#' @return `x`, invisibly.
#' @name kestrun_cusum_test
#' @examples
#' set.seed(1)
#' nile <- cusum_test(Nile, draws = 999)
#' print(nile)
#' plot(nile)
#'
#' both <- cusum_test(cbind(mdeaths, fdeaths), draws = 999)
#' both
#' plot(both)
NULL

#' @rdname kestrun_cusum_test
#' @export
print.kestrun_cusum_test <- function(x, digits = getOption("digits"), ...) {
  NextMethod()
  shown <- max(3, digits - 3)
  statistics <- x$statistics
  cat(sprintf("Reference: %d draws, %s.\n", x$reference$draws,
    describe_reference(x)))
  cat("Both statistics, with the 95% Monte Carlo intervals of their p-values:\n")
  print(data.frame(
    value = format_number(statistics$value, shown),
    `p-value` = format_p(statistics$p_value),
    interval = sprintf("[%s, %s]", format_p(statistics$mc_lower),
      format_p(statistics$mc_upper)),
    at = format_location(statistics$location, statistics$time),
    row.names = statistics$statistic, check.names = FALSE), right = TRUE)
  maxima <- x$maxima
  cat(sprintf(
    "\nPenalised CUSUM statistics (profile maxima), adjusted for %d level%s:\n",
    nrow(maxima), if (nrow(maxima) == 1) "" else "s"))
  print(data.frame(level = maxima$level,
    value = format_number(maxima$value, shown),
    at = format_location(maxima$location, maxima$time),
    `p-value` = format_p(maxima$p_value),
    adjusted = format_p(maxima$adjusted),
    check.names = FALSE), right = TRUE, row.names = FALSE)
  cat(sprintf("\nsigma = %s (%s%s)\n", format(x$sigma, digits = digits),
    x$sigma_method, if (is.null(x$bandwidth)) "" else
      sprintf(", bandwidth %s", format(x$bandwidth, digits = 3))))
  invisible(x)
}

#' @rdname kestrun_cusum_test
#' @export
print.kestrun_cusum_tests <- function(x, digits = getOption("digits"), ...) {
  test <- attr(x, "tests")[[1]]
  shown <- max(3, digits - 3)
  cat(sprintf("\t%s\n\n", test$method))
  cat(sprintf("Reference: %d draws, %s.\nsigma: %s.\n\n",
    attr(x, "reference")$draws, describe_reference(test), test$sigma_method))
  print(data.frame(series = x$series,
    CUSUM = format_number(x$cusum, shown),
    `p-value` = format_p(x$cusum_p_value),
    `standardised CUSUM` = format_number(x$standardised, shown),
    `p-value` = format_p(x$standardised_p_value),
    at = format_location(x$location, x$time),
    sigma = format(x$sigma, digits = shown),
    check.names = FALSE), right = TRUE, row.names = FALSE)
  invisible(x)
}

describe_reference <- function(test) {
  n <- length(test$path)
  switch(test$design,
    mean = sprintf("exact: random walk bridge of %d steps", n),
    "one regressor" = sprintf("exact: residual CUSUM process of this design, n = %d", n),
    sprintf("asymptotic: Brownian bridge, simulated over %d steps", n))
}

format_p <- function(p) vapply(p, format, "", digits = 3)

format_location <- function(location, time) {
  ifelse(location == 0, "-", ifelse(is.na(time), as.character(location),
    format(time)))
}

#' @rdname kestrun_cusum_test
#' @importFrom graphics lines abline legend par plot
#' @export
plot.kestrun_cusum_test <- function(x, level = 0.95, main = x$data.name,
                                    xlab = NULL, ylab = "CUSUM path", ...) {
  level <- check_number(level, "level", sys.call())
  if (level <= 0 || level >= 1) {
    stop_bad_argument("level", "must lie between 0 and 1", sys.call())
  }
  time <- x$time_points
  if (is.null(xlab)) xlab <- if (is.null(x$time)) "observation" else "time"
  cusum_bound <- unname(stats::quantile(x$reference$constant, level))
  standardised_bound <- unname(stats::quantile(x$reference$power, level)) *
    ifelse(x$trimmed, sqrt(pmax(x$variance, 0)), NA)
  span <- range(x$path, cusum_bound, -cusum_bound, standardised_bound,
    -standardised_bound, na.rm = TRUE)
  # Headroom for the legend's two rows above the path and the boundaries,
  # from the plot's height.
  legend_share <- min(0.5, 2.5 * 0.8 * par("csi") / par("pin")[2])
  plot(range(time), span + c(0, diff(span) * legend_share / (1 - legend_share)),
    type = "n", main = main, xlab = xlab, ylab = ylab, ...)
  abline(h = 0, col = "gray70")
  abline(h = c(-1, 1) * cusum_bound, lty = 2, lwd = 1.5,
    col = statistic_colours[["constant"]])
  for (sign in c(-1, 1)) {
    lines(time, sign * standardised_bound, lty = 2, lwd = 1.5,
      col = statistic_colours[["power"]])
  }
  lines(time, x$path, lwd = 1.5)
  location <- x$statistics$location[1]
  if (location > 0) abline(v = time[location], lty = 3, col = "gray40")
  legend("topleft", bty = "n", lwd = 1.5, cex = 0.8, ncol = 2,
    lty = c(1, 2, 2, if (location > 0) 3),
    col = c("black", statistic_colours[c("constant", "power")],
      if (location > 0) "gray40"),
    legend = c("path", sprintf("CUSUM %s boundary", format_percent(level)),
      sprintf("standardised CUSUM %s boundary", format_percent(level)),
      if (location > 0) "estimated location"))
  invisible(x)
}

#' @rdname kestrun_cusum_test
#' @export
plot.kestrun_cusum_tests <- function(x, level = 0.95, ...) {
  tests <- attr(x, "tests")
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(tests)))
  on.exit(graphics::par(old))
  for (name in names(tests)) plot(tests[[name]], level = level, main = name, ...)
  invisible(x)
}
