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
#' @param legend `FALSE` to leave the legend out; `plot()` of several tests
#'   draws one legend below all panels.
#' @importFrom graphics lines abline legend par plot
#' @export
plot.kestrun_cusum_test <- function(x, level = 0.95, main = x$data.name,
                                    xlab = NULL, ylab = "CUSUM path",
                                    legend = TRUE, ...) {
  level <- check_number(level, "level", sys.call())
  if (level <= 0 || level >= 1) {
    stop_bad_argument("level", "must lie between 0 and 1", sys.call())
  }
  legend <- check_flag(legend, "legend", sys.call())
  time <- x$time_points
  if (is.null(xlab)) xlab <- if (is.null(x$time)) "observation" else "time"
  cusum_bound <- unname(stats::quantile(x$reference$constant, level))
  standardised_bound <- unname(stats::quantile(x$reference$power, level)) *
    ifelse(x$trimmed, sqrt(pmax(x$variance, 0)), NA)
  span <- range(x$path, cusum_bound, -cusum_bound, standardised_bound,
    -standardised_bound, na.rm = TRUE)
  location <- x$location
  key <- cusum_legend(level, location > 0)
  # Headroom for the legend above the path and the boundaries.
  share <- if (legend) legend_layout(key$legend, par("pin"))$share else 0
  plot(range(time), span + c(0, diff(span) * share / (1 - share)),
    type = "n", main = main, xlab = xlab, ylab = ylab, ...)
  abline(h = 0, col = "gray70")
  abline(h = c(-1, 1) * cusum_bound, lty = 2, lwd = 1.5,
    col = statistic_colours[["constant"]])
  for (sign in c(-1, 1)) {
    lines(time, sign * standardised_bound, lty = 2, lwd = 1.5,
      col = statistic_colours[["power"]])
  }
  lines(time, x$path, lwd = 1.5)
  # The location's line stops below the legend.
  if (location > 0) {
    graphics::segments(time[location], par("usr")[3], time[location], span[2],
      lty = 3, col = "gray40")
  }
  if (legend) {
    do.call(graphics::legend, c(list("topleft",
      ncol = legend_layout(key$legend, par("pin"))$columns), key))
  }
  invisible(x)
}

# The legend of the plot of a test: the path, both boundaries and, when
# `located`, the estimated location; arguments of legend().
cusum_legend <- function(level, located) {
  list(legend = c("path", sprintf("CUSUM %s boundary", format_percent(level)),
      sprintf("standardised CUSUM %s boundary", format_percent(level)),
      if (located) "estimated location"),
    lty = c(1, 2, 2, if (located) 3),
    col = c("black", statistic_colours[c("constant", "power")],
      if (located) "gray40"),
    lwd = 1.5, cex = legend_cex, bty = "n")
}

legend_cex <- 0.8

# How the entries `labels` fit `area`, a width and height in inches: as
# many columns as fit its width, and the share of its height the rows take.
# legend() makes every column as wide as the widest entry, plus four
# characters for the line sample and the gaps; measured from the device, so
# that small panels and large fonts get fewer columns and more headroom.
legend_layout <- function(labels, area, cex = legend_cex) {
  char_width <- par("cin")[1] * cex
  column <- max(graphics::strwidth(labels, units = "inches", cex = cex)) +
    4 * char_width
  count <- length(labels)
  columns <- max(1, min(count, floor((area[1] - char_width) / column)))
  rows <- ceiling(count / columns)
  height <- (rows + 1) * par("csi") * cex
  list(rows = rows, columns = columns, share = min(0.6, height / area[2]))
}

#' @rdname kestrun_cusum_test
#' @export
plot.kestrun_cusum_tests <- function(x, level = 0.95, ...) {
  tests <- attr(x, "tests")
  key <- cusum_legend(level, TRUE)
  layout <- legend_layout(key$legend, par("din"))
  old <- par(no.readonly = TRUE)
  on.exit(par(old))
  # The panels with narrower margins, and one legend for all of them in an
  # outer margin below.
  par(mfrow = grDevices::n2mfrow(length(tests)), mar = c(4, 4, 2.5, 1),
    oma = c((layout$rows + 1) * legend_cex, 0, 0, 0))
  for (name in names(tests)) {
    plot(tests[[name]], level = level, main = name, legend = FALSE, ...)
  }
  par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  do.call(graphics::legend, c(list("bottom", ncol = layout$columns), key))
  invisible(x)
}
