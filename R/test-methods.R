#' Print and plot tests of a change
#'
#' `print()` shows a test as R's tests print (method, data, the test's
#' statistic and p-value, alternative, estimated date of the change), then
#' says which p-value is the test's and what the reference assumes, and
#' lists every statistic of the test with the 95% Monte Carlo interval of
#' its p-value; for the CUSUM test also the penalised CUSUM statistics and
#' the scale. `plot()` draws the test's path against time with its 95%
#' critical boundary from the reference: for the CUSUM test the path of
#' cumulated residuals, with the boundary of the CUSUM statistic (constant)
#' and of the standardised statistic (following the path's standard
#' deviation over the window); for the F tests the F statistic of each
#' candidate date, with the critical value of sup-F. The path crosses a
#' boundary exactly when that statistic is significant at that level (up to
#' the Monte Carlo precision of the critical value), and the estimated date
#' is marked.
#'
#' @param x A result of [cusum_test()] or [supf_test()]: one test, or the
#'   table of several.
#' @param digits Significant digits to print.
#' @param level The level of the boundaries, by default 0.95.
#' @param main,xlab,ylab Titles; by default the data's name, "time" (or
#'   "observation") and the path's name.
#' @param legend `FALSE` to leave the legend out; `plot()` of several tests
#'   draws one legend below all panels.
#' @param ... Passed on to [graphics::plot()] by `plot()`.
#'
#' @return `x`, invisibly.
#' @name plot.kestrun_test
#' @aliases kestrun_cusum_test kestrun_supf_test print.kestrun_test
#' @examples
#' set.seed(1)
#' nile <- cusum_test(Nile, draws = 999)
#' print(nile)
#' plot(nile)
#'
#' plot(supf_test(Nile, draws = 999))
#'
#' both <- cusum_test(cbind(mdeaths, fdeaths), draws = 999)
#' both
#' plot(both)
NULL

#' @rdname plot.kestrun_test
#' @export
print.kestrun_test <- function(x, digits = getOption("digits"), ...) {
  shown <- max(3, digits - 3)
  draws <- x$reference$draws
  cat("\n")
  cat(strwrap(x$method, prefix = "\t"), sep = "\n")
  cat("\n")
  cat("data:  ", x$data.name, "\n", sep = "")
  cat(sprintf("%s = %s, %s\n", names(x$statistic),
    format(x$statistic, digits = max(1, digits - 2)),
    if (!is.null(x$parameter)) {
      paste0(names(x$parameter), " = ", format(x$parameter, digits = 3),
        ", p-value ", format_p_equals(x$p.value, draws))
    } else {
      paste("p-value", format_p_equals(x$p.value, draws))
    }))
  cat("alternative hypothesis: ", x$alternative, "\n", sep = "")
  if (!is.null(x$estimate)) {
    cat(sprintf("estimated %s: %s\n", names(x$estimate),
      format_location(x$location, x$time, x$frequency, x$time_labels)))
  } else {
    cat("no estimated date: the statistic is 0 wherever it looks\n")
  }
  headline <- x$statistics[match(x$headline, names(test_kind(x)$statistics)), ]
  cat("\n")
  cat(strwrap(sprintf(paste0("The test is the %s: its p-value is a Monte ",
    "Carlo estimate from %d draws, within [%s, %s] with 95%% confidence."),
    headline$statistic, draws, format_p(headline$mc_lower),
    format_p(headline$mc_upper))), sep = "\n")
  cat(strwrap(sprintf("Reference: %s.", x$reference_type)), sep = "\n")
  cat("\nAll statistics, each with its own p-value:\n")
  statistics <- x$statistics
  print(data.frame(
    value = format_number(statistics$value, shown),
    `p-value` = vapply(statistics$p_value, format_p_value_mc, "", draws = draws),
    interval = sprintf("[%s, %s]", format_p(statistics$mc_lower),
      format_p(statistics$mc_upper)),
    at = format_location(statistics$location, statistics$time, x$frequency,
      x$time_labels),
    row.names = statistics$statistic, check.names = FALSE), right = TRUE)
  if (!is.null(x$maxima)) {
    maxima <- x$maxima
    cat(strwrap(sprintf(paste(
      "\nPenalised CUSUM statistics (profile maxima; where a change is",
      "plausible once positions near the ends are penalised), p-values",
      "adjusted for %d level%s:"), nrow(maxima),
      if (nrow(maxima) == 1) "" else "s")), sep = "\n")
    print(data.frame(level = maxima$level,
      value = format_number(maxima$value, shown),
      at = format_location(maxima$location, maxima$time, x$frequency,
        x$time_labels),
      `p-value` = vapply(maxima$p_value, format_p_value_mc, "", draws = draws),
      adjusted = vapply(maxima$adjusted, format_p_value_mc, "", draws = draws),
      check.names = FALSE), right = TRUE, row.names = FALSE)
  }
  if (!is.null(x$sigma_method)) {
    cat(sprintf("\nsigma = %s (%s%s)\n", format(x$sigma, digits = digits),
      x$sigma_method, if (is.null(x$bandwidth)) "" else
        sprintf(", bandwidth %s", format(x$bandwidth, digits = 3))))
  }
  cat("\n")
  invisible(x)
}

