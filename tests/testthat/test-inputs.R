# The inputs users bring to cusum_test() and supf_test(): formulas with
# offsets, regressors in extreme units, zoo and xts series, times kept
# through subset and na.action, arguments refused, and tidy()/glance().

offset_data <- function() {
  set.seed(11)
  n <- 24
  d <- data.frame(z = rnorm(n), o = runif(n, 0, 5))
  d$y <- 1 + 0.5 * d$z + d$o + rnorm(n)
  d
}

# The F statistic of a change after observation j from two lm() fits.
chow_f <- function(y, X, j) {
  n <- length(y)
  k <- ncol(X)
  rss <- function(rows) sum(stats::lm.fit(X[rows, , drop = FALSE], y[rows])$residuals^2)
  split <- rss(1:j) + rss((j + 1):n)
  (rss(1:n) - split) / (split / (n - 2 * k))
}

test_that("an offset() leaves the tests of the residuals of lm() with the offset", {
  d <- offset_data()
  n <- nrow(d)
  fit <- lm(y ~ z + offset(o), data = d)
  cusum <- cusum_test(y ~ z + offset(o), data = d, draws = 9)
  expect_equal(cusum$path, unname(cumsum(residuals(fit)) / (sigma(fit) * sqrt(n))),
    tolerance = 1e-12)
  supf <- supf_test(y ~ z + offset(o), data = d, draws = 9)
  X <- model.matrix(fit)
  f <- vapply(supf$breaks, function(j) chow_f(d$y - d$o, X, j), 1)
  expect_equal(supf$f, f, tolerance = 1e-12)
  expect_equal(unname(supf$statistic), max(f), tolerance = 1e-12)
})

test_that("a regressor in extreme units gives the statistics of its plain units", {
  d <- offset_data()
  for (test in list(cusum_test, supf_test)) {
    plain <- test(y ~ z, data = d, draws = 9)$statistics$value
    for (factor in c(1e160, 1e-170)) {
      scaled <- transform(d, z = z * factor)
      expect_equal(test(y ~ z, data = scaled, draws = 9)$statistics$value,
        plain, tolerance = 1e-10, info = format(factor))
    }
  }
})

test_that("the standardised statistic never locates at a trimmed position", {
  # |P| peaks at position 1, outside the window 3..17; inside it only
  # position 3 is positive.
  x <- ts(c(3, -3, 0.5, -0.5, rep(0, 16)), start = 1981)
  test <- cusum_test(x, statistic = "standardised", sigma = 1, draws = 9)
  expect_identical(which(test$window), 3:17)
  expect_identical(test$statistics$location, c(1L, 3L))
  expect_identical(test$location, 3L)
  expect_identical(test$estimate, c("break date" = 1983))
  expect_equal(unname(test$statistic),
    0.5 / sqrt(20) / sqrt(3 / 20 * 17 / 20), tolerance = 1e-12)
  # Nothing positive inside the window: no location at all, not the
  # trimmed positions 1 and 19 where |P| is 1 / sqrt(20).
  flat <- cusum_test(ts(c(1, -1, rep(0, 16), 1, -1), start = 1981),
    statistic = "standardised", sigma = 1, draws = 9)
  expect_identical(flat$location, 0L)
  expect_null(flat$estimate)
  expect_identical(flat$statistics$location[2], 0L)
  expect_output(print(flat), "no estimated date")
})

test_that("\"standardized\" is \"standardised\", and the window marks the kept positions", {
  x <- c(rnorm(10), rnorm(10, 2))
  set.seed(3)
  british <- cusum_test(x, statistic = "standardised", draws = 19)
  set.seed(3)
  american <- cusum_test(x, statistic = "standardized", draws = 19)
  expect_identical(american, british)
  expect_identical(american$headline, "standardised")
  expect_identical(names(american$statistic), "standardised CUSUM")
  for (trim in c(0, 0.15, 0.3)) {
    test <- cusum_test(x, trim = trim, draws = 9)
    # The path's variance is 0 at the last position, whatever the trim.
    kept <- seq_len(20) / 20 >= trim & seq_len(20) / 20 <= 1 - trim &
      seq_len(20) < 20
    expect_identical(test$window, kept, info = format(trim))
  }
})

