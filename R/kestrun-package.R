#' kestrun: tests for a change, with exact simulated references
#'
#' kestrun tests a series, or a linear regression, for a change at an
#' unknown date, against reference distributions simulated from R's own
#' random number stream for the data's own design, so that the p-values
#' are exact in finite samples.
#'
#' @section The tests:
#' * [cusum_test()]: the OLS-based CUSUM test of Ploberger and Krämer (1992)
#'   for a change in the mean of a series or in the coefficients of a
#'   regression, with the standardised CUSUM statistic, the estimated
#'   location of the change and penalised CUSUM statistics.
#' * [supf_test()]: the sup-F, ave-F and exp-F tests of a change in all
#'   coefficients of a regression at an unknown date (Andrews, 1993;
#'   Andrews and Ploberger, 1994).
#'
#' Both take what users hold: a numeric vector, a `ts`, a matrix of series
#' (one test each against one common reference), or a formula with `data`,
#' `subset` and `na.action` as [lm()] takes them. Both return an `htest`,
#' which prints as R's own tests do, with a `plot()` method and a `tidy()`
#' method for broom.
#'
#' @section What "exact" assumes:
#' The references are exact in finite samples under independent normal
#' errors with fixed regressors, the scale estimated in each draw as in the
#' data. With `sigma = "hac"` or a given number the scale is taken as known,
#' which is exact for the true scale and otherwise the finite-sample version
#' of the test's limit.
#'
#' @section The machinery underneath:
#' The tests are built from low-level functions that also serve other
#' processes.
#' * [gaussian_reference()]: a simulated reference distribution of scaled
#'   supremum statistics of a Gaussian process over `n` positions. Each draw
#'   gives the unweighted supremum, the largest `|path| / scale` over the
#'   positions (named `"constant"`); the weighted supremum, each position
#'   divided by `weight_base^exponent` as well, such as the standardised
#'   CUSUM (named `"power"`); and the profile maxima of the draw's
#'   statistics over a penalty grid, that is its penalised statistics
#'   (named `"maxima"`). Its quantiles are critical values; see
#'   [quantile.kestrun_reference()] and the other methods of
#'   [kestrun_reference].
#' * [observed_statistics()]: the same statistics of an observed path,
#'   computed exactly as each draw computes them from its own.
#' * [p_values()]: Monte Carlo p-values of observed statistics against a
#'   reference, with their 95% intervals and, for the profile maxima,
#'   adjusted over the grid; [c()][c.kestrun_reference()] pools references
#'   of identical inputs and [as.data.frame()][as.data.frame.kestrun_reference()]
#'   gives the draws one per row.
#' * [profile_maxima()]: for every row of a numeric matrix and every level
#'   `x` of a grid, the larger of 0 and the row's best entry less `x` times
#'   its column's penalty, through the upper envelope of one line per column:
#'   work in proportion to the columns plus the levels, not their product.
#'
#' @section Reproducibility:
#' The simulation draws its standard normal deviates from R's own random
#' number generator, through the same interface as [rnorm()], and nothing
#' else in the package is random. Its numbers therefore depend only on the
#' arguments and on the generator's state: after `set.seed()` (with the same
#' [RNGkind()]) a call gives the same numbers bit for bit, on every run and
#' on any number of threads, and leaves the stream where the same draws
#' always leave it. Each result records the generator kinds and the state it
#' started from, so it can be replayed without knowing the seed.
#'
#' `vignette("kestrun")` tests the Nile, dates its change, says what the
#' references assume on Lake Huron, tests a regression both ways and two
#' series at once; `vignette("engine", package = "kestrun")` builds a test
#' from the machinery, with its streams, threads and pooling.
#'
#' @references
#' Andrews, D. W. K. (1993). Tests for parameter instability and structural
#' change with unknown change point. *Econometrica*, 61(4), 821–856.
#'
#' Andrews, D. W. K. and Ploberger, W. (1994). Optimal tests when a nuisance
#' parameter is present only under the alternative. *Econometrica*, 62(6),
#' 1383–1414.
#'
#' Ploberger, W. and Krämer, W. (1992). The CUSUM test with OLS residuals.
#' *Econometrica*, 60(2), 271–285.
#'
#' @useDynLib kestrun, .registration = TRUE
#' @useDynLib kestrun_kernels, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
