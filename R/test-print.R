# The print of the tests of a change: a test as R's tests print, with every
# statistic and its Monte Carlo interval; a table of several series; and the
# formats of their p-values, locations and times. What a kind adds it
# prints itself (see test_kinds()).

#' @rdname plot.kestrun_test
#' @export
print.kestrun_test <- function(x, digits = getOption("digits"),
                               details = FALSE, ...) {
  details <- check_flag(details, "details", sys.call())
  shown <- max(3, digits - 3)
  draws <- x$reference$draws
  print_heading(x, draws, digits)
  if (!is.null(x$estimate)) {
    words <- location_words(kind_of(x))$print
    cat(sprintf("%s: %s%s\n", words %||% paste("estimated", names(x$estimate)),
      format_location(x$location, x), if (!draws_reach(draws, 0.05)) {
        sprintf(" (cannot be significant at the 5%% level with %d draws)",
          draws)
      } else if (!location_found(x, 0.95)) {
        " (not significant at the 5% level)"
      } else {
        ""
      }))
    if (!is.null(x$rows) && !isTRUE(x$timed)) {
      cat(paste("  (a row of the data, counted with the rows that subset,",
        "na.action or zero weights left out)\n"))
    }
  } else if (is.na(x$location)) {
    cat(sprintf("no estimated date: the %s averages over the dates\n",
      names(x$statistic)))
  } else {
    cat("no estimated date: the statistic is 0 wherever it looks\n")
  }
  headline <- headline_row(x)
  print_statistics(x, headline, paste("the", headline$statistic), draws,
    shown)
  kind_of(x)$print_extra(x, draws, digits, details)
  cat("\n")
  invisible(x)
}

#' @rdname plot.kestrun_test
#' @export
summary.kestrun_test <- function(object, ...) {
  check_no_dots(..., call = sys.call())
  class(object) <- c("summary.kestrun_test", class(object))
  object
}

#' @rdname plot.kestrun_test
#' @export
print.summary.kestrun_test <- function(x, digits = getOption("digits"), ...) {
  # The test's own print (a kind may have one), with its details.
  class(x) <- setdiff(class(x), "summary.kestrun_test")
  print(x, digits = digits, details = TRUE)
}

#' @rdname plot.kestrun_test
#' @export
print.kestrun_tests <- function(x, digits = getOption("digits"), ...) {
  test <- attr(x, "tests")[[1]]
  kind <- kind_of(test)
  shown <- max(3, digits - 3)
  # The series share one reference (attr "reference"), or each has its
  # own (a list), all of one size.
  draws <- test$reference$draws
  shared <- inherits(attr(x, "reference"), "kestrun_test_reference")
  # The sieve bootstrap fits each series' autoregression: its order is a
  # column of the table, and the words name it p.
  orders <- vapply(attr(x, "tests"), function(one) {
    as.integer(one$bootstrap$order %||% NA_integer_)
  }, 1L)
  words <- test$reference_type
  if (!all(is.na(orders))) {
    words <- sub("an AR\\([0-9]+\\)", "an AR(p) (p in the column \"AR\")",
      words)
  }
  cat(sprintf("\t%s\n\n", test$method))
  cat(strwrap(sprintf("Reference: %d draws, %s, %s.", draws,
    if (shared) "one for all the series" else "one for each series", words)),
    sep = "\n")
  if (!is.null(test$sigma_method)) {
    cat(sprintf("sigma: %s.\n", test$sigma_method))
  }
  cat(sprintf("The test of each series is the %s.\n\n",
    kind$statistics[[test$headline]]))
  extra <- if (is.null(kind$table_print)) {
    list(at = format_location(x$location, test))
  } else {
    kind$table_print(x)
  }
  # Each p-value column headed by its statistic, as anova() heads Pr(>F).
  # A kind of many statistics shows its headline ones where all would not
  # fit the console's width.
  table_of <- function(names) {
    table <- data.frame(series = x$series, check.names = FALSE)
    for (name in names) {
      label <- kind$statistics[[name]]
      table[[label]] <- format_number(x[[name]], shown)
      table[[sprintf("p(%s)", label)]] <- format_p_value(
        x[[paste0(name, "_p_value")]], draws)
    }
    for (name in names(extra)) table[[name]] <- extra[[name]]
    if (!all(is.na(orders))) table[["AR"]] <- format(orders)
    table <- as.matrix(table)
    rownames(table) <- rep("", nrow(table))
    table
  }
  all_shown <- names(kind$statistics)
  table <- table_of(all_shown)
  if (!is.null(kind$table_statistics) &&
      table_width(table) > getOption("width")) {
    all_shown <- kind$table_statistics
    table <- table_of(all_shown)
  }
  print(table, right = TRUE, quote = FALSE)
  left_out <- setdiff(names(kind$statistics), all_shown)
  if (length(left_out) > 0) {
    ends <- left_out[c(1, length(left_out))]
    cat("\n")
    cat(strwrap(sprintf(paste("%s: columns %s of the table, with their",
      "p-values; each series' test is in attr(x, \"tests\")."),
      paste(kind$statistics[ends], collapse = " ... "),
      paste(ends, collapse = " ... "))), sep = "\n")
  }
  invisible(x)
}

