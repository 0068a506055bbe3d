#' Look at a Gaussian reference distribution
#'
#' Methods for the result of [gaussian_reference()]. `quantile()` gives
#' critical values: the empirical quantiles of the draws, as
#' [stats::quantile()] computes them. `print()` shows on one screen what was
#' simulated and the headline quantiles of both suprema; `summary()` gives
#' the quantiles of both suprema and of the profile maxima at every level of
#' the grid; both show each quantile with its 95% interval. `plot()` draws
#' the quantile bands of the profile maxima across the grid and the
#' distribution functions of the two suprema, and marks observed statistics
#' on them.
#'
#' @section The statistics:
#' The engine names its statistics after the weights of a draw's path.
#' `"constant"` is the unweighted supremum, the largest `|path| / scale`
#' over the positions (the CUSUM statistic, for a CUSUM path).
#' `"power"` is the weighted supremum, each position divided by
#' `weight_base^exponent` as well (the standardised CUSUM statistic, for
#' `weight_base` the path's variance and `exponent` 0.5). `"maxima"` are
#' the profile maxima, that is the penalised statistics, one per level of
#' the grid. Printed tables end with a key saying so, and plots call the
#' suprema "unweighted" and "weighted".
#'
#' @section Monte Carlo precision:
#' A critical value estimated from `D` draws is itself random. The interval
#' shown with each quantile is distribution-free: for the `p` quantile it runs
#' from the `l`-th to the `u`-th smallest draw, with `l = qbinom(0.025, D, p)`
#' and `u = qbinom(0.975, D, p) + 1`, and covers the quantile of the
#' distribution that the draws come from with probability at least 95%,
#' whatever that distribution (the number of draws below that quantile is
#' binomial). A side is `NA` when the draws are too few to bound it, as for
#' the 99% quantile of fewer than 368 draws (the 95% quantile of fewer than
#' 72), whose upper bound would lie
#' beyond the largest draw.
#'
#' The ranks span about `D p +/- 1.96 sqrt(D p (1 - p))`, so the interval
#' runs between the quantiles of probabilities about
#' `p +/- 1.96 sqrt(p (1 - p) / D)`. To pin the 95% critical value between
#' the 94.5% and 95.5% quantiles takes some 7 300 draws; between the 94.8%
#' and 95.2% quantiles, some 45 600; the 99% critical value between the 98.8%
#' and 99.2% quantiles, some 9 500. Four times the draws halve the width.
#' [p_values()] has the same rule for p-values.
#'
#' @param x,object A `kestrun_reference`; for `print()`, also the result of
#'   `summary()`.
#' @param probs Probabilities in `[0, 1]`. For `plot()`, they give the bands:
#'   the region between the smallest and the largest is shaded lightest, the
#'   next pair darker, and so on inwards; with an odd number the middle one is
#'   drawn as a line.
#' @param which For `quantile()`, the statistic: `"constant"` (the
#'   unweighted supremum), `"power"` (the weighted supremum) or `"maxima"`
#'   (the profile maxima, level by level); see "The statistics". For
#'   `plot()`, the panels to draw: `"maxima"`, `"suprema"` or both.
#' @param observed For `plot()`, statistics computed on data to mark: `NULL`
#'   (none), or a list or named numeric vector with elements named after the
#'   statistics, such as `c(constant = 1.2, power = 3.1)` or
#'   `list(power = 3.1, maxima = m)`, or the result of
#'   [observed_statistics()] for one series. `constant` and `power` (one or
#'   more values each) are thick vertical lines on the panel of the suprema, in
#'   their curve's colour and line type; `maxima`, one value per level of the
#'   grid, is a dashed line with points over the bands, in the colour of the
#'   bands' median.
#' @param main For `plot()`, a title: of the one panel drawn, or above both
#'   panels, which then keep their own titles.
#' @param legend For `plot()`, `FALSE` to leave out the legends. Each
#'   panel's legend sits at its top, in room added above the data and
#'   measured from the device, again whenever the plot is redrawn at another
#'   size, on a white ground that masks the observed values' lines where
#'   they pass behind it.
#' @param digits Significant digits to print.
#' @param ... Passed on to [stats::quantile()] (such as `type`) by
#'   `quantile()` and `summary()`, to [graphics::plot()] by `plot()`
#'   (such as `xlab`), and to [print.data.frame()] by the `print()` method of
#'   a summary; ignored by `print()` of a reference.
#'
#' @return `quantile()`: for a supremum, a named vector with one critical
#'   value per probability; for `"maxima"`, a matrix with one row per
#'   probability and one column per grid level (named by the level).
#'
#'   `summary()`: a data frame of class `summary.kestrun_reference` with one
#'   row for each supremum and for the profile maxima at each grid level
#'   (columns `statistic` and `level`, which is `NA` for the suprema), then
#'   one column per probability. Its attributes `lower` and `upper` are
#'   matrices of the same rows and probabilities holding the 95% intervals,
#'   and `draws` the number of draws; printing it shows each quantile
#'   followed by its interval.
#'
#'   `print()` and `plot()` return `x` invisibly.
#'
#' @name kestrun_reference
#' @aliases kestrun_reference-class
#' @examples
#' n <- 40
#' q <- seq_len(n) / n
#' set.seed(2)
#' ref <- gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
#'   penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
#'   scale = 1, grid = seq(0, 2, by = 0.5), draws = 400, weight_floor = 0.02)
#' print(ref)
#' quantile(ref, c(0.9, 0.95), which = "power")
#' quantile(ref, 0.95, which = "maxima")
#' s <- summary(ref)
#' s
#' attr(s, "upper")[, "95%"]
#' plot(ref, observed = list(constant = 1.5, power = 3.2,
#'   maxima = c(1.5, 1.1, 0.8, 0.6, 0.5)))
NULL