#' @rdname plot.kestrun_test
#' @export
print.kestrun_tests <- function(x, digits = getOption("digits"), ...) {
  test <- attr(x, "tests")[[1]]
  kind <- test_kind(test)
  shown <- max(3, digits - 3)
  draws <- attr(x, "reference")$draws
  cat(sprintf("\t%s\n\n", test$method))
  cat(strwrap(sprintf("Reference: %d draws, %s.", draws,
    test$reference_type)), sep = "\n")
  if (!is.null(test$sigma_method)) {
    cat(sprintf("sigma: %s.\n", test$sigma_method))
  }
  cat(sprintf("The test of each series is the %s.\n\n",
    kind$statistics[[test$headline]]))
  table <- data.frame(series = x$series, check.names = FALSE)
  for (name in names(kind$statistics)) {
    table[[kind$statistics[[name]]]] <- format_number(x[[name]], shown)
    table[[paste0(name, " p")]] <- vapply(x[[paste0(name, "_p_value")]],
      format_p_value_mc, "", draws = draws)
    names(table)[ncol(table)] <- "p-value"
  }
  table$at <- format_location(x$location, x$time, test$frequency,
    test$time_labels)
  # Each statistic's p-value column is headed "p-value", as R's tables do.
  names(table)[names(table) == "p-value"] <- ""
  shown <- as.matrix(table)
  dimnames(shown) <- list(rep("", nrow(shown)),
    ifelse(colnames(table) == "", "p-value", colnames(table)))
  print(shown, right = TRUE, quote = FALSE)
  invisible(x)
}

test_kind <- function(x) {
  if (inherits(x, "kestrun_supf_test")) supf_kind else cusum_kind
}

format_p <- function(p) vapply(p, format, "", digits = 3)

# A Monte Carlo p-value: at the floor 1 / (draws + 1), the smallest the draws
# can give, said as a bound.
format_p_value_mc <- function(p, draws) {
  if (p <= 1 / (draws + 1)) {
    paste0("<=", format(1 / (draws + 1), digits = 3))
  } else {
    format(p, digits = 3)
  }
}

format_p_equals <- function(p, draws) {
  shown <- format_p_value_mc(p, draws)
  if (startsWith(shown, "<=")) {
    sprintf("<= %s (the smallest %d draws can give)",
      substring(shown, 3), draws)
  } else {
    paste("=", shown)
  }
}

# Times as print(ts) shows them: "Mar 1976" for monthly, "1976 Q3" for
# quarterly series, the year otherwise, or the index's own labels (a zoo
# series' dates); the position without times; "-" where there is no
# location.
format_location <- function(location, time, frequency = NULL, labels = NULL) {
  if (!is.null(labels)) {
    return(ifelse(location == 0, "-", labels[pmax(location, 1)]))
  }
  ifelse(location == 0, "-", ifelse(is.na(time), as.character(location),
    format_time(time, frequency)))
}

