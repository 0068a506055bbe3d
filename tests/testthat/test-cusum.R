# cusum_test(): the path and statistics on a fixture, the inputs users hold,
# reuse of a reference, the htest result and the checks of the arguments.
# The references themselves are tested in test-design.R.

test_that("a change in mean: the path and both statistics as defined", {
  y <- c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8)
  n <- length(y)
  set.seed(1)
  test <- cusum_test(y, draws = 199, trim = 0.2)
  sigma <- sqrt(sum((y - mean(y))^2) / (n - 1))
  # The data's path and scale come from the cumulated residuals, as each
  # draw's do, so they agree with the plain definitions to rounding.
  expect_equal(test$sigma, sigma, tolerance = 1e-14)
  path <- cumsum(y - mean(y)) / (sigma * sqrt(n))
  expect_equal(test$path, path, tolerance = 1e-14)
  q <- seq_len(n) / n
  kept <- q >= 0.2 & q <= 0.8
  expect_identical(test$window, kept)
  expect_equal(test$statistics$value,
    c(max(abs(path)), max(abs(path[kept]) / (q * (1 - q))[kept]^0.5)),
    tolerance = 1e-14)
  expect_identical(test$statistics$location,
    c(which.max(abs(path)), which(kept)[which.max(abs(path[kept]) / sqrt((q * (1 - q))[kept]))]))
  expect_identical(unname(test$statistic), test$statistics$value[1])
  expect_identical(names(test$statistic), "CUSUM")
  expect_identical(test$p.value, test$statistics$p_value[1])
  expect_identical(test$estimate, c("break index" = test$statistics$location[1]))
  # The p-values are those of the reference's own draws.
  expect_identical(test$p.value,
    (1 + sum(test$reference$statistics$cusum >= test$statistic)) / (1 + 199))
  expect_identical(test$reference$draws, 199L)
  expect_match(test$reference_type, "^exact in finite samples for independent normal errors")
})

test_that("a regression's path comes from its OLS residuals and their scale", {
  data <- data.frame(y = c(2, 4, 3, 7, 6, 9, 8, 12, 11, 13), x = c(1:9, 12),
    w = c(0, 1, 0, 1, 1, 0, 1, 0, 0, 1))
  fit <- lm(y ~ x + w, data)
  set.seed(2)
  test <- cusum_test(y ~ x + w, data = data, draws = 99)
  expect_equal(test$path, unname(cumsum(residuals(fit))) / (summary(fit)$sigma * sqrt(10)),
    tolerance = 1e-13)
  expect_equal(test$sigma, summary(fit)$sigma, tolerance = 1e-13)
  expect_identical(test$data.name, "y ~ x + w with data data")
  expect_match(test$method, "coefficients of the regression")
  # Rows with missing values go as lm() drops them.
  holes <- rbind(data[1:3, ], data.frame(y = NA, x = 5, w = 1), data[4:10, ])
  set.seed(2)
  expect_identical(cusum_test(y ~ x + w, data = holes, draws = 99)$statistics,
    test$statistics)
  expect_error(cusum_test(y ~ x + w, data = holes, na.action = na.fail, draws = 9),
    "missing values")
})

test_that("a ts reports times, and several series share one reference", {
  set.seed(4)
  one <- cusum_test(Nile, draws = 299)
  expect_identical(one$location, 28L)
  expect_identical(one$time, 1898)
  expect_identical(one$estimate, c("break date" = 1898))
  expect_identical(one$statistics$time[1], 1898)
  expect_identical(one$time_points, as.numeric(time(Nile)))
  # The flow after 1898 shows no further change.
  expect_gt(cusum_test(window(Nile, start = 1899), draws = 299)$p.value, 0.2)

  series <- cbind(mdeaths, fdeaths)
  set.seed(5)
  both <- cusum_test(series, draws = 299)
  expect_s3_class(both, "kestrun_cusum_tests")
  expect_identical(both$series, c("mdeaths", "fdeaths"))
  reference <- attr(both, "reference")
  for (i in 1:2) {
    alone <- cusum_test(series[, i], reference = reference)
    tested <- attr(both, "tests")[[i]]
    expect_identical(tested$statistics, alone$statistics)
    expect_identical(tested$maxima, alone$maxima)
    expect_identical(both$cusum_p_value[i], alone$p.value)
    # A monthly date as print() shows it, its decimal time beside it.
    expect_identical(both$time_value[i], alone$time)
    expect_identical(both$time[i], format_time(alone$time, 12))
  }
  expect_output(print(both), "mdeaths")
  # A plain matrix: series named by column, or numbered.
  set.seed(6)
  plain <- cusum_test(matrix(rnorm(60), 20), draws = 9)
  expect_identical(plain$series, paste("Series", 1:3))
})

