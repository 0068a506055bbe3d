#' OLS-based CUSUM test of a change
#'
#' `cusum_test()` tests a series for a change in its mean, or a linear
#' regression for a change in its coefficients, from the cumulated sums of
#' OLS residuals, in one call: it computes the CUSUM path of the data,
#' simulates its exact distribution under the hypothesis of no change where
#' the engine allows (and its Brownian-bridge limit where it does not), and
#' gives both CUSUM statistics with Monte Carlo p-values, the estimated
#' location of the change and penalised CUSUM statistics over a grid of
#' levels with p-values adjusted for the grid.
#'
#' @section The path and its statistics:
#' With residuals `e[1], ..., e[n]` (the series less its mean, or the OLS
#' residuals of the regression) and an estimate `sigma` of their standard
#' deviation, the CUSUM path is
#'
#' `P[j] = (e[1] + ... + e[j]) / (sigma sqrt(n))`, `j = 1, ..., n`,
#'
#' the empirical fluctuation process of Ploberger and Krämer (1992). Under
#' the hypothesis of no change it fluctuates around 0; a change makes it
#' drift away, and it peaks near the change.
#' * The **CUSUM** statistic is `max |P[j]|`, the test of Ploberger and
#'   Krämer (1992); the position where it is reached estimates the location
#'   of the change.
#' * The **standardised CUSUM** statistic is `max |P[j]| / sd(P[j])` over the
#'   positions with `trim <= j / n <= 1 - trim`, where `sd(P[j])` is the
#'   exact standard deviation of the path at `j` under the hypothesis (see
#'   "Reference"): every position counts alike, so it is more sensitive to
#'   changes near the ends of the series (the weighted CUSUM statistics of
#'   Csörgő and Horváth, 1997). The variance vanishes at the ends, hence the
#'   trimming; the default of 15% at each end is that of Andrews (1993).
#' * The **penalised CUSUM** statistics (profile maxima) are, at each level
#'   `x` of `grid`, `max |P[j]| - x penalty[j]`, where `penalty` says how
#'   much less plausible a change is at each position; by default
#'   `abs(2 j / n - 1)`, nothing in the middle of the series and 1 at its
#'   ends. Level 0 is the CUSUM statistic. Their p-values are adjusted for
#'   the whole grid by the single-step min-p method (see [p_values()]).
#'
#' The statistics are computed from the path by [observed_statistics()],
#' exactly as each draw of the reference computes them from its own path.
#'
#' @section Reference:
#' The p-values come from `draws` simulated paths of the same process under
#' the hypothesis of no change and normal errors of known variance
#' ([gaussian_reference()], `scale = 1`):
#' * **Change in mean** (a series, or a formula without regressors): the
#'   residuals are `e = y - mean(y)`, so `P` is the random walk bridge of `n`
#'   steps, `(S[j] - (j / n) S[n]) / sqrt(n)` for the partial sums `S` of
#'   independent standard normal errors, with variance `(j / n) (1 - j / n)`
#'   at `j`. The reference simulates exactly that process: it is exact in
#'   finite samples.
#' * **One regressor `z` besides the intercept**: with `c = z - mean(z)` and
#'   `C[j] = c[1] + ... + c[j]`, the OLS residuals of `y = a + b z + u` are
#'   `u - mean(u) - c (c'u) / (c'c)`, so
#'
#'   `P[j] = (S[j] - (j / n) S[n] - C[j] (c'u) / (c'c)) / (sigma sqrt(n))`.
#'
#'   A draw builds `W[j] - (C[j] / c'c) T` with `W` the running sum of the
#'   errors and `T` their `c`-weighted total (`cumulative_weights` 1,
#'   `total_weights` `c`, `total_loadings` `C / c'c`, the last set to
#'   exactly 0 since `C[n] = 0`), whose final value is `H = S[n] /
#'   sqrt(n)`, and centres it with `drift` `j / n`: that is the process above,
#'   exactly, with variance `(j / n) (1 - j / n) - C[j]^2 / (n c'c)` at `j`.
#'   One detail of the engine remains: a draw's statistic at `j` is the larger
#'   of `|P[j]|` and the same path centred with the next position's drift,
#'   `|P[j] - H / n|`, while the observed residual path, whose total is 0,
#'   has no such second value. The simulated statistics are therefore larger
#'   by at most `|H| / n` (`H` standard normal, so 0.4 / n on average), and
#'   the test is slightly conservative: for `LakeHuron` on its trend (`n =
#'   98`) the 95% critical value of the CUSUM is 0.854 where the same draws
#'   without the second value give 0.849 and a brute-force simulation of the
#'   residual process 0.848 (`bench/cusum.R`).
#' * **More regressors**: the bridge of the change in mean, which is the
#'   limit of the path as `n` grows when the regressors are stationary with a
#'   constant mean (Ploberger and Krämer, 1992); the result says it is the
#'   asymptotic reference. The standardised statistic then divides by the
#'   bridge's standard deviation.
#'
#' The reference is exact for known `sigma`; the test uses an estimate, as
#' every CUSUM test does. The draws come from R's random number stream, so
#' `set.seed()` before the call makes the result reproducible, and
#' `reference =` reuses the draws of an earlier test of the same design (the
#' `reference` element of its result).
#'
#' @section Scale:
#' `sigma = "residual"` estimates the standard deviation as `sqrt(sum(e^2) /
#' (n - k))` for `k` coefficients (1 for a change in mean). Under positive
#' autocorrelation that understates the long-run scale of the cumulated sums
#' and the test rejects too often; `sigma = "hac"` then uses the long-run
#' variance of the residuals from sandwich's kernel estimator
#' ([sandwich::kernHAC()]): the Quadratic Spectral kernel with the AR(1)
#' plug-in bandwidth of Andrews (1991), without prewhitening or
#' small-sample adjustment. The bandwidth is reported in the result. A
#' change itself looks like persistence to that estimator, which inflates
#' it and costs power. A positive number is taken as the standard deviation
#' itself.
#'
#' @references
#' Ploberger, W. and Krämer, W. (1992). The CUSUM test with OLS residuals.
#' *Econometrica*, 60(2), 271--285.
#'
#' Csörgő, M. and Horváth, L. (1997). *Limit Theorems in Change-Point
#' Analysis*. Wiley.
#'
#' Andrews, D. W. K. (1991). Heteroskedasticity and autocorrelation
#' consistent covariance matrix estimation. *Econometrica*, 59(3), 817--858.
#'
#' Andrews, D. W. K. (1993). Tests for parameter instability and structural
#' change with unknown change point. *Econometrica*, 61(4), 821--856.
#'
#' @param x A numeric vector or `ts` (tested for a change in its mean), or a
#'   matrix or multivariate `ts` whose columns are series, each tested for a
#'   change in its mean against one common reference. No missing values.
#' @param formula A formula `response ~ regressors` for a linear regression
#'   with an intercept, tested for a change in its coefficients through its
#'   OLS residuals, in the order of the data.
#' @param data,subset,na.action As for [lm()]: where the variables are found,
#'   which rows to use and what to do with missing values (by default
#'   [na.omit()], dropping incomplete rows).
#' @param sigma How to scale the path: `"residual"` (the default),
#'   `"hac"` (needs the suggested package sandwich), or a positive number (or
#'   one per series). See "Scale".
#' @param statistic The headline statistic of the result: `"cusum"` (the
#'   default) or `"standardised"`. Both are computed and kept either way.
#' @param trim The share of positions at each end that the standardised
#'   statistic leaves out: a number from 0 to below 0.5, by default 0.15.
#' @param penalty The penalty of each position in the penalised CUSUM
#'   statistics: `NULL` (the default) for `abs(2 j / n - 1)`, or
#'   non-negative numbers, one per observation or a single one.
#' @param grid The penalty levels: a non-empty, non-decreasing vector, by
#'   default `c(0, 0.25, 0.5, 0.75, 1)`.
#' @param draws The number of simulated paths, by default 9999, which pins a
#'   p-value of 0.05 within about 0.004 (see [p_values()]).
#' @param reference A reference from an earlier test of the same design (its
#'   `reference` element) or from [gaussian_reference()], used instead of
#'   simulating one; it must have been simulated with exactly the inputs this
#'   test would use. `draws`, `chunks` and `threads` then do nothing.
#' @param chunks,threads Passed on to [gaussian_reference()].
#' @param ... Not used: an argument that no method takes (a misspelt name,
#'   say) stops with an error.
#'
#' @return For one series, an object of class `c("kestrun_cusum_test",
#'   "htest")`, which prints as R's tests do and which `broom::tidy()` turns
#'   into one row. Besides `statistic` (named `"CUSUM"` or `"standardised
#'   CUSUM"`), `p.value`, `method`, `data.name`, `alternative` and
#'   `estimate` (the estimated location of the change: the position, or its
#'   time for a `ts`, where the headline statistic is reached), it holds
#'   * `statistics`: a data frame with a row for `"CUSUM"` and one for
#'     `"standardised CUSUM"` and columns `statistic`, `value`, `p_value`,
#'     `mc_lower`, `mc_upper` (the 95% Monte Carlo interval of the p-value),
#'     `location` and `time`;
#'   * `maxima`: the penalised CUSUM statistics, a data frame with a row per
#'     level and columns `level`, `value`, `location`, `time`, `p_value`,
#'     `adjusted`, `mc_lower`, `mc_upper`;
#'   * `location`, `time`: the estimated location and its time;
#'   * `sigma`, `sigma_method`, and `bandwidth` for `"hac"`;
#'   * `path`, `time_points`, `variance` (the path's variance at each
#'     position under the hypothesis), `trimmed` (`TRUE` where the
#'     standardised statistic looks), `penalty`;
#'   * `reference` (the `kestrun_reference` used), `reference_type`
#'     (`"exact"` or `"asymptotic"`), `design` (`"mean"`, `"one regressor"`
#'     or `"regression"`) and `observed` (what [observed_statistics()] gave).
#'
#'   For several series, a data frame of class `kestrun_cusum_tests` with a
#'   row per series and columns `series`, `cusum`, `cusum_p_value`,
#'   `standardised`, `standardised_p_value`, `location`, `time` and `sigma`;
#'   its attribute `tests` holds each series' test as above, and `reference`
#'   the common reference.
#'
#' @section Errors:
#' Input that is not numeric, has missing values (in a series; a formula's
#' rows go through `na.action`), fewer than 3 observations or no variation,
#' a model without an intercept or with linearly dependent regressors, and a
#' `reference` of other inputs stop with a condition of class
#' `kestrun_bad_argument` naming the argument.
#'
#' @seealso [plot.kestrun_cusum_test()] for the path against its boundaries;
#'   [gaussian_reference()] and [observed_statistics()] for other processes.
#' @export
#' @examples
#' set.seed(1)
#' nile <- cusum_test(Nile, draws = 999)
#' nile
#' nile$statistics
#' plot(nile)
#'
#' # A regression with its trend: the exact reference of its own design.
#' lake <- cusum_test(LakeHuron ~ time(LakeHuron), draws = 999)
#' lake$statistics
#'
#' # Several series against one reference:
#' cusum_test(cbind(mdeaths, fdeaths), sigma = "residual", draws = 999)
cusum_test <- function(x, ...) {
  UseMethod("cusum_test")
}

