#' F tests of a change at an unknown date: sup-F, ave-F and exp-F
#'
#' `supf_test()` tests a series for a change in its mean, or a linear
#' regression for a change in all its coefficients, at one unknown date:
#' for every candidate date it computes the F statistic of the change there
#' (the Chow statistic), and from their path the sup-F statistic of Andrews
#' (1993) and the ave-F and exp-F statistics of Andrews and Ploberger (1994),
#' each with a Monte Carlo p-value from one set of draws simulated exactly
#' for the data's design.
#'
#' @section The F statistics:
#' For a candidate `j` (the first regime ends at observation `j`), with
#' `RSS` the residual sum of squares of the model fitted to all `n`
#' observations and `RSS1(j)`, `RSS2(j)` those of the model fitted to
#' observations `1..j` and `(j+1)..n` separately,
#'
#' `F[j] = (RSS - RSS1(j) - RSS2(j)) / ((RSS1(j) + RSS2(j)) / (n - 2k))`,
#'
#' the Wald form of the Chow statistic for `k` coefficients that Andrews
#' (1993) tabulates. The candidates are `floor(trim n) <= j <= n -
#' floor(trim n)` (`trim <= j <= n - trim` for a whole number), and each regime needs at least `k + 1` observations.
#' Where both regimes fit exactly, `RSS1(j) + RSS2(j)` is 0 and `F[j]` is
#' `Inf`: so it is wherever that sum is below what rounding leaves of it
#' (some `n` times the machine epsilon of `RSS`), so that an exact fit gives
#' `Inf` however the rounding falls, never a huge finite number.
#'
#' One pass over the positions gives every `F[j]`: the model with a change
#' at `j` adds the regressors `Z = X1` (the rows of `X` up to `j`, zero
#' after), and the reduction in the residual sum of squares is
#' `e'Z (Z'MZ)^-1 Z'e`, with `e` the residuals of the full fit and `M` its
#' residual projection. With `A = X1'X1` and `B = X2'X2` (the rows after
#' `j`), `Z'MZ = A - A (A + B)^-1 A = A (A + B)^-1 B`, whose inverse is
#' `A^-1 + B^-1`; and `Z'e = S[j] = x[1] e[1] + ... + x[j] e[j]`, the
#' cumulated scores. So
#'
#' `RSS - RSS1(j) - RSS2(j) = S[j]' (A^-1 + B^-1) S[j]`,
#'
#' and `RSS1(j) + RSS2(j)` is `RSS` less that. The computation uses an
#' orthonormal basis of the columns of `X` in place of `X`, which changes no
#' `F[j]` and makes the units of the regressors irrelevant.
#'
#' * **sup-F** is `max F[j]`, and the `j` where it is reached estimates the
#'   date of the change (Andrews, 1993);
#' * **ave-F** is the mean of the `F[j]`, and **exp-F** is `log(mean(exp(F[j]
#'   / 2)))`, computed as `m + log(mean(exp(F[j] / 2 - m)))` with `m = max
#'   F[j] / 2` so that no large `F[j]` overflows (Andrews and Ploberger,
#'   1994): the optimal tests against changes that are small or of any
#'   size, averaged over the candidates.
#'
#' @section Robust F statistics:
#' `vcov = "HC"` or `"HAC"` replaces the classical `F[j]` by the Wald
#' statistic of the change with a heteroskedasticity-consistent (White,
#' 1980) or heteroskedasticity- and autocorrelation-consistent (Newey and
#' West, 1987; Andrews, 1991) covariance of the two regimes' coefficients:
#' with `d = b1 - b2` the difference of the regimes' OLS coefficients
#' (`(A^-1 + B^-1) S[j]` in the terms above) and `W = [X1 X2]` the model
#' matrix of the two regimes,
#'
#' `F[j] = d' (V11 + V22 - V12 - V21)^-1 d`, `V = (W'W)^-1 Omega (W'W)^-1`,
#'
#' `Omega = sum over t, s of w(|t - s|) W[t, ]' W[s, ] e[t] e[s]`, with `e`
#' the residuals of the fit without a change (the covariance estimated under
#' the hypothesis, so that one pass over the positions gives every `F[j]`:
#' the sums within each regime and across the candidate date move on by the
#' lags around it). White's covariance has `w(0) = 1` and no lags; the HAC
#' covariance Bartlett's weights `w(h) = 1 - h / bandwidth` below the
#' bandwidth, 0 beyond, which keep `Omega` positive semi-definite; its
#' bandwidth is `bandwidth`, or by default Andrews's (1991) AR(1) plug-in
#' choice for the Bartlett kernel from the fit's scores (each regressor
#' times the residual, every column weighing alike), reported as the test's
#' `parameter`. No small-sample adjustment is made: these are sandwich's
#' `vcovHC(type = "HC0")` and `NeweyWest(lag = bandwidth - 1, prewhite =
#' FALSE, adjust = FALSE)` of the two-regime regression with the
#' hypothesis's residuals. The references simulate the robust statistic as
#' the data compute it, with the data's bandwidth.
#'
#' `vcov_residuals` says whose residuals `e` are. `"null"` (the default)
#' takes those of the fit without a change, as above, the same for every
#' `j`. `"alternative"` takes each split's own, the residuals of the
#' two-regime regression at `j` (`e[t] - Q[t, ] A^-1 S[j]` up to `j`, `e[t] +
#' Q[t, ] B^-1 S[j]` after it): the Wald statistic as the literature writes
#' it (Andrews, 1993, section 3; Bai and Perron, 1998, with their
#' heterogeneous errors), equal to `sandwich::vcovHC(type = "HC0")` or
#' `NeweyWest(lag = bandwidth - 1, prewhite = FALSE, adjust = FALSE)` of
#' `lm(y ~ 0 + W)` at each `j`, and offered to compare with results computed
#' that way. Its reference simulates the same form, so each p-value is the
#' form's own. The null form is the default: a change inflates the null
#' fit's residuals, but the reference accounts for that, and in simulations
#' of a mean whose errors' spread doubles at the middle
#' (`bench/robust-f.R`) its size-adjusted power was as high as the
#' alternative form's or higher. The bandwidth of `"HAC"` is chosen from
#' the fit without a change either way. The alternative form sums each
#' split's covariance afresh, so its time grows as `n^2` (times the HAC
#' bandwidth) where the null form's grows as `n`: some 5 times the null
#' form's at `n = 100`, more for larger `n`. The print names the form in
#' its method.
#'
#' @section Reference:
#' Each `F[j]` is free of the errors' scale, so the reference simulates them
#' exactly: independent standard normal errors `u`, residuals `e = M u` of
#' the data's own model matrix, and the three statistics computed from `e`
#' by the same code that computes them from the data. Under
#' independent normal errors with fixed regressors the test is therefore **exact in
#' finite samples** (for every `vcov`), where the asymptotic p-values of the
#' field (from the limit of sup-F, a supremum of squared tied-down Bessel
#' processes) are known to be far too small at small `n`. A lagged response
#' among the regressors makes "fixed regressors" an approximation (with
#' `y[t] = 1 + 0.8 y[t-1] + e[t]` at `n = 60`, sup-F rejects some 14% of
#' the time at a nominal 5%), and autocorrelated or heteroskedastic errors
#' are outside what this reference assumes: `bootstrap = "recursive"`,
#' `"wild"` (with `vcov = "HC"`) and `"dependent"` (with `vcov = "HAC"`)
#' are the references for them, valid as `n` grows (see "Bootstrap
#' references" in [cusum_test()]). The draws, chunks, threads and reuse are
#' those of [cusum_test()] (see its "Reference"): `set.seed()` reproduces a
#' result, and `reference =` reuses the draws of an earlier sup-F test of
#' the same design, `trim`, `vcov` and (for a bootstrap) data.
#'
#' @references
#' Andrews, D. W. K. (1993). Tests for parameter instability and structural
#' change with unknown change point. *Econometrica*, 61(4), 821–856.
#'
#' Andrews, D. W. K. and Ploberger, W. (1994). Optimal tests when a nuisance
#' parameter is present only under the alternative. *Econometrica*, 62(6),
#' 1383–1414.
#'
#' Andrews, D. W. K. (1991). Heteroskedasticity and autocorrelation
#' consistent covariance matrix estimation. *Econometrica*, 59(3), 817–858.
#'
#' Bai, J. and Perron, P. (1998). Estimating and testing linear models with
#' multiple structural changes. *Econometrica*, 66(1), 47–78.
#'
#' Chow, G. C. (1960). Tests of equality between sets of coefficients in two
#' linear regressions. *Econometrica*, 28(3), 591–605.
#'
#' Newey, W. K. and West, K. D. (1987). A simple, positive semi-definite,
#' heteroskedasticity and autocorrelation consistent covariance matrix.
#' *Econometrica*, 55(3), 703–708.
#'
#' White, H. (1980). A heteroskedasticity-consistent covariance matrix
#' estimator and a direct test for heteroskedasticity. *Econometrica*,
#' 48(4), 817–838.
#'
#' @inheritParams cusum_test
#' @param vcov The covariance behind each `F[j]`: `"const"` (the default;
#'   the classical F), `"HC"` (White's) or `"HAC"` (Newey-West's, Bartlett
#'   kernel), in either case (`"hac"` too). See "Robust F statistics".
#' @param vcov_residuals The residuals of the robust covariance (`vcov =
#'   "HC"` or `"HAC"`): `"null"` (the default; those of the fit without a
#'   change) or `"alternative"` (each split's own, as the field's Wald
#'   statistic has them). See "Robust F statistics".
#' @param bandwidth For `vcov = "HAC"` and `bootstrap = "dependent"`: the
#'   bandwidth in observations, a number from 0; `NULL` (the default)
#'   chooses it from the data by Andrews's (1991) rule.
#' @param statistic The headline statistic of the result: `"sup"` (the
#'   default), `"ave"` or `"exp"`. All three are computed, with p-values from
#'   the same draws, either way.
#' @param trim The observations at each end where no change is looked for:
#'   a share of them, from 0 to below 0.5 (by default 0.15), or a whole
#'   number of them (`trim = 10` looks at breaks after observations 10 to
#'   n - 10). Each regime must keep at least `k + 1` observations.
#' @param reference A reference from an earlier sup-F test of the same
#'   design and `trim` (its `reference` element), used instead of simulating
#'   one. `draws`, `chunks` and `threads` then do nothing.
#'
#' @return For one series, an object of class `c("kestrun_supf_test",
#'   "kestrun_test", "htest")`: `statistic` (named `"sup-F"`, `"ave-F"` or
#'   `"exp-F"`), `p.value`, `method`, `data.name`, `alternative`,
#'   `estimate` (the break date where sup-F is reached: the time of
#'   observation `j` in the class of the data's times, or without times the
#'   row of the data, as for [cusum_test()]; `NULL` for ave-F and exp-F,
#'   which average over the dates), `model` (see [cusum_test()]), and
#'   * `statistics`: a data frame with a row per statistic and columns
#'     `statistic`, `value`, `p_value`, `mc_lower`, `mc_upper` (the 95% Monte
#'     Carlo interval of the p-value), `location` and `time`;
#'   * `f`: the F statistic of each candidate, `breaks` the candidates `j`,
#'     `time_points` the times of all observations;
#'   * `vcov`, and `vcov_residuals` for `"HC"` and `"HAC"`; `parameter`,
#'     the HAC bandwidth for `vcov = "HAC"`;
#'   * `reference` (reusable through `reference =`), `reference_type` (what
#'     the reference assumes and whether it is exact in finite samples or
#'     valid as `n` grows), `bootstrap` (as for [cusum_test()]) and
#'     `design`.
#'
#'   For several series, a data frame of class `kestrun_supf_tests` with a
#'   row per series; its attribute `tests` holds each series' test.
#'
#' @section Errors:
#' Bad input stops with a condition of class `kestrun_bad_argument` naming
#' the argument, as for [cusum_test()]; a `trim` that leaves a regime fewer
#' than `k + 1` observations, or with linearly dependent regressors, names
#' `trim` and gives the smallest trim that works for these data, or says
#' that none does (a regressor that is zero or constant on one side of every
#' date, such as a pulse dummy, leaves one regime's regressors dependent
#' wherever it ends).
#'
#' @seealso [cusum_test()] for the CUSUM tests on the same inputs;
#'   [plot.kestrun_test()] for the F path against its critical value.
#' @export
#' @examples
#' set.seed(1)
#' supf_test(Nile, draws = 999)
#'
#' # Lake Huron's level on a quadratic trend: a change in the trend? The
#' # response is a ts, so the date comes back as a year.
#' t <- time(LakeHuron) - 1920
#' test <- supf_test(LakeHuron ~ t + I(t^2), draws = 999)
#' test
#' plot(test)
#'
#' # The two regimes at that date:
#' coef(test)
#'
#' # Heteroskedasticity-robust F statistics with a wild bootstrap reference:
#' supf_test(LakeHuron ~ t + I(t^2), vcov = "HC", bootstrap = "wild",
#'   draws = 999)$statistics
supf_test <- function(x, ...) {
  UseMethod("supf_test")
}