test_that("inputs no test takes are refused with the argument named", {
  d <- offset_data()
  d$y[3] <- NA
  cases <- list(
    list(quote(cusum_test(y ~ z, data = d, offset = w)),
      "`...` must be empty: `offset` is not an argument of this function"),
    list(quote(supf_test(y ~ z, data = d, weights = -o)),
      "`weights` must be non-negative; element 1 is"),
    list(quote(cusum_test(y ~ z, data = d, na.action = na.pass)),
      "`na.action` left missing values in the model"),
    list(quote(supf_test(y ~ z, data = d, na.action = na.pass)),
      "`na.action` left missing values in the model"),
    list(quote(cusum_test(c(TRUE, FALSE, TRUE, TRUE))),
      "`x` must be a numeric vector.*not a logical vector"),
    list(quote(supf_test(c(TRUE, FALSE, TRUE, TRUE))),
      "`x` must be a numeric vector.*not a logical vector"))
  for (case in cases) {
    # `w` is nowhere: evaluating it would fail with another error.
    expect_error(eval(case[[1]]), case[[2]], class = "kestrun_bad_argument",
      info = deparse1(case[[1]]))
  }
})

test_that("every method takes its test's options, and names one it does not know", {
  set.seed(1)
  d <- data.frame(y = rnorm(30), t = 1:30)
  fit <- lm(y ~ t, data = d)
  # call, the unknown argument, the option it is taken for a misspelling of
  cases <- list(
    list(quote(cusum_test(d$y, sigmaa = 2)), "sigmaa", "sigma"),
    list(quote(cusum_test(y ~ t, data = d, threds = 1)), "threds", "threads"),
    list(quote(cusum_test(fit, lagz = "t")), "lagz", "lags"),
    list(quote(supf_test(fit, statistc = "ave")), "statistc", "statistic"),
    list(quote(supf_test(y ~ t, data = d, alpha = 1)), "alpha", NA),
    list(quote(supf_test(d$y, foo = 1)), "foo", NA),
    list(quote(breaks_test(y ~ t, data = d, max_braeks = 2)), "max_braeks",
      "max_breaks"),
    list(quote(breaks_test(d$y, weights = d$t)), "weights", NA),
    list(quote(breaks_fit(y ~ t, data = d, criteria = "LWZ")), "criteria",
      "criterion"),
    list(quote(breaks_fit(d$y, drawz = 9)), "drawz", "draws")
  )
  for (case in cases) {
    message <- sprintf(
      "`...` must be empty: `%s` is not an argument of this function%s",
      case[[2]], if (is.na(case[[3]])) "" else
        sprintf("; did you mean `%s`?", case[[3]]))
    condition <- expect_error(eval(case[[1]]), class = "kestrun_bad_argument",
      label = deparse1(case[[1]]))
    expect_identical(conditionMessage(condition), message)
  }
  # The formula's and lm()'s methods pass the default method's options on
  # as it takes them: by name in part, choices as match.arg() has them.
  options <- list(sig = 2, statistic = "standardised", grid = c(0, 1),
    draws = 19)
  runs <- lapply(list(d$y ~ d$t, fit), function(model) {
    set.seed(2)
    do.call(cusum_test, c(list(model), options))
  })
  set.seed(2)
  direct <- cusum_test(y ~ t, data = d, sigma = 2, grid = c(0, 1),
    draws = 19, statistic = "standardised")
  for (run in runs) {
    expect_identical(run[c("statistic", "statistics", "maxima", "sigma")],
      direct[c("statistic", "statistics", "maxima", "sigma")])
  }
  set.seed(3)
  exp_f <- supf_test(fit, vcov = "HC", statistic = "exp", draws = 19)
  expect_identical(c(exp_f$headline, exp_f$vcov), c("exp", "HC"))
})