#' @rdname kestrun_reference
#' @importFrom stats quantile
#' @export
quantile.kestrun_reference <- function(x, probs = c(0.9, 0.95, 0.99),
                                       which = c("constant", "power",
                                                 "maxima"), ...) {
  which <- match.arg(which)
  if (which != "maxima") {
    return(stats::quantile(x[[which]], probs = probs, ...))
  }
  by_level <- lapply(seq_len(ncol(x$maxima)), function(g) {
    stats::quantile(x$maxima[, g], probs = probs, ...)
  })
  matrix(unlist(by_level, use.names = FALSE), nrow = length(probs),
    dimnames = list(names(by_level[[1]]), format(x$grid, trim = TRUE)))
}

#' @rdname kestrun_reference
#' @export
print.kestrun_reference <- function(x, digits = 3, ...) {
  cat("<kestrun_reference> Gaussian reference distribution\n")
  cat(sprintf("  %d draw%s over n = %d positions; grid of %d level%s from %s to %s\n",
    x$draws, if (x$draws == 1) "" else "s", x$n, length(x$grid),
    if (length(x$grid) == 1) "" else "s",
    format(min(x$grid), digits = digits), format(max(x$grid), digits = digits)))
  cat(sprintf("  absolute = %s, exponent = %s, scale = %s, weight_floor = %s\n",
    x$absolute, format(x$exponent, digits = digits),
    format(x$scale, digits = digits), format(x$weight_floor, digits = digits)))
  cat(sprintf("  paths %s; generator: %s\n",
    if (x$keep_paths) "kept" else "not kept",
    if (is.null(x$rng_kind)) "several kinds" else paste(x$rng_kind, collapse = " / ")))
  if (!is.null(x$parts)) {
    cat(sprintf("  pooled from %d parts of %s draws\n", nrow(x$parts),
      paste(x$parts$draws, collapse = ", ")))
  }
  cat("\nCritical values of the suprema:\n")
  probs <- c(0.5, 0.9, 0.95, 0.99)
  critical <- rbind(
    constant = format_number(quantile(x, probs, which = "constant"), digits),
    power = format_number(quantile(x, probs, which = "power"), digits))
  colnames(critical) <- format_percent(probs)
  print(noquote(critical), right = TRUE)
  cat("with distribution-free 95% intervals from the draws:\n")
  intervals <- rbind(
    constant = format_interval(order_statistic_interval(x$constant, probs),
      digits),
    power = format_interval(order_statistic_interval(x$power, probs), digits)
  )
  colnames(intervals) <- format_percent(probs)
  print(noquote(intervals), right = TRUE)
  cat("", statistic_key(c("constant", "power"), x$absolute), sep = "\n")
  invisible(x)
}