test_that("a reference is reused only for a test of the same design", {
  set.seed(7)
  first <- cusum_test(Nile, draws = 199)
  again <- cusum_test(Nile, reference = first$reference)
  expect_identical(again$statistics, first$statistics)
  expect_identical(again$maxima, first$maxima)
  # Any response of the same design, whatever it is called.
  other <- rev(as.numeric(Nile))
  expect_identical(cusum_test(other, reference = first$reference)$reference,
    first$reference)
  set.seed(8)
  lake <- cusum_test(LakeHuron ~ time(LakeHuron), draws = 99)
  y <- rnorm(98)
  t <- as.numeric(time(LakeHuron))
  expect_identical(cusum_test(y ~ t, reference = lake$reference)$reference,
    lake$reference)
  # A series and a formula without regressors share the design of a mean.
  expect_identical(cusum_test(other ~ 1, reference = first$reference)$statistics,
    cusum_test(other, reference = first$reference)$statistics)
  refused <- list(
    list(quote(cusum_test(Nile, trim = 0.1, reference = first$reference)),
      "`reference` is for another trim (0.15, where this test has 0.1)"),
    list(quote(cusum_test(Nile, grid = 0, reference = first$reference)),
      "`reference` is for another grid of penalty levels"),
    list(quote(cusum_test(Nile, penalty = 1, reference = first$reference)),
      "`reference` is for another penalty"),
    list(quote(cusum_test(Nile, sigma = 150, reference = first$reference)),
      "`reference` studentises by the residual standard deviation; this test takes the scale as known"),
    list(quote(cusum_test(window(Nile, end = 1960), reference = first$reference)),
      "`reference` is for 100 observations, these data have 90"),
    list(quote(cusum_test(LakeHuron ~ time(LakeHuron), reference = first$reference)),
      "`reference` is for 100 observations, these data have 98"),
    list(quote(cusum_test(y ~ sin(t), reference = lake$reference)),
      "`reference` is for other regressors (2 coefficients, other values)"),
    list(quote(cusum_test(y ~ t + I(t^2), reference = lake$reference)),
      "`reference` is for other regressors (2 coefficients, where this model has 3)"),
    list(quote(cusum_test(Nile, reference = supf_test(Nile, draws = 9)$reference)),
      "`reference` is for the sup-F test, not the CUSUM test"),
    list(quote(cusum_test(Nile, reference = list())),
      "`reference` must be the `reference` element of an earlier test's result, not a list")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})

test_that("the result is an htest in the field's words", {
  set.seed(8)
  test <- cusum_test(Nile, statistic = "standardised", draws = 99)
  expect_s3_class(test, "htest")
  expect_identical(names(test$statistic), "standardised CUSUM")
  expect_identical(test$p.value, test$statistics$p_value[2])
  expect_identical(test$estimate, c("break date" = test$statistics$time[2]))
  shown <- capture.output(print(test))
  expect_match(shown, "OLS-based CUSUM test for a change in the mean", all = FALSE)
  expect_match(shown, "standardised CUSUM = ", all = FALSE)
  expect_match(shown, "^Penalised CUSUM statistics", all = FALSE)
  expect_false(any(grepl("constant|power", shown)))
  if (requireNamespace("broom", quietly = TRUE)) {
    tidy <- broom::tidy(test)
    expect_identical(nrow(tidy), 1L)
    expect_identical(unname(tidy$statistic), unname(test$statistic))
    expect_identical(unname(tidy$estimate), unname(test$estimate))
  }
  expect_identical(names(test$maxima), c("level", "value", "location", "time",
    "p_value", "adjusted", "mc_lower", "mc_upper"))
  expect_identical(test$maxima$value[1], test$statistics$value[1])
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(test))
  expect_invisible(plot(test, legend = FALSE))
  expect_error(plot(test, legend = NA), "`legend` must be TRUE or FALSE",
    class = "kestrun_bad_argument")
  # Several panels, one legend below them; the layout is given back.
  before <- par("mfrow", "mar", "oma", "fig")
  expect_invisible(plot(cusum_test(cbind(a = rnorm(30), b = rnorm(30)), draws = 9)))
  expect_identical(par("mfrow", "mar", "oma", "fig"), before)
})