test_that("a formula keeps the dates of the rows it uses", {
  set.seed(2)
  y <- ts(c(rnorm(12), rnorm(12, 3)), start = c(1975, 1), frequency = 12)
  w <- rnorm(24)
  # A multivariate ts as data.
  lagged <- ts(cbind(y = y[-1], lag = y[-24]), start = c(1975, 2),
    frequency = 12)
  for (test in list(cusum_test, supf_test)) {
    result <- test(y ~ lag, data = lagged, draws = 9)
    expect_identical(result$time_points, as.numeric(time(lagged)))
    expect_identical(unname(result$estimate), as.numeric(time(lagged))[result$location])
    expect_identical(result$frequency, 12)
  }
  # subset of a ts response.
  kept <- cusum_test(y ~ w, subset = 3:20, draws = 9)
  expect_identical(kept$time_points, as.numeric(time(y))[3:20])
  # na.omit drops a row and keeps the others' dates.
  gappy <- y
  gappy[5] <- NA
  omitted <- supf_test(gappy ~ w, draws = 9)
  expect_identical(omitted$time_points, as.numeric(time(y))[-5])
  expect_identical(unname(omitted$estimate), as.numeric(time(y))[-5][omitted$location])
})

test_that("monthly and quarterly dates print as print(ts) shows them", {
  # A step with a little noise: the statistics peak at the last observation
  # before it, 15 (Mar 1976) and 11 (1976 Q3).
  noise <- 0.2 * sin(1:24 * 2.5)
  monthly <- ts(c(rep(0, 15), rep(1, 9)) + noise, start = c(1975, 1),
    frequency = 12)
  quarterly <- ts(c(rep(0, 11), rep(1, 9)) + noise[1:20], start = c(1974, 1),
    frequency = 4)
  cases <- list(
    list(monthly, "Mar 1976"), list(quarterly, "1976 Q3"))
  for (case in cases) {
    for (test in list(cusum_test, supf_test)) {
      one <- test(case[[1]], draws = 9)
      shown <- capture.output(print(one))
      # Nine draws cannot make it significant, and the print says so.
      expect_true(any(grepl(paste0("estimated break date: ", case[[2]],
        " \\(cannot be significant at the 5% level with 9 draws\\)$"), shown)))
      several <- test(cbind(a = case[[1]], b = 2 * case[[1]]), draws = 9)
      shown <- capture.output(print(several))
      expect_identical(sum(grepl(paste0(" ", case[[2]], "$"), shown)), 2L)
      expect_false(any(grepl("1976\\.", shown)))
    }
  }
})

test_that("the HAC bandwidth is the test's parameter and is printed", {
  skip_if_not_installed("sandwich")
  test <- cusum_test(LakeHuron, sigma = "hac", draws = 9)
  expect_identical(names(test$parameter), "bandwidth")
  expect_identical(unname(test$parameter), test$bandwidth)
  expect_output(print(test), sprintf("CUSUM = .*, bandwidth = %s, p-value",
    format(test$bandwidth, digits = 3)))
  expect_null(cusum_test(LakeHuron, draws = 9)$parameter)
})