#' @rdname supf_test
#' @usage
#' \method{supf_test}{default}(x,
#'   statistic = c("sup", "ave", "exp"),
#'   vcov = c("const", "HC", "HAC"),
#'   vcov_residuals = c("null", "alternative"),
#'   trim = 0.15, draws = 9999, reference = NULL,
#'   chunks = 1, threads = kestrun_threads(),
#'   bootstrap = c("none", "wild", "dependent",
#'     "recursive", "sieve"),
#'   errors = NULL, bandwidth = NULL, lags = NULL,
#'   max_order = NULL, ...)
#' @export
supf_test.default <- function(x, statistic = c("sup", "ave", "exp"),
                              vcov = c("const", "HC", "HAC"),
                              vcov_residuals = c("null", "alternative"),
                              trim = 0.15, draws = 9999, reference = NULL,
                              chunks = 1, threads = kestrun_threads(),
                              bootstrap = c("none", "wild", "dependent",
                                "recursive", "sieve"),
                              errors = NULL, bandwidth = NULL, lags = NULL,
                              max_order = NULL, ...) {
  call <- sys.call()
  check_no_dots(..., call = call, choices = option_names(supf_test.default))
  options <- method_options(option_names(supf_test.default))
  input <- series_input(x, deparse1(substitute(x)), call)
  run_test(supf_kind(), input, options, call)
}

