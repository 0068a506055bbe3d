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
#' The statistics of the data and of every draw of the reference are
#' computed by one compiled kernel from the residuals, so they cannot drift
#' apart; the penalised statistics go through the package's row envelope (see
#' [profile_maxima()]). Positions outside the window take no part in the
#' standardised statistic, and a statistic that is 0 everywhere has no
#' location.
#'
#' @section Reference:
#' The p-values come from `draws` simulations of the same statistics under
#' the hypothesis of no change, computed exactly as they are computed from
#' the data: independent standard normal errors `u`, their OLS residuals `e
#' = M u` for the data's own model matrix `X` (`M = I - X (X'X)^-1 X'`; for a
#' change in mean `X` is a column of ones and `e = u - mean(u)`), the path
#' `cumsum(e) / (sigma* sqrt(n))`, and every statistic from it, by the same
#' kernel that computes the data's.
#' * With `sigma = "residual"`, `sigma*` is each draw's own residual standard
#'   deviation, as `sigma` is the data's: the path is studentised alike, so
#'   under independent normal errors with fixed regressors the test is
#'   **exact in finite samples**, for every `n` and every design with an
#'   intercept.
#' * With `sigma = "hac"` or a given number the draws take the scale as
#'   known (`sigma* = 1`): exact when the given `sigma` is the errors' true
#'   standard deviation; under autocorrelation with the HAC scale it is the
#'   finite-sample version of the limit (a Brownian bridge for stationary
#'   regressors with a constant mean, Ploberger and Krämer, 1992), valid as
#'   `n` grows.
#'
#' "Fixed regressors" means that the test conditions on `X`: a lagged
#' response among the regressors makes that an approximation. The
#' standardised statistic divides position `j` by the exact standard
#' deviation of the design's path, `sqrt((j - ||Q'1_j||^2) / n)`, with `Q` an
#' orthonormal basis of the columns of `X` and `1_j` the indicator of the
#' first `j` observations (`sqrt((j / n) (1 - j / n))` for a change in mean).
#' The positions outside `trim` take no part in it.
#'
#' Each draw takes `n` standard normal deviates from R's random number
#' stream, as `rnorm(n)` would (see [gaussian_reference()] for the stream,
#' `chunks` and threads): `set.seed()` before the call reproduces the result,
#' for any `chunks` under L'Ecuyer-CMRG and any number of threads. A compiled
#' kernel turns each draw into its statistics at once, the data's too, so
#' memory grows with `n` and with the draws' statistics, never with their
#' product. `reference =` reuses the draws
#' of an earlier test of the same design (the `reference` element of its
#' result): the same model matrix, whatever the response is called, `trim`,
#' `penalty`, `grid` and kind of scale.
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
#' *Econometrica*, 60(2), 271–285.
#'
#' Csörgő, M. and Horváth, L. (1997). *Limit Theorems in Change-Point
#' Analysis*. Wiley.
#'
#' Andrews, D. W. K. (1991). Heteroskedasticity and autocorrelation
#' consistent covariance matrix estimation. *Econometrica*, 59(3), 817–858.
#'
#' Andrews, D. W. K. (1993). Tests for parameter instability and structural
#' change with unknown change point. *Econometrica*, 61(4), 821–856.
#'
#' @param x A numeric vector, `ts` or zoo (or xts) series, tested for a
#'   change in its mean; or a matrix, multivariate `ts` or zoo series whose
#'   columns are series, each tested for a change in its mean against one
#'   common reference. No missing values. The times of a `ts` or the index
#'   of a zoo series date the change.
#' @param formula A formula `response ~ regressors` for a linear regression
#'   with an intercept, tested for a change in its coefficients through its
#'   OLS residuals, in the order of the data.
#' @param data,subset,na.action As for [lm()]: where the variables are found,
#'   which rows to use and what to do with missing values (by default
#'   [na.omit()], dropping incomplete rows).
#' @param sigma How to scale the path: `"residual"` (the default),
#'   `"hac"` (needs the suggested package sandwich), or a positive number (or
#'   one per series). See "Scale".
#' @param statistic The headline statistic of the result, the test's:
#'   `"cusum"` (the default) or `"standardised"` (also spelt
#'   `"standardized"`). Both are computed and kept either way.
#' @param trim The share of positions at each end that the standardised
#'   statistic leaves out: a number from 0 to below 0.5, by default 0.15.
#' @param penalty The penalty of each position in the penalised CUSUM
#'   statistics: `NULL` (the default) for `abs(2 j / n - 1)`, or
#'   non-negative numbers, one per observation or a single one.
#' @param grid The penalty levels: a non-empty, non-decreasing vector, by
#'   default `c(0, 0.25, 0.5, 0.75, 1)`.
#' @param draws The number of simulated paths, by default 9999, which pins a
#'   p-value of 0.05 within about 0.004 (see [p_values()]).
#' @param reference The `reference` element of an earlier test of the same
#'   design (the same model matrix, `trim`, `penalty`, `grid` and kind of
#'   scale; the response may differ), used instead of simulating one.
#'   `draws`, `chunks` and `threads` then do nothing.
#' @param chunks,threads How the draws are run: in `chunks` parts through
#'   future.apply, on `threads` threads, as for [gaussian_reference()];
#'   neither changes a number.
#' @param ... Not used: an argument that no method takes (a misspelt name,
#'   say) stops with an error.
#'
#' @return For one series, an object of class `c("kestrun_cusum_test",
#'   "kestrun_test", "htest")`, which prints as R's tests do and which
#'   `broom::tidy()` turns into one row. Besides `statistic` (named `"CUSUM"`
#'   or `"standardised CUSUM"`), `p.value`, `method`, `data.name`,
#'   `alternative`, `parameter` (the HAC bandwidth, for `sigma = "hac"`) and
#'   `estimate` (the estimated location of the change: the position, or its
#'   time for a `ts`, where the headline statistic is reached; `NULL` where
#'   the statistic is 0 everywhere), it holds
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
#'     position under the hypothesis), `window` (`TRUE` at the positions the
#'     standardised statistic looks at), `penalty`, `trim`;
#'   * `reference` (the `kestrun_test_reference` used, reusable through
#'     `reference =`), `reference_type` (what the reference assumes, in
#'     words) and `design` (`"mean"` or `"regression"`).
#'
#'   For several series, a data frame of class `kestrun_cusum_tests` with a
#'   row per series and columns `series`, `cusum`, `cusum_p_value`,
#'   `standardised`, `standardised_p_value`, `location`, `time` and `sigma`;
#'   its attribute `tests` holds each series' test as above, and `reference`
#'   the common reference.
#'
#' @section Errors:
#' Input that is not numeric (logical values included), has missing values
#' (in a series; a formula's rows go through `na.action`, and one that keeps
#' them, such as [na.pass()], is refused), fewer than 3 observations or no
#' variation, a model without an intercept or with linearly dependent
#' regressors, an argument no method takes (named without being evaluated),
#' and a `reference` of another design stop with a condition of class
#' `kestrun_bad_argument` naming the argument.
#'
#' @seealso [plot.kestrun_test()] for the path against its boundaries;
#'   [supf_test()] for the F tests on the same inputs;
#'   [gaussian_reference()] and [observed_statistics()] for other processes.
#' @export
#' @examples
#' set.seed(1)
#' nile <- cusum_test(Nile, draws = 999)
#' nile
#' nile$statistics
#' plot(nile)
#'
#' # A regression on a quadratic trend: the exact reference of its own design.
#' lake <- data.frame(level = as.numeric(LakeHuron),
#'   t = as.numeric(time(LakeHuron)) - 1920)
#' cusum_test(level ~ t + I(t^2), data = lake, draws = 999)$statistics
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
  input <- series_input(x, deparse1(substitute(x)), call)
  run_test(cusum_kind, input, list(sigma = sigma, statistic = statistic,
    trim = trim, penalty = penalty, grid = grid, draws = draws,
    reference = reference, chunks = chunks,
    threads = if (!missing(threads)) threads), call)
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
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call)
  run_test(cusum_kind, input, list(sigma = sigma, statistic = statistic,
    trim = trim, penalty = penalty, grid = grid, draws = draws,
    reference = reference, chunks = chunks,
    threads = if (!missing(threads)) threads), call)
}