# The width print() gives a character matrix of unnamed rows: each column
# as wide as its widest cell or heading, with a space before each.
table_width <- function(table) {
  sum(vapply(seq_len(ncol(table)), function(j) {
    max(nchar(c(colnames(table)[j], table[, j]), type = "width"))
  }, 1) + 1)
}

# The row of a test's `statistics` table for its headline statistic.
headline_row <- function(x) {
  x$statistics[match(x$headline, names(kind_of(x)$statistics)), ]
}

# The print's heading, as print.htest() has it: the method, the data, the
# headline statistic with its p-value, and the alternative.
print_heading <- function(x, draws, digits) {
  cat("\n")
  cat(strwrap(x$method, prefix = "\t"), sep = "\n")
  cat("\n")
  cat("data:  ", x$data.name, "\n", sep = "")
  cat(sprintf("%s = %s, %s\n", names(x$statistic),
    format(x$statistic, digits = max(1, digits - 2)),
    if (!is.null(x$parameter)) {
      paste0(names(x$parameter), " = ", format(x$parameter, digits = 3),
        ", p-value ", format_p_equals(x$p.value, draws))
    } else {
      paste("p-value", format_p_equals(x$p.value, draws))
    }))
  cat("alternative hypothesis: ", x$alternative, "\n", sep = "")
}

# The print's account of its statistics: the headline's Monte Carlo interval
# (the test named by `test`), the reference's words, and every statistic with
# its p-value, and its date where `at`.
print_statistics <- function(x, headline, test, draws, shown, at = TRUE) {
  cat("\n")
  cat(strwrap(sprintf(paste0("The test is %s: its p-value is a Monte ",
    "Carlo estimate from %d draws, within [%s, %s] with 95%% confidence."),
    test, draws, format_p_bound(headline$mc_lower, draws),
    format_p_bound(headline$mc_upper, draws))), sep = "\n")
  cat(strwrap(sprintf("Reference: %s.", x$reference_type)), sep = "\n")
  cat("\nAll statistics, each with its own p-value:\n")
  statistics <- x$statistics
  table <- data.frame(
    value = format_number(statistics$value, shown),
    `p-value` = format_p_value(statistics$p_value, draws),
    interval = sprintf("[%s, %s]", format_p_bound(statistics$mc_lower, draws),
      format_p_bound(statistics$mc_upper, draws)),
    row.names = statistics$statistic, check.names = FALSE)
  if (at) table$at <- format_location(statistics$location, x)
  print(table, right = TRUE)
}

# The headline p-value after "p-value": "= 0.012", or at the floor of the
# draws a bound, said to be the smallest the draws can give.
format_p_equals <- function(p, draws) {
  shown <- format_p_value(p, draws)
  if (startsWith(shown, "<=")) {
    sprintf("%s (the smallest %d draws can give)", shown, draws)
  } else {
    paste("=", shown)
  }
}

# Whether a Monte Carlo p-value from `draws` draws can be at most `level`:
# its least value is 1 / (draws + 1), so it takes draws >= 1 / level - 1
# (the slack absorbs the rounding of 1 / level, so that 19 draws reach
# 0.05).
draws_reach <- function(draws, level) {
  1 / (draws + 1) <= level * (1 + sqrt(.Machine$double.eps))
}

# The warning of a test whose draws cannot reach `level`: its p-value says
# nothing at that level, neither significant nor not.
warn_unreachable_level <- function(draws, level) {
  if (draws_reach(draws, level)) return(invisible())
  warning(structure(class = c("kestrun_few_draws", "warning", "condition"),
    list(message = sprintf(paste(
      "the test cannot be significant at the %s level with %d draws: the",
      "smallest p-value they give is 1/%d; use at least %d draws"),
      format_percent(level), draws, draws + 1, ceiling(1 / level - 1 - 1e-9)),
      call = NULL)))
}

# Locations as the user's times: as print(ts) shows them ("Mar 1976" for
# monthly, "1976 Q3" for quarterly series, the year otherwise), or the
# index's own labels (a zoo series' dates); without times the data's row;
# "-" where there is no location.
format_location <- function(location, x) {
  none <- is.na(location) | location == 0
  at <- ifelse(none, 1L, location)
  shown <- if (!is.null(x$time_labels)) {
    x$time_labels[at]
  } else if (isTRUE(x$timed)) {
    format_time(unclass(x$time_points)[at], x$frequency)
  } else {
    as.character(x$time_points[at])
  }
  ifelse(none, "-", shown)
}

format_time <- function(time, frequency) {
  if (is.null(frequency) || !frequency %in% c(4, 12)) return(format(time))
  year <- floor(time + 1e-8)
  cycle <- round((time - year) * frequency) + 1
  if (frequency == 12) {
    paste(month.abb[cycle], year)
  } else {
    paste0(year, " Q", cycle)
  }
}
