#' Tests of a change as data frames: tidy() and glance()
#'
#' Methods for the generics `tidy()` and `glance()` of the package generics
#' (re-exported by broom), registered when generics is loaded, so kestrun
#' does not need it. `tidy()` gives the test of each series, one row per
#' series; `glance()` gives one row that describes the whole call: the
#' observations, the reference and what it assumes.
#'
#' @param x A result of [cusum_test()], [supf_test()], [mosum_test()] or
#'   [me_test()]: one test, or the table of several series.
#' @param ... Nothing: an argument given here stops with an error naming
#'   it.
#'
#' @return A data frame. `tidy()` has one row per series (a first column
#'   `series` for several) and columns
#'   * `statistic`, `p.value`: the test's statistic (the headline one:
#'     `statistic =` of the call) and its Monte Carlo p-value;
#'   * `p.value.low`, `p.value.high`: the 95% Monte Carlo interval of the
#'     p-value;
#'   * `estimate`: the estimated date of the change (its time, in the class
#'     of the data's times, or its row of the data without times), `NA` for
#'     a statistic without a location; for the recursive CUSUM the peak of
#'     its statistic, for the moving sums and estimates the first
#'     observation of the window of the statistic; for a monthly or
#'     quarterly `ts`, the date as the print shows it (`"Mar 1976"`, `"1976
#'     Q3"`), with its decimal time in a column `time_value` after
#'     `location`;
#'   * `location`: its position among the observations (0 for none);
#'   * `parameter`: the HAC bandwidth, where `sigma = "hac"`;
#'   * `method`, `alternative`.
#'
#'   `glance()` has one row with columns `nobs`, `series`, `draws`, `trim`,
#'   `design` (`"mean"` or `"regression"`), `reference` (what the reference
#'   assumes) and `method`.
#' @usage
#' \method{tidy}{kestrun_test}(x, ...)
#'
#' \method{tidy}{kestrun_tests}(x, ...)
#'
#' \method{glance}{kestrun_test}(x, ...)
#'
#' \method{glance}{kestrun_tests}(x, ...)
#' @name tidy.kestrun_test
#' @examples
#' set.seed(1)
#' both <- cusum_test(cbind(mdeaths, fdeaths), draws = 999)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   # method and alternative are long: the numbers first.
#'   generics::tidy(both)[, c("series", "statistic", "p.value", "estimate")]
#'   generics::glance(both)[, c("nobs", "series", "draws", "trim", "design")]
#' }
NULL

#' @rdname tidy.kestrun_test
#' @usage NULL
#' @exportS3Method generics::tidy
tidy.kestrun_test <- function(x, ...) {
  check_no_dots(..., call = sys.call())
  headline <- headline_row(x)
  # A monthly or quarterly date as its table has it, its decimal beside it.
  labelled <- !is.null(headline$time_value) &&
    (is.null(x$estimate) || identical(names(x$estimate), "break date"))
  row <- data.frame(statistic = unname(x$statistic), p.value = x$p.value,
    p.value.low = headline$mc_lower, p.value.high = headline$mc_upper,
    estimate = if (labelled) headline$time else if (is.null(x$estimate)) {
      x$time
    } else unname(x$estimate),
    location = x$location, stringsAsFactors = FALSE)
  if (labelled) row$time_value <- headline$time_value
  if (!is.null(x$parameter)) row$parameter <- unname(x$parameter)
  row$method <- x$method
  row$alternative <- x$alternative
  row
}

#' @rdname tidy.kestrun_test
#' @usage NULL
#' @exportS3Method generics::tidy
tidy.kestrun_tests <- function(x, ...) {
  check_no_dots(..., call = sys.call())
  tests <- attr(x, "tests")
  rows <- lapply(tests, tidy.kestrun_test)
  # One series without a bandwidth (all tests share a scale, so all or none
  # have one) would break rbind(); fill it all the same.
  if (any(vapply(rows, function(row) "parameter" %in% names(row), TRUE))) {
    rows <- lapply(rows, function(row) {
      if (is.null(row$parameter)) row$parameter <- NA_real_
      row[c(setdiff(names(row), c("method", "alternative")), "method",
        "alternative")]
    })
  }
  result <- do.call(rbind, c(list(make.row.names = FALSE), unname(rows)))
  cbind(data.frame(series = x$series, stringsAsFactors = FALSE), result)
}

#' @rdname tidy.kestrun_test
#' @usage NULL
#' @exportS3Method generics::glance
glance.kestrun_test <- function(x, ...) {
  check_no_dots(..., call = sys.call())
  test_glance(x, 1L, x$reference$draws)
}

#' @rdname tidy.kestrun_test
#' @usage NULL
#' @exportS3Method generics::glance
glance.kestrun_tests <- function(x, ...) {
  check_no_dots(..., call = sys.call())
  test_glance(attr(x, "tests")[[1]], nrow(x), attr(x, "tests")[[1]]$reference$draws)
}

# The one row of glance(): what every series of a call shares.
test_glance <- function(test, series, draws) {
  data.frame(nobs = length(test$time_points), series = series,
    draws = draws, trim = test$trim, design = test$design,
    reference = test$reference_type, method = test$method,
    stringsAsFactors = FALSE)
}