test_that("sigma: the residual scale, a long-run scale, or a given one", {
  y <- as.numeric(LakeHuron)
  set.seed(9)
  residual <- cusum_test(y, draws = 9)
  given <- cusum_test(y, sigma = 2, draws = 9)
  expect_identical(given$sigma, 2)
  expect_equal(given$path, cumsum(y - mean(y)) / (2 * sqrt(length(y))),
    tolerance = 1e-14)
  skip_if_not_installed("sandwich")
  hac <- cusum_test(y, sigma = "hac", draws = 9)
  e <- y - mean(y)
  fit <- lm(e ~ 1)
  bandwidth <- sandwich::bwAndrews(fit, kernel = "Quadratic Spectral", prewhite = 0)
  expect_identical(hac$bandwidth, bandwidth)
  expect_equal(hac$sigma^2 / length(y), drop(sandwich::kernHAC(fit,
    kernel = "Quadratic Spectral", bw = bandwidth, prewhite = FALSE, adjust = FALSE)),
    tolerance = 1e-12)
  # Positive autocorrelation: the long-run scale is the larger.
  expect_gt(hac$sigma, residual$sigma)
  expect_output(print(hac), "long-run \\(HAC\\) standard deviation, bandwidth")
})

test_that("bad input stops naming the argument", {
  no_intercept <- data.frame(y = rnorm(10), x = 1:10)
  square <- data.frame(y = c(1, 3, 2), x = c(1, 2, 3), w = c(0, 1, 0))
  cases <- list(
    list(quote(cusum_test(c(1, NA, 3, 4))), "`x` must not contain missing values (NA or NaN); element 2 is NA"),
    list(quote(cusum_test(cbind(a = 1:5, b = c(1, 2, Inf, 4, 5)))), "`x` must be finite; row 3, column 2 is Inf"),
    list(quote(cusum_test(c(1, 2))), "`x` has 2 observations: the test needs at least 3"),
    list(quote(cusum_test(letters)), "`x` must be a numeric vector, a matrix of series (one per column), a ts or a zoo series; for a regression give a formula; not a character vector"),
    list(quote(cusum_test(data.frame(a = 1:5))), "not a data frame"),
    list(quote(cusum_test(rep(2, 10))), "`x` has no variation around its fitted model"),
    list(quote(cusum_test(y ~ x - 1, data = no_intercept)), "`formula` must have an intercept"),
    list(quote(cusum_test(y ~ x + I(2 * x), data = no_intercept)), "`formula` has linearly dependent regressors"),
    list(quote(cusum_test(y ~ x, data = no_intercept[1:2, ])), "`formula` leaves 2 observations"),
    list(quote(cusum_test(y ~ x + w, data = square)), "`formula` has 3 coefficients for 3 observations"),
    list(quote(cusum_test(1:10, sigma = "robust")), "`sigma` must be one of \"residual\", \"hac\""),
    list(quote(cusum_test(1:10, sigma = -1)), "`sigma` must be positive"),
    list(quote(cusum_test(1:10, statistic = "power")), "`statistic` must be one of \"cusum\", \"standardised\""),
    list(quote(cusum_test(1:10, trim = 0.5)), "`trim` must be from 0 to below 0.5"),
    list(quote(cusum_test(1:3, trim = 0.45)), "`trim` = 0.45 leaves the standardised statistic no position"),
    list(quote(cusum_test(1:10, penalty = -1)), "`penalty` must be non-negative"),
    list(quote(cusum_test(1:10, penalty = 1:3)), "`penalty` has 3 elements where the data have 10 observations"),
    list(quote(cusum_test(1:10, grid = c(1, 0))), "`grid` must be non-decreasing"),
    list(quote(cusum_test(1:10, draws = 0)), "`draws` must be a whole number"),
    list(quote(cusum_test(1:10, chunks = 0, draws = 5)), "`chunks` must be a whole number")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})

test_that("a misspelt argument stops, and repeated series names are made unique", {
  expect_error(cusum_test(Nile, alpha = 0.01),
    "`...` must be empty: `alpha` is not an argument of this function",
    fixed = TRUE, class = "kestrun_bad_argument")
  expect_error(cusum_test(y ~ 1, data = data.frame(y = 1:5), draws = 9, trimm = 0.1),
    "`trimm` is not an argument", class = "kestrun_bad_argument")
  set.seed(10)
  twice <- cusum_test(cbind(a = rnorm(20), a = rnorm(20), rnorm(20)), draws = 9)
  expect_identical(twice$series, c("a", "a.1", "Series 3"))
  expect_false(identical(twice$cusum[1], twice$cusum[2]))
})

test_that("print: p-value columns by statistic, dates not significant, details on request", {
  set.seed(11)
  several <- supf_test(cbind(mdeaths, fdeaths), draws = 19)
  shown <- capture.output(print(several))
  header <- shown[grep("^ +series", shown)]
  expect_identical(strsplit(trimws(header), " +")[[1]], c("series", "sup-F",
    "p(sup-F)", "ave-F", "p(ave-F)", "exp-F", "p(exp-F)", "at"))
  # 19 draws cannot make a p-value of 0.05 or less unless the statistic
  # beats every draw; the print says when the date is not significant.
  cases <- list(list(p = 0.01, note = FALSE), list(p = 0.05, note = FALSE),
    list(p = 0.3, note = TRUE))
  test <- cusum_test(Nile, draws = 19)
  for (case in cases) {
    test$p.value <- case$p
    line <- grep("^estimated break date", capture.output(print(test)), value = TRUE)
    expect_identical(line, paste0("estimated break date: 1898",
      if (case$note) " (not significant at the 5% level)"))
  }
  # The penalised statistics: named in the print, shown by summary().
  plain <- capture.output(print(test))
  detailed <- capture.output(summary(test))
  expect_identical(capture.output(print(test, details = TRUE)), detailed)
  expect_false(any(grepl("^ +level +value", plain)))
  expect_match(plain, "^Penalised CUSUM statistics at 5 levels: summary\\(\\) shows them",
    all = FALSE)
  header <- grep("^ +level +value +at +p-value +adjusted$", detailed)
  expect_length(header, 1)
  levels <- vapply(strsplit(trimws(detailed[header + 1:5]), " +"), `[`, "", 1)
  expect_identical(levels, c("0.00", "0.25", "0.50", "0.75", "1.00"))
  expect_error(print(test, details = NA), "`details` must be TRUE or FALSE",
    class = "kestrun_bad_argument")
  # ave-F has no date, and says why.
  ave <- supf_test(Nile, statistic = "ave", draws = 9)
  expect_match(capture.output(print(ave)),
    "^no estimated date: the ave-F averages over the dates$", all = FALSE)
  # Without times, the date is the data's row; a dropped row is counted.
  d <- data.frame(y = c(rnorm(10), NA, rnorm(10, 3)), x = rnorm(21))
  gappy <- cusum_test(y ~ x, data = d, draws = 9)
  expect_identical(unname(gappy$estimate),
    setdiff(1:21, 11)[gappy$location])
  expect_match(capture.output(print(gappy)), "a row of the data", all = FALSE)
})
