# Monte Carlo p-values from a reference distribution, with their binomial
# precision, and the single-step min-p adjustment over the grid of the profile
# maxima (Westfall and Young, 1993, "Resampling-Based Multiple Testing",
# section 2.6), computed on the reference's own draws.
#
# Every comparison is between integer counts of draws, so the results do not
# depend on how p-values round: a draw's p-value at a level is
# m / D (m draws at or above it, itself included) and an observed p-value is
# (1 + c) / (1 + D). For whole numbers 1 <= m <= D and 0 <= c <= D,
#   m / D <= (1 + c) / (1 + D)   exactly when   m <= c,
# since m <= c gives m / D <= c / D <= (1 + c) / (1 + D), while m >= c + 1
# gives m / D > (1 + c) / (1 + D). Computing either side in floating point
# keeps that order too (division rounds monotonically, and the two sides are
# never within a rounding error of each other unless both are exactly 1), so
# a brute-force computation with the formulas as written agrees exactly.

#' P-values of observed statistics
#'
#' `p_values()` compares statistics computed on data with a simulated
#' reference distribution: the Monte Carlo p-value of each observed value, its
#' 95% Clopper-Pearson interval, and for the profile maxima the p-values
#' adjusted for having looked at every level of the grid.
#'
#' @section Definitions:
#' With `D` draws and `c` the number of draws whose value is at least the
#' observed one, the p-value is `(1 + c) / (1 + D)`: the observed statistic
#' counts as one more draw, so a p-value is never 0 and a test that rejects
#' when it is at most `alpha` keeps its level exactly under the null
#' hypothesis. `mc_lower` and `mc_upper` are the 95% Clopper-Pearson interval
#' for the exceedance probability from `c` successes in `D` trials: how far
#' the p-value may be from the one infinitely many draws would give.
#'
#' For `"maxima"` each level of the grid is a test of its own. `adjusted` is
#' the single-step min-p adjustment computed on the same draws: draw `b`'s
#' p-value at level `g` is `(1 + #{b' != b : M[b', g] >= M[b, g]}) / D`
#' (the draw judged against the other draws), and `adjusted[g]` is
#' `(1 + #{b : min over g' of draw b's p-value at g' <= p_value[g]}) / (1 + D)`.
#' Rejecting at the levels whose `adjusted` is at most `alpha` controls the
#' family-wise error rate over the grid at `alpha`, however strongly the
#' levels depend on each other. The work is `O(D G log D)` for `G` levels:
#' each level's draws are sorted once.
#'
#' @section Monte Carlo precision:
#' The standard error of a p-value near `p` is about `sqrt(p (1 - p) / D)`,
#' so the 95% interval spans about `p +/- 1.96 sqrt(p (1 - p) / D)`. Telling
#' a p-value of 0.05 within 0.005 either way takes some 7 300 draws; within
#' 0.002, some 45 600; telling 0.01 within 0.002 takes some 9 500. An
#' observed value above every draw gives `c = 0`: the p-value is then
#' `1 / (1 + D)` and the interval `[0, 1 - 0.025^(1 / D)]`, which more draws
#' shrink.
#'
#' @param x A `kestrun_reference` from [gaussian_reference()] or pooled with
#'   [c()][c.kestrun_reference()].
#' @param observed What [observed_statistics()] returns for `x`: every
#'   statistic of every series at once. Or numbers: statistics computed on
#'   data, on the scale of the reference (divided by the same `scale`),
#'   without missing, `NaN` or infinite values; for `"constant"` and
#'   `"power"`, any number of values, each compared with the same draws; for
#'   `"maxima"`, one value per level of the grid, as one row of
#'   [profile_maxima()] gives them.
#' @param which The statistic `observed` holds when it is numbers:
#'   `"constant"` or `"power"` (the suprema) or `"maxima"` (the profile
#'   maxima, level by level). With the result of [observed_statistics()] all
#'   three are given unless `which` names one.
#'
#' @return For the result of [observed_statistics()], a data frame with, for
#'   each series in turn, a row for `"constant"`, one for `"power"` and one
#'   per level for `"maxima"`, and the columns below with `series` (the
#'   series' name) first and `location` (the position where the value is
#'   reached, 0 for the base statistic) after `observed`. The draws' side of
#'   the min-p adjustment is computed once for all series.
#'
#'   For numbers, a data frame with one row per observed value and columns
#'   `statistic` (`which`), `level` (the grid level for `"maxima"`, `NA` for
#'   the suprema), `observed`, `p_value`, `adjusted` (the min-p adjusted
#'   p-value for `"maxima"`; `p_value` itself for the suprema), `mc_lower` and
#'   `mc_upper`.
#'
#'   Either data frame has class `kestrun_p_values` and attribute `draws`.
#'   It prints rounded to what the draws support: a p-value at the floor
#'   `1 / (1 + D)` shows as `<=` that floor (no draw reached the observed
#'   value), and a key says what each statistic is. `as.data.frame()` gives
#'   the plain data frame.
#'
#' @section Errors:
#' `observed` with missing, `NaN` or infinite values, `observed` of the wrong
#' length for `"maxima"`, statistics from [observed_statistics()] computed
#' with a reference of other inputs, and a `which` that is not one of the
#' three statistics stop with a condition of class `kestrun_bad_argument`
#' naming the argument.
#'
#' @seealso [summary.kestrun_reference()] for critical values with their
#'   intervals; [plot.kestrun_reference()] to mark the observed values.
#' @export
#' @examples
#' n <- 40
#' q <- seq_len(n) / n
#' set.seed(3)
#' ref <- gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
#'   penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
#'   scale = 1, grid = c(0, 0.5, 1), draws = 999, weight_floor = 0.02)
#' p_values(ref, c(0.9, 1.4, 2))
#' p_values(ref, c(1.5, 0.8, 0.5), which = "maxima")
p_values <- function(x, observed, which = c("constant", "power", "maxima")) {
  call <- sys.call()
  which_given <- !missing(which)
  check_reference(x, "x", call)
  which <- check_choice(which, c("constant", "power", "maxima"), "which",
    call)
  if (missing(observed)) {
    stop_bad_argument("observed",
      "is missing: give the statistics computed on the data", call)
  }
  if (inherits(observed, "kestrun_observed")) {
    check_observed_inputs(observed, x, call)
    statistics <- if (which_given) which else c("constant", "power", "maxima")
    return(as_p_values(observed_p_values(x, observed, statistics),
      length(x$constant), x$absolute))
  }
  observed <- check_numbers(observed, "observed", call)
  draws <- length(x$constant)
  if (which == "maxima") {
    grid <- x$grid
    check_length(observed, "observed", length(grid), sprintf(
      "`x` has %d grid level%s: give one observed maximum per level",
      length(grid), if (length(grid) == 1) "" else "s"), call)
    counts <- maxima_exceedances(maxima_null(x$maxima), matrix(observed, 1))
    counts <- lapply(counts, as.vector)
    level <- grid
  } else {
    counts <- list(at_least = count_at_least(sort(x[[which]]), observed))
    counts$adjusted <- counts$at_least
    level <- rep(NA_real_, length(observed))
  }
  as_p_values(p_value_table(which, level, observed, counts, draws), draws,
    x$absolute)
}

