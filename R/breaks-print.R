# The prints of breaks_fit() and of its summary.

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
  if (length(x$fixed) > 0) {
    cat(sprintf(paste("fixed across regimes: %s (more than one break by",
      "iteration, a local optimum)\n"), paste(colnames(x$X)[x$fixed],
      collapse = ", ")))
  }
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

#' @export
print.summary.kestrun_breaks <- function(x, digits = getOption("digits"), ...) {
  fit <- x$fit
  print(fit, digits = digits)
  cat(sprintf("Coefficients of the partition with %s:\n",
    describe_partition(fit, x$breaks)))
  stats::printCoefmat(x$table, digits = max(3, digits - 3))
  cat(strwrap(sprintf(paste("Standard errors %s, with the break dates taken",
    "as known (Bai and Perron, 1998); %d residual degrees of freedom."),
    switch(x$type %||% "const",
      const = if (identical(x$sigma, "regime")) {
        "of a constant error variance in each regime"
      } else "of one constant error variance",
      HC = "robust to heteroskedasticity (HC0)",
      HAC = "robust to heteroskedasticity and autocorrelation (HAC)"),
    x$df)), sep = "\n")
  if (x$breaks > 0) {
    intervals <- x$intervals
    cat(sprintf("\nBreak dates with %s confidence intervals (Bai, 1997):\n",
      format_percent(attr(intervals, "level"))))
    print(data.frame(
      lower = format_breaks(fit, intervals[, "lower"]),
      estimate = format_breaks(fit, intervals[, "estimate"]),
      upper = format_breaks(fit, intervals[, "upper"]),
      row.names = rownames(intervals)), right = TRUE)
    print_interval_cuts(intervals)
  }
  cat("\n")
  invisible(x)
}
