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
#' floor(trim n)`, and each regime needs at least `k + 1` observations.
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
#' @section Reference:
#' Each `F[j]` is free of the errors' scale, so the reference simulates them
#' exactly: independent standard normal errors `u`, residuals `e = M u` of
#' the data's own model matrix, and the three statistics computed from `e`
#' by the same compiled kernel that computes them from the data. Under
#' independent normal errors with fixed regressors the test is therefore **exact in
#' finite samples**, where the asymptotic p-values of the field (from the
#' limit of sup-F, a supremum of squared tied-down Bessel processes) are
#' known to be far too small at small `n`. A lagged response among the
#' regressors makes "fixed regressors" an approximation, and autocorrelated
#' or heteroskedastic errors are outside what the reference assumes.
#' The draws, chunks, threads and reuse are those of [cusum_test()] (see
#' its "Reference"): `set.seed()` reproduces a result, and `reference =`
#' reuses the draws of an earlier sup-F test of the same design and `trim`.
#'
#' @references
#' Andrews, D. W. K. (1993). Tests for parameter instability and structural
#' change with unknown change point. *Econometrica*, 61(4), 821–856.
#'
#' Andrews, D. W. K. and Ploberger, W. (1994). Optimal tests when a nuisance
#' parameter is present only under the alternative. *Econometrica*, 62(6),
#' 1383–1414.
#'
#' Chow, G. C. (1960). Tests of equality between sets of coefficients in two
#' linear regressions. *Econometrica*, 28(3), 591–605.
#'
#' @inheritParams cusum_test
#' @param statistic The headline statistic of the result: `"sup"` (the
#'   default), `"ave"` or `"exp"`. All three are computed, with p-values from
#'   the same draws, either way.
#' @param trim The share of observations at each end where no change is
#'   looked for: a number from 0 to below 0.5, by default 0.15. Each regime
#'   must keep at least `k + 1` observations.
#' @param reference A reference from an earlier sup-F test of the same
#'   design and `trim` (its `reference` element), used instead of simulating
#'   one. `draws`, `chunks` and `threads` then do nothing.
#'
#' @return For one series, an object of class `c("kestrun_supf_test",
#'   "kestrun_test", "htest")`: `statistic` (named `"sup-F"`, `"ave-F"` or
#'   `"exp-F"`), `p.value`, `method`, `data.name`, `alternative`,
#'   `estimate` (the break date where sup-F is reached: the time of
#'   observation `j` for a `ts`, its index otherwise), and
#'   * `statistics`: a data frame with a row per statistic and columns
#'     `statistic`, `value`, `p_value`, `mc_lower`, `mc_upper` (the 95% Monte
#'     Carlo interval of the p-value), `location` and `time`;
#'   * `f`: the F statistic of each candidate, `breaks` the candidates `j`,
#'     `time_points` the times of all observations;
#'   * `reference` (reusable through `reference =`), `reference_type` (what
#'     the reference assumes) and `design`.
#'
#'   For several series, a data frame of class `kestrun_supf_tests` with a
#'   row per series; its attribute `tests` holds each series' test.
#'
#' @section Errors:
#' Bad input stops with a condition of class `kestrun_bad_argument` naming
#' the argument, as for [cusum_test()]; a `trim` that leaves a regime fewer
#' than `k + 1` observations, or with linearly dependent regressors, names
#' `trim`.
#'
#' @seealso [cusum_test()] for the CUSUM tests on the same inputs;
#'   [plot.kestrun_test()] for the F path against its critical value.
#' @export
#' @examples
#' set.seed(1)
#' supf_test(Nile, draws = 999)
#'
#' # Lake Huron's level on a quadratic trend: a change in the trend?
#' lake <- data.frame(level = as.numeric(LakeHuron),
#'   t = as.numeric(time(LakeHuron)) - 1920)
#' test <- supf_test(level ~ t + I(t^2), data = lake, draws = 999)
#' test$statistics
#' plot(test)
supf_test <- function(x, ...) {
  UseMethod("supf_test")
}

#' @rdname supf_test
#' @export
supf_test.default <- function(x, statistic = c("sup", "ave", "exp"),
                              trim = 0.15, draws = 9999, reference = NULL,
                              chunks = 1, threads = kestrun_threads(), ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  input <- series_input(x, deparse1(substitute(x)), call)
  run_test(supf_kind, input, list(statistic = statistic, trim = trim,
    draws = draws, reference = reference, chunks = chunks,
    threads = if (!missing(threads)) threads), call)
}

#' @rdname supf_test
#' @export
supf_test.formula <- function(formula, data, subset, na.action,
                              statistic = c("sup", "ave", "exp"),
                              trim = 0.15, draws = 9999, reference = NULL,
                              chunks = 1, threads = kestrun_threads(), ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call)
  run_test(supf_kind, input, list(statistic = statistic, trim = trim,
    draws = draws, reference = reference, chunks = chunks,
    threads = if (!missing(threads)) threads), call)
}

# The sup-F test as the shared layers run it (see test_kinds()). Its kernel
# (src/kernels/supf.cpp) gives sup-F, ave-F and exp-F; the path is F at
# each candidate break.
supf_kind <- list(
  name = "supf",
  class = "kestrun_supf_test",
  title = "sup-F test",
  statistics = c(sup = "sup-F", ave = "ave-F", exp = "exp-F"),
  kernel = "supf",
  setup = function(design, options, call) {
    breaks <- f_breaks(design, call)
    list(
      kernel = list(basis = design$Q, k = design$k,
        first = breaks$breaks[1], last = breaks$breaks[length(breaks$breaks)],
        weights = breaks$weights),
      columns = list(sup = 1, ave = 1, exp = 1),
      settings = list(),
      breaks = breaks$breaks)
  },
  scale = function(e, options, design, call) {
    list(kind = "free", sigma = NULL, method = NULL, bandwidth = NULL)
  },
  reference_problem = function(reference, setup) NULL,
  method = function(design) {
    paste("F tests (sup-F, ave-F, exp-F) for a change in",
      if (design$k == 1) "the mean" else "the coefficients of the regression",
      "at an unknown date")
  },
  alternative = function(design) {
    if (design$k == 1) "the mean changes at one date" else
      "the coefficients change at one date"
  },
  assumptions = function(design, scale) {
    paste0("exact for independent normal errors",
      if (design$k > 1) " and fixed regressors")
  },
  result = function(observed, setup, scale, reference, times) {
    function(i) list(f = unname(observed$path[i, ]), breaks = setup$breaks)
  },
  table_columns = NULL,
  print_extra = function(x, draws, digits) NULL,
  drawing = function(x, level, critical) {
    f <- rep(NA_real_, length(x$time_points))
    f[x$breaks] <- x$f
    list(path = f, ylab = "F statistic", path_label = "F statistic",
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
  cut <- floor(design$trim * n)
  first <- max(cut, 1)
  last <- n - cut
  if (first < k + 1 || n - last < k + 1 || first > last) {
    stop_bad_argument("trim", sprintf(paste(
      "= %s leaves a regime with fewer than %d observations (k + 1 for %d",
      "coefficients) among n = %d: use a larger trim"),
      format(design$trim), k + 1, k, n), call)
  }
  weights <- kernel_f_weights(design$Q, first, last)
  if (weights$singular > 0) {
    stop_bad_argument("trim", sprintf(paste(
      "= %s lets a regime end at observation %d, where the regressors of",
      "one regime are linearly dependent: use a larger trim"),
      format(design$trim), weights$singular), call)
  }
  list(breaks = first:last, weights = weights$weights)
}