#' @rdname cusum_test
#' @export
cusum_test.default <- function(x, sigma = "residual",
                               statistic = c("cusum", "standardised"),
                               trim = 0.15, penalty = NULL,
                               grid = seq(0, 1, by = 0.25), draws = 9999,
                               reference = NULL, chunks = 1,
                               threads = kestrun_threads(), ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  data_name <- deparse1(substitute(x))
  series <- check_series(x, call)
  e <- apply(series$values, 2, function(y) y - mean(y))
  design <- list(kind = "mean", coefficients = 1L)
  cusum_run(e, design, series$time, data_name, series$names, sigma,
    statistic, trim, penalty, grid, draws, reference, chunks,
    if (!missing(threads)) threads, call)
}

#' @rdname cusum_test
#' @export
cusum_test.formula <- function(formula, data, subset, na.action,
                               sigma = "residual",
                               statistic = c("cusum", "standardised"),
                               trim = 0.15, penalty = NULL,
                               grid = seq(0, 1, by = 0.25), draws = 9999,
                               reference = NULL, chunks = 1,
                               threads = kestrun_threads(), ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  frame_call <- match.call(expand.dots = FALSE)
  keep <- match(c("formula", "data", "subset", "na.action"),
    names(frame_call), 0L)
  frame_call <- frame_call[c(1L, keep)]
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  frame <- eval(frame_call, parent.frame())
  terms <- attr(frame, "terms")
  if (attr(terms, "intercept") != 1) {
    stop_bad_argument("formula", paste(
      "must have an intercept: OLS residuals sum to zero, as the CUSUM test",
      "needs, only when the model has one"), call)
  }
  y <- stats::model.response(frame)
  if (!is.numeric(y) || is.matrix(y)) {
    stop_bad_argument("formula", sprintf(
      "must have a single numeric response, not %s", describe(y)), call)
  }
  X <- stats::model.matrix(terms, frame)
  n <- length(y)
  if (n < 3) {
    stop_bad_argument("formula", sprintf(
      "leaves %d observation%s: the test needs at least 3", n,
      if (n == 1) "" else "s"), call)
  }
  fit <- qr(X)
  if (fit$rank < ncol(X)) {
    stop_bad_argument("formula", sprintf(
      "has linearly dependent regressors: the model matrix has %d columns but rank %d",
      ncol(X), fit$rank), call)
  }
  if (n <= ncol(X)) {
    stop_bad_argument("formula", sprintf(
      "has %d coefficients for %d observations: the residuals would all be 0",
      ncol(X), n), call)
  }
  e <- matrix(unname(qr.resid(fit, as.double(y))), ncol = 1)
  design <- if (ncol(X) == 1) {
    list(kind = "mean", coefficients = 1L)
  } else if (ncol(X) == 2) {
    list(kind = "one regressor", coefficients = 2L,
      regressor = X[, 2] - mean(X[, 2]))
  } else {
    list(kind = "regression", coefficients = ncol(X))
  }
  data_name <- paste(deparse1(formula),
    if (!missing(data)) paste("with data", deparse1(substitute(data))))
  cusum_run(e, design, formula_times(formula, data, frame, n, missing(subset)),
    data_name, NULL, sigma, statistic, trim, penalty, grid, draws, reference,
    chunks, if (!missing(threads)) threads, call)
}