#' @rdname kestrun_reference
#' @export
summary.kestrun_reference <- function(object, probs = c(0.5, 0.9, 0.95, 0.99),
                                      ...) {
  values <- rbind(
    quantile(object, probs, which = "constant", ...),
    quantile(object, probs, which = "power", ...),
    t(quantile(object, probs, which = "maxima", ...))
  )
  statistic <- c("constant", "power", rep("maxima", length(object$grid)))
  result <- data.frame(statistic = statistic,
    level = c(NA, NA, object$grid), values, check.names = FALSE)
  rownames(result) <- NULL

  samples <- c(list(object$constant, object$power),
    lapply(seq_along(object$grid), function(g) object$maxima[, g]))
  intervals <- lapply(samples, order_statistic_interval, probs = probs)
  bound <- function(side) {
    matrix(unlist(lapply(intervals, `[[`, side), use.names = FALSE),
      ncol = length(probs), byrow = TRUE, dimnames = list(NULL, colnames(values)))
  }
  attr(result, "lower") <- bound("lower")
  attr(result, "upper") <- bound("upper")
  attr(result, "draws") <- length(object$constant)
  class(result) <- c("summary.kestrun_reference", class(result))
  result
}

#' @rdname kestrun_reference
#' @export
print.summary.kestrun_reference <- function(x, digits = 3, ...) {
  lower <- attr(x, "lower")
  upper <- attr(x, "upper")
  quantiles <- seq_len(ncol(x))[-(1:2)]
  # A subset of the rows or columns no longer matches the recorded intervals.
  if (is.null(lower) || !identical(dim(lower), c(nrow(x), length(quantiles)))) {
    return(NextMethod())
  }
  # Quantiles and their intervals in two tables of the same rows, so that
  # each fits 80 columns; `digits` significant digits are about what the
  # intervals of a few thousand draws support.
  labels <- data.frame(statistic = x$statistic,
    level = ifelse(is.na(x$level), "", format(x$level, digits = digits)),
    stringsAsFactors = FALSE)
  values <- labels
  intervals <- labels
  for (j in seq_along(quantiles)) {
    name <- names(x)[quantiles[j]]
    values[[name]] <- format_number(x[[quantiles[j]]], digits)
    intervals[[name]] <- format_interval(list(lower = lower[, j],
      upper = upper[, j]), digits)
  }
  cat(sprintf("Quantiles of %d draws:\n", attr(x, "draws")))
  print(values, right = TRUE, row.names = FALSE, ...)
  cat("with distribution-free 95% intervals from the draws:\n")
  print(intervals, right = TRUE, row.names = FALSE, ...)
  cat("", statistic_key(unique(x$statistic)), sep = "\n")
  invisible(x)
}

#' @rdname kestrun_reference
#' @importFrom graphics abline legend lines par plot polygon
#' @importFrom grDevices gray
#' @export
plot.kestrun_reference <- function(x, probs = c(0.05, 0.25, 0.5, 0.75, 0.95),
                                   which = c("maxima", "suprema"),
                                   observed = NULL, main = NULL,
                                   legend = TRUE, ...) {
  call <- sys.call()
  legend <- check_flag(legend, "legend", call)
  which <- check_panels(which, call)
  observed <- check_observed_marks(observed, x, call)
  # One panel takes `main` as its title; two keep their own, under `main`
  # as the title of both.
  titles <- list(maxima = "Profile maxima", suprema = "Suprema")
  if (length(which) == 2) {
    old <- par(mfrow = c(1, 2), oma = c(0, 0, if (is.null(main)) 0 else 2, 0))
    on.exit(par(old))
  } else if (!is.null(main)) {
    titles[[which]] <- main
  }
  if ("maxima" %in% which) {
    plot_maxima_bands(x, sort(probs), observed = observed$maxima,
      main = titles$maxima, legend = legend, ...)
  }
  if ("suprema" %in% which) {
    plot_suprema(x, observed = observed, main = titles$suprema,
      legend = legend, ...)
  }
  if (length(which) == 2 && !is.null(main)) {
    graphics::title(main, outer = TRUE)
  }
  invisible(x)
}