test_that("zoo and xts series are tested on their values and keep their index", {
  skip_if_not_installed("zoo")
  skip_if_not_installed("xts")
  set.seed(5)
  values <- cbind(a = c(rnorm(10), rnorm(10, 2)), b = rnorm(20))
  months <- zoo::as.yearmon(1976 + (2:21) / 12)
  days <- as.Date("2020-01-01") + 0:19
  hours <- as.POSIXct("2020-01-01", tz = "UTC") + 3600 * 0:19
  cases <- list(
    list(zoo::zoo(values[, "a"], months), months),
    list(zoo::zoo(values[, "a"], 1:20 / 4), 1:20 / 4),
    list(xts::xts(values[, "a", drop = FALSE], days), days),
    list(zoo::zoo(values, zoo::as.yearqtr(1976 + 0:19 / 4)),
      zoo::as.yearqtr(1976 + 0:19 / 4)),
    list(xts::xts(values, hours), hours))
  for (case in cases) {
    series <- case[[1]]
    index <- case[[2]]
    info <- class(index)[1]
    input <- kestrun:::series_input(series, "series", NULL)
    # The index as it is, Dates, date-times, months and quarters alike.
    expect_identical(input$time, index, info = info)
    expect_identical(input$time_labels,
      if (is.numeric(index) && !is.object(index)) NULL else format(index),
      info = info)
    expect_identical(input$y, unname(as.matrix(zoo::coredata(series)) + 0),
      info = info)
    for (test in list(cusum_test, supf_test)) {
      set.seed(1)
      result <- test(series, draws = 9)
      set.seed(1)
      plain <- test(zoo::coredata(series), draws = 9)
      if (inherits(result, "kestrun_tests")) {
        expect_identical(result$series, c("a", "b"), info = info)
        expect_identical(result$time, index[result$location], info = info)
        result <- attr(result, "tests")[[1]]
        plain <- attr(plain, "tests")[[1]]
      }
      expect_identical(result$statistics$value, plain$statistics$value,
        info = info)
      expect_identical(result$time_points, index, info = info)
      expect_identical(result$estimate,
        stats::setNames(index[result$location], "break date"), info = info)
    }
  }
})

test_that("a formula with a zoo or xts response, or zoo data, keeps the index", {
  skip_if_not_installed("zoo")
  skip_if_not_installed("xts")
  set.seed(6)
  days <- as.Date("2020-01-01") + 0:23
  y <- zoo::zoo(c(rnorm(12), rnorm(12, 2)), days)
  w <- rnorm(24)
  frame_call <- quote(stats::model.frame(formula = y ~ w, subset = -(1:2)))
  input <- kestrun:::formula_input(frame_call, environment(), y ~ w, NULL,
    "y ~ w", NULL)
  expect_identical(input$time, days[-(1:2)])
  expect_identical(input$time_labels, format(days)[-(1:2)])
  reference <- lm(zoo::coredata(y) ~ w, subset = -(1:2))
  expect_equal(input$y[, 1], unname(model.response(model.frame(reference))),
    tolerance = 0)
  yx <- xts::xts(zoo::coredata(y), days)
  data <- zoo::zoo(cbind(y = zoo::coredata(y), w = w), days)
  data$w[4] <- NA
  for (test in list(cusum_test, supf_test)) {
    set.seed(1)
    plain <- test(zoo::coredata(y) ~ w, draws = 9)
    for (response in list(y, yx)) {
      set.seed(1)
      result <- test(response ~ w, draws = 9)
      expect_identical(result$statistics$value, plain$statistics$value)
      expect_identical(result$time_points, days)
    }
    gappy <- test(y ~ w, data = data, draws = 9)
    expect_identical(gappy$time_points, days[-4])
  }
})

test_that("tidy() gives a row per series and glance() one for the call", {
  skip_if_not_installed("broom")
  set.seed(7)
  both <- cusum_test(cbind(mdeaths, fdeaths), statistic = "standardised",
    draws = 19)
  tests <- attr(both, "tests")
  tidied <- broom::tidy(both)
  expect_identical(names(tidied), c("series", "statistic", "p.value",
    "p.value.low", "p.value.high", "estimate", "location", "time_value",
    "method", "alternative"))
  expect_identical(tidied$series, c("mdeaths", "fdeaths"))
  expect_identical(tidied$statistic, both$standardised)
  expect_identical(tidied$p.value, both$standardised_p_value)
  expect_identical(tidied$p.value.low,
    vapply(tests, function(t) t$statistics$mc_lower[2], 1, USE.NAMES = FALSE))
  expect_identical(tidied$p.value.high,
    vapply(tests, function(t) t$statistics$mc_upper[2], 1, USE.NAMES = FALSE))
  expect_identical(tidied$estimate, both$time)
  expect_identical(broom::tidy(tests$fdeaths), tidied[2, -1, drop = FALSE],
    ignore_attr = TRUE)
  expect_identical(broom::glance(both), data.frame(nobs = 72L, series = 2L,
    draws = 19L, trim = 0.15, design = "mean",
    reference = tests[[1]]$reference_type, method = tests[[1]]$method))
  # A test without a location, and one with a bandwidth.
  f <- broom::tidy(supf_test(Nile, statistic = "ave", draws = 9))
  expect_identical(f$estimate, NA_real_)
  expect_identical(f$location, NA_integer_)
  skip_if_not_installed("sandwich")
  hac <- cusum_test(cbind(a = LakeHuron, b = rev(LakeHuron)), sigma = "hac",
    draws = 9)
  expect_identical(broom::tidy(hac)$parameter,
    vapply(attr(hac, "tests"), `[[`, 1, "bandwidth", USE.NAMES = FALSE))
})

