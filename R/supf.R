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
#' by the same function that computes them from the data. Under independent
#' normal errors with fixed regressors the test is therefore **exact in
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
  run_test(supf_kind, input, NULL, statistic, trim, NULL, NULL, draws,
    reference, chunks, if (!missing(threads)) threads, call)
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
  run_test(supf_kind, input, NULL, statistic, trim, NULL, NULL, draws,
    reference, chunks, if (!missing(threads)) threads, call)
}

# The sup-F test as the shared layers run it (see run_test()).
supf_kind <- list(
  class = "kestrun_supf_test",
  statistics = c(sup = "sup-F", ave = "ave-F", exp = "exp-F"),
  method = function(design) {
    paste("F tests (sup-F, ave-F, exp-F) for a change in",
      if (design$k == 1) "the mean" else "the coefficients of the regression",
      "at an unknown date")
  },
  alternative = function(design) {
    if (design$k == 1) "the mean changes at one date" else
      "the coefficients change at one date"
  },
  setup = function(design, penalty, grid, call) {
    list(test = "supf", design = design, breaks = f_breaks(design, call))
  },
  scale = function(e, sigma, design, call) {
    list(kind = "free", sigma = NULL, method = NULL, bandwidth = NULL)
  },
  extras = function(observed, setup, scale, i) {
    list(f = unname(observed$path[i, ]), breaks = setup$breaks$breaks)
  },
  table_columns = NULL
)

# The candidate breaks of the F statistics: the first regime ends at j for
# floor(trim n) <= j <= n - floor(trim n), each regime with at least k + 1
# observations, and the k x k matrices that turn the cumulated scores into
# the F numerator there (see "The F statistics" in ?supf_test): with A the
# cross-products of Q's rows up to j and B = I - A those after it (summed
# after j, not subtracted, for accuracy near the end),
# (X1'X1)^-1 + (X2'X2)^-1 in Q's coordinates is A^-1 + B^-1. Their upper
# triangles are kept as one column per pair (a, b), off-diagonal entries
# doubled, one row per candidate.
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
  breaks <- first:last
  Q <- design$Q
  pairs <- which(upper.tri(diag(k), diag = TRUE), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, "col"], pairs[, "row"]), , drop = FALSE]
  weights <- matrix(0, length(breaks), nrow(pairs))
  before <- matrix(0, n, nrow(pairs))
  after <- before
  for (p in seq_len(nrow(pairs))) {
    products <- Q[, pairs[p, 1]] * Q[, pairs[p, 2]]
    before[, p] <- cumsum(products)
    after[, p] <- rev(cumsum(rev(products)))
  }
  square <- function(entries) {
    m <- matrix(0, k, k)
    m[pairs] <- entries
    m[pairs[, 2:1, drop = FALSE]] <- entries
    m
  }
  doubled <- ifelse(pairs[, 1] == pairs[, 2], 1, 2)
  for (i in seq_along(breaks)) {
    j <- breaks[i]
    inverse <- tryCatch(
      solve(square(before[j, ])) + solve(square(after[j + 1, ])),
      error = function(e) NULL)
    if (is.null(inverse)) {
      stop_bad_argument("trim", sprintf(paste(
        "= %s lets a regime end at observation %d, where the regressors of",
        "one regime are linearly dependent: use a larger trim"),
        format(design$trim), j), call)
    }
    weights[i, ] <- inverse[pairs] * doubled
  }
  list(breaks = breaks, pairs = pairs, weights = weights)
}

# The F statistics of every candidate break (see ?supf_test): the cumulated
# scores S_j = X1'e in Q's coordinates give the numerator S_j'(A^-1 + B^-1)S_j,
# which is RSS less the two regimes' RSS, all in one pass over the positions.
# The work is done with positions in rows, so that the weights of each
# position recycle down the columns without being repeated for every row.
f_statistics <- function(paths, setup, locate) {
  design <- setup$design
  breaks <- setup$breaks
  n <- design$n
  k <- design$k
  # F is free of the residuals' scale: the path's steps serve as residuals.
  e <- t(path_steps(path_values(paths, design)))
  rss <- colSums(e^2)
  scores <- lapply(seq_len(k), function(a) {
    matrixStats::colCumsums(e * design$Q[, a])[breaks$breaks, , drop = FALSE]
  })
  numerator <- 0
  for (p in seq_len(nrow(breaks$pairs))) {
    numerator <- numerator + scores[[breaks$pairs[p, 1]]] *
      scores[[breaks$pairs[p, 2]]] * breaks$weights[, p]
  }
  candidates <- nrow(numerator)
  # Two regimes that fit exactly leave RSS1 + RSS2 = 0, which rounding may
  # make negative: F is then infinite, and so are its mean and sup.
  f <- numerator / (pmax(each_row(rss, candidates) - numerator, 0) / (n - 2 * k))
  sup <- matrixStats::colMaxs(f)
  # Halving is exact, so the largest F / 2 is sup / 2.
  largest <- sup / 2
  exp_f <- largest + log(colMeans(exp(f / 2 - each_row(largest, candidates))))
  result <- list(sup = sup, ave = colMeans(f),
    exp = ifelse(is.infinite(largest), Inf, exp_f))
  if (locate) {
    at <- supremum_of(t(f), 0)$at
    result$locations <- list(sup = ifelse(at > 0, breaks$breaks[pmax(at, 1)], 0L))
    result$path <- t(f)
  }
  result
}