# `which` of plot(): one or both panels, abbreviations allowed.
check_panels <- function(which, call) {
  panels <- c("maxima", "suprema")
  if (identical(which, panels)) return(panels)
  found <- if (is.character(which) && length(which) %in% 1:2 && !anyNA(which)) {
    pmatch(which, panels)
  } else {
    NA
  }
  if (anyNA(found) || anyDuplicated(found)) {
    stop_bad_argument("which", sprintf(paste(
      "must name the panels to draw, \"maxima\" and/or \"suprema\", not %s;",
      "both suprema (\"constant\" and \"power\") share the \"suprema\" panel"),
      if (is.character(which)) paste0("\"", which, "\"", collapse = ", ")
      else describe(which)), call)
  }
  panels[sort(found)]
}

# `observed` of plot(): NULL, or a list or named numeric vector whose elements
# are named after the statistics; returned as a list with the maxima, if
# any, checked for one value per level.
check_observed_marks <- function(observed, x, call) {
  if (is.null(observed)) return(list())
  if (inherits(observed, "kestrun_observed")) {
    check_observed_inputs(observed, x, call)
    if (length(observed$series) != 1) {
      stop_bad_argument("observed", sprintf(
        "holds %d series: mark one at a time, as observed_statistics(x, path[i, ])",
        length(observed$series)), call)
    }
    return(list(constant = unname(observed$constant),
      power = unname(observed$power), maxima = unname(observed$maxima[1, ])))
  }
  if (is.data.frame(observed) || !(is.list(observed) || is_plain_number(observed))) {
    stop_bad_argument("observed", paste(
      "must be a list or a named numeric vector, not", describe(observed)), call)
  }
  known <- c("constant", "power", "maxima")
  given <- names(observed)
  if (length(observed) > 0 && (is.null(given) || !all(given %in% known) ||
    anyDuplicated(given))) {
    stop_bad_argument("observed", paste(
      "must name each element once after the statistic it holds:",
      "\"constant\", \"power\" or \"maxima\""), call)
  }
  if (is.list(observed)) {
    for (name in given) {
      observed[[name]] <- check_numbers(observed[[name]],
        paste0("observed$", name), call)
    }
  } else {
    observed <- as.list(check_numbers(observed, "observed", call))
    # A numeric vector names each value on its own, so the maxima come as a
    # list element or not at all.
    names(observed) <- given
    if ("maxima" %in% given && length(x$grid) != 1) {
      stop_bad_argument("observed", paste(
        "must hold the maxima as one list element with a value per level:",
        "list(maxima = ...)"), call)
    }
  }
  if (!is.null(observed$maxima)) {
    check_length(observed$maxima, "observed$maxima", length(x$grid),
      sprintf("`x` has %d grid level%s", length(x$grid),
        if (length(x$grid) == 1) "" else "s"), call)
  }
  observed
}

