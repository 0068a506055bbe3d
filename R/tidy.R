#' The draws of a reference as a data frame
#'
#' `as.data.frame()` gives one row per draw, ready for tools that work on data
#' frames, such as ggplot2 or dplyr.
#'
#' @param x A `kestrun_reference`.
#' @param row.names `NULL` or a character vector of row names, one per draw.
#' @param optional Ignored; there for compatibility with
#'   [base::as.data.frame()].
#' @param ... Ignored.
#'
#' @return A data frame with one row per draw, in draw order, and columns
#'   `draw` (the draw's number, from 1), `constant` (the unweighted
#'   supremum), `power` (the weighted supremum) and the profile
#'   maxima at each level of the grid, one column per level named `maxima_`
#'   and the level (as [quantile.kestrun_reference()] names them, so `0.5`
#'   gives `maxima_0.5`; a repeated level gets a suffix such as `_1` from
#'   [make.unique()]). The levels themselves are `x$grid`. The paths, when
#'   kept, stay in `x$paths`.
#' @export
#' @examples
#' n <- 30
#' q <- seq_len(n) / n
#' set.seed(4)
#' ref <- gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
#'   penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
#'   scale = 1, grid = c(0, 0.5, 1), draws = 200, weight_floor = 0.05)
#' draws <- as.data.frame(ref)
#' head(draws)
#' # The profile maxima in long form, one row per draw and level:
#' long <- reshape(draws, direction = "long", varying = 4:6, v.names = "maximum",
#'   timevar = "level", times = ref$grid, idvar = "draw")
#' long <- long[order(long$draw), ]
#' rownames(long) <- NULL
#' head(long)
as.data.frame.kestrun_reference <- function(x, row.names = NULL,
                                            optional = FALSE, ...) {
  maxima <- as.data.frame(x$maxima)
  names(maxima) <- make.unique(paste0("maxima_", format(x$grid, trim = TRUE)),
    sep = "_")
  data.frame(draw = seq_along(x$constant), constant = x$constant,
    power = x$power, maxima, row.names = row.names, check.names = FALSE)
}