format_time <- function(time, frequency) {
  if (is.null(frequency) || !frequency %in% c(4, 12)) return(format(time))
  year <- floor(time + 1e-8)
  cycle <- round((time - year) * frequency) + 1
  if (frequency == 12) {
    paste(month.abb[cycle], year)
  } else {
    paste0(year, " Q", cycle)
  }
}

#' @rdname plot.kestrun_test
#' @importFrom graphics lines abline legend par plot
#' @export
plot.kestrun_test <- function(x, level = 0.95, main = x$data.name,
                              xlab = NULL, ylab = NULL, legend = TRUE, ...) {
  level <- check_number(level, "level", sys.call())
  if (level <= 0 || level >= 1) {
    stop_bad_argument("level", "must lie between 0 and 1", sys.call())
  }
  legend <- check_flag(legend, "legend", sys.call())
  drawing <- test_drawing(x, level)
  time <- x$time_points
  if (is.null(xlab)) xlab <- if (all(is.na(x$statistics$time)) &&
    is.null(x$frequency)) "observation" else "time"
  if (is.null(ylab)) ylab <- drawing$ylab
  span <- range(drawing$path, unlist(lapply(drawing$bounds, `[[`, "y")),
    na.rm = TRUE)
  key <- test_legend(drawing, x$location > 0)
  share <- if (legend) legend_layout(key$legend, par("pin"))$share else 0
  plot(range(time), span + c(0, diff(span) * share / (1 - share)),
    type = "n", main = main, xlab = xlab, ylab = ylab, ...)
  abline(h = 0, col = "gray70")
  for (bound in drawing$bounds) {
    lines(drawing$time %||% time, bound$y, lty = 2, lwd = 1.5, col = bound$col)
    if (bound$mirror) {
      lines(drawing$time %||% time, -bound$y, lty = 2, lwd = 1.5, col = bound$col)
    }
  }
  lines(drawing$time %||% time, drawing$path, lwd = 1.5)
  if (x$location > 0) {
    graphics::segments(time[x$location], par("usr")[3], time[x$location],
      span[2], lty = 3, col = "gray40")
  }
  if (legend) {
    do.call(graphics::legend, c(list("topleft",
      ncol = legend_layout(key$legend, par("pin"))$columns), key))
  }
  invisible(x)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# What plot() draws of a test: the path, its boundaries at `level`.
test_drawing <- function(x, level) {
  critical <- function(name) {
    unname(stats::quantile(x$reference$statistics[[name]], level))
  }
  if (inherits(x, "kestrun_supf_test")) {
    f <- rep(NA_real_, length(x$time_points))
    f[x$breaks] <- x$f
    list(path = f, ylab = "F statistic", path_label = "F statistics",
      bounds = list(list(y = rep(critical("sup"), length(f)), mirror = FALSE,
        col = statistic_colours[["constant"]],
        label = sprintf("sup-F %s critical value", format_percent(level)))))
  } else {
    list(path = x$path, ylab = "CUSUM path", path_label = "path",
      bounds = list(
        list(y = rep(critical("cusum"), length(x$path)), mirror = TRUE,
          col = statistic_colours[["constant"]],
          label = sprintf("CUSUM %s boundary", format_percent(level))),
        list(y = critical("standardised") *
            ifelse(x$window, sqrt(pmax(x$variance, 0)), NA), mirror = TRUE,
          col = statistic_colours[["power"]],
          label = sprintf("standardised CUSUM %s boundary",
            format_percent(level)))))
  }
}

# The legend of the plot of a test; arguments of legend().
test_legend <- function(drawing, located) {
  labels <- vapply(drawing$bounds, `[[`, "", "label")
  list(legend = c(drawing$path_label, labels,
      if (located) "estimated location"),
    lty = c(1, rep(2, length(labels)), if (located) 3),
    col = c("black", vapply(drawing$bounds, `[[`, "", "col"),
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

#' @rdname plot.kestrun_test
#' @export
plot.kestrun_tests <- function(x, level = 0.95, ...) {
  tests <- attr(x, "tests")
  key <- test_legend(test_drawing(tests[[1]], level), TRUE)
  layout <- legend_layout(key$legend, par("din"))
  old <- par(no.readonly = TRUE)
  on.exit(par(old))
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