# The CUSUM test as the shared layers run it (see test_kinds()). Its kernel
# (src/kernels/cusum.cpp) gives the CUSUM and standardised CUSUM statistics
# and the profile maxima of |P| over the grid; the path is P.
cusum_kind <- list(
  name = "cusum",
  class = "kestrun_cusum_test",
  title = "CUSUM test",
  statistics = c(cusum = "CUSUM", standardised = "standardised CUSUM"),
  kernel = "cusum",
  setup = function(design, options, call) {
    n <- design$n
    standard <- cusum_standard_deviations(design)
    if (!any(standard$window)) {
      stop_bad_argument("trim", sprintf(paste(
        "= %s leaves the standardised statistic no position of the %d",
        "observations: use a smaller trim"), format(design$trim), n), call)
    }
    penalty <- options$penalty
    if (is.null(penalty)) {
      penalty <- abs(2 * seq_len(n) / n - 1)
    } else {
      penalty <- check_non_negative(check_numbers(penalty, "penalty", call),
        "penalty", call)
      if (length(penalty) == 1) penalty <- rep(penalty, n)
      check_length(penalty, "penalty", n,
        sprintf("the data have %d observations", n), call)
    }
    grid <- check_grid(options$grid, call)
    list(
      kernel = list(standardising = standard$standardising, penalty = penalty,
        grid = grid, residual_df = design$n - design$k),
      columns = list(cusum = 1, standardised = 1, maxima = length(grid)),
      settings = list(penalty = penalty, grid = grid),
      variance = standard$variance, window = standard$window,
      penalty = penalty, grid = grid)
  },
  scale = function(e, options, design, call) {
    cusum_scale(e, options$sigma, design$k, call)
  },
  reference_problem = function(reference, setup) {
    if (!identical(reference$settings$penalty, setup$settings$penalty)) {
      "is for another penalty"
    } else if (!identical(reference$settings$grid, setup$settings$grid)) {
      "is for another grid of penalty levels"
    }
  },
  method = function(design) {
    paste("OLS-based CUSUM test for a change in",
      if (design$k == 1) "the mean" else "the coefficients of the regression")
  },
  alternative = function(design) {
    if (design$k == 1) "the mean changes at some point" else
      "the coefficients change at some point"
  },
  assumptions = function(design, scale) {
    paste0("exact for independent normal errors",
      if (design$k > 1) " and fixed regressors",
      if (scale$kind == "residual") {
        ", the scale estimated in each draw as in the data"
      } else {
        ", the scale known"
      })
  },
  result = function(observed, setup, scale, reference, times) {
    # The penalised statistics' p-values, adjusted for the grid (see
    # p_values()), for every series at once.
    draws <- reference$draws
    counts <- maxima_exceedances(maxima_null(reference$statistics$maxima),
      observed$maxima)
    interval <- clopper_pearson(counts$at_least, draws)
    shape <- function(v) matrix(v, nrow(counts$at_least))
    p_value <- (1 + counts$at_least) / (1 + draws)
    adjusted <- (1 + counts$adjusted) / (1 + draws)
    lower <- shape(interval$lower)
    upper <- shape(interval$upper)
    at <- observed$locations$maxima
    at_time <- times(at)
    function(i) {
      list(
        maxima = new_data_frame(list(level = setup$grid,
          value = observed$maxima[i, ], location = at[i, ],
          time = at_time[i, ], p_value = p_value[i, ],
          adjusted = adjusted[i, ], mc_lower = lower[i, ],
          mc_upper = upper[i, ])),
        sigma = observed$sigma[i], sigma_method = scale$method,
        bandwidth = scale$bandwidth[i], path = unname(observed$path[i, ]),
        variance = setup$variance, window = setup$window,
        penalty = setup$penalty)
    }
  },
  table_columns = "sigma",
  print_extra = function(x, draws, digits) {
    shown <- max(3, digits - 3)
    maxima <- x$maxima
    cat("\n")
    cat(strwrap(sprintf(paste(
      "Penalised CUSUM statistics (profile maxima; where a change is",
      "plausible once positions near the ends are penalised), p-values",
      "adjusted for %d level%s:"), nrow(maxima),
      if (nrow(maxima) == 1) "" else "s")), sep = "\n")
    print(data.frame(level = maxima$level,
      value = format_number(maxima$value, shown),
      at = format_location(maxima$location, maxima$time, x$frequency,
        x$time_labels),
      `p-value` = format_p_value(maxima$p_value, draws),
      adjusted = format_p_value(maxima$adjusted, draws),
      check.names = FALSE), right = TRUE, row.names = FALSE)
    cat(sprintf("\nsigma = %s (%s%s)\n", format(x$sigma, digits = digits),
      x$sigma_method, if (is.null(x$bandwidth)) "" else
        sprintf(", bandwidth %s", format(x$bandwidth, digits = 3))))
  },
  drawing = function(x, level, critical) {
    list(path = x$path, ylab = "CUSUM path", path_label = "CUSUM path",
      bounds = list(
        list(y = rep(critical("cusum"), length(x$path)), mirror = TRUE,
          col = statistic_colours[["constant"]],
          label = sprintf("CUSUM %s boundary", format_percent(level))),
        list(y = critical("standardised") *
            ifelse(x$window, sqrt(pmax(x$variance, 0)), NA), mirror = TRUE,
          col = statistic_colours[["power"]],
          label = sprintf("standardised %s boundary",
            format_percent(level)))))
  }
)

# The CUSUM path's variance under the hypothesis, position by position:
# Var(e[1] + ... + e[j]) / (n s^2) = (j - ||Q'1_j||^2) / n, ||Q'1_j||^2 the
# squares of the running sums of Q's rows (0 at n); the window of the
# standardised statistic (trim <= j / n <= 1 - trim, and a variance
# clearly above 0), and 1 / sqrt(variance) there, 0 outside it, which the
# kernel multiplies |P| by.
cusum_standard_deviations <- function(design) {
  n <- design$n
  cumulated <- apply(design$Q, 2, cumsum)
  dim(cumulated) <- c(n, design$k)
  j <- seq_len(n)
  variance <- pmax((j - rowSums(cumulated^2)) / n, 0)
  variance[n] <- 0
  q <- j / n
  window <- q >= design$trim & q <= 1 - design$trim &
    variance > sqrt(.Machine$double.eps) * max(variance)
  list(variance = variance, window = window,
    standardising = ifelse(window, 1 / sqrt(variance), 0))
}
