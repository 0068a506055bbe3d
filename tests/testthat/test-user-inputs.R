# What users bring and read (issue 30): a data frame's time column as the
# index, lm() fits in every entry point, trims in observations, HAC in
# either case, too few draws, gaps in a monthly index, the intervals of
# confint() and arguments no method reads.

# A step after the 25th day, with a little noise.
sales_data <- function() {
  data.frame(date = seq(as.Date("2024-01-01"), by = "day", length.out = 40),
    value = c(rep(0, 25), rep(3, 15)) + 0.3 * sin(1:40 * 2.5))
}

test_that("`index =` dates every entry point by a data frame's column, in its class", {
  sales <- sales_data()
  day <- as.Date("2024-01-25")
  calls <- list(
    quote(cusum_test(value ~ 1, data = sales, index = date, draws = 19)),
    quote(supf_test(value ~ 1, data = sales, index = "date", draws = 19)),
    quote(supf_test(lm(value ~ 1, data = sales), index = date, draws = 19)),
    quote(cusum_test(value ~ 1, data = sales, index = sales$date, draws = 19)))
  for (call in calls) {
    test <- eval(call)
    expect_identical(test$estimate, c("break date" = day), label = deparse1(call))
    intervals <- as.data.frame(confint(test))
    expect_s3_class(intervals$time, "Date")
    expect_identical(intervals$time, day)
  }
  expect_output(print(test), "estimated break date: 2024-01-25")
  # A subset keeps the dates of the rows it uses.
  later <- supf_test(value ~ 1, data = sales, subset = date > as.Date("2024-01-05"),
    index = date, draws = 19)
  expect_identical(later$time_points, sales$date[-(1:5)])
  fit <- breaks_fit(value ~ 1, data = sales, index = date, max_breaks = 2)
  expect_identical(fit$dates[["1"]], day)
  expect_identical(fit$rss, breaks_fit(sales$value, max_breaks = 2)$rss)
  expect_output(print(fit), "1 break, at 2024-01-25")
  expect_identical(tidy.kestrun_breaks(fit)$date, day)
  set.seed(1)
  test <- breaks_test(value ~ 1, data = sales, index = date, max_breaks = 2,
    draws = 19)
  expect_identical(test$dates[["1"]], day)
})

