#' MOSUM tests of a change: moving sums of OLS or recursive residuals
#'
#' `mosum_test()` tests a series for a change in its mean, or a linear
#' regression for a change in its coefficients, from moving sums of its
#' residuals (Chu, Hornik and Kuan, 1995a): sums over a window of a fixed
#' number of consecutive observations, moved along the sample. Where the
#' CUSUM cumulates everything from the start, a moving sum forgets what lies
#' outside its window, so it reacts to a change that lasts a while and then
#' goes away (a temporary shift, an outlying period) which a CUSUM path
#' averages out.
#'
#' @section The processes and their statistic:
#' The window holds `w = floor(n h)` observations.
#' * With OLS residuals `e[1..n]` (`residuals = "ols"`, the default) the
#'   process is `M(l) = (e[l+1] + ... + e[l+w]) / (sigma sqrt(n))`, `l = 0,
#'   ..., n - w`, with `sigma = sqrt(sum(e^2) / (n - k))` (Chu, Hornik and
#'   Kuan, 1995a).
#' * With recursive residuals `w[1..m]` (`residuals = "recursive"`; see
#'   [cusum_test()] for their definition, Brown, Durbin and Evans, 1975) the
#'   process is `M(l) = (w[l+1] + ... + w[l+w]) / (sigma_w sqrt(m))`, `l =
#'   0, ..., m - w`, `m = n - k` of them (fewer where the first rows of the
#'   regressors have a lower rank), `sigma_w` their standard deviation
#'   (`sd()`). The window is `floor(n h)` observations here too, so the
#'   same `h` compares the two.
#'
#' The statistic is `max |M(l)|`, the largest moving sum in absolute value;
#' its location is the first observation of that window. It is the window
#' that differs most from the fitted model, not an estimate of the date of
#' a change (a shift moves every window that lies after it alike); `coef()`
#' and `confint()` of the result split the sample there all the same, so
#' for the date of a change use [breaks_fit()].
#'
#' @section Reference:
#' As for [cusum_test()]: the same statistic of draws of independent
#' standard normal errors, computed by the code that computes the data's,
#' each draw studentised by its own residuals. Under independent normal
#' errors with fixed regressors both tests are **exact in finite samples**,
#' for any `h` and any number of regressors; p-values go as low as the
#' draws allow. Recursive residuals of fixed regressors are independent
#' normal whatever the design (with lags of the response among the
#' regressors only as n grows, so the reference is then an approximation
#' that improves with n), and the recursive test's reference depends
#' only on `m` and the window: `reference =` reuses it for any design with
#' the same `m` and window, and `c()` pools it with one of any design of as
#' many observations. `bootstrap = "wild"`, `"dependent"` or `"sieve"` makes the
#' reference from the data's residuals (valid as `n` grows, see
#' "Bootstrap references" in [cusum_test()]); `bootstrap = "recursive"`
#' serves recursive residuals alone (the OLS moving sums do not refit each
#' draw's design) and is refused for OLS residuals.
#'
#' @references
#' Chu, C.-S. J., Hornik, K. and Kuan, C.-M. (1995a). MOSUM tests for
#' parameter constancy. *Biometrika*, 82(3), 603–617.
#'
#' Brown, R. L., Durbin, J. and Evans, J. M. (1975). Techniques for testing
#' the constancy of regression relationships over time. *Journal of the
#' Royal Statistical Society, Series B*, 37(2), 149–192.
#'
#' @inheritParams cusum_test
#' @param residuals `"ols"` (the default) for moving sums of OLS residuals,
#'   `"recursive"` for those of recursive residuals.
#' @param h The window as a share of the observations: a number above 0
#'   and below 1, by default 0.15; the window holds `floor(n h)`
#'   observations, at least 1 (and at most the recursive residuals' number
#'   `m` for `residuals = "recursive"`).
#' @param reference A reference from an earlier MOSUM test of the same
#'   residuals, design and window (its `reference` element); for recursive
#'   residuals, any design with as many recursive residuals.
#' @param bootstrap `"none"` (the default), `"wild"`, `"dependent"`,
#'   `"sieve"`, or for recursive residuals `"recursive"`. See "Reference".
#'
#' @return For one series, an object of class `c("kestrun_mosum_test",
#'   "kestrun_test", "htest")` (`"kestrun_rec_mosum_test"` for recursive
#'   residuals), with the fields of [cusum_test()]'s result (`statistic`
#'   named `"MOSUM"` or `"recursive MOSUM"`, `statistics`, `estimate` the
#'   first observation of the window of the statistic, `reference`, ...)
#'   and `path` (`M(l)` for each window), `width`, `h`, `sigma`,
#'   `residuals`, and `start` (recursive residuals: the observations that
#'   fit the first regression). For several series, a data frame of class
#'   `kestrun_mosum_tests` (`kestrun_rec_mosum_tests`) with a row per series.
#'
#' @section Errors:
#' As for [cusum_test()], and an `h` whose window holds no observation (or
#' more than the recursive residuals) stops naming `h` with the smallest
#' that works; data that leave fewer than 2 recursive residuals stop naming
#' the data.
#'
#' @seealso [cusum_test()] for the CUSUM tests, [me_test()] for moving
#'   estimates, [plot.kestrun_test()] for the process against its
#'   boundary.
#' @export
#' @examples
#' set.seed(1)
#' mosum_test(Nile, draws = 999)
#'
#' # Recursive residuals of a regression on a trend, with a wider window:
#' t <- seq_along(UKDriverDeaths)
#' test <- mosum_test(log(UKDriverDeaths) ~ t, residuals = "recursive",
#'   h = 0.25, draws = 999)
#' test
#' plot(test)
mosum_test <- function(x, ...) {
  UseMethod("mosum_test")
}