test_that("an lm() fit and several responses are tested as their formulas", {
  d <- offset_data()
  d$w <- seq(0.5, 2, length.out = nrow(d))
  fit <- lm(y ~ z + offset(o), data = d, weights = w)
  for (test in list(cusum_test, supf_test)) {
    set.seed(1)
    from_fit <- test(fit, draws = 9)
    set.seed(1)
    from_formula <- test(y ~ z + offset(o), data = d, weights = w, draws = 9)
    expect_identical(from_fit$statistics, from_formula$statistics)
    expect_identical(from_fit$reference$statistics,
      from_formula$reference$statistics)
    expect_identical(from_fit$data.name, "y ~ z + offset(o) with data d")
    # Several responses: each against the one reference, as a matrix of
    # series is.
    set.seed(2)
    bound <- test(cbind(mdeaths, fdeaths) ~ 1, draws = 9)
    set.seed(2)
    series <- test(cbind(mdeaths, fdeaths), draws = 9)
    expect_identical(bound$series, c("mdeaths", "fdeaths"))
    expect_identical(attr(bound, "reference"), attr(series, "reference"))
    expect_identical(bound[names(kind_of(attr(bound, "tests")[[1]])$statistics)],
      series[names(kind_of(attr(series, "tests")[[1]])$statistics)])
    expect_identical(bound$time, series$time)
  }
  glm_fit <- glm(y ~ z, data = d)
  expect_error(cusum_test(glm_fit, draws = 9), paste0("`x` is an object of ",
    "class \"glm\": the tests take a linear model fitted by least squares"),
    class = "kestrun_bad_argument")
})

test_that("weights are lm()'s: the Chow F of weighted fits, rows of weight 0 left out", {
  d <- offset_data()
  n <- nrow(d)
  d$w <- rep(c(1, 3, 0.5), length.out = n)
  test <- supf_test(y ~ z, data = d, weights = w, draws = 9)
  X <- model.matrix(~ z, d) * sqrt(d$w)
  f <- vapply(test$breaks, function(j) chow_f(d$y * sqrt(d$w), X, j), 1)
  expect_equal(test$f, f, tolerance = 1e-12)
  cusum <- cusum_test(y ~ z, data = d, weights = w, draws = 9)
  fit <- lm(y ~ z, data = d, weights = w)
  expect_equal(cusum$path, unname(cumsum(residuals(fit) * sqrt(d$w)) /
    (sigma(fit) * sqrt(n))), tolerance = 1e-12)
  # Weights of 1 and 0 are the rows of weight 1, the data's rows kept.
  d$w <- rep(1, n)
  d$w[c(3, 10)] <- 0
  for (test in list(cusum_test, supf_test)) {
    set.seed(3)
    weighted <- test(y ~ z, data = d, weights = w, draws = 9)
    set.seed(3)
    kept <- test(y ~ z, data = d, subset = -c(3, 10), draws = 9)
    expect_identical(weighted$statistics, kept$statistics)
    expect_identical(weighted$estimate, kept$estimate)
    expect_identical(weighted$time_points, setdiff(seq_len(n), c(3, 10)))
  }
})