# The class that prints a table of p-values for a reader; `draws` and
# `absolute` are the reference's.
as_p_values <- function(table, draws, absolute) {
  attr(table, "draws") <- draws
  attr(table, "absolute") <- absolute
  class(table) <- c("kestrun_p_values", "data.frame")
  table
}

#' @export
as.data.frame.kestrun_p_values <- function(x, ...) {
  attr(x, "draws") <- NULL
  attr(x, "absolute") <- NULL
  class(x) <- "data.frame"
  x
}

# One line per observed value, within 80 columns: the p-values rounded to
# the step 1 / (1 + D) of the draws, with "<=" at the floor; the adjusted
# p-value only for the profile maxima, where it differs; the Monte Carlo
# interval as one column.
#' @export
print.kestrun_p_values <- function(x, digits = 3, ...) {
  draws <- attr(x, "draws")
  needed <- c("statistic", "level", "observed", "p_value", "adjusted",
    "mc_lower", "mc_upper")
  # A subset without the columns or the draws prints as a data frame.
  if (is.null(draws) || !all(needed %in% names(x))) {
    return(print(as.data.frame(x), digits = digits, ...))
  }
  maxima <- x$statistic == "maxima"
  shown <- data.frame(statistic = x$statistic,
    level = ifelse(is.na(x$level), "", format(x$level, digits = digits)),
    observed = format_number(x$observed, digits + 1),
    stringsAsFactors = FALSE)
  if ("series" %in% names(x)) {
    shown <- data.frame(series = x$series, shown, stringsAsFactors = FALSE)
  }
  if ("location" %in% names(x)) shown$location <- x$location
  shown[["p-value"]] <- format_p_value(x$p_value, draws, digits)
  if (any(maxima)) {
    shown$adjusted <- ifelse(maxima,
      format_p_value(x$adjusted, draws, digits), "")
  }
  shown[["95% MC interval"]] <- sprintf("[%s, %s]",
    format_p_bound(x$mc_lower, draws, digits),
    format_p_bound(x$mc_upper, draws, digits))
  cat(sprintf("Monte Carlo p-values from %d draws:\n", draws))
  if (nrow(x) == 0) {
    cat("(no observed values)\n")
  } else {
    print(shown, right = TRUE, row.names = FALSE)
  }
  cat("", statistic_key(unique(x$statistic), attr(x, "absolute")),
    sep = "\n")
  invisible(x)
}

