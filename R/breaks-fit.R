#' Multiple breaks: dates, their number and their confidence intervals
#'
#' `breaks_fit()` finds, for every number of breaks m from 0 to `max_breaks`,
#' the partition of a series (a change in mean) or of a linear regression (a
#' change in all its coefficients) into m + 1 regimes of at least `h`
#' observations that minimises the residual sum of squares (RSS), by the
#' dynamic programme of Bai and Perron (2003); chooses m by a criterion; and
#' gives each break date a confidence interval (Bai, 1997).
#'
#' @section The dynamic programme:
#' The best partition into m + 1 regimes is found, for every m at once
#' and up to the ties described below, by dynamic programming over
#' segments (Bai and Perron, 2003, section 3): the best RSS of the observations from `s` to the end in m + 1 regimes
#' is the least, over the end `e` of its first regime, of the RSS of `s..e`
#' plus the best RSS of what follows in m regimes. Bai and Perron store the
#' RSS of every segment, a table of `n^2 / 2` numbers; here each segment's
#' RSS is computed when it is needed and forgotten. For a regression, by
#' adding observations one at a time to a least squares fit (recursive
#' residuals): memory `O(n max_breaks)`, time `O(n^2 (k^2 + max_breaks))`
#' for `k` coefficients, the fits of several segments side by side (four
#' to a vector register where the processor has AVX2). With 2 to 4
#' coefficients, the observations before the least regime `h` serve only the
#' first regime, whose end is then sought among the few that a bound on its
#' RSS leaves (the RSS from one fit that adds the observations forwards,
#' less a margin for rounding), with the same partitions and RSS: this saves
#' about a third of the work at the default trim. (The margin assumes
#' regressors that are not very ill-conditioned within a regime; beyond
#' condition numbers in the thousands, partitions whose RSS differ by less
#' than the fits' rounding may be chosen differently.) For a change in mean, from
#' sums of the series and
#' of its squares kept in twice the usual precision, so that each RSS is
#' within a few units in its last digit of the exact one even for a series
#' such as `1e8 + noise`; and the search drops every end of a regime that
#' can no longer be best, whatever comes before it (functional pruning:
#' Rigaill, 2015; Maidstone et al., 2017), with the same partitions and RSS
#' as the full programme: time about `n max_breaks` times the few ends it
#' keeps, seconds for a million observations. Where many partitions tie
#' exactly (long runs of equal values, a pattern repeated throughout) few
#' ends can be dropped, and the time grows towards the full programme's
#' `n^2`.
#'
#' Where partitions have the same RSS the earlier dates win. RSS that are
#' equal in exact arithmetic differ in their last digits by rounding, so
#' "the same" means within a relative `1e-10` of the least: the first break
#' is the earliest date whose best partition is within that of the least
#' RSS, then the second break is the earliest such date for the rest of the
#' series, and so on. The RSS reported is that of the partition reported,
#' so it may exceed the least RSS by that relative `1e-10` for each break.
#'
#' @section Partial structural change:
#' `fixed = ~ terms` keeps one coefficient for the columns of those terms
#' across all regimes while the others change (Bai and Perron, 1998, 2003):
#' a trend, a season or a dummy such as a law that holds in only some
#' regimes. The fixed coefficients tie the regimes together, so the
#' programme above no longer finds the best partition by itself. With one
#' break the fit is exact: the whole model is fitted at every date. With
#' more, Bai and Perron's (2003, section 3.2) iteration: from the partition
#' that the programme finds for the response less the fixed terms at their
#' values without a break, alternately the fixed coefficients of the whole
#' model given the partition, and the programme's partition given them,
#' until the RSS stops falling. Each step keeps or lowers the RSS, but the
#' result is a local optimum, not necessarily the best partition; the
#' number of iterations each m took is in `iterations`. Regimes need `trim`
#' room for their changing coefficients only. The BIC and LWZ count `(q +
#' 1)(m + 1) + p` parameters for `q` changing and `p` fixed coefficients;
#' the `"sequential"` and `"calibrated"` criteria are not offered.
#'
#' @section Choosing the number of breaks:
#' * `"BIC"`: `-2 log L + p log n`, the Gaussian log-likelihood `log L = -n/2
#'   (log(2 pi) + log(RSS_m / n) + 1)` and `p = (k + 1)(m + 1)` parameters
#'   (the coefficients of each regime, the dates and the variance), as Yao
#'   (1988) and Bai and Perron (2003) count them. It assumes independent
#'   errors and is known to pick too few breaks when they are small, and too
#'   many under autocorrelation.
#' * `"LWZ"`: the criterion of Liu, Wu and Zidek (1997), `log(RSS_m / (n -
#'   p)) + p c0 (log n)^(2 + d0) / n` with `c0 = 0.299` and `d0 = 0.1`: a
#'   heavier penalty than BIC's, chosen to be consistent under weaker
#'   assumptions, which picks fewer breaks.
#' * `"sequential"`: the breaks that the sequential tests of [breaks_test()]
#'   find at `level`: sup-F(1), then sup-F(l+1|l) until one does not reject
#'   (Bai and Perron, 1998, 2003). It controls the chance of a spurious first
#'   break at `level`, exactly under independent normal errors.
#' * `"calibrated"`: the m that maximises the penalised gain `(RSS_0 - RSS_m)
#'   / s0^2 - beta m`, with `s0^2 = RSS_0 / (n - k)` the variance without a
#'   break, and the penalty `beta` chosen from the draws of the test's
#'   reference so that a series without a break gets one with probability
#'   `level`: a draw gets a break at `beta` when its profile maximum `max_m
#'   (gain_m - beta m)` is above 0, so `beta` is the `1 - level` quantile of
#'   the draws' `max_m gain_m / m`. The fit keeps the false-break rate over a
#'   grid of `beta`, from [profile_maxima()] of the draws' gains. Like BIC a
#'   penalty on each break, but one that is exact for the data's own design
#'   and level.
#'
#' @section Confidence intervals:
#' `confint()` gives each break date the interval of Bai (1997), as Bai and
#' Perron (1998, 2003) extend it to several breaks: with `delta` the change of
#' the coefficients at the break, `Q_i` the second moments of the regressors
#' in the regimes before and after it and `s_i^2` their error variances, the
#' date's error times `L = (delta' Q_1 delta) / s_1^2` tends to the argmax
#' of a two-sided Brownian motion with drift, whose law is known in closed
#' form; its quantiles give the interval, rounded outwards to whole
#' observations and clipped to the sample. `het_reg = FALSE` takes the
#' regressors' moments of the whole sample for both regimes, `het_err =
#' FALSE` one error variance (the partition's RSS over `n`) for all. The
#' interval is asymptotic in the size of the change and assumes errors
#' without autocorrelation.
#'
#' @references
#' Bai, J. (1997). Estimation of a change point in multiple regression
#' models. *Review of Economics and Statistics*, 79(4), 551–563.
#'
#' Bai, J. and Perron, P. (1998). Estimating and testing linear models with
#' multiple structural changes. *Econometrica*, 66(1), 47–78.
#'
#' Bai, J. and Perron, P. (2003). Computation and analysis of multiple
#' structural change models. *Journal of Applied Econometrics*, 18(1), 1–22.
#'
#' Gentleman, W. M. (1974). Algorithm AS 75: Basic procedures for large,
#' sparse or weighted linear least squares problems. *Applied Statistics*,
#' 23(3), 448–454.
#'
#' Liu, J., Wu, S. and Zidek, J. V. (1997). On segmented multivariate
#' regression. *Statistica Sinica*, 7(2), 497–525.
#'
#' Maidstone, R., Hocking, T., Rigaill, G. and Fearnhead, P. (2017). On
#' optimal multiple changepoint algorithms for large data. *Statistics and
#' Computing*, 27(2), 519–533.
#'
#' Rigaill, G. (2015). A pruned dynamic programming algorithm to recover the
#' best segmentations with 1 to K_max change-points. *Journal de la Société
#' Française de Statistique*, 156(4), 180–205.
#'
#' Yao, Y.-C. (1988). Estimating the number of change-points via Schwarz'
#' criterion. *Statistics & Probability Letters*, 6(3), 181–189.
#'
#' @inheritParams breaks_test
#' @param x A numeric vector, `ts` or zoo (or xts) series of one column: a
#'   change in its mean. The times of a `ts` or zoo series date the breaks.
#'   Or a linear model fitted by [lm()], taken as its model (its rows and
#'   offset, and the times of its data where they are a `ts` or zoo
#'   series). For `print()` and `plot()`, a result of `breaks_fit()`.
#' @param formula A formula `response ~ regressors` for a linear regression
#'   with an intercept, whose coefficients all change at the breaks. One
#'   response: a `cbind()` of several stops with an error, since each series
#'   has its own partition (fit each in turn; [breaks_test()] tests several
#'   at once).
#' @param ... For the formula and `lm()` methods, the default method's
#'   arguments after `x`, by name; an argument that no method takes (a
#'   misspelt name, say) stops with an error naming it. Not used by the
#'   other methods.
#' @param criterion How to choose the number of breaks: `"BIC"` (the
#'   default), `"LWZ"`, `"sequential"` or `"calibrated"`; see "Choosing the
#'   number of breaks". The last two simulate the reference of
#'   [breaks_test()] (from R's random number stream: `set.seed()` reproduces
#'   them); the first two draw nothing.
#' @param level For `breaks_fit()`, the significance level of
#'   `"sequential"` and the false-break rate of `"calibrated"`: by default
#'   0.05. For `confint()`, `summary()` and `plot()`, the confidence level of
#'   the dates' intervals: by default 0.95.
#' @param draws,reference,chunks,threads,bootstrap For `"sequential"` and
#'   `"calibrated"`: the reference of [breaks_test()] and how it is run;
#'   `bootstrap = "recursive"` for a dynamic model (see [breaks_test()]).
#'   The first two criteria draw nothing and use none of them.
#'
#' @param fixed For a formula: a one-sided formula of the model's terms whose
#'   coefficients stay the same in every regime (`~ law`), or `NULL` (the
#'   default) for all coefficients changing; see "Partial structural
#'   change". The intercept always changes.
#' @return An object of class `kestrun_breaks`:
#'   * `rss`: the least RSS for each m, named `"0"` ... `"M"`;
#'   * `breakpoints`: a list named `"1"` ... `"M"`, element m the last
#'     observation (index) of each of the first m regimes of the best
#'     partition with m breaks; `dates` the same as times (those of a `ts` or
#'     zoo series, else the indices);
#'   * `selected` (the chosen m), `criterion`, `level`;
#'   * `criteria`: a data frame with a row per m and columns `m`, `rss`,
#'     `BIC`, `LWZ`;
#'   * `fixed` (the fixed columns of `X`, none without `fixed`) and
#'     `iterations` (for each m, the programme's runs of the iteration; 0
#'     where the fit is exact);
#'   * `h` (the least regime), `max_breaks`, `trim`, `n`, `k`, the response
#'     `y`, the model matrix `X`, `time_points`;
#'   * `test`: the [breaks_test()] result for `"sequential"` and
#'     `"calibrated"`; `calibration` for `"calibrated"`: `beta`, and `rates`
#'     (a data frame of `beta` and the draws' false-break `rate`).
#'
#' `coef()`, `fitted()` and `residuals()` take `breaks =` (by default the
#' selected m) for the partition to use.
#'
#' @section Errors:
#' Bad input stops with a condition of class `kestrun_bad_argument` naming
#' the argument: a `trim` that leaves regimes of fewer than `k + 1`
#' observations, no room for a break, or a regime whose regressors are
#' linearly dependent; a `max_breaks` that the data cannot hold; a `breaks`
#' beyond `max_breaks`; several series (fit each in turn); a `fixed` that
#' is not a one-sided formula of the model's terms; a `criterion` of tests
#' with `fixed`; a `type` or `sigma` not among those offered;
#' an argument that no method reads (`fitted(fit, newdata = d)`, a
#' misspelt name).
#'
#' @seealso [breaks_test()] for the tests of the number of breaks;
#'   [supf_test()] and [cusum_test()] for one change.
#' @export
#' @examples
#' nile <- breaks_fit(Nile)
#' nile
#' confint(nile)
#' plot(nile)
#'
#' # The law's effect the same in every regime, the rest changing:
#' belts <- breaks_fit(log(drivers) ~ log(kms) + PetrolPrice + law,
#'   data = Seatbelts, fixed = ~ law)
#' summary(belts)
#'
#' # The sequential tests instead of BIC, from 999 draws:
#' set.seed(1)
#' breaks_fit(Nile, criterion = "sequential", draws = 999)$selected
breaks_fit <- function(x, ...) {
  UseMethod("breaks_fit")
}

