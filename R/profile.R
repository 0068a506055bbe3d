#' Profile maxima of a matrix over a grid of penalty levels
#'
#' For every row `j` of `values` and every level `x` of `grid`,
#' `profile_maxima()` gives
#' `max(0, max over k of values[j, k] - x * penalty[k])`,
#' the best entry of the row once each column has paid its penalty at that
#' level, or 0 when no column is worth its penalty. It is computed through
#' the upper envelope of one line per column, in work proportional to the
#' columns plus the levels for each row, rather than columns times levels.
#'
#' @param values A numeric matrix with at least one column (integer and
#'   logical matrices are taken as numbers), one row per case. Every entry must
#'   be finite: missing values are refused, not passed on. It may have no
#'   rows.
#' @param penalty Non-negative finite numbers, one per column of `values`.
#' @param grid The levels at which the maxima are taken: a non-empty, finite,
#'   non-decreasing numeric vector. Levels may repeat or be negative.
#' @param threads The number of threads to share the rows among: a whole
#'   number of at least 1, by default [kestrun_threads()] (the option
#'   `kestrun.threads`, else the cores available). The result is the same for
#'   every count.
#'
#' @return A double matrix with one row per row of `values` and one column per
#'   level of `grid`. Row names of `values` are carried over; the columns are
#'   unnamed, since levels may repeat. The numbers are those of the native
#'   routine, bit for bit. Since penalties are non-negative, each row is
#'   non-increasing across the grid and never below 0.
#'
#' @section Errors:
#' Bad input stops with a condition of class `kestrun_bad_argument` whose
#' message names the argument and says what is wrong, before any computation;
#' the arguments themselves are never modified.
#'
#' @seealso [gaussian_reference()], which takes profile maxima of simulated
#'   statistics; [kestrun_threads()] on threads.
#' @export
#' @examples
#' values <- rbind(a = c(1.0, 4.0, 2.5), b = c(-1.0, -3.0, 0.5))
#' profile_maxima(values, penalty = c(0, 2, 1), grid = c(0, 0.5, 1, 2, 5))
#'
#' # The same numbers by brute force, one level at a time:
#' sapply(c(0, 0.5, 1, 2, 5), function(x)
#'   pmax(0, apply(sweep(values, 2, x * c(0, 2, 1)), 1, max)))
profile_maxima <- function(values, penalty, grid, threads = kestrun_threads()) {
  call <- sys.call()
  values <- check_value_matrix(values, call)
  penalty <- check_numbers(penalty, "penalty", call)
  check_length(penalty, "penalty", ncol(values),
    sprintf("`values` has %d column%s", ncol(values),
      if (ncol(values) == 1) "" else "s"), call)
  check_non_negative(penalty, "penalty", call)
  grid <- check_grid(grid, call)
  threads <- check_count(threads, "threads", call)

  result <- native_profile(values, penalty, grid, threads)
  if (!is.null(rownames(values))) {
    dimnames(result) <- list(rownames(values), NULL)
  }
  result
}