plot_maxima_bands <- function(x, probs, observed = NULL,
                              main = "Profile maxima",
                              xlab = "penalty level",
                              ylab = "penalised statistic", legend = TRUE,
                              ...) {
  bands <- quantile(x, probs, which = "maxima")
  grid <- x$grid
  pairs <- length(probs) %/% 2
  has_middle <- length(probs) %% 2 == 1
  has_observed <- !is.null(observed)
  shades <- gray(seq(0.85, 0.55, length.out = max(pairs, 1)))
  colour <- statistic_colours[["maxima"]]
  key <- list(
    legend = c(
      sprintf("%s to %s", format_percent(probs[seq_len(pairs)]),
        format_percent(rev(probs)[seq_len(pairs)])),
      if (has_middle) sprintf("median (%s)", format_percent(probs[pairs + 1])),
      if (has_observed) "observed"),
    fill = c(shades[seq_len(pairs)], if (has_middle) NA,
      if (has_observed) NA),
    border = c(rep("gray40", pairs), if (has_middle) NA,
      if (has_observed) NA),
    lwd = c(rep(NA, pairs), if (has_middle) 2, if (has_observed) 2),
    lty = c(rep(NA, pairs), if (has_middle) 1, if (has_observed) 2),
    pch = c(rep(NA, pairs), if (has_middle) NA, if (has_observed) 19),
    col = c(rep(NA, pairs), if (has_middle) colour,
      if (has_observed) colour))
  # Maxima are never negative; the y range is the data's, with headroom
  # for the legend above them.
  span <- c(0, max(bands, observed, 0))
  if (span[2] == 0) span[2] <- 1
  plot_with_key_room(range(grid), span, key$legend, legend, main = main,
    xlab = xlab, ylab = ylab, ...)
  for (i in seq_len(pairs)) {
    polygon(c(grid, rev(grid)),
      c(bands[i, ], rev(bands[length(probs) + 1 - i, ])),
      col = shades[i], border = NA)
  }
  if (has_middle) {
    lines(grid, bands[pairs + 1, ], lwd = 2, col = colour,
      type = if (length(grid) == 1) "p" else "l")
  }
  if (has_observed) {
    lines(grid, observed, type = "o", pch = 19, lwd = 2, lty = 2, col = colour)
  }
  if (legend) draw_key(key)
}

# Each statistic's colour, for its curves and its observed marks alike.
statistic_colours <- c(constant = "black", power = "firebrick",
  maxima = "royalblue3")

# The width of an observed supremum's line, thicker than the curves' 2.
observed_lwd <- 3.5

# The suprema under the names a reader knows; a printed table's key gives
# the engine's names ("constant", "power") with the same words.
supremum_labels <- c(constant = "unweighted", power = "weighted")

plot_suprema <- function(x, observed = list(), main = "Suprema",
                         xlab = "supremum", ylab = "distribution function",
                         legend = TRUE, ...) {
  styles <- list(constant = list(lty = 1, col = statistic_colours[["constant"]]),
    power = list(lty = 2, col = statistic_colours[["power"]]))
  marked <- intersect(names(styles), names(observed))
  # Each swatch is drawn as its curve or mark is: a curve of each supremum,
  # then an observed value of each supremum marked, thick, in its colour and
  # line type. Those say which supremum they mark, so their labels are
  # short, as a panel of a small plot needs.
  shown <- c(names(styles), marked)
  key <- list(
    legend = unname(c(supremum_labels[names(styles)],
      rep("observed", length(marked)))),
    lwd = c(rep(2, length(styles)), rep(observed_lwd, length(marked))),
    lty = unname(vapply(styles[shown], `[[`, 1, "lty")),
    col = unname(vapply(styles[shown], `[[`, "", "col")))
  plot_with_key_room(range(0, x$constant, x$power, observed$constant,
    observed$power), c(0, 1), key$legend, legend, main = main, xlab = xlab,
    ylab = ylab, ...)
  abline(h = c(0, 1), col = "gray70", lty = 3)
  for (statistic in names(styles)) {
    # One polyline per curve, so a dashed line stays dashed across the steps.
    values <- sort(x[[statistic]])
    lines(c(0, values), c(0, seq_along(values) / length(values)), type = "s",
      lwd = 2, lty = styles[[statistic]]$lty, col = styles[[statistic]]$col)
  }
  # An observed value is a thick vertical line in its statistic's colour and
  # line type, so it reads against the curve it is compared with.
  for (statistic in marked) {
    abline(v = observed[[statistic]], lwd = observed_lwd,
      col = styles[[statistic]]$col,
      lty = styles[[statistic]]$lty)
  }
  if (legend) draw_key(key)
}