#' @rdname supf_test
#' @usage
#' \method{supf_test}{formula}(formula, data, subset,
#'   weights, na.action, ..., index)
#' @export
supf_test.formula <- function(formula, data, subset, weights, na.action,
                              ..., index) {
  call <- sys.call()
  options <- test_options(supf_test.default, ..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call,
    index = if (!missing(index)) substitute(index))
  run_test(supf_kind(), input, options, call)
}

#' @rdname supf_test
#' @export
supf_test.lm <- function(x, ..., index) {
  call <- sys.call()
  options <- test_options(supf_test.default, ..., call = call)
  input <- lm_input(x, lm_data_name(x), call,
    if (!missing(index)) substitute(index))
  run_test(supf_kind(), input, options, call)
}

# The sup-F test as the shared layers run it (see test_kinds()). Its kernel
# (src/kernels/supf.cpp) gives sup-F, ave-F and exp-F; the path is F at
# each candidate break.
supf_kind <- function() list(
  name = "supf",
  parameters = list(),
  class = "kestrun_supf_test",
  title = "sup-F test",
  statistics = c(sup = "sup-F", ave = "ave-F", exp = "exp-F"),
  kernel = "supf",
  specialise = function(options, input, call) {
    options$vcov <- check_choice(options$vcov, c("const", "HC", "HAC"),
      "vcov", call, ignore_case = TRUE)
    residuals <- options$vcov_residuals %||% "null"
    residuals <- check_choice(residuals, c("null", "alternative"),
      "vcov_residuals", call)
    if (residuals == "alternative" && options$vcov == "const") {
      stop_bad_argument("vcov_residuals", paste(
        "= \"alternative\" chooses the residuals of a robust covariance",
        "(vcov = \"HC\" or \"HAC\"); the classical F (vcov = \"const\")",
        "has none to choose: leave it out"), call)
    }
    options$vcov_residuals <- residuals
    list(kind = supf_kind(), options = options)
  },
  # Its kernel forms the F statistics' weights for each draw's own design,
  # as bootstrap = "recursive" needs.
  redesigns = TRUE,
  # The HAC covariance's bandwidth is chosen from each series' scores.
  own_reference = function(options) identical(options$vcov, "HAC"),
  uses_bandwidth = function(options) identical(options$vcov, "HAC"),
  setup = function(design, options, call, response) {
    breaks <- f_breaks(design, call)
    vcov <- options$vcov %||% "const"
    residuals <- if (vcov == "const") "null" else
      options$vcov_residuals %||% "null"
    list(
      kernel = list(basis = design$Q, k = design$k,
        first = breaks$breaks[1], last = breaks$breaks[length(breaks$breaks)],
        weights = breaks$weights,
        vcov = match(vcov, c("const", "HC", "HAC")) - 1L, bandwidth = 0,
        residuals = as.integer(residuals == "alternative")),
      columns = list(sup = 1, ave = 1, exp = 1),
      settings = list(vcov = vcov, bandwidth = NULL, residuals = residuals),
      breaks = breaks$breaks, vcov = vcov, vcov_residuals = residuals)
  },
  # The data's HAC bandwidth goes to the kernel, for the data and the draws
  # alike.
  with_scale = function(setup, scale) {
    if (identical(setup$vcov, "HAC")) {
      setup$kernel$bandwidth <- scale$bandwidth[1]
      setup$settings$bandwidth <- scale$bandwidth[1]
    }
    setup
  },
  scale = function(e, options, design, call, units = rep(1, ncol(e))) {
    bandwidth <- if (identical(options$vcov, "HAC")) {
      if (!is.null(options$bandwidth)) {
        rep(as.double(options$bandwidth), ncol(e))
      } else {
        apply(e, 2, function(series) {
          andrews_bandwidth(fit_scores(design, series))
        })
      }
    }
    list(kind = "free", sigma = NULL, method = NULL, bandwidth = bandwidth)
  },
  reference_problem = function(reference, setup) {
    made <- reference$settings$vcov %||% "const"
    # References of kestrun 0.5.0 took the residuals without a change.
    residuals <- reference$settings$residuals %||% "null"
    if (!identical(made, setup$settings$vcov)) {
      sprintf("is for F statistics with vcov = \"%s\", this test's have \"%s\"",
        made, setup$settings$vcov)
    } else if (!identical(residuals, setup$settings$residuals)) {
      sprintf(paste("is for a robust covariance with vcov_residuals =",
        "\"%s\", this test's has \"%s\""), residuals,
        setup$settings$residuals)
    } else if (!identical(reference$settings$bandwidth,
        setup$settings$bandwidth)) {
      sprintf("is for a HAC bandwidth of %s, this test's is %s",
        format(reference$settings$bandwidth), format(setup$settings$bandwidth))
    }
  },
  method = function(design, setup) {
    paste0("F tests (sup-F, ave-F, exp-F) for a change in ",
      if (design$k == 1) "the mean" else "the coefficients of the regression",
      " at an unknown date",
      switch(setup$vcov, const = "",
        HC = ", heteroskedasticity-robust (White) F",
        HAC = ", autocorrelation-robust (HAC, Bartlett kernel) F"),
      if (setup$vcov != "const") {
        if (identical(setup$vcov_residuals, "alternative")) {
          " from each split's own residuals"
        } else {
          " from the residuals without a change"
        }
      })
  },
  alternative = function(design) {
    if (design$k == 1) "the mean changes at one date" else
      "the coefficients change at one date"
  },
  assumptions = function(design, scale, draws) {
    reference_assumptions(design, draws)
  },
  result = function(observed, setup, scale, reference, times) {
    function(i) list(f = unname(observed$path[i, ]), breaks = setup$breaks,
      vcov = setup$vcov,
      vcov_residuals = if (setup$vcov != "const") setup$vcov_residuals)
  },
  table_columns = NULL,
  print_extra = function(x, draws, digits, details) NULL,
  drawing = function(x, level, critical) {
    f <- rep(NA_real_, length(x$time_points))
    f[x$breaks] <- x$f
    # The Wald F: breaks_test() draws it over k, and says so.
    list(path = f, ylab = "F statistic (Wald)",
      path_label = "F statistic (Wald)",
      bounds = list(list(y = ifelse(is.na(f), NA, critical("sup")),
        mirror = FALSE, col = statistic_colours[["constant"]],
        label = sprintf("sup-F %s critical value", format_percent(level)))))
  }
)

