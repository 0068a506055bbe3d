#' Print, summarise and plot tests of a change; the regimes at their date
#'
#' `print()` shows a test as R's tests print (method, data, the test's
#' statistic and p-value, alternative, estimated date of the change, and
#' whether the test finds the change significant at 5%), then says which
#' p-value is the test's and what the reference assumes, and lists every
#' statistic of the test with the 95% Monte Carlo interval of its p-value;
#' for the CUSUM test also the scale. `summary()`, or `print(x, details =
#' TRUE)`, adds what a test keeps beside its statistics: for the CUSUM test
#' the penalised CUSUM statistics (see "Penalised CUSUM statistics" in
#' [cusum_test()]).
#'
#' `plot()` draws the test's path against time with its 95% critical
#' boundary from the reference: for the CUSUM test the path of cumulated
#' residuals, with the boundaries of the CUSUM statistic (constant) and of
#' the standardised statistic (following the path's standard deviation over
#' the window) on both sides of 0, since either statistic is the largest
#' absolute value of the path; for the F tests the F statistic of each
#' candidate date, over the candidate dates alone, with the critical value
#' of sup-F; for the recursive CUSUM its path (from the first recursive
#' residual) between its linear boundaries and its `sqrt(t)` boundaries;
#' for the moving sums each window's sum, drawn at the window's first
#' observation, between constant boundaries; for the moving estimates of
#' one coefficient its process likewise, and of several the largest
#' absolute value over the coefficients at each window against the
#' statistic's critical value (above 0 alone). The path crosses a boundary exactly when that statistic is
#' significant at that level (up to the Monte Carlo precision of the
#' critical value). The y axis spans the path and the boundaries, with some
#' room: for the CUSUM test the same distance on both sides of 0; an F that
#' is infinite (two regimes that fit exactly) breaks the line and is marked
#' "Inf" at the top. The estimated date is a dotted vertical line only where
#' the test finds a change (its p-value at most `1 - level`); otherwise a
#' short tick at the foot of the plot marks the most likely date, which the
#' data do not support. A zoo or xts series indexed by dates or date-times
#' is drawn against them, as `plot()` of the series draws it.
#'
#' Several series are drawn as [stats::plot.ts()] draws them: panels
#' stacked in one column with no space between them, one time axis at the
#' bottom, each series' name as its y label, one legend below all panels.
#' CUSUM panels share one y range, symmetric about 0, as the series share
#' one reference; F panels each have their own. `plot()` gives
#' [graphics::par()] back as it found it.
#'
#' @section Regimes:
#' `coef()`, `fitted()` and `residuals()` of a test give the model fitted
#' by least squares (weighted where the test was) to the observations up to
#' the estimated date and, separately, to those after it: the two regimes
#' the test points to. The date is that of the test's statistic or, where
#' that has none (ave-F and exp-F average over the dates), of the first
#' statistic that has one (sup-F, whose date is the least-squares estimate).
#' `coef()` gives a matrix with a row per regime, named by its first and
#' last time, and a column per coefficient (`NA` for one that a regime
#' cannot tell from the others, as [lm()] has it); `fitted()` the fitted
#' values (with any `offset()`) and `residuals()` the residuals, one per
#' observation used. For several series, `coef()` gives a list with a matrix
#' per series, `fitted()` and `residuals()` a matrix with a column per
#' series. A test whose statistics are 0 everywhere has no date and no
#' regimes.
#'
#' `confint()` gives the confidence interval of the date by Bai (1997), from
#' the two regimes on either side of it, as `confint()` of a one-break
#' [breaks_fit()] gives it: a matrix with a row per series and columns
#' `lower`, `estimate`, `upper` (positions among the observations used,
#' clipped to the sample) and `lower_time`, `time`, `upper_time`. The
#' regimes' second moments and error variances may differ (`het_reg`,
#' `het_err`). The interval takes the date as that of one break and is
#' valid as `n` grows, not exact.
#'
#' @references
#' Bai, J. (1997). Estimation of a change point in multiple regression
#' models. *Review of Economics and Statistics*, 79(4), 551–563.
#'
#' @param x A result of [cusum_test()], [supf_test()], [mosum_test()],
#'   [me_test()] or [breaks_test()]: one test, or the table of several.
#'   (`plot()` of one [breaks_test()] has two panels, see its help.)
#' @param digits Significant digits to print.
#' @param details `TRUE` to print what `summary()` shows as well.
#' @param level The level of the boundaries, by default 0.95.
#' @param main,xlab,ylab Titles; by default the data's name, "time" (or
#'   "observation" when the test has no times) and the path's name.
#' @param legend `TRUE` (the default) for the legend below the plot, in the
#'   margin, laid out again whenever the plot is redrawn at another size
#'   (knitr, a resized window, [grDevices::replayPlot()]): it keeps the rows
#'   it was given, its columns placed for the new width (its text smaller
#'   only where they would not fit); `FALSE` to leave it out; for one test
#'   also a position of
#'   [graphics::legend()] (`"topleft"`, `"bottomright"`, ...) to draw it in
#'   the plot on an opaque box. Below the plot, the legend takes extra
#'   bottom margin for the call and gives it back afterwards, so add to the
#'   plot (e.g. with [graphics::abline()]) only with a position or `FALSE`.
#' @param ... Passed on to [graphics::plot()] by `plot()`. The other methods
#'   take nothing further: an argument they do not read (`fitted(x, newdata
#'   = d)`, say) stops with an error naming it.
#'
#' @return `print()` and `plot()`: `x`, invisibly. `summary()`: the test,
#'   printed with its details.
#' @name plot.kestrun_test
#' @aliases kestrun_cusum_test kestrun_supf_test kestrun_rec_cusum_test
#'   kestrun_mosum_test kestrun_rec_mosum_test kestrun_me_test
#'   print.kestrun_test
#' @examples
#' set.seed(1)
#' nile <- cusum_test(Nile, draws = 999)
#' print(nile)
#' summary(nile)
#' plot(nile)
#'
#' f <- supf_test(Nile, draws = 999)
#' plot(f)
#' coef(f)
#' head(residuals(f))
#'
#' both <- cusum_test(cbind(mdeaths, fdeaths), draws = 999)
#' both
#' plot(both)
NULL

