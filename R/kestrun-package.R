#' kestrun: profile maxima and Gaussian reference distributions
#'
#' kestrun computes two things, both in compiled code behind a small R API.
#'
#' * [profile_maxima()]: for every row of a numeric matrix and every level
#'   `x` of a grid, the larger of 0 and the row's best entry less `x` times
#'   its column's penalty. It goes through the upper envelope of one line per
#'   column, so a row costs work in proportion to the columns plus the levels,
#'   not their product.
#' * [gaussian_reference()]: a simulated reference distribution for scaled
#'   supremum statistics of a Gaussian process over `n` positions: for each
#'   draw, the supremum with constant weights ("constant"), the supremum with
#'   power weights ("power") and the profile maxima of the draw's statistics
#'   over a penalty grid. Its quantiles are critical values; see
#'   [quantile.kestrun_reference()] and the other methods of
#'   [kestrun_reference].
#' * [p_values()]: p-values of observed statistics against a reference, with
#'   their Monte Carlo intervals and, for the profile maxima, adjusted over
#'   the grid; [c()][c.kestrun_reference()] pools references of identical
#'   inputs and [as.data.frame()][as.data.frame.kestrun_reference()] gives
#'   the draws one per row.
#'
#' @section Reproducibility:
#' The simulation draws its standard normal deviates from R's own random
#' number generator, through the same interface as [rnorm()], and nothing
#' else in the package is random. Its numbers therefore depend only on the
#' arguments and on the generator's state: after `set.seed()` (with the same
#' [RNGkind()]) a call gives the same numbers bit for bit, on every run, and
#' leaves the stream where the same draws always leave it. Each result
#' records the generator kinds and the state it started from, so it can be
#' replayed without knowing the seed.
#'
#' `vignette("kestrun")` walks through both computations on an example.
#'
#' @useDynLib kestrun, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