#' @rdname breaks_fit
#' @usage
#' \method{breaks_fit}{default}(x, trim = 0.15,
#'   max_breaks = NULL,
#'   criterion = c("BIC", "LWZ", "sequential",
#'     "calibrated"),
#'   level = 0.05, draws = 9999, reference = NULL,
#'   chunks = 1, threads = kestrun_threads(),
#'   bootstrap = c("none", "wild", "dependent",
#'     "recursive"), ...)
#' @export
breaks_fit.default <- function(x, trim = 0.15, max_breaks = NULL,
                               criterion = c("BIC", "LWZ", "sequential",
                                 "calibrated"),
                               level = 0.05, draws = 9999, reference = NULL,
                               chunks = 1, threads = kestrun_threads(),
                               bootstrap = c("none", "wild", "dependent",
                                 "recursive"), ...) {
  call <- sys.call()
  check_no_dots(..., call = call, choices = option_names(breaks_fit.default))
  options <- method_options(option_names(breaks_fit.default))
  input <- series_input(x, deparse1(substitute(x)), call)
  fit_breaks(input, options, call)
}

#' @rdname breaks_fit
#' @usage
#' \method{breaks_fit}{formula}(formula, data, subset,
#'   na.action, fixed = NULL, ..., index)
#' @export
breaks_fit.formula <- function(formula, data, subset, na.action, fixed = NULL,
                               ..., index) {
  call <- sys.call()
  options <- test_options(breaks_fit.default, ..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call,
    index = if (!missing(index)) substitute(index))
  input$fixed <- fixed_columns(fixed, input$X, stats::terms(formula,
    data = if (!missing(data)) data), call)
  fit_breaks(input, options, call)
}

