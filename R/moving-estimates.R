#' Moving-estimates test of a change in the coefficients
#'
#' `me_test()` tests a linear regression for a change in its coefficients
#' (or a series for a change in its mean) by fitting it on a window of
#' consecutive observations moved along the sample and comparing each
#' window's coefficients with those of the whole sample: the
#' moving-estimates (ME) test of Chu, Hornik and Kuan (1995b). It looks at
#' every coefficient at once, each on its own scale, so it is the test for a
#' change in some coefficients (a slope) while others (the level) stay put;
#' being a moving window, it also sees changes that are temporary.
#'
#' @section The process and its statistic:
#' With windows of `w = floor(n h)` observations, `b[l]` the OLS
#' coefficients of observations `l+1, ..., l+w` and `b` those of all `n`,
#'
#' `Z(l) = sqrt(w) / (sigma sqrt(n)) (X'X / n)^(1/2) (b[l] - b)`, `l = 0,
#' ..., n - w`,
#'
#' a vector of `k` components, with `sigma = sqrt(sum(e^2) / (n - k))` the
#' residual standard deviation of the whole sample and `(X'X / n)^(1/2)`
#' the symmetric square root (Chu, Hornik and Kuan, 1995b). The statistic
#' is `max |Z[j](l)|` over the windows and the coefficients; `coefficients`
#' gives each coefficient's own maximum with its p-value (from the same
#' draws, for that coefficient alone). The location is the first
#' observation of the window of the statistic, the window whose
#' coefficients differ most, not an estimate of a date (`coef()` and
#' `confint()` split the sample there all the same: [breaks_fit()] dates a
#' change). The symmetric root
#' mixes the coefficients, so the statistic depends on the units and
#' centring of the regressors (rescaling one regressor changes it), as the
#' published process does; the reference follows the data's own matrix, so
#' the test is exact whichever units they have.
#'
#' @section Reference:
#' As for [cusum_test()]: the same statistic of draws of independent
#' standard normal errors for the data's own model matrix, each studentised
#' by its own residuals, computed by the code that computes the data's:
#' under independent normal errors with fixed regressors the test is
#' **exact in finite samples** for any `h` and any number of regressors.
#' `bootstrap = "wild"`, `"dependent"` or `"sieve"` makes the reference
#' from the
#' data's residuals (valid as `n` grows); `bootstrap = "recursive"` is
#' refused, as the windows' fits are formed once for the data's design and
#' not for each draw's. `reference =` reuses the draws of an earlier ME
#' test of the same model matrix and window.
#'
#' @references
#' Chu, C.-S. J., Hornik, K. and Kuan, C.-M. (1995b). The moving-estimates
#' test for parameter stability. *Econometric Theory*, 11(4), 699–720.
#'
#' @inheritParams mosum_test
#' @param h The window as a share of the observations: a number above 0
#'   and below 1, by default 0.15; the window holds `floor(n h)`
#'   observations, at least `k` (the coefficients) and with regressors that
#'   are not linearly dependent in any window.
#' @param reference A reference from an earlier ME test of the same model
#'   matrix and window (its `reference` element).
#' @param bootstrap `"none"` (the default), `"wild"`, `"dependent"` or
#'   `"sieve"`. See "Reference".
#'
#' @return For one series, an object of class `c("kestrun_me_test",
#'   "kestrun_test", "htest")` with the fields of [cusum_test()]'s result
#'   (`statistic` named `"ME"`, `statistics`, `estimate` the first
#'   observation of the window of the statistic, `reference`, ...) and
#'   `coefficients` (a data frame with a row per coefficient: `coefficient`
#'   (its name), `value`, `location`, `time`, `p_value`), `process` (`Z`, a matrix with
#'   a row per window and a column per coefficient), `width`, `h` and
#'   `sigma`. For several series, a data frame of class `kestrun_me_tests`.
#'
#' @section Errors:
#' As for [cusum_test()]; an `h` whose window holds fewer than `k`
#' observations, or a window whose regressors are linearly dependent (a
#' dummy that is 0 throughout a window), stops naming `h`.
#'
#' @seealso [mosum_test()], [cusum_test()], [plot.kestrun_test()].
#' @export
#' @examples
#' set.seed(1)
#' me_test(Nile, draws = 999)
#'
#' # A regression on a trend: a change in the level or in the slope?
#' t <- seq_along(UKDriverDeaths) / 12
#' test <- me_test(log(UKDriverDeaths) ~ t, h = 0.2, draws = 999)
#' test
#' plot(test)
me_test <- function(x, ...) {
  UseMethod("me_test")
}

#' @rdname me_test
#' @export
me_test.default <- function(x, h = 0.15, draws = 9999, reference = NULL,
                            chunks = 1, threads = kestrun_threads(),
                            bootstrap = c("none", "wild", "dependent",
                              "sieve"),
                            errors = NULL, bandwidth = NULL, max_order = NULL,
                            ...) {
  call <- sys.call()
  check_no_dots(..., call = call, choices = option_names(me_test.default))
  options <- method_options(option_names(me_test.default))
  input <- series_input(x, deparse1(substitute(x)), call)
  run_test(me_kind(), input, options, call)
}