# An empty plot of x range `xs` and y range `ys`, with room above `ys` for
# a legend of `labels` when `legend` is TRUE: its rows (see key_rows())
# and their height on top, measured from the device (see legend_layout()),
# so that the legend never covers the data.
plot_with_key_room <- function(xs, ys, labels, legend, ...) {
  rows <- key_rows(labels)
  pad <- 0.04 * diff(ys)
  bottom <- ys[1]
  top <- ys[2] + pad
  plot(xs, key_room(bottom, top, labels, legend, rows), type = "n",
    yaxt = "n", ...)
  # The room is set again whenever the plot is redrawn at another size (see
  # margin_legend()): the legend's rows keep their height in inches, the
  # plot's height does not.
  if (legend) {
    grDevices::recordGraphics({
      usr <- graphics::par("usr")
      span <- key_room(bottom, top, labels, legend, rows)
      graphics::par(usr = c(usr[1:2], span + c(-0.04, 0.04) * diff(span)))
    }, list(bottom = bottom, top = top, labels = labels, legend = legend,
      rows = rows), getNamespace("kestrun"))
  }
  # Ticks only where the data are, not in the legend's room.
  ticks <- pretty(c(ys[1], top))
  graphics::axis(2, at = ticks[ticks >= ys[1] & ticks <= top])
  invisible()
}

# The y range of a panel from `bottom` to `top` with room above for the
# legend's `rows` rows of `labels`, in the panel's current height.
key_room <- function(bottom, top, labels, legend, rows) {
  if (!legend) return(c(bottom, top))
  layout <- legend_layout(labels, par("pin"), columns = ceiling(
    length(labels) / rows))
  c(bottom, top + (top - bottom) * layout$share / (1 - layout$share))
}

# The legend of a panel drawn by plot_with_key_room(), at the top, on a
# white ground that masks what runs behind it (an observed value's line).
# Laid out again whenever the plot is redrawn at another size, through
# recordGraphics() (see margin_legend()): in the rows the plot made room
# for, its text smaller where a narrower redraw would make the columns
# overlap.
draw_key <- function(key) {
  rows <- key_rows(key$legend)
  grDevices::recordGraphics(draw_top_key(key, rows),
    list(key = key, rows = rows), getNamespace("kestrun"))
}

# The rows of a panel's legend at the top: those it takes in the panel's
# width or, where that is wider, in the narrowest a panel is laid out for
# (two of them side by side on a plot of 400 x 300 pixels), so that the
# room made for them holds them there too.
key_narrow <- 1.6
key_rows <- function(labels) {
  legend_layout(labels, c(min(par("pin")[1], key_narrow), 1))$rows
}

draw_top_key <- function(key, rows) {
  columns <- ceiling(length(key$legend) / rows)
  layout <- legend_layout(key$legend, par("pin"), columns = columns)
  # legend()'s box adds a little room at its sides.
  needed <- columns * layout$column + 2 * par("cin")[1] * legend_cex
  cex <- max(legend_cex_min, legend_cex * min(1, par("pin")[1] / needed))
  do.call(graphics::legend, c(list("top", ncol = columns,
    cex = cex, bty = "o", bg = "white", box.col = NA),
    key))
  # The ground covers the plot's frame where the legend meets it.
  graphics::box()
}

# How the entries `labels` fit `area`, a width and height in inches: as
# many columns as fit its width, and the share of its height the rows take.
# legend() makes every column as wide as the widest entry, plus four
# characters for the line sample and the gaps.
legend_layout <- function(labels, area, cex = legend_cex, columns = NULL) {
  char_width <- par("cin")[1] * cex
  column <- max(graphics::strwidth(labels, units = "inches", cex = cex)) +
    4 * char_width
  count <- length(labels)
  columns <- columns %||%
    max(1, min(count, floor((area[1] - char_width) / column)))
  rows <- ceiling(count / columns)
  height <- (rows + 1) * par("csi") * cex
  list(rows = rows, columns = columns, column = column,
    share = min(0.6, height / area[2]))
}

format_percent <- function(p) paste0(format(100 * p, trim = TRUE), "%")

format_number <- function(v, digits) {
  # "#" keeps trailing zeros, so the bounds line up, but leaves a bare point
  # after a number with more integer digits than `digits`.
  shown <- sub("[.]$", "", formatC(v, digits = digits, format = "fg", flag = "#"))
  ifelse(is.na(v), "NA", shown)
}

# "[lower, upper]" for each pair of bounds; a side the draws cannot bound
# (see order_statistic_interval()) shows as NA.
format_interval <- function(interval, digits) {
  sprintf("[%s, %s]", format_number(interval$lower, digits),
    format_number(interval$upper, digits))
}