# The rows of p_values()'s result for one statistic.
p_value_table <- function(statistic, level, observed, counts, draws) {
  interval <- clopper_pearson(counts$at_least, draws)
  data.frame(
    statistic = rep(statistic, length(observed)),
    level = level,
    observed = observed,
    p_value = (1 + counts$at_least) / (1 + draws),
    adjusted = (1 + counts$adjusted) / (1 + draws),
    mc_lower = interval$lower,
    mc_upper = interval$upper,
    stringsAsFactors = FALSE
  )
}

# Statistics from observed_statistics() must come from the inputs of `x`;
# whether paths were kept changes none of them.
check_observed_inputs <- function(observed, x, call) {
  differs <- statistics_difference(observed$inputs, x$inputs)
  if (!is.na(differs)) {
    stop_bad_argument("observed", sprintf(paste(
      "was computed with other inputs than `x` (they differ in `%s`):",
      "compute it with observed_statistics(x, path) from this reference"),
      differs), call)
  }
  invisible(observed)
}

# All the p-values of observed_statistics()'s result, series by series, in
# one data frame: for each series its `statistics` ("constant", "power",
# "maxima", one row per level), with the position where each value is
# reached. The draws' side of the min-p adjustment is computed once.
observed_p_values <- function(x, observed, statistics) {
  draws <- length(x$constant)
  series <- observed$series
  rows <- list()
  for (statistic in intersect(c("constant", "power"), statistics)) {
    values <- unname(observed[[statistic]])
    counts <- list(at_least = count_at_least(sort(x[[statistic]]), values))
    counts$adjusted <- counts$at_least
    table <- p_value_table(statistic, NA_real_, values, counts, draws)
    table$series <- series
    table$location <- unname(observed[[paste0(statistic, "_at")]])
    rows[[statistic]] <- table
  }
  if ("maxima" %in% statistics) {
    counts <- maxima_exceedances(maxima_null(x$maxima), observed$maxima)
    levels <- length(x$grid)
    # Row-major: each series' levels together.
    by_series <- function(m) as.vector(t(m))
    table <- p_value_table("maxima", rep(x$grid, length(series)),
      by_series(observed$maxima),
      list(at_least = by_series(counts$at_least),
        adjusted = by_series(counts$adjusted)), draws)
    table$series <- rep(series, each = levels)
    table$location <- by_series(observed$maxima_at)
    rows$maxima <- table
  }
  result <- do.call(rbind, unname(rows))
  order_rows <- order(match(result$series, series),
    match(result$statistic, c("constant", "power", "maxima")))
  result <- result[order_rows, c("series", "statistic", "level", "observed",
    "location", "p_value", "adjusted", "mc_lower", "mc_upper")]
  rownames(result) <- NULL
  result
}

# For each of `observed`, the number of values in the increasing vector
# `sorted` that are at least as large: a binary search each.
count_at_least <- function(sorted, observed) {
  length(sorted) - findInterval(observed, sorted, left.open = TRUE)
}

# The draws' side of the p-values of the profile maxima, computed once
# whatever is observed: each level's draws sorted, and for each draw the
# smallest over the levels of m, the number of draws at or above it
# (itself included), sorted. A draw's p-value at a level is m / D, so its
# smallest p-value over the levels is min_g m / D, and by the rule at the top
# of this file that is at most an observed (1 + c) / (1 + D) exactly when
# min_g m <= c. The draws of a level are counted in sorted order and put back
# in place: findInterval() walks sorted queries in linear time, while
# unsorted ones cost a cache-missing binary search each, some three times the
# sort.
maxima_null <- function(maxima) {
  draws <- nrow(maxima)
  smallest <- rep(draws, draws)
  counts <- numeric(draws)
  sorted <- vector("list", ncol(maxima))
  for (g in seq_len(ncol(maxima))) {
    ordering <- order(maxima[, g], method = "radix")
    sorted[[g]] <- maxima[ordering, g]
    counts[ordering] <- count_at_least(sorted[[g]], sorted[[g]])
    smallest <- pmin(smallest, counts)
  }
  list(sorted = sorted, smallest = sort(smallest))
}

# The counts behind the p-values of observed maxima, a matrix with a row per
# series and a column per level:
#   at_least[i, g]  draws b with maxima[b, g] >= observed[i, g];
#   adjusted[i, g]  draws whose smallest p-value over the levels is at most
#                   the observed p-value of series i at g.
maxima_exceedances <- function(null, observed) {
  at_least <- observed
  for (g in seq_len(ncol(observed))) {
    at_least[, g] <- count_at_least(null$sorted[[g]], observed[, g])
  }
  adjusted <- at_least
  adjusted[] <- findInterval(at_least, null$smallest)
  list(at_least = at_least, adjusted = adjusted)
}
