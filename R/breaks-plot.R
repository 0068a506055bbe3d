# The plot of breaks_fit(): the data with each regime's fit and the dates'
# intervals above, the criteria of every m below.

#' @rdname breaks_fit
#' @param main,xlab,ylab Titles; by default the data's name, "time" (or
#'   "observation") and "response".
#' @export
plot.kestrun_breaks <- function(x, breaks = NULL, level = 0.95,
                                main = x$data.name, xlab = NULL, ylab = NULL,
                                ...) {
  call <- sys.call()
  m <- check_breaks(breaks, x, call)
  level <- check_level(level, call)
  # The data above, the criteria in a lower panel of the same height;
  # margins of few lines, the title in the outer margin, so that both
  # panels keep their room at 400 x 300 pixels as at 800 x 500.
  old <- par(no.readonly = TRUE)
  on.exit(par(old))
  graphics::layout(matrix(1:2), heights = c(1, 1))
  par(mar = c(3.1, 4.1, 1.5, 1.1), mgp = c(2, 0.7, 0), oma = c(0, 0, 2, 0))
  time <- x$time_points
  offset <- if (is.null(x$offset)) 0 else x$offset
  response <- x$y + offset
  regimes <- regime_fits(x, m)
  fitted <- regime_values(x, regimes, "fitted.values") + offset
  plot(time, response, type = if (x$design == "mean") "l" else "p",
    col = "gray40", main = "", xlab = xlab %||% (if (is.null(x$frequency) &&
      identical(time, seq_len(x$n))) "observation" else "time"),
    ylab = ylab %||% "response", ...)
  for (regime in regimes) {
    lines(time[regime$rows], fitted[regime$rows], lwd = 2,
      col = statistic_colours[["constant"]])
  }
  if (m > 0) {
    intervals <- stats::confint(x, level = level, breaks = m)
    graphics::abline(v = intervals[, "time"], lty = 3, col = "gray30")
    usr <- par("usr")
    foot <- usr[3] + 0.06 * (usr[4] - usr[3])
    graphics::arrows(intervals[, "lower_time"], foot, intervals[, "upper_time"],
      foot, angle = 90, code = 3, length = 0.04,
      col = statistic_colours[["power"]], lwd = 1.5)
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 0.6, font = 2,
    cex = par("cex.main"))
  # On two smaller lines where one would run past the panel.
  subtitle <- c(paste0(describe_partition(x, m), ";"), sprintf(
    "%s intervals of the dates (Bai, 1997)", format_percent(level)))
  if (graphics::strwidth(paste(subtitle, collapse = " "), "inches",
      cex = 0.8) <= par("pin")[1]) {
    graphics::mtext(paste(subtitle, collapse = " "), side = 3, line = 0.2,
      cex = 0.8)
  } else {
    graphics::mtext(subtitle, side = 3, line = c(0.8, 0.1), cex = 0.65)
  }
  # Each criterion on its own scale, from its least (0) to its largest (1)
  # value, so that their minima can be compared.
  criteria <- x$criteria
  unit <- function(v) {
    span <- range(v[is.finite(v)])
    if (diff(span) == 0) rep(0, length(v)) else (v - span[1]) / diff(span)
  }
  colours <- c(RSS = "gray40", BIC = statistic_colours[["constant"]],
    LWZ = statistic_colours[["power"]])
  key <- list(legend = c("RSS", "BIC", "LWZ",
    sprintf("selected (%s)", x$criterion)), col = c(colours, "gray30"),
    pch = c(19, 17, 15, NA), lty = c(1, 1, 1, 3), cex = legend_cex,
    bty = "n")
  # One row of the legend above the panel where it fits, else two: its width
  # measured by legend() itself, in the coordinates of the panel above (the
  # two are as wide).
  one_row <- do.call(graphics::legend, c(list("bottom", ncol = 4,
    plot = FALSE), key))
  width <- one_row$rect$w / diff(par("usr")[1:2]) * par("pin")[1]
  rows <- if (width <= par("pin")[1]) 1 else 2
  par(mar = c(3.1, 4.1, 0.5 + rows * legend_cex, 1.1))
  plot(criteria$m, unit(criteria$rss), type = "b", pch = 19, col = colours[1],
    ylim = c(0, 1.05), xlab = "number of breaks",
    ylab = "scaled", main = "", xaxt = "n")
  graphics::axis(1, at = criteria$m)
  lines(criteria$m, unit(criteria$BIC), type = "b", pch = 17, col = colours[2])
  lines(criteria$m, unit(criteria$LWZ), type = "b", pch = 15, col = colours[3])
  graphics::abline(v = x$selected, lty = 3, col = "gray30")
  # In one row above the panel, where it covers no point.
  do.call(graphics::legend, c(list("bottom", ncol = 4 / rows, xpd = TRUE,
    inset = c(0, 1)), key))
  invisible(x)
}