#' @rdname mosum_test
#' @export
mosum_test.default <- function(x, residuals = c("ols", "recursive"),
                               h = 0.15, draws = 9999, reference = NULL,
                               chunks = 1, threads = kestrun_threads(),
                               bootstrap = c("none", "wild", "dependent",
                                 "recursive", "sieve"),
                               errors = NULL, bandwidth = NULL, lags = NULL,
                               max_order = NULL, ...) {
  call <- sys.call()
  check_no_dots(..., call = call, choices = option_names(mosum_test.default))
  options <- method_options(option_names(mosum_test.default))
  input <- series_input(x, deparse1(substitute(x)), call)
  run_test(mosum_kind(), input, options, call)
}

#' @rdname mosum_test
#' @export
mosum_test.formula <- function(formula, data, subset, weights, na.action,
                               ..., index) {
  call <- sys.call()
  options <- test_options(mosum_test.default, ..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call,
    index = if (!missing(index)) substitute(index))
  run_test(mosum_kind(), input, options, call)
}

#' @rdname mosum_test
#' @export
mosum_test.lm <- function(x, ..., index) {
  call <- sys.call()
  options <- test_options(mosum_test.default, ..., call = call)
  input <- lm_input(x, lm_data_name(x), call,
    if (!missing(index)) substitute(index))
  run_test(mosum_kind(), input, options, call)
}

# The moving sums of OLS residuals (Chu, Hornik and Kuan 1995a) as the
# shared layers run them (see test_kinds()); recursive residuals make a
# kind of their own, rec_mosum_kind(). Its kernel (src/kernels/mosum.cpp)
# gives max |M(l)| of the moving sums M of the residuals over windows of
# `width`, divided by sigma sqrt(n); the path is M.
mosum_kind <- function() list(
  name = "mosum",
  parameters = list(),
  class = "kestrun_mosum_test",
  title = "OLS-based MOSUM test",
  statistics = c(mosum = "MOSUM"),
  kernel = "mosum",
  location_words = window_words,
  specialise = function(options, input, call) {
    residuals <- check_choice(options$residuals %||% "ols",
      c("ols", "recursive"), "residuals", call)
    options$trim <- 0
    options$data_arg <- input$arg
    list(kind = if (residuals == "ols") mosum_kind() else rec_mosum_kind(),
      options = options)
  },
  setup = function(design, options, call, response) {
    n <- design$n
    width <- check_window(options$h, n, 1, n - 1,
      "a window needs at least 1", call)
    list(kernel = list(n = n, residual_df = n - design$k, width = width),
      columns = list(mosum = 1), settings = list(width = width),
      width = width, h = options$h, start = 0L)
  },
  scale = residual_scale,
  reference_problem = rec_reference_problem,
  method = function(design, setup) {
    paste("OLS-based MOSUM test for a change in", changed_words(design))
  },
  alternative = change_alternative,
  assumptions = function(design, scale, draws) {
    reference_assumptions(design, draws,
      "each draw studentised by its own residual standard deviation, as the data are")
  },
  result = moving_sums_result("ols"),
  table_columns = "sigma",
  print_extra = print_moving_sums,
  drawing = draw_moving_sums
)