#' @rdname breaks_fit
#' @export
breaks_fit.lm <- function(x, ..., index) {
  call <- sys.call()
  options <- test_options(breaks_fit.default, ..., call = call)
  fit_breaks(lm_input(x, lm_data_name(x), call,
    if (!missing(index)) substitute(index)), options, call)
}

breaks_criterion_names <- c("BIC", "LWZ", "sequential", "calibrated")

fit_breaks <- function(input, options, call) {
  if (ncol(input$y) > 1) {
    stop_bad_argument(input$arg, sprintf(paste(
      "has %d series: breaks_fit() fits one; fit each column in turn,",
      "e.g. lapply(seq_len(ncol(x)), function(i) breaks_fit(x[, i]))"),
      ncol(input$y)), call)
  }
  criterion <- check_choice(options$criterion, breaks_criterion_names,
    "criterion", call)
  n <- nrow(input$y)
  k <- ncol(input$X)
  fixed <- input$fixed %||% integer(0)
  changing <- setdiff(seq_len(k), fixed)
  if (length(fixed) > 0 && criterion %in% c("sequential", "calibrated")) {
    stop_bad_argument("criterion", sprintf(paste(
      "= \"%s\" is not offered with fixed terms: use \"BIC\" or \"LWZ\",",
      "and breaks_test() for the tests"), criterion), call)
  }
  # Regimes need room for their own coefficients only: the fixed ones are
  # estimated from the whole sample.
  settings <- breaks_settings(options$trim, options$max_breaks, n,
    length(changing), call)
  level <- check_level(options$level, call)
  design <- design_of(input$X, settings$share, call)
  y <- input$y[, 1]
  test <- NULL
  calibration <- NULL
  if (length(fixed) > 0) {
    changing_design <- design_of(input$X[, changing, drop = FALSE],
      settings$share, call)
    partitions <- partial_partitions(y, input$X[, fixed, drop = FALSE],
      input$X[, changing, drop = FALSE], changing_design, settings$h,
      settings$max_breaks, call)
    response <- input$y / rep(response_units(input$y), each = n)
    check_variation(residuals_of_data(response, design), response, design,
      input, call)
  } else if (criterion %in% c("sequential", "calibrated")) {
    # The test runs the programme on these data and checks their variation.
    test <- run_test(breaks_kind(), input, options[c("max_breaks", "trim",
      "level", "draws", "reference", "chunks", "threads", "bootstrap")], call)
    partitions <- test[c("rss", "breakpoints")]
  } else {
    partitions <- breaks_partitions(y, design, settings$h,
      settings$max_breaks, call)
    response <- input$y / rep(response_units(input$y), each = n)
    check_variation(residuals_of_data(response, design), response, design,
      input, call)
  }
  criteria <- breaks_criteria(partitions$rss, n, k, length(fixed))
  selected <- switch(criterion,
    BIC = which.min(criteria$BIC) - 1L,
    LWZ = which.min(criteria$LWZ) - 1L,
    sequential = as.integer(test$breaks),
    calibrated = {
      calibration <- calibrate_breaks(test$reference$statistics$gains,
        test$gains, level)
      calibration$selected
    })
  X <- input$X
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  if (is.null(colnames(X))) colnames(X) <- "(Intercept)"
  time_points <- if (is.null(input$time)) seq_len(n) else input$time
  structure(list(
    rss = partitions$rss,
    breakpoints = partitions$breakpoints,
    dates = lapply(partitions$breakpoints, function(at) time_points[at]),
    selected = as.integer(selected),
    criterion = criterion,
    level = level,
    criteria = criteria,
    h = settings$h,
    max_breaks = settings$max_breaks,
    trim = settings$trim,
    n = n,
    k = k,
    y = y,
    X = X,
    offset = input$offset,
    time_points = time_points,
    timed = !is.null(input$time),
    frequency = input$frequency,
    time_labels = input$time_labels,
    data.name = input$data_name,
    design = if (k == 1) "mean" else "regression",
    fixed = fixed,
    iterations = partitions$iterations,
    test = test,
    calibration = calibration,
    call = call
  ), class = "kestrun_breaks")
}