test_that("`index =` that cannot date the rows stops naming it", {
  sales <- sales_data()
  shuffled <- sales[c(2, 1, 3:40), ]
  cases <- list(
    list(quote(cusum_test(value ~ 1, data = shuffled, index = date)), paste(
      "`index` must increase from row to row, as the tests take the rows in",
      "their order: row 2 (2024-01-01) is not after row 1 (2024-01-02); sort",
      "the data by it")),
    list(quote(cusum_test(value ~ 1, data = sales, index = "day")),
      "`index` = \"day\" names no column of `data`; its columns are date, value"),
    list(quote(supf_test(value ~ 1, data = sales, index = nowhere)),
      "`index` cannot be found: object 'nowhere' not found"),
    list(quote(breaks_fit(value ~ 1, data = sales, index = format(date))),
      "`index` must be the data's times, one per row without missing values"),
    list(quote(breaks_test(value ~ 1, data = sales, index = date[-1])),
      "`index` has 39 values for the 40 rows of `data`"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})

test_that("a yearmon index with gaps is tested as consecutive, with a warning", {
  skip_if_not_installed("zoo")
  months <- zoo::as.yearmon(2000 + c(0:9, 12:21) / 12)
  z <- zoo::zoo(c(rnorm(10), rnorm(10, 2)), months)
  expect_warning(test <- cusum_test(z, draws = 19), paste(
    "`x` has 1 gap in its monthly index (Oct 2000 is followed by Jan 2001):",
    "the tests take its observations as consecutive, one month apart"),
    fixed = TRUE, class = "kestrun_index_gaps")
  expect_identical(test$time_points, months)
  whole <- zoo::zoo(1:20 + rnorm(20), zoo::as.yearmon(2000 + 0:19 / 12))
  expect_no_warning(cusum_test(whole, draws = 19))
})

test_that("an lm() fit is breaks_fit()'s and breaks_test()'s formula", {
  fit <- lm(Nile ~ 1)
  expect_identical(breaks_fit(fit)$breakpoints, breaks_fit(Nile)$breakpoints)
  d <- data.frame(y = as.numeric(Nile), x = seq_along(Nile))
  set.seed(2)
  from_fit <- breaks_test(lm(y ~ x, data = d), max_breaks = 2, draws = 19)
  set.seed(2)
  from_formula <- breaks_test(y ~ x, data = d, max_breaks = 2, draws = 19)
  expect_identical(from_fit$statistics, from_formula$statistics)
  expect_error(breaks_fit(fit, trimm = 0.1),
    "`trimm` is not an argument of this function; did you mean `trim`?",
    fixed = TRUE, class = "kestrun_bad_argument")
  expect_error(breaks_fit(cbind(a, b) ~ 1, data = data.frame(a = rnorm(20),
    b = rnorm(20))), "`formula` has 2 series: breaks_fit() fits one",
    fixed = TRUE, class = "kestrun_bad_argument")
})

test_that("a whole-number trim is that many observations at each end", {
  # n = 11, trim = 2: 1 - 2/11 falls an ulp below 9/11, which a share of
  # 2/11 would lose; n = 12, trim = 5: 5/12 * 12 rounds below 5.
  set.seed(4)
  for (case in list(c(11, 2), c(12, 5), c(40, 6))) {
    n <- case[1]
    h <- case[2]
    y <- rnorm(n)
    j <- seq_len(n)
    expect_identical(cusum_test(y, trim = h, draws = 19)$window,
      j >= h & j <= n - h & j < n, label = paste(n, h))
    expect_identical(supf_test(y, trim = h, draws = 19)$breaks, h:(n - h),
      label = paste(n, h))
  }
  expect_error(supf_test(rnorm(20), trim = 10),
    "`trim` = 10 observations at each end leaves none of the n = 20 between",
    fixed = TRUE, class = "kestrun_bad_argument")
  expect_error(cusum_test(rnorm(20), trim = 2.5),
    "`trim` must be from 0 to below 0.5 (a share of the observations) or a whole number of them, not 2.5",
    fixed = TRUE, class = "kestrun_bad_argument")
})

test_that("sigma and vcov take HAC in either case", {
  skip_if_not_installed("sandwich")
  y <- as.numeric(Nile)
  cases <- list(
    list(function(s) cusum_test(y, sigma = s, draws = 19), c("hac", "HAC", "Hac")),
    list(function(s) supf_test(y, vcov = s, draws = 19), c("HAC", "hac")),
    list(function(s) supf_test(y, vcov = s, draws = 19), c("HC", "hc")))
  for (case in cases) {
    results <- lapply(case[[2]], function(s) {
      set.seed(5)
      case[[1]](s)
    })
    for (r in results[-1]) expect_identical(r, results[[1]])
  }
})

test_that("draws that cannot reach the level warn and never say \"not significant\"", {
  set.seed(6)
  expect_warning(test <- supf_test(Nile, draws = 9), paste(
    "the test cannot be significant at the 5% level with 9 draws: the",
    "smallest p-value they give is 1/10; use at least 19 draws"),
    fixed = TRUE, class = "kestrun_few_draws")
  shown <- capture.output(print(test))
  expect_true(any(grepl(
    "estimated break date: 1898 (cannot be significant at the 5% level with 9 draws)",
    shown, fixed = TRUE)))
  expect_false(any(grepl("not significant", shown)))
  key <- test_legend(test_drawing(test, 0.95), list(test), 0.95)
  expect_identical(key$label[nrow(key)], "likely date (too few draws)")
  expect_warning(breaks_test(Nile, level = 0.01, draws = 98),
    "cannot be significant at the 1% level with 98 draws", class = "kestrun_few_draws")
  expect_no_warning(supf_test(Nile, draws = 19))
})

test_that("confint() of breaks_test() gives the intervals of the count's partition", {
  set.seed(1)
  y <- c(rnorm(40), rnorm(40) + 2)
  test <- breaks_test(y, draws = 99)
  expect_identical(test$breaks, 1)
  intervals <- confint(test)
  # As breaks_fit() gives them for the same partition.
  fit <- breaks_fit(y)
  expect_identical(unclass(intervals)[, 1:6, drop = FALSE],
    unclass(confint(fit, breaks = 1))[, 1:6, drop = FALSE])
  expect_identical(unname(intervals[1, "estimate"]), 40)
  shown <- capture.output(print(intervals))
  expect_identical(shown[1], "95% confidence intervals of the break dates (Bai, 1997):")
  expect_false(any(grepl("attr(", shown, fixed = TRUE)))
  set.seed(2)
  none <- breaks_test(rnorm(60), draws = 99)
  expect_identical(none$breaks, 0)
  expect_warning(empty <- confint(none),
    "the sequential tests find no break at level 0.05", class = "kestrun_not_significant")
  expect_identical(nrow(empty), 0L)
})

test_that("confint() warns of a test that finds no change and says where it cut", {
  set.seed(8)
  flat <- supf_test(rnorm(50), draws = 99)
  expect_gt(flat$p.value, 0.05)
  expect_warning(intervals <- confint(flat), paste0(
    "the sup-F test is not significant at the 5% level (p-value ",
    format_p_value(flat$p.value, 99), "): the interval is that of the most ",
    "likely date of a change the data do not show"), fixed = TRUE,
    class = "kestrun_not_significant")
  # An interval reaching past the sample is cut to it, and the print says so.
  raw <- matrix(c(-3, 5, 12), 1)
  cut <- new_intervals(raw, list(time_points = 1:20), 0.9)
  expect_identical(unclass(cut)[1, 1:3], c(lower = 1, estimate = 5, upper = 12))
  expect_output(print(cut), "The interval is cut to the sample at its start: it reaches before it.",
    fixed = TRUE)
  both <- new_intervals(rbind(c(2, 5, 30), c(-Inf, 10, Inf)),
    list(time_points = 1:20), 0.9)
  expect_identical(attr(both, "cut"), c(
    "is cut to the sample at its end: it reaches past it",
    "has no bounds (the coefficients do not change there): the whole sample"))
  expect_output(print(both), "The interval of break 2 has no bounds", fixed = TRUE)
})

test_that("arguments that no method reads stop naming them", {
  fit <- breaks_fit(Nile)
  set.seed(9)
  test <- supf_test(Nile, draws = 19)
  calls <- list(quote(fitted(fit, newdata = Nile)), quote(coef(fit, type = 1)),
    quote(residuals(test, type = "pearson")), quote(confint(test, levle = 0.9)),
    quote(confint(fit, NULL, 0.9, 1, TRUE, TRUE, 5)), quote(summary(fit, digits = 3)),
    quote(tidy.kestrun_breaks(fit, conf.int = TRUE)),
    quote(glance.kestrun_test(test, extra = 1)), quote(summary(test, level = 0.9)))
  for (call in calls) {
    expect_error(eval(call), "is not an argument of this function|an unnamed value",
      class = "kestrun_bad_argument", label = deparse1(call))
  }
  expect_error(fitted(fit, newdata = Nile),
    "`...` must be empty: `newdata` is not an argument of this function",
    fixed = TRUE, class = "kestrun_bad_argument")
})

test_that("monthly and quarterly dates read in tables as the print shows them", {
  skip_if_not_installed("generics")
  noise <- 0.2 * sin(1:24 * 2.5)
  cases <- list(
    list(ts(c(rep(0, 15), rep(1, 9)) + noise, start = c(1975, 1),
      frequency = 12), "Mar 1976", 1975 + 14 / 12),
    list(ts(c(rep(0, 11), rep(1, 9)) + noise[1:20], start = c(1974, 1),
      frequency = 4), "1976 Q3", 1976.5))
  for (case in cases) {
    test <- cusum_test(case[[1]], draws = 19)
    expect_identical(test$statistics$time, rep(case[[2]], 2))
    expect_identical(test$statistics$time_value, rep(case[[3]], 2))
    tidied <- generics::tidy(test)
    expect_identical(tidied$estimate, case[[2]])
    expect_identical(tidied$time_value, case[[3]])
    # The htest's own estimate stays the decimal time.
    expect_identical(test$estimate, c("break date" = case[[3]]))
  }
  # Annual series keep their years as numbers, with no second column.
  annual <- supf_test(Nile, draws = 19)
  expect_identical(annual$statistics$time[1], 1898)
  expect_null(annual$statistics$time_value)
})
