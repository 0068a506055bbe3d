#' Look at a Gaussian reference distribution
#'
#' Methods for the result of [gaussian_reference()]. `quantile()` gives
#' critical values: the empirical quantiles of the draws, as
#' [stats::quantile()] computes them. `print()` shows on one screen what was
#' simulated and the headline quantiles of both suprema; `summary()` gives
#' the quantiles of both suprema and of the profile maxima at every level of
#' the grid; `plot()` draws the quantile bands of the profile maxima across
#' the grid and the distribution functions of the two suprema.
#'
#' @param x,object A `kestrun_reference`.
#' @param probs Probabilities in `[0, 1]`. For `plot()`, they give the bands:
#'   the region between the smallest and the largest is shaded lightest, the
#'   next pair darker, and so on inwards; with an odd number the middle one is
#'   drawn as a line.
#' @param which For `quantile()`, the statistic: `"constant"` or `"power"`
#'   (the suprema) or `"maxima"` (the profile maxima, level by level). For
#'   `plot()`, the panels to draw: `"maxima"`, `"suprema"` or both.
#' @param digits Significant digits to print.
#' @param ... Passed on to [stats::quantile()] (such as `type`) by
#'   `quantile()` and `summary()`, and to [graphics::plot()] by `plot()`
#'   (such as `main`); ignored by `print()`.
#'
#' @return `quantile()`: for a supremum, a named vector with one critical
#'   value per probability; for `"maxima"`, a matrix with one row per
#'   probability and one column per grid level (named by the level).
#'
#'   `summary()`: a data frame with one row for each supremum and for the
#'   profile maxima at each grid level (columns `statistic` and `level`,
#'   which is `NA` for the suprema), then one column per probability.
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
#' summary(ref)
#' plot(ref)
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
print.kestrun_reference <- function(x, digits = 4, ...) {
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
    paste(x$rng_kind, collapse = " / ")))
  cat("\nCritical values of the suprema:\n")
  probs <- c(0.5, 0.9, 0.95, 0.99)
  print(rbind(
    constant = quantile(x, probs, which = "constant"),
    power = quantile(x, probs, which = "power")
  ), digits = digits)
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
  result
}

#' @rdname kestrun_reference
#' @importFrom graphics abline legend lines par plot polygon
#' @importFrom grDevices gray
#' @export
plot.kestrun_reference <- function(x, probs = c(0.05, 0.25, 0.5, 0.75, 0.95),
                                   which = c("maxima", "suprema"), ...) {
  which <- match.arg(which, several.ok = TRUE)
  if (length(which) == 2) {
    old <- par(mfrow = c(1, 2))
    on.exit(par(old))
  }
  if ("maxima" %in% which) plot_maxima_bands(x, sort(probs), ...)
  if ("suprema" %in% which) plot_suprema(x, ...)
  invisible(x)
}

plot_maxima_bands <- function(x, probs, main = "Profile maxima",
                              xlab = "penalty level", ylab = "maximum", ...) {
  bands <- quantile(x, probs, which = "maxima")
  grid <- x$grid
  # Maxima are never negative; the headroom keeps the legend off the bands.
  top <- max(bands, 0)
  plot(range(grid), c(0, 1.5 * top), type = "n", main = main, xlab = xlab,
    ylab = ylab, ...)
  pairs <- length(probs) %/% 2
  shades <- gray(seq(0.85, 0.55, length.out = max(pairs, 1)))
  for (i in seq_len(pairs)) {
    polygon(c(grid, rev(grid)),
      c(bands[i, ], rev(bands[length(probs) + 1 - i, ])),
      col = shades[i], border = NA)
  }
  has_middle <- length(probs) %% 2 == 1
  if (has_middle) {
    lines(grid, bands[pairs + 1, ], lwd = 2,
      type = if (length(grid) == 1) "p" else "l")
  }
  legend("topright", bty = "n", border = NA,
    fill = c(shades[seq_len(pairs)], if (has_middle) NA),
    lwd = c(rep(NA, pairs), if (has_middle) 2),
    legend = c(
      sprintf("%s to %s", format_percent(probs[seq_len(pairs)]),
        format_percent(rev(probs)[seq_len(pairs)])),
      if (has_middle) format_percent(probs[pairs + 1])))
}

plot_suprema <- function(x, main = "Suprema", xlab = "supremum",
                         ylab = "distribution function", ...) {
  plot(range(0, x$constant, x$power), c(0, 1), type = "n", main = main,
    xlab = xlab, ylab = ylab, ...)
  abline(h = c(0, 1), col = "gray70", lty = 3)
  styles <- list(constant = list(lty = 1, col = "black"),
    power = list(lty = 2, col = "firebrick"))
  for (statistic in names(styles)) {
    # One polyline per curve, so a dashed line stays dashed across the steps.
    values <- sort(x[[statistic]])
    lines(c(0, values), c(0, seq_along(values) / length(values)), type = "s",
      lwd = 2, lty = styles[[statistic]]$lty, col = styles[[statistic]]$col)
  }
  legend("bottomright", bty = "n", lwd = 2, legend = names(styles),
    lty = vapply(styles, `[[`, 1, "lty"),
    col = vapply(styles, `[[`, "", "col"))
}

format_percent <- function(p) paste0(format(100 * p, trim = TRUE), "%")