# The times of a formula's observations: those of a `ts` response, less the
# rows that na.action dropped; NULL when the response is no `ts` or a subset
# was taken.
formula_times <- function(formula, data, frame, n, no_subset) {
  if (!no_subset || length(formula) != 3) return(NULL)
  response <- tryCatch(eval(formula[[2]],
    if (missing(data)) environment(formula) else data, environment(formula)),
    error = function(e) NULL)
  if (!stats::is.ts(response) || NCOL(response) != 1) return(NULL)
  times <- as.numeric(stats::time(response))
  dropped <- attr(frame, "na.action")
  if (!is.null(dropped)) times <- times[-dropped]
  if (length(times) == n) times else NULL
}

# A numeric vector, ts, matrix or multivariate ts as a double matrix with one
# column per series, the series' names and their times (NULL unless a ts).
check_series <- function(x, call) {
  time <- NULL
  if (stats::is.ts(x)) {
    time <- as.numeric(stats::time(x))
    x <- unclass(x)
    attr(x, "tsp") <- NULL
  }
  if (is.data.frame(x) || !is_plain_number(x) ||
      !(is.null(dim(x)) || is.matrix(x))) {
    stop_bad_argument("x", paste(
      "must be a numeric vector, a matrix of series (one per column) or a",
      "ts; for a regression give a formula; not", describe(x)), call)
  }
  names <- if (is.matrix(x)) colnames(x)
  values <- if (is.matrix(x)) x else matrix(x, ncol = 1)
  if (nrow(values) < 3) {
    stop_bad_argument("x", sprintf(
      "has %d observation%s: the test needs at least 3", nrow(values),
      if (nrow(values) == 1) "" else "s"), call)
  }
  if (ncol(values) == 0) {
    stop_bad_argument("x", "has no series: give at least one column", call)
  }
  check_finite(x, "x", call)
  storage.mode(values) <- "double"
  if (ncol(values) > 1) {
    names <- make.unique(if (is.null(names)) {
      paste0("Series ", seq_len(ncol(values)))
    } else {
      ifelse(is.na(names) | names == "", paste0("Series ", seq_len(ncol(values))), names)
    })
  }
  list(values = unname(values), names = names, time = time)
}