# The candidate breaks of the F statistics: the first regime ends at j for
# floor(trim n) <= j <= n - floor(trim n), each regime with at least k + 1
# observations, and the weights that turn the cumulated scores into the F
# numerator there (see "The F statistics" in ?supf_test): (X1'X1)^-1 +
# (X2'X2)^-1 in Q's coordinates, A^-1 + B^-1 with A the cross-products of
# Q's rows up to j and B those after it, computed by the kernels' library
# (upper triangles, one row per candidate).
f_breaks <- function(design, call) {
  n <- design$n
  k <- design$k
  cut <- design$cut %||% floor(design$trim * n)
  first <- max(cut, 1)
  last <- n - cut
  if (first < k + 1 || n - last < k + 1 || first > last) {
    stop_if_no_trim_helps(design, call)
    stop_bad_argument("trim", sprintf(paste(
      "= %s leaves a regime with fewer than %d observations (k + 1 for %d",
      "coefficient%s) among n = %d%s"),
      format(design$trim), k + 1, k, if (k == 1) "" else "s", n,
      trim_advice(design$Q, k + 1)), call)
  }
  weights <- kernel_f_weights(design$Q, first, last)
  if (weights$singular > 0) {
    stop_if_no_trim_helps(design, call)
    stop_bad_argument("trim", sprintf(paste(
      "= %s lets a regime end at observation %d, where the regressors of",
      "one regime are linearly dependent%s"), format(design$trim),
      weights$singular, trim_advice(design$Q, first)), call)
  }
  list(breaks = first:last, weights = weights$weights)
}