#' @rdname me_test
#' @export
me_test.formula <- function(formula, data, subset, weights, na.action, ...,
                            index) {
  call <- sys.call()
  options <- test_options(me_test.default, ..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call,
    index = if (!missing(index)) substitute(index))
  run_test(me_kind(), input, options, call)
}

#' @rdname me_test
#' @export
me_test.lm <- function(x, ..., index) {
  call <- sys.call()
  options <- test_options(me_test.default, ..., call = call)
  input <- lm_input(x, lm_data_name(x), call,
    if (!missing(index)) substitute(index))
  run_test(me_kind(), input, options, call)
}

# The moving-estimates test (Chu, Hornik and Kuan 1995b) as the shared
# layers run it (see test_kinds()). Its kernel
# (src/kernels/moving_estimates.cpp) gives the largest |Z| over windows and
# coefficients, then each coefficient's; the path is Z, coefficient by
# coefficient.
me_kind <- function() list(
  name = "me",
  parameters = list(),
  class = "kestrun_me_test",
  title = "moving-estimates test",
  statistics = c(me = "ME"),
  kernel = "me",
  location_words = window_words,
  specialise = function(options, input, call) {
    options$trim <- 0
    options$coefficient_names <- colnames(input$X) %||% "(Intercept)"
    list(kind = me_kind(), options = options)
  },
  setup = function(design, options, call, response) {
    n <- design$n
    k <- design$k
    width <- check_window(options$h, n, k, n - 1, sprintf(
      "each window's fit needs at least k = %d observation%s", k,
      if (k == 1) "" else "s"), call)
    weights <- kernel_me_weights(design$Q, me_rotation(design$Q, design$X),
      width)
    if (weights$singular > 0) {
      stop_bad_argument("h", sprintf(paste(
        "= %s gives windows of %d observations, and the regressors of the",
        "window from observation %d are linearly dependent: use a larger h"),
        format(options$h), width, weights$singular), call)
    }
    list(kernel = list(basis = design$Q, k = k, width = width,
        weights = weights$weights, residual_df = n - k),
      columns = list(me = 1, coefficients = k),
      settings = list(width = width), width = width, h = options$h,
      names = options$coefficient_names %||% paste0("x", seq_len(k)))
  },
  scale = residual_scale,
  reference_problem = rec_reference_problem,
  method = function(design, setup) {
    paste("Moving-estimates (ME) test for a change in", changed_words(design))
  },
  alternative = change_alternative,
  assumptions = function(design, scale, draws) {
    reference_assumptions(design, draws,
      "each draw studentised by its own residual standard deviation, as the data are")
  },
  result = function(observed, setup, scale, reference, times) {
    null <- reference$statistics$coefficients
    k <- ncol(null)
    p <- lapply(seq_len(k), function(j) {
      mc_p_values(null[, j], observed$coefficients[, j])$p_value
    })
    function(i) {
      at <- as.integer(observed$locations$coefficients[i, ])
      list(
        coefficients = new_data_frame(list(coefficient = setup$names,
          value = unname(observed$coefficients[i, ]), location = at,
          time = times(at), p_value = vapply(p, `[`, 1, i))),
        process = matrix(observed$path[i, ], ncol = k,
          dimnames = list(NULL, setup$names)),
        sigma = observed$sigma[i] * (scale$units[i] %||% 1),
        sigma_method = scale$method, width = setup$width, h = setup$h)
    }
  },
  table_columns = "sigma",
  print_extra = function(x, draws, digits, details) {
    shown <- max(3, digits - 3)
    coefficients <- x$coefficients
    cat(sprintf("\nEach coefficient's largest |Z| (windows of %d, h = %s):\n",
      x$width, format(x$h)))
    print(data.frame(coefficient = coefficients$coefficient,
      value = format_number(coefficients$value, shown),
      at = format_location(coefficients$location, x),
      `p-value` = format_p_value(coefficients$p_value, draws),
      check.names = FALSE), right = TRUE, row.names = FALSE)
    cat(sprintf("sigma = %s (%s)\n", format(x$sigma, digits = digits),
      x$sigma_method))
  },
  # One coefficient: its process, on both sides of 0; several: the largest
  # |Z| over them at each window, the process of the statistic, which one
  # panel shows at any size.
  drawing = function(x, level, critical) {
    n <- length(x$time_points)
    one <- ncol(x$process) == 1
    path <- if (one) x$process[, 1] else apply(abs(x$process), 1, max)
    list(path = path_at(path, 1, n),
      ylab = if (one) "moving estimate" else "largest |moving estimate|",
      path_label = if (one) "ME path" else "largest |ME| path",
      symmetric = one,
      bounds = list(list(y = path_at(rep(critical("me"), length(path)), 1, n),
        mirror = one, col = statistic_colours[["constant"]],
        label = sprintf("ME %s boundary", format_percent(level)))))
  }
)