# The whole test from the residuals `e` (a matrix, one column per series) of
# a fit of `design`: checks the remaining arguments, the path, the reference
# (simulated or reused), the statistics and their p-values, and the result.
# `threads` is NULL unless the caller gave it, so that chunks keep their own
# processes' counts by default.
cusum_run <- function(e, design, time, data_name, series_names, sigma,
                      statistic, trim, penalty, grid, draws, reference,
                      chunks, threads, call) {
  n <- nrow(e)
  statistic <- check_choice(statistic, c("cusum", "standardised"),
    "statistic", call)
  trim <- check_number(trim, "trim", call)
  if (trim < 0 || trim >= 0.5) {
    stop_bad_argument("trim", sprintf(
      "must be from 0 to below 0.5, not %s", format(trim)), call)
  }
  q <- seq_len(n) / n
  if (is.null(penalty)) {
    penalty <- abs(2 * q - 1)
  } else {
    penalty <- check_non_negative(check_numbers(penalty, "penalty", call),
      "penalty", call)
    if (length(penalty) == 1) penalty <- rep(penalty, n)
    check_length(penalty, "penalty", n,
      sprintf("the data have %d observations", n), call)
  }
  grid <- check_grid(grid, call)
  scale <- cusum_scale(e, sigma, design$coefficients, call)

  process <- cusum_process(n, design, trim)
  if (!any(process$trimmed)) {
    stop_bad_argument("trim", sprintf(paste(
      "= %s leaves the standardised statistic no position of the %d",
      "observations: use a smaller trim"), format(trim), n), call)
  }
  inputs <- list(cumulative_weights = rep(1, n),
    total_weights = process$total_weights, levels = rep(0, n),
    total_loadings = process$total_loadings, penalty = penalty,
    weight_base = ifelse(process$trimmed, process$variance,
      .Machine$double.xmax),
    drift = process$drift, scale = 1, grid = grid, keep_paths = FALSE,
    absolute = TRUE, exponent = 0.5,
    weight_floor = min(process$variance[process$trimmed]))
  if (is.null(reference)) {
    draws <- check_count(draws, "draws", call)
    reference <- do.call(gaussian_reference, c(inputs[setdiff(names(inputs),
      "keep_paths")], list(draws = draws, chunks = chunks),
      if (!is.null(threads)) list(threads = threads)))
  } else {
    check_reference_inputs(reference, inputs, call)
  }

  path <- t(apply(e, 2, cumsum)) / (scale$sigma * sqrt(n))
  if (!is.null(series_names)) rownames(path) <- series_names
  observed <- observed_statistics(reference, path)
  table <- p_values(reference, observed)
  tests <- lapply(seq_len(ncol(e)), function(i) {
    cusum_htest(i, table, observed, reference, process, design, scale,
      statistic, time, path[i, ], penalty, trim, data_name, series_names)
  })
  if (length(tests) == 1) return(tests[[1]])
  cusum_table(tests, series_names, reference)
}