# One sentence for a model whose regressors are linearly dependent in one
# of the two regimes wherever the break is, which no trim can mend: named by
# the regressors constant on one side of every date (a step or pulse
# dummy), where they are.
stop_if_no_trim_helps <- function(design, call) {
  n <- design$n
  if (n < 2 * (design$k + 1) || !is.na(nonsingular_cut(design$Q, design$k + 1))) {
    return(invisible())
  }
  stuck <- constant_sides(design)
  stop_bad_argument("trim", paste0("cannot help: ", if (length(stuck) > 0) {
    paste0(paste(stuck, collapse = "; "), ", so one regime or the other ",
      "cannot estimate ", if (length(stuck) == 1) "its coefficient" else
        "their coefficients", " wherever the break is")
  } else {
    paste("the regressors of one regime or the other are linearly",
      "dependent wherever the break is")
  }, "; leave ", if (length(stuck) == 1) names(stuck) else "them",
  " out of the model, or keep ", if (length(stuck) == 1) "its coefficient"
  else "their coefficients", " the same in every regime with ",
  "breaks_fit(..., fixed = ~ ", if (length(stuck) > 0) {
    paste(names(stuck), collapse = " + ")
  } else "...", ")"), call)
}

# The regressors (other than the intercept) constant on one side of every
# date: from the start to some observation, and from just after it to the
# end, as a step dummy is; "law is constant over observations 1 to 169 and
# 170 to 192" for each, named by the regressor.
constant_sides <- function(design) {
  n <- design$n
  found <- character(0)
  if (design$k < 2) return(found)
  names <- design$names %||% paste0("regressor ", seq_len(design$k))
  for (j in seq.int(2, design$k)) {
    runs <- rle(design$X[, j])$lengths
    first <- runs[1]
    last <- runs[length(runs)]
    # A regime 1..j is constant for j <= first, one (j + 1)..n for j >= n -
    # last: every date is one of the two when they meet.
    if (first + last >= n - 1 && first < n) {
      found[[names[j]]] <- sprintf(
        "%s is constant over observations 1 to %d and %d to %d", names[j],
        first, n - last + 1, n)
    }
  }
  found
}

