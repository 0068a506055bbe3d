#' Statistics of observed paths, computed as the draws compute them
#'
#' `observed_statistics()` takes the path of the data, the counterpart of a
#' draw's path, and computes from it exactly what each draw of the reference
#' `x` computes from its own (see "One draw" in [gaussian_reference()]), with
#' `x`'s own inputs: the constant and power suprema, the profile maxima over
#' `x$grid` with the base statistic as base, and where each is reached. The
#' result goes to [p_values()] as it is.
#'
#' @section Definitions:
#' For a path `P[1], ..., P[n]` with final value `H = P[n]`, and `f(v) =
#' |v| / scale` (`v / scale` when `absolute = FALSE`), the statistic of
#' position `k` is the larger of `f(P[k] - drift[k] H)` and, for `k < n`,
#' `f(P[k] - drift[k + 1] H)`; the base statistic is `L = max(0,
#' f(-drift[1] H))`. Then `constant` is the largest of 0, `L` and the
#' statistics; `power` the largest of 0, `L / weight_floor^exponent` and each
#' statistic divided by `max(weight_floor, weight_base[k])^exponent`; and the
#' profile maximum at level `x` the largest of `L` and the statistics less `x
#' penalty[k]`. A weight can underflow to 0 (say `weight_floor = 1e-200` with
#' `exponent = 2`) or overflow to `Inf`: a statistic over it is then `Inf`, 0
#' or, for 0 over 0, not a number, which a draw skips and so does `power`
#' here (it is never the supremum nor its location). The arithmetic is that
#' of a draw, operation for operation, and
#' the profile maxima come from the same compiled envelope, so a reference
#' simulated with `keep_paths = TRUE` and `drift` all 0, given its own
#' `paths`, gets back its own `constant`, `power` and `maxima` bit for bit.
#' The one exception is `exponent = 2`, for which R's `^` squares exactly
#' while the compiled code calls the C library's `pow()`, which may round the
#' last bit of a weight differently.
#'
#' @section Locations:
#' `constant_at` and `power_at` give the position (1 to `n`) whose statistic
#' is the supremum, and `maxima_at` for each level the position whose
#' penalised statistic `statistic[k] - x penalty[k]` is the profile maximum.
#' A position wins a tie with the base statistic and the earliest position a
#' tie among positions; the location is 0 where the base statistic is larger
#' than every position's, and wherever the value is 0 (no position exceeds
#' the zero line).
#'
#' @param x A `kestrun_reference` from [gaussian_reference()] (or pooled).
#' @param path The observed path `P[1], ..., P[n]` before centring, on the
#'   scale of the draws' paths: a numeric vector of the reference's `n`
#'   values, or a matrix with `n` columns and one row per series (row names,
#'   made unique, name the series; rows without one are numbered). Every
#'   value must be finite.
#'
#' @return An object of class `kestrun_observed`: a list with
#'   * `constant`, `power`: the suprema, one per series, named by series;
#'   * `constant_at`, `power_at`: their positions (integers, 0 for the base
#'     statistic or the zero line);
#'   * `maxima`, `maxima_at`: matrices with a row per series and a column per
#'     level of the grid, the profile maxima and their positions;
#'   * `statistics`: a matrix of the statistic of each position, a row per
#'     series; `base`: the base statistic `L` of each series;
#'   * `grid`, `n`, `series` (the series' names), and `inputs`, the
#'     reference's inputs the statistics were computed with, which
#'     [p_values()] checks.
#'
#' @section Errors:
#' `x` that is not a reference, and `path` that is not numeric, has a
#' missing or infinite value, or has other than `n` values per series, stop
#' with a condition of class `kestrun_bad_argument` naming the argument and,
#' for a bad value, its position.
#'
#' @seealso [cusum_test()], which computes the path from data and does all of
#'   this in one call; [p_values()].
#' @export
#' @examples
#' n <- 50
#' q <- seq_len(n) / n
#' set.seed(1)
#' ref <- gaussian_reference(cumulative_weights = 1, total_weights = 1,
#'   levels = 0, total_loadings = q, penalty = abs(2 * q - 1),
#'   weight_base = q * (1 - q), drift = 0, scale = 1, grid = c(0, 0.5, 1),
#'   draws = 999, weight_floor = 1 / n, keep_paths = TRUE)
#'
#' # The CUSUM path of a series with a change in mean after position 30:
#' y <- rnorm(n) + (seq_len(n) > 30)
#' path <- cumsum(y - mean(y)) / (sd(y) * sqrt(n))
#' observed <- observed_statistics(ref, path)
#' observed
#' p_values(ref, observed)
#'
#' # A draw's own path gives back the draw's statistics, bit for bit:
#' again <- observed_statistics(ref, ref$paths[1:3, ])
#' identical(unname(again$power), ref$power[1:3])
observed_statistics <- function(x, path) {
  call <- sys.call()
  check_reference(x, "x", call)
  if (missing(path)) {
    stop_bad_argument("path",
      "is missing: give the observed path, one value per position", call)
  }
  path <- check_path(path, x$n, call)
  inputs <- x$inputs
  statistics <- position_statistics(path, inputs)
  suprema <- observed_suprema(statistics$values, statistics$base, inputs)
  # The draw's envelope has the base statistic as its base line. Here it is
  # one more line of penalty 0 beside the profile routine's zero line: the
  # base statistic is never negative, so of the parallel lines of slope 0
  # the envelope keeps the highest either way, and every other line meets
  # the same lines in the same order, so the rows come out bit for bit.
  maxima <- native_profile(cbind(statistics$values, statistics$base),
    c(inputs$penalty, 0), inputs$grid)
  maxima_at <- profile_locations(statistics$values, statistics$base, inputs)
  series <- rownames(path)
  level_names <- format(inputs$grid, trim = TRUE)
  dimnames(maxima) <- dimnames(maxima_at) <- list(series, level_names)
  dimnames(statistics$values) <- list(series, NULL)
  named <- function(v) stats::setNames(v, series)
  structure(list(
    constant = named(suprema$constant),
    power = named(suprema$power),
    constant_at = named(suprema$constant_at),
    power_at = named(suprema$power_at),
    maxima = maxima,
    maxima_at = maxima_at,
    statistics = statistics$values,
    base = named(statistics$base),
    grid = inputs$grid,
    n = x$n,
    series = series,
    inputs = inputs
  ), class = "kestrun_observed")
}