# The standard deviation of each series' residuals (see "Scale"), with how it
# was estimated.
cusum_scale <- function(e, sigma, coefficients, call) {
  n <- nrow(e)
  if (is.character(sigma)) {
    method <- check_choice(sigma, c("residual", "hac"), "sigma", call)
    if (method == "residual") {
      value <- sqrt(colSums(e^2) / (n - coefficients))
      described <- "residual standard deviation"
      bandwidth <- NULL
    } else {
      if (!requireNamespace("sandwich", quietly = TRUE)) {
        stop_bad_argument("sigma", paste(
          "= \"hac\" needs the package sandwich: install.packages(\"sandwich\")"),
          call)
      }
      estimates <- apply(e, 2, hac_sigma)
      value <- estimates[1, ]
      bandwidth <- estimates[2, ]
      described <- "long-run (HAC) standard deviation"
    }
  } else {
    if (!is_plain_number(sigma) || is.logical(sigma) ||
        !(length(sigma) %in% c(1, ncol(e)))) {
      stop_bad_argument("sigma", sprintf(
        "must be \"residual\", \"hac\" or positive numbers (one, or one per series), not %s",
        describe(sigma)), call)
    }
    check_finite(sigma, "sigma", call)
    if (any(sigma <= 0)) {
      stop_bad_argument("sigma", "must be positive", call)
    }
    value <- rep_len(as.double(sigma), ncol(e))
    described <- "given"
    bandwidth <- NULL
  }
  flat <- which(!(value > 0))
  if (length(flat) > 0) {
    stop_bad_argument("x", sprintf(
      "has no variation around its fitted model%s: there is nothing to test",
      if (ncol(e) > 1) sprintf(" in series %d", flat[1]) else ""), call)
  }
  list(sigma = value, method = described, bandwidth = bandwidth)
}