rec_mosum_kind <- function() list(
  name = "rec_mosum",
  parameters = list(),
  class = "kestrun_rec_mosum_test",
  title = "recursive MOSUM test",
  statistics = c(mosum = "recursive MOSUM"),
  kernel = "rec_mosum",
  location_words = window_words,
  # Its kernel forms the recursive residuals' gains for each draw's own
  # design, as bootstrap = "recursive" needs.
  redesigns = TRUE,
  # Its exact reference depends on the design through m and the window.
  design_free = TRUE,
  setup = function(design, options, call, response) {
    start <- recursive_residuals_start(design, options$data_arg %||% "x",
      call)
    m <- design$n - start
    width <- check_window(options$h, design$n, 1, m, sprintf(paste(
      "a window needs at least 1 and holds at most the %d recursive",
      "residuals"), m), call)
    list(kernel = list(basis = design$Q, k = design$k, start = start,
        width = width),
      columns = list(mosum = 1), settings = list(residuals = m, width = width),
      width = width, h = options$h, start = start)
  },
  scale = residual_scale,
  reference_problem = rec_reference_problem,
  method = function(design, setup) {
    paste("Recursive MOSUM test for a change in", changed_words(design))
  },
  alternative = change_alternative,
  assumptions = function(design, scale, draws) {
    recursive_assumptions(design, draws, paste("each draw studentised by",
      "its own recursive residuals, as the data are"))
  },
  result = moving_sums_result("recursive"),
  table_columns = "sigma",
  print_extra = print_moving_sums,
  drawing = draw_moving_sums
)

# The moving sums and estimates studentise each series and draw by its own
# residuals.
residual_scale <- function(e, options, design, call, units = rep(1, ncol(e))) {
  list(kind = "residual", sigma = NULL,
    method = "residual standard deviation", bandwidth = NULL)
}

changed_words <- function(design) {
  if (design$k == 1) "the mean" else "the coefficients of the regression"
}

change_alternative <- function(design) {
  if (design$k == 1) "the mean changes at some point" else
    "the coefficients change at some point"
}

moving_sums_result <- function(residuals) {
  function(observed, setup, scale, reference, times) {
    function(i) list(
      sigma = observed$sigma[i] * (scale$units[i] %||% 1),
      sigma_method = if (residuals == "ols") scale$method else
        "standard deviation of the recursive residuals",
      path = unname(observed$path[i, ]), width = setup$width, h = setup$h,
      start = setup$start, residuals = residuals)
  }
}

print_moving_sums <- function(x, draws, digits, details) {
  cat("\n")
  cat(strwrap(sprintf("Windows of %d observations (h = %s)%s.", x$width,
    format(x$h), if (x$residuals == "recursive") {
      sprintf(" over the recursive residuals of observations %d to %d",
        x$start + 1, length(x$time_points))
    } else "")), sep = "\n")
  cat(sprintf("sigma = %s (%s)\n", format(x$sigma, digits = digits),
    x$sigma_method))
}

# Each window's moving sum drawn at its first observation, against the
# constant boundary on both sides of 0.
draw_moving_sums <- function(x, level, critical) {
  n <- length(x$time_points)
  constant <- rep(critical("mosum"), length(x$path))
  list(path = path_at(x$path, x$start + 1, n), ylab = "moving sum",
    path_label = "MOSUM path", symmetric = TRUE,
    bounds = list(list(y = path_at(constant, x$start + 1, n), mirror = TRUE,
      col = statistic_colours[["constant"]],
      label = sprintf("MOSUM %s boundary", format_percent(level)))))
}
