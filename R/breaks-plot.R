# The plot of breaks_fit(): the data with each regime's fit and the dates'
# intervals above, the criteria of every m below.

#' @rdname breaks_fit
#' @param main,xlab,ylab Titles; by default the data's name, "time" (or
#'   "observation") and "response". A title wider than the plot is shrunk,
#'   and then shortened with an ellipsis. The data are drawn last: add to
#'   them with [graphics::abline()], [graphics::points()] and the like.
#' @usage
#' \method{plot}{kestrun_breaks}(x, breaks = NULL,
#'   level = 0.95, main = x$data.name, xlab = NULL,
#'   ylab = NULL, ...)
#' @export
plot.kestrun_breaks <- function(x, breaks = NULL, level = 0.95,
                                main = x$data.name, xlab = NULL, ylab = NULL,
                                ...) {
  call <- sys.call()
  m <- check_breaks(breaks, x, call)
  level <- check_level(level, call)
  criteria <- x$criteria
  colours <- c(RSS = "gray40", BIC = statistic_colours[["constant"]],
    LWZ = statistic_colours[["power"]])
  key <- data.frame(label = c("RSS", "BIC", "LWZ",
    sprintf("selected (%s)", x$criterion)), col = c(colours, "gray30"),
    lty = c(1, 1, 1, 3), lwd = 1.5, kind = "line")
  old <- par(no.readonly = TRUE)
  on.exit({
    region <- par(c("fig", "plt", "usr"))
    par(old)
    leave_coordinates(region)
  })
  # The criteria below, drawn first, the data above, drawn last, so that
  # abline() and points() afterwards draw on the data. Margins of few lines
  # and the legend in margin lines keep both panels' room at 400 x 300
  # pixels as at 800 x 500, and when replayed at another size.
  graphics::layout(matrix(2:1), heights = c(1.3, 1))
  par(mgp = c(2, 0.7, 0), oma = c(0, 0, 0, 0),
    mar = c(3.1 + margin_legend_lines(key), 4.1, 0.5, 1.1))
  # Each criterion on its own scale, from its least (0) to its largest (1)
  # value, so that their minima can be compared.
  unit <- function(v) {
    span <- range(v[is.finite(v)])
    if (diff(span) == 0) rep(0, length(v)) else (v - span[1]) / diff(span)
  }
  plot(criteria$m, unit(criteria$rss), type = "b", pch = 19, col = colours[1],
    ylim = c(0, 1.05), xlab = "number of breaks",
    ylab = "scaled", main = "", xaxt = "n")
  graphics::axis(1, at = criteria$m)
  lines(criteria$m, unit(criteria$BIC), type = "b", pch = 17, col = colours[2])
  lines(criteria$m, unit(criteria$LWZ), type = "b", pch = 15, col = colours[3])
  graphics::abline(v = x$selected, lty = 3, col = "gray30")
  margin_legend(key, par("mgp")[1] + 1.2)
  # The data, the title and what the panel shows on two small lines.
  par(mar = c(3.1, 4.1, 3.6, 1.1))
  time <- x$time_points
  offset <- if (is.null(x$offset)) 0 else x$offset
  response <- x$y + offset
  regimes <- regime_fits(x, m)
  fitted <- regime_values(x, regimes, "fitted.values") + offset
  plot(time, response, type = if (x$design == "mean") "l" else "p",
    col = "gray40", main = "", xlab = xlab %||% (if (is.null(x$frequency) &&
      identical(time, seq_len(x$n))) "observation" else "time"),
    ylab = ylab %||% "response",
    xaxt = if (is_dated(time)) "n" else par("xaxt"), ...)
  date_axis(range(time))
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
  fit_title(main, line = 2.1)
  graphics::mtext(breaks_subtitle(x, m, level), side = 3, line = c(0.9, 0.2),
    cex = 0.7)
  invisible(x)
}

# What the data panel shows, on two lines: the partition, and the intervals
# where it has breaks.
breaks_subtitle <- function(x, m, level) {
  if (m == 0) return(c("no break", ""))
  c(describe_partition(x, m), sprintf(
    "dotted: the dates; bars: their %s intervals (Bai, 1997)",
    format_percent(level)))
}

# After a plot of several panels has given par() back: the coordinates of
# `region` (par()'s fig, plt and usr of the panel drawn last) for the
# low-level functions that follow (abline(), points()), until the next
# plot, which starts from the margins par() was given back with.
leave_coordinates <- function(region) {
  plt <- c(region$fig[1] + region$plt[1:2] * diff(region$fig[1:2]),
    region$fig[3] + region$plt[3:4] * diff(region$fig[3:4]))
  par(plt = plt, usr = region$usr)
  usr <- region$usr
  graphics::clip(usr[1], usr[2], usr[3], usr[4])
  device <- grDevices::dev.cur()
  hook <- function() {
    hooks <- getHook("before.plot.new")
    setHook("before.plot.new", Filter(function(h) !identical(h, hook),
      hooks), "replace")
    # Setting the margins places the plot region by them again.
    if (grDevices::dev.cur() == device) par(mar = par("mar"))
  }
  setHook("before.plot.new", hook)
  invisible()
}