# The long-run standard deviation of one series of residuals, and the
# bandwidth used: Quadratic Spectral kernel, Andrews's AR(1) plug-in
# bandwidth, no prewhitening, no small-sample adjustment. kernHAC() gives the
# variance of the mean, n times smaller.
hac_sigma <- function(residuals) {
  fit <- stats::lm(residuals ~ 1)
  bandwidth <- sandwich::bwAndrews(fit, kernel = "Quadratic Spectral",
    prewhite = 0)
  variance <- length(residuals) * sandwich::kernHAC(fit,
    kernel = "Quadratic Spectral", bw = bandwidth, prewhite = FALSE,
    adjust = FALSE)
  c(sqrt(drop(variance)), bandwidth)
}

# What a draw needs to simulate the residual CUSUM path of `design` (see
# "Reference" in ?cusum_test), the path's variance at each position under the
# hypothesis, and the positions the standardised statistic looks at: within
# `trim` of neither end, and of a variance clearly above 0 (it vanishes at
# the last position, and at any position a regressor's design pins).
cusum_process <- function(n, design, trim) {
  q <- seq_len(n) / n
  bridge <- q * (1 - q)
  if (design$kind == "one regressor") {
    c <- unname(design$regressor)
    sum_squares <- sum(c^2)
    cumulated <- cumsum(c)
    cumulated[n] <- 0
    process <- list(total_weights = c, total_loadings = cumulated / sum_squares,
      drift = q, variance = bridge - cumulated^2 / (n * sum_squares))
  } else {
    process <- list(total_weights = rep(1, n), total_loadings = q,
      drift = rep(0, n), variance = bridge)
  }
  process$variance[n] <- 0
  process$trimmed <- q >= trim & q <= 1 - trim &
    process$variance > sqrt(.Machine$double.eps) * max(process$variance)
  process$type <- if (design$kind == "regression") "asymptotic" else "exact"
  process
}

