#' Multiple breaks as data frames: tidy() and glance()
#'
#' Methods for the generics `tidy()` and `glance()` of the package generics
#' (re-exported by broom), registered when generics is loaded.
#'
#' @param x A result of [breaks_fit()].
#' @param breaks The number of breaks of the partition: by default the
#'   selected one.
#' @param conf.level The level of the dates' confidence intervals.
#' @param ... Nothing: an argument given here stops with an error naming
#'   it.
#' @return `tidy()`: one row per break of the partition, with columns `m`
#'   (its number of breaks), `break` (1, 2, ...), `location` (the last
#'   observation of the regime before the break, an index), `date` (its
#'   time), `lower` and `upper` (the bounds of its confidence interval, as
#'   times; see [confint.kestrun_breaks()]). `glance()`: one row with `nobs`,
#'   `k`, `h`, `max_breaks`, `criterion`, `selected` and the `rss`, `BIC` and
#'   `LWZ` of the selected partition.
#' @usage
#' \method{tidy}{kestrun_breaks}(x, breaks = NULL, conf.level = 0.95, ...)
#'
#' \method{glance}{kestrun_breaks}(x, ...)
#' @name tidy.kestrun_breaks
#' @examples
#' fit <- breaks_fit(Nile)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   generics::tidy(fit)
#'   generics::glance(fit)
#' }
NULL

#' @rdname tidy.kestrun_breaks
#' @usage NULL
#' @exportS3Method generics::tidy
tidy.kestrun_breaks <- function(x, breaks = NULL, conf.level = 0.95, ...) {
  check_no_dots(..., call = sys.call())
  m <- check_breaks(breaks, x, sys.call())
  intervals <- as.data.frame(stats::confint(x, level = conf.level,
    breaks = m))
  result <- data.frame(m = rep(m, m), `break` = seq_len(m),
    location = intervals$estimate, check.names = FALSE, row.names = NULL)
  # The times in their own class (Dates, say), as the data hold them.
  result$date <- intervals$time
  result$lower <- intervals$lower_time
  result$upper <- intervals$upper_time
  result
}

#' @rdname tidy.kestrun_breaks
#' @usage NULL
#' @exportS3Method generics::glance
glance.kestrun_breaks <- function(x, ...) {
  check_no_dots(..., call = sys.call())
  row <- x$criteria[x$selected + 1, ]
  data.frame(nobs = x$n, k = x$k, h = x$h, max_breaks = x$max_breaks,
    criterion = x$criterion, selected = x$selected, rss = row$rss,
    BIC = row$BIC, LWZ = row$LWZ, stringsAsFactors = FALSE, row.names = NULL)
}