test_that("the response's units change no statistic, and rounding is no variation", {
  plain <- list(cusum_test(Nile, draws = 9), supf_test(Nile, draws = 9))
  for (factor in c(2^1000, 2^-1000, 1e154, 1e-170)) {
    for (i in 1:2) {
      test <- list(cusum_test, supf_test)[[i]]
      scaled <- test(as.numeric(Nile) * factor, reference = plain[[i]]$reference)
      info <- paste(format(factor), plain[[i]]$method)
      if (factor %in% c(2^1000, 2^-1000)) {
        # A power of 2 changes no digit.
        expect_identical(scaled$statistics[c("value", "p_value")],
          plain[[i]]$statistics[c("value", "p_value")], info = info)
        if (i == 1) expect_identical(scaled$sigma, plain[[1]]$sigma * factor)
      } else {
        expect_equal(scaled$statistics$value, plain[[i]]$statistics$value,
          tolerance = 1e-12, info = info)
      }
    }
  }
  x <- seq(0.1, 3, by = 0.1)
  exact <- 0.3 + 0.7 * x
  # Residuals of some 1e-16 on a response of order 1: an exact fit.
  expect_gt(max(abs(residuals(lm(exact ~ x)))), 0)
  refused <- list(
    quote(supf_test(exact ~ x, draws = 9)),
    quote(cusum_test(exact ~ x, draws = 9)),
    quote(cusum_test(rep(0.1, 10), sigma = "hac", draws = 9)),
    quote(cusum_test(cbind(a = rnorm(10), b = rep(0.1, 10)), draws = 9)))
  for (call in refused) {
    expect_error(eval(call), "has no variation around its fitted model",
      class = "kestrun_bad_argument", label = deparse1(call))
  }
  # A small variation on a large level is data.
  set.seed(4)
  expect_no_error(cusum_test(1e10 + rnorm(30), draws = 9))
})

test_that("infinite data, threads and draws beside a reference are named", {
  d <- data.frame(y = c(1, 5, Inf, 4, 2, 6, 7, 3), x = 1:8)
  y <- d$y
  x <- d$x
  set.seed(5)
  nile <- cusum_test(Nile, draws = 9)
  cases <- list(
    list(quote(cusum_test(y ~ x, data = d, draws = 9)),
      "`data` has an infinite value: y is Inf in row 3; the tests need finite values"),
    list(quote(supf_test(y ~ log(x - 1), draws = 9)),
      "`formula` has an infinite value: y is Inf in row 3"),
    list(quote(supf_test(x ~ log(x - 1), draws = 9)),
      "`formula` has an infinite value: log(x - 1) is -Inf in row 1"),
    list(quote(cusum_test(Nile, reference = nile$reference, draws = 99)),
      "`draws` = 99, but `reference` holds 9 draws and is used as it is"))
  for (threads in list(0, 2.5, -1, "2", NA, c(1, 2))) {
    cases <- c(cases, list(list(bquote(supf_test(Nile, draws = 9,
      threads = .(threads))), "`threads` must be")))
  }
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
  # The reference's own number of draws is no conflict.
  expect_identical(cusum_test(Nile, reference = nile$reference, draws = 9),
    nile)
})

test_that("dates keep their class in tidy() and the table of several series", {
  skip_if_not_installed("xts")
  skip_if_not_installed("broom")
  set.seed(8)
  days <- as.Date("2021-03-01") + 0:29
  series <- xts::xts(cbind(a = c(rnorm(15), rnorm(15, 3)), b = rnorm(30)), days)
  both <- supf_test(series, draws = 9)
  expect_identical(both$time, days[both$location])
  tidied <- broom::tidy(both)
  expect_identical(tidied$estimate, days[both$location])
  one <- attr(both, "tests")$a
  expect_identical(broom::tidy(one)$estimate, days[one$location])
  expect_identical(one$statistics$time, days[one$statistics$location])
  # ave-F and exp-F have no date: NA, in the class of the dates.
  expect_identical(one$statistics$time[2:3], days[c(NA_integer_, NA_integer_)])
})