# `reference` must be a reference of exactly the inputs the test would
# simulate with; paths kept or not changes nothing.
check_reference_inputs <- function(reference, inputs, call) {
  check_reference(reference, "reference", call)
  differs <- statistics_difference(inputs, reference$inputs)
  if (!is.na(differs)) {
    stop_bad_argument("reference", sprintf(paste(
      "was simulated with other inputs than this test needs (they differ in",
      "`%s`): reuse the reference of a test of the same design, trim,",
      "penalty and grid, or leave `reference` out to simulate one"), differs),
      call)
  }
  invisible(reference)
}

# The htest of series i.
cusum_htest <- function(i, table, observed, reference, process, design, scale,
                        statistic, time, path, penalty, trim, data_name,
                        series_names) {
  series <- observed$series[i]
  rows <- table[table$series == series, ]
  time_of <- function(position) {
    if (is.null(time)) return(rep(NA_real_, length(position)))
    ifelse(position > 0, time[pmax(position, 1)], NA_real_)
  }
  suprema <- rows[rows$statistic %in% c("constant", "power"), ]
  statistics <- data.frame(
    statistic = c("CUSUM", "standardised CUSUM"),
    value = suprema$observed, p_value = suprema$p_value,
    mc_lower = suprema$mc_lower, mc_upper = suprema$mc_upper,
    location = as.integer(suprema$location),
    time = time_of(suprema$location), stringsAsFactors = FALSE)
  maxima_rows <- rows[rows$statistic == "maxima", ]
  maxima <- data.frame(level = maxima_rows$level, value = maxima_rows$observed,
    location = as.integer(maxima_rows$location),
    time = time_of(maxima_rows$location), p_value = maxima_rows$p_value,
    adjusted = maxima_rows$adjusted, mc_lower = maxima_rows$mc_lower,
    mc_upper = maxima_rows$mc_upper)
  headline <- if (statistic == "cusum") 1 else 2
  location <- statistics$location[headline]
  estimate <- if (is.null(time)) {
    c("break index" = location)
  } else {
    c("break date" = time_of(location))
  }
  what <- switch(design$kind, mean = "the mean",
    "the coefficients of the regression")
  structure(list(
    statistic = stats::setNames(statistics$value[headline],
      statistics$statistic[headline]),
    p.value = statistics$p_value[headline],
    method = paste("OLS-based CUSUM test for a change in", what),
    data.name = if (is.null(series_names)) data_name else
      paste0(data_name, ", series ", series),
    alternative = paste(what, if (design$kind == "mean") "changes" else
      "change", "at some point"),
    estimate = estimate,
    statistics = statistics,
    maxima = maxima,
    location = location,
    time = time_of(location),
    sigma = scale$sigma[i],
    sigma_method = scale$method,
    bandwidth = scale$bandwidth[i],
    path = unname(path),
    time_points = if (is.null(time)) seq_along(path) else time,
    variance = process$variance,
    trimmed = process$trimmed,
    trim = trim,
    penalty = penalty,
    design = design$kind,
    reference_type = process$type,
    reference = reference,
    observed = observed
  ), class = c("kestrun_cusum_test", "htest"))
}

# Several series: one row each, the tests themselves kept.
cusum_table <- function(tests, series_names, reference) {
  value <- function(test, row, column) test$statistics[[column]][row]
  result <- data.frame(
    series = series_names,
    cusum = vapply(tests, value, 1, 1, "value"),
    cusum_p_value = vapply(tests, value, 1, 1, "p_value"),
    standardised = vapply(tests, value, 1, 2, "value"),
    standardised_p_value = vapply(tests, value, 1, 2, "p_value"),
    location = vapply(tests, `[[`, 1L, "location"),
    time = vapply(tests, `[[`, 1, "time"),
    sigma = vapply(tests, `[[`, 1, "sigma"),
    stringsAsFactors = FALSE)
  names(tests) <- series_names
  attr(result, "tests") <- tests
  attr(result, "reference") <- reference
  class(result) <- c("kestrun_cusum_tests", "data.frame")
  result
}