# What trim would do, as the end of a sentence: the smallest, in hundredths,
# that leaves each regime at least k + 1 observations (and `cut` or more)
# with regressors that are not linearly dependent, or why none does.
trim_advice <- function(Q, cut) {
  n <- nrow(Q)
  k <- ncol(Q)
  if (n < 2 * (k + 1)) {
    return(sprintf(paste(": n = %d observations are too few for two",
      "regimes of %d each"), n, k + 1))
  }
  needed <- nonsingular_cut(Q, max(cut, k + 1))
  if (is.na(needed)) {
    return(paste("; no trim avoids that: the regressors of one regime are",
      "linearly dependent wherever it could end, as a regressor that is",
      "zero or constant on one side of every date (a pulse or step dummy)",
      "makes them; leave it out of the model"))
  }
  trim <- ceiling(needed / n * 100) / 100
  while (floor(trim * n) < needed) trim <- round(trim + 0.01, 2)
  if (trim >= 0.5) {
    return(sprintf(paste(": each regime needs %d observations, which no",
      "trim below 0.5 gives for n = %d"), needed, n))
  }
  sprintf(": the smallest trim that works here is %s", format(trim))
}

# The smallest number of observations at each end that leaves no regime
# with linearly dependent regressors, from `cut` up; NA when every date
# leaves one. The regressors of the first regime, 1..j, are dependent for
# j up to some j1, those of the second, (j + 1)..n, for j from some j2 on:
# each is found by bisection with the F weights' own test, on Q stacked on
# itself, so that the other regime always holds all of Q (full rank). The
# answer is checked with that test, and moved on where rounding made the
# two runs other than runs.
nonsingular_cut <- function(Q, cut) {
  n <- nrow(Q)
  doubled <- rbind(Q, Q)
  singular <- function(j) kernel_f_weights(doubled, j, j)$singular > 0
  # The last j for which `dependent(j)` holds, from 1 up; 0 for none.
  last_true <- function(dependent, low, high) {
    if (!dependent(low)) return(low - 1)
    if (dependent(high)) return(high)
    while (high - low > 1) {
      middle <- (low + high) %/% 2
      if (dependent(middle)) low <- middle else high <- middle
    }
    low
  }
  first_end <- last_true(function(j) singular(j), 1, n - 1)
  # The second regime of j is dependent for j >= j2: search j' = n - j.
  second_end <- last_true(function(j) singular(2 * n - j), 1, n - 1)
  cut <- max(cut, first_end + 1, second_end + 1)
  while (cut <= n - cut) {
    found <- kernel_f_weights(Q, cut, n - cut)$singular
    if (found == 0) return(cut)
    cut <- min(found, n - found) + 1
  }
  NA_integer_
}