# The plot of the tests of a change: each path against its boundaries, the
# location marked, several series in stacked panels; the kind says what to
# draw (see test_kinds()).

#' @rdname plot.kestrun_test
#' @importFrom graphics lines legend par plot
#' @export
plot.kestrun_test <- function(x, level = 0.95, main = x$data.name,
                              xlab = NULL, ylab = NULL, legend = TRUE, ...) {
  level <- check_level(level, sys.call())
  legend <- check_legend(legend, sys.call())
  drawing <- test_drawing(x, level)
  key <- test_legend(drawing, list(x), level)
  if (isTRUE(legend)) {
    # The legend's rows need lines below the axis title. The margins are
    # given back afterwards, as plot.ts() gives back its panels' margins.
    old <- par(mar = pmax(par("mar"),
      c(par("mgp")[1] + 1.2 + margin_legend_lines(key), 0, 0, 0)))
    on.exit(par(old))
  }
  plot(drawing$xlim, drawing$span, type = "n", main = "",
    xlab = xlab %||% time_label(x), ylab = ylab %||% drawing$ylab,
    xaxt = if (is_dated(drawing$xlim)) "n" else par("xaxt"), ...)
  date_axis(drawing$xlim)
  # The title where title() puts it, within the device's width.
  if (!is.null(main) && nzchar(main)) {
    shown <- title_to_fit(main, par("pin")[1] + 2 * min(par("mai")[c(2, 4)]) -
      0.1, par("cex.main"))
    graphics::title(main = shown$text, cex.main = shown$cex)
  }
  draw_test(x, drawing, level)
  if (isTRUE(legend)) {
    margin_legend(key, par("mgp")[1] + 1.2)
  } else if (is.character(legend)) {
    # An opaque box, so that the lines it covers do not run through its text.
    graphics::legend(legend, legend = key$label, col = key$col,
      lty = ifelse(key$kind == "tick", NA, key$lty), lwd = key$lwd,
      pch = ifelse(key$kind == "tick", "|", NA), cex = legend_cex,
      bg = opaque_background(), inset = 0.02)
  }
  invisible(x)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Times that are dates or date-times.
is_dated <- function(time) inherits(time, c("Date", "POSIXt"))

# The time axis of dates, labelled at pretty()'s dates in `range`: each
# month over some months, "Jan 15" over weeks, years over years. plot()'s
# own axis.Date() labels 100 days only at "Jan" and "Mar". Other times
# keep plot()'s axis.
date_axis <- function(range, ...) {
  if (!is_dated(range)) return(invisible())
  ticks <- date_ticks(range)
  graphics::axis(1, at = ticks$at, labels = ticks$labels, ...)
}

date_ticks <- function(range) {
  at <- pretty(range, n = 5)
  inside <- at >= range[1] & at <= range[2]
  list(at = at[inside], labels = attr(at, "labels")[inside])
}

legend_positions <- c("bottomright", "bottom", "bottomleft", "left",
  "topleft", "top", "topright", "right", "center")

# TRUE (below the plot), FALSE (none) or one of legend()'s positions.
check_legend <- function(legend, call) {
  if (is.character(legend) && length(legend) == 1 && !is.object(legend) &&
      legend %in% legend_positions) {
    return(legend)
  }
  if (!is.logical(legend) || length(legend) != 1 || is.na(legend) ||
      is.object(legend)) {
    stop_bad_argument("legend", sprintf(
      "must be TRUE or FALSE, or a position of legend() such as \"%s\"",
      "topleft"), call)
  }
  as.vector(legend)
}

# The axis title says "observation" when the test has no times.
time_label <- function(x) {
  if (all(is.na(x$statistics$time)) && is.null(x$frequency)) {
    "observation"
  } else {
    "time"
  }
}

# Whether the test's headline statistic has a location: one that averages
# over the positions has none (NA), and a statistic 0 everywhere is nowhere
# (0).
has_location <- function(x) !is.na(x$location) && x$location > 0

# The estimated location claims a change only where the test finds one at
# the plot's level (p-value at most 1 - level); elsewhere it is the most
# likely date of a change that the data do not show. The slack absorbs the
# rounding of 1 - level, so that a p-value of 0.05 counts at level 0.95.
location_found <- function(x, level) {
  x$p.value <= (1 - level) * (1 + sqrt(.Machine$double.eps))
}

# What plot() draws of a test: the path, its boundaries at `level`, the y
# range and the x range. The y range is set by the finite values of the path
# and by the boundaries: for a path whose statistic is its largest absolute
# value (`symmetric`), the same distance on both sides of 0, so that 0 is in
# the middle and stacked panels can share it; otherwise the path and
# boundaries as they are, with room at the top for the marks of infinite
# values. A margin keeps the path's extremes off the frame. The x range is
# that of the times where the path has values (the candidate dates of the F
# statistics).
test_drawing <- function(x, level) {
  critical <- function(name) {
    unname(stats::quantile(x$reference$statistics[[name]], level))
  }
  drawing <- kind_of(x)$drawing(x, level, critical)
  path <- drawing$path
  finite <- path[is.finite(path)]
  bounds <- unlist(lapply(drawing$bounds, function(bound) {
    c(bound$y, if (bound$mirror) -bound$y)
  }))
  if (isTRUE(drawing$symmetric)) {
    top <- max(abs(finite), abs(bounds), na.rm = TRUE)
    span <- c(-top, top)
  } else {
    span <- range(finite, bounds, na.rm = TRUE)
  }
  width <- diff(span)
  if (width == 0) width <- max(abs(span), 1)
  # On top of par()'s own 4% at each side, which a small panel's thick
  # line nearly fills.
  drawing$span <- span + width * c(-0.04,
    0.04 + if (any(path == Inf, na.rm = TRUE)) 0.12 else 0)
  defined <- !is.na(path)
  drawing$xlim <- range(x$time_points[defined])
  drawing
}

# The path, its boundaries and the location, into the current plot.
draw_test <- function(x, drawing, level) {
  time <- x$time_points
  # Lines across the plot end at its edges rather than clipped there: a
  # replay into stacked panels may not clip as the first drawing did.
  usr <- par("usr")
  if (isTRUE(drawing$symmetric)) {
    graphics::segments(usr[1], 0, usr[2], 0, col = "gray70")
  }
  for (bound in drawing$bounds) {
    lines(time, bound$y, lty = 2, lwd = 1.5, col = bound$col)
    if (bound$mirror) lines(time, -bound$y, lty = 2, lwd = 1.5, col = bound$col)
  }
  # The line breaks at an infinite value, which is labelled at the top, in
  # the room test_drawing() left there.
  path <- drawing$path
  infinite <- which(path == Inf)
  lines(time, path, lwd = 1.5)
  if (length(infinite) > 0) {
    starts <- infinite[c(TRUE, diff(infinite) > 1)]
    graphics::text(time[starts], usr[4], "Inf", pos = 1, offset = 0.3,
      cex = 0.8)
  }
  # Dates a kind marks beside its location (a count's break dates).
  for (at in time[drawing$marks]) {
    graphics::segments(at, usr[3], at, usr[4], lty = 3, col = "gray40")
  }
  if (has_location(x)) {
    at <- time[x$location]
    if (location_found(x, level)) {
      graphics::segments(at, usr[3], at, usr[4], lty = 3, col = "gray40")
    } else {
      # A tick up from the foot, its length in margin lines, so that it
      # reads the same in a small panel as in a large plot.
      graphics::axis(1, at = at, labels = FALSE, line = 0, tcl = 0.6, lwd = 0,
        lwd.ticks = 2, col.ticks = "gray55")
    }
  }
}

# The legend of the plots of `tests`: the path, the boundaries and the kinds
# of location marker that the tests show.
test_legend <- function(drawing, tests, level) {
  words <- location_words(kind_of(tests[[1]]))$marker
  found <- vapply(tests, function(test) {
    if (has_location(test)) location_found(test, level) else NA
  }, NA)
  marker <- function(kind, label, lty, col) {
    data.frame(label = label, col = col, lty = lty, lwd = 1.5, kind = kind)
  }
  rbind(
    marker("line", drawing$path_label, 1, "black"),
    marker("line", vapply(drawing$bounds, `[[`, "", "label"), 2,
      vapply(drawing$bounds, `[[`, "", "col")),
    if (any(found, na.rm = TRUE)) marker("line", words, 3, "gray40"),
    if (!is.null(drawing$marks_label)) {
      marker("line", drawing$marks_label, 3, "gray40")
    },
    if (any(!found, na.rm = TRUE)) {
      # Draws too few to reach the level say nothing either way.
      draws <- tests[[1]]$reference$draws
      # A date not found is a likely one; a peak or a window stays itself.
      marker("tick", paste(
        if (words == "estimated date") "likely date" else words,
        if (draws_reach(draws, 1 - level)) "(not significant)" else
          "(too few draws)"), 1, "gray55")
    })
}

legend_cex <- 0.75
# The margin lines between the legend's rows.
legend_row <- 1
# A line's sample, and the room between columns, in inches.
legend_sample <- 0.3
legend_gap <- 0.15
# The smallest size a legend shrinks to where its rows are too wide.
legend_cex_min <- 0.6
# The narrowest width, in inches, a margin legend is laid out for when a
# plot is drawn: that of a plot for a phone's screen, or of 400 x 300
# pixels. A plot drawn wider keeps that legend's rows, and so reads the
# same when it is shown or redrawn at that size.
legend_narrow <- 4.3

# How the legend's `labels` lay out in `rows` rows, filled column by
# column, each column as wide as its own longest entry, within `width`
# inches: where they are too wide, the text shrinks (to legend_cex_min,
# and is clipped beyond). Needs a device, for the widths of the labels.
legend_plan <- function(labels, width, rows) {
  count <- length(labels)
  rows <- max(1, min(rows, count))
  plan <- function(cex) {
    column <- (seq_len(count) - 1) %/% rows
    # mtext() takes its size as it is, strwidth() relative to par("cex"),
    # which stacked panels shrink.
    entry <- legend_sample + graphics::strwidth(paste0("  ", labels),
      "inches", cex = cex / graphics::par("cex"))
    widths <- as.vector(tapply(entry, column, max))
    list(rows = rows, column = column, widths = widths, cex = cex,
      width = sum(widths) + legend_gap * (length(widths) - 1))
  }
  layout <- plan(legend_cex)
  if (layout$width <= width) return(layout)
  # The samples and the gaps keep their size; the text takes the rest.
  # Devices measure text at whole point sizes, so the first guess may be a
  # little wide.
  fixed <- layout$width - sum(layout$widths) +
    legend_sample * length(layout$widths)
  cex <- max(legend_cex_min,
    legend_cex * (width - fixed) / (layout$width - fixed))
  layout <- plan(cex)
  while (layout$width > width && cex > legend_cex_min) {
    cex <- max(legend_cex_min, cex - 0.02)
    layout <- plan(cex)
  }
  layout
}

# The fewest rows in which `labels` fit `width` inches at full size.
legend_rows <- function(labels, width) {
  for (rows in seq_along(labels)) {
    if (legend_plan(labels, width, rows)$cex == legend_cex) return(rows)
  }
  length(labels)
}

# The width a margin legend has: the device's, less the outer margins at
# the sides and a little at each edge.
legend_width <- function() {
  graphics::par("din")[1] - sum(graphics::par("omi")[c(2, 4)]) - 0.2
}

# The rows of a margin legend drawn on the current device.
margin_legend_rows <- function(key) {
  legend_rows(key$label, min(legend_width(), legend_narrow))
}

# The margin lines the legend takes below the plot: its rows and a little
# below them.
margin_legend_lines <- function(key) {
  margin_legend_rows(key) * legend_row + 0.2
}

# The legend in the margin below the current plot, from margin line `line`
# down, centred on the device. It is laid out when drawn and again
# whenever the plot is redrawn at another size (knitr, pkgdown, a resized
# window, replayPlot()), through recordGraphics(): its rows are those the
# margin was given when the plot was drawn, and its columns are placed for
# the new width (and its text shrunk where they would not fit), in inches
# and margin lines, which keep their size, rather than in the plot's
# coordinates, which do not.
margin_legend <- function(key, line) {
  rows <- margin_legend_rows(key)
  grDevices::recordGraphics(draw_margin_legend(key, line, rows),
    list(key = key, line = line, rows = rows), getNamespace("kestrun"))
}

draw_margin_legend <- function(key, line, rows) {
  plan <- legend_plan(key$label, legend_width(), rows)
  left <- (graphics::par("din")[1] - plan$width) / 2 +
    c(0, cumsum(plan$widths + legend_gap))[plan$column + 1]
  row <- line + (seq_len(nrow(key)) - 1) %% plan$rows * legend_row
  inches <- function(x) graphics::grconvertX(x, "inches", "user")
  # The foot of the plot region, and margin lines below it, in inches.
  foot <- graphics::grconvertY(graphics::par("usr")[3], "user", "inches")
  below <- function(lines) {
    graphics::grconvertY(foot - graphics::grconvertY(lines, "lines", "inches"),
      "inches", "user")
  }
  for (i in seq_len(nrow(key))) {
    entry <- key[i, ]
    if (entry$kind == "tick") {
      at <- inches(left[i] + legend_sample / 2)
      graphics::segments(at, below(row[i] + 0.3), at, below(row[i] - 0.3),
        lwd = 2, col = entry$col, xpd = NA, lend = 1)
    } else {
      graphics::segments(inches(left[i]), below(row[i]),
        inches(left[i] + legend_sample), below(row[i]), lty = entry$lty,
        lwd = entry$lwd, col = entry$col, xpd = NA)
    }
    # The gap between sample and label in spaces, which scale with the
    # text.
    graphics::mtext(paste0("  ", entry$label), side = 1, line = row[i] - 0.75,
      padj = 0.5, at = inches(left[i] + legend_sample), adj = 0,
      cex = plan$cex, xpd = NA)
  }
}

# The device's background, or white where it is transparent.
opaque_background <- function() {
  background <- par("bg")
  if (background == "transparent") "white" else background
}

# The values of a panel's y axis: at least two, few enough for a small
# panel, a tenth of its height or more from its edges.
panel_ticks <- function(span) {
  usr <- par("usr")
  clear <- 0.1 * (usr[4] - usr[3])
  for (n in 3:5) {
    ticks <- pretty(span, n = n)
    ticks <- ticks[ticks >= usr[3] + clear & ticks <= usr[4] - clear]
    if (length(ticks) >= 2) break
  }
  ticks
}

# The absolute sizes of the stacked panels' tick labels and names.
panel_cex <- 0.8
panel_name_cex <- 0.9

#' @rdname plot.kestrun_test
#' @export
plot.kestrun_tests <- function(x, level = 0.95, main = NULL, xlab = NULL,
                               legend = TRUE, ...) {
  level <- check_level(level, sys.call())
  legend <- check_flag(legend, "legend", sys.call())
  tests <- attr(x, "tests")
  drawings <- lapply(tests, test_drawing, level = level)
  # Paths whose statistic is their largest absolute value share one scale,
  # symmetric about 0, as they share one reference.
  if (isTRUE(drawings[[1]]$symmetric)) {
    span <- range(lapply(drawings, `[[`, "span"))
    drawings <- lapply(drawings, function(drawing) {
      drawing$span <- span
      drawing
    })
  }
  # A mark's legend wherever one panel has marks.
  first <- drawings[[1]]
  first$marks_label <- unlist(lapply(drawings, `[[`, "marks_label"))[1]
  key <- test_legend(first, tests, level)
  if (is.null(main)) {
    # Every test's data name is the data's, then ", series" and its own.
    name <- tests[[1]]$data.name
    main <- substr(name, 1, nchar(name) - nchar(names(tests)[1]) - 9)
  }
  old <- par(no.readonly = TRUE)
  on.exit(par(old))
  # As plot.ts() stacks several series: one column, no space between the
  # panels, one x axis at the bottom, each series' name as its y label.
  par(mfrow = c(length(tests), 1), mar = c(0, 4.1, 0, 1.1),
    oma = c(3.2 + if (legend) margin_legend_lines(key) else 0, 0,
      if (nzchar(main)) 2.5 else 0.5, 0))
  for (i in seq_along(tests)) {
    test <- tests[[i]]
    plot(drawings[[i]]$xlim, drawings[[i]]$span, type = "n", axes = FALSE,
      ann = FALSE, ...)
    graphics::box()
    # Few labels, upright and clear of the panel's edges, where they would
    # run into the next panel's.
    # mfrow shrinks text in panels of three or more; the tick labels keep
    # near the size of the panel names (mtext() takes absolute sizes).
    graphics::axis(2, at = panel_ticks(drawings[[i]]$span), las = 1,
      cex.axis = panel_cex / par("cex"))
    graphics::mtext(names(tests)[i], side = 2, line = 2.6, cex = panel_name_cex)
    draw_test(test, drawings[[i]], level)
  }
  # Axis() labels Dates and date-times as dates.
  if (is_dated(drawings[[1]]$xlim)) {
    date_axis(drawings[[1]]$xlim, cex.axis = panel_cex / par("cex"),
      mgp = c(3, 0.7, 0))
  } else {
    graphics::Axis(drawings[[1]]$xlim, side = 1,
      cex.axis = panel_cex / par("cex"), mgp = c(3, 0.7, 0))
  }
  # The axis title close under its labels, and the legend a line below it.
  graphics::mtext(xlab %||% time_label(tests[[1]]), side = 1, line = 1.8,
    cex = panel_name_cex)
  if (legend) margin_legend(key, 3.4)
  graphics::mtext(main, side = 3, outer = TRUE, line = 0.8, font = 2,
    cex = par("cex.main"))
  invisible(x)
}

# A plot's title in the top margin, in one line where it fits the device's
# width, else shrunk to fit (to no less than 0.7 of its size) and then cut
# with an ellipsis, so that a long data name never runs off the page.
fit_title <- function(main, line, outer = FALSE) {
  if (is.null(main) || !nzchar(main)) return(invisible())
  cex <- par("cex.main")
  # Centred on the plot region, it runs off where it is wider than that
  # region and twice the narrower of the side margins.
  room <- if (outer) par("din")[1] - 0.1 else {
    par("pin")[1] + 2 * min(par("mai")[c(2, 4)]) - 0.1
  }
  shown <- title_to_fit(main, room, cex)
  graphics::mtext(shown$text, side = 3, outer = outer, line = line, font = 2,
    cex = shown$cex)
}

# A bold title within `room` inches: shrunk (to no less than 0.7 of `cex`),
# then cut, ending in "..." (which every device has a glyph for). Needs a
# plot, for strwidth().
title_to_fit <- function(main, room, cex) {
  width <- function(text, cex) {
    graphics::strwidth(text, "inches", cex = cex, font = 2)
  }
  full <- width(main, cex)
  # A little under the exact ratio: widths do not scale exactly with the
  # size (hinting), and a title a hair too wide would lose its last word.
  shrunk <- if (full > room) max(0.7 * cex, 0.97 * cex * room / full) else cex
  keep <- nchar(main)
  shown <- main
  while (keep > 4 && width(shown, shrunk) > room) {
    keep <- keep - 1
    shown <- paste0(substr(main, 1, keep), "...")
  }
  list(text = shown, cex = shrunk)
}

#' A test's reference: the draws of a statistic
#'
#' `plot()` of the `reference` element of a test's result draws the
#' histogram of the draws of one of its statistics under the hypothesis,
#' with the critical value at `level` (their `level` quantile), against
#' which the data's statistic is compared.
#'
#' @param x The `reference` element of a result of [cusum_test()],
#'   [supf_test()] or [breaks_test()].
#' @param statistic The statistic's name, as the columns of the test's
#'   table of several series have it (`"constant"`, `"sup"`, `"udmax"`, ...):
#'   by default the first.
#' @param level The level of the critical value, by default 0.95.
#' @param main,xlab Titles.
#' @param ... Passed on to [graphics::hist()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' nile <- supf_test(Nile, draws = 999)
#' plot(nile$reference)
#' @export
plot.kestrun_test_reference <- function(x, statistic = NULL, level = 0.95,
                                        main = NULL, xlab = NULL, ...) {
  call <- sys.call()
  level <- check_level(level, call)
  # Columns of the kernel's own (the criterion's gains) are not statistics.
  names <- names(x$statistics)[vapply(x$statistics, function(v) {
    is.null(dim(v))
  }, NA)]
  statistic <- check_choice(statistic %||% names, names, "statistic", call)
  draws <- x$statistics[[statistic]]
  label <- kind_named(x$test)$statistics[statistic]
  label <- if (is.null(label) || is.na(label)) statistic else unname(label)
  critical <- unname(stats::quantile(draws, level))
  graphics::hist(draws, breaks = "FD", col = "gray85", border = "gray55",
    main = main %||% sprintf("%d draws of %s under the hypothesis", x$draws,
      label), xlab = xlab %||% label, ...)
  graphics::abline(v = critical, lty = 2, lwd = 1.5,
    col = statistic_colours[["constant"]])
  graphics::mtext(sprintf("dashed: the %s critical value, %s",
    format_percent(level), format(signif(critical, 4))), side = 3, line = 0.2,
    cex = 0.8)
  invisible(x)
}