# `path` as a double matrix with one row per series and `n` columns, its row
# names the series' names ("1", "2", ... when it has none).
check_path <- function(path, n, call) {
  if (!is_plain_number(path) || !(is.null(dim(path)) || is.matrix(path))) {
    stop_bad_argument("path", paste(
      "must be a numeric vector or a matrix with one row per series, not",
      describe(path)), call)
  }
  if (is.matrix(path)) {
    if (ncol(path) != n) {
      stop_bad_argument("path", sprintf(
        "has %d column%s where the reference has n = %d positions: give one row per series and one column per position",
        ncol(path), if (ncol(path) == 1) "" else "s", n), call)
    }
    if (nrow(path) == 0) {
      stop_bad_argument("path", "has no rows: give one row per series", call)
    }
  } else {
    check_length(path, "path", n,
      sprintf("the reference has n = %d positions", n), call)
  }
  check_finite(path, "path", call)
  series <- if (is.matrix(path)) rownames(path)
  path <- matrix(as.double(path), ncol = n)
  rownames(path) <- make.unique(if (is.null(series)) {
    as.character(seq_len(nrow(path)))
  } else {
    ifelse(is.na(series) | series == "", as.character(seq_len(nrow(path))), series)
  })
  path
}

# The statistic of each position (a matrix, one row per series) and the base
# statistic of each series, with the operations of a draw: the centring
# shift drift[k] * H is rounded before it is subtracted, the next position's
# centring is taken where it gives the larger value, and the base is the
# scaled value before the first position, where the path is still 0.
position_statistics <- function(path, inputs) {
  n <- ncol(path)
  final <- path[, n]
  drift <- inputs$drift
  scaled <- if (inputs$absolute) {
    function(v) abs(v) / inputs$scale
  } else {
    function(v) v / inputs$scale
  }
  own <- scaled(path - outer(final, drift))
  values <- own
  if (n > 1) {
    following <- scaled(path[, -n, drop = FALSE] - outer(final, drift[-1]))
    values[, -n] <- pmax(own[, -n, drop = FALSE], following)
  }
  start <- if (inputs$absolute) {
    abs(drift[1] * final) / inputs$scale
  } else {
    ((-drift[1]) * final) / inputs$scale
  }
  list(values = values, base = ifelse(start > 0, start, 0))
}

# Both suprema and their locations (see "Locations" in ?observed_statistics).
observed_suprema <- function(values, base, inputs) {
  weights <- pmax(inputs$weight_base, inputs$weight_floor)^inputs$exponent
  weighted <- values / rep(weights, each = nrow(values))
  # A weight that underflows to 0 (or overflows to Inf beside an infinite
  # statistic) makes a NaN. A draw's running maximum takes a value only when
  # it is strictly greater, which a NaN never is, so the draw skips it; -Inf
  # is skipped the same way here and never wins a location.
  weighted[is.nan(weighted)] <- -Inf
  base_weighted <- ifelse(base > 0, base / inputs$weight_floor^inputs$exponent, 0)
  constant <- supremum_of(values, base)
  power <- supremum_of(weighted, base_weighted)
  list(constant = constant$value, constant_at = constant$at,
    power = power$value, power_at = power$at)
}

# Per row: the largest of 0 and the row's values, replaced by `base` only
# when `base` is larger, and the first position that reaches it (0 where the
# base or 0 is the supremum).
supremum_of <- function(values, base) {
  at <- max.col(values, ties.method = "first")
  best <- pmax(values[cbind(seq_len(nrow(values)), at)], 0)
  base_wins <- base > best
  value <- ifelse(base_wins, base, best)
  list(value = value, at = ifelse(base_wins | value == 0, 0L, as.integer(at)))
}

# For each series and level, where the profile maximum is reached: the
# location of the supremum of the penalised statistics (see supremum_of()).
profile_locations <- function(values, base, inputs) {
  at <- matrix(0L, nrow(values), length(inputs$grid))
  for (g in seq_along(inputs$grid)) {
    penalised <- values - rep(inputs$grid[g] * inputs$penalty, each = nrow(values))
    at[, g] <- supremum_of(penalised, base)$at
  }
  at
}

#' @rdname observed_statistics
#' @param digits Significant digits to print.
#' @param ... Ignored.
#' @export
print.kestrun_observed <- function(x, digits = 4, ...) {
  cat(sprintf("<kestrun_observed> statistics of %d series over n = %d positions\n",
    length(x$series), x$n))
  suprema <- data.frame(constant = x$constant, at = x$constant_at,
    power = x$power, at = x$power_at, row.names = x$series,
    check.names = FALSE)
  print(suprema, digits = digits)
  cat(sprintf("Profile maxima over %d level%s (position reached in brackets):\n",
    length(x$grid), if (length(x$grid) == 1) "" else "s"))
  shown <- matrix(paste0(format_number(x$maxima, digits), " [", x$maxima_at, "]"),
    nrow(x$maxima), dimnames = dimnames(x$maxima))
  print(noquote(shown), right = TRUE)
  invisible(x)
}
