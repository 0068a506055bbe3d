# supf_test(): the F statistic of each candidate against two separate lm()
# fits, the sup, ave and exp statistics as defined (a large F included),
# the htest result, reuse of a reference and bad input.

test_that("F[j] is the Chow statistic of two separate lm() fits", {
  set.seed(1)
  n <- 30
  d <- data.frame(y = rnorm(n), x = cumsum(rnorm(n)), w = rep(0:1, 15))
  for (formula in list(y ~ 1, y ~ x, y ~ x + w)) {
    test <- supf_test(formula, data = d, trim = 0.2, draws = 9)
    k <- length(all.vars(formula))
    rss <- function(rows) sum(residuals(lm(formula, d[rows, ]))^2)
    expected <- vapply(test$breaks, function(j) {
      separate <- rss(1:j) + rss((j + 1):n)
      (rss(1:n) - separate) / (separate / (n - 2 * k))
    }, 1)
    expect_identical(test$breaks, 6:24)
    expect_equal(test$f, expected, tolerance = 1e-10, label = deparse1(formula))
    f <- test$f
    expect_identical(test$statistics$value[1:2], c(max(f), mean(f)))
    expect_equal(test$statistics$value[3], log(mean(exp(f / 2))), tolerance = 1e-14)
    expect_identical(test$location, test$breaks[which.max(f)])
  }
})

test_that("exp-F does not overflow where F is large", {
  y <- c(rep(0, 20), rep(1e4, 20)) + sin(1:40)
  test <- supf_test(y, draws = 9)
  f <- test$f
  expect_gt(max(f) / 2, log(.Machine$double.xmax))
  expect_true(is.finite(test$statistics$value[3]))
  expect_equal(test$statistics$value[3],
    max(f) / 2 + log(mean(exp(f / 2 - max(f) / 2))), tolerance = 1e-15)
  expect_identical(test$p.value, 1 / 10)
})

test_that("the result: htest, break date, several series, print, plot, reuse", {
  set.seed(2)
  nile <- supf_test(Nile, draws = 99)
  expect_s3_class(nile, c("kestrun_supf_test", "kestrun_test", "htest"))
  expect_identical(names(nile$statistic), "sup-F")
  expect_identical(nile$estimate, c("break date" = 1898))
  expect_identical(nile$statistics$statistic, c("sup-F", "ave-F", "exp-F"))
  expect_identical(nile$p.value, nile$statistics$p_value[1])
  ave <- supf_test(Nile, statistic = "ave", reference = nile$reference)
  expect_identical(names(ave$statistic), "ave-F")
  expect_identical(ave$statistics, nile$statistics)
  shown <- capture.output(print(nile))
  expect_match(shown, "The test is the sup-F", all = FALSE)
  expect_match(shown, "p-value <= 0.01 \\(the smallest 99 draws can give\\)", all = FALSE)
  several <- supf_test(cbind(mdeaths, fdeaths), draws = 19)
  expect_s3_class(several, "kestrun_supf_tests")
  expect_identical(several$series, c("mdeaths", "fdeaths"))
  expect_output(print(several), "Mar 1976|[A-Z][a-z]{2} 19[0-9]{2}")
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(nile))
  expect_invisible(plot(several))
  refused <- list(
    list(quote(supf_test(Nile, trim = 0.2, reference = nile$reference)),
      "`reference` is for another trim (0.15, where this test has 0.2)"),
    list(quote(supf_test(Nile, reference = cusum_test(Nile, draws = 9)$reference)),
      "`reference` is for the CUSUM test, not the sup-F test")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument")
  }
})

test_that("bad input stops naming the argument", {
  d <- data.frame(y = rnorm(12), x = 1:12, w = rep(0:1, 6), s = c(rep(0, 6), rep(1, 6)))
  cases <- list(
    list(quote(supf_test(rnorm(10), trim = 0.05)),
      "`trim` = 0.05 leaves a regime with fewer than 2 observations"),
    list(quote(supf_test(y ~ x + w, data = d, trim = 0.2)),
      "`trim` = 0.2 leaves a regime with fewer than 4 observations"),
    list(quote(supf_test(y ~ x + s, data = d, trim = 0.35)),
      "`trim` cannot help: s is constant over observations 1 to 6 and 7 to 12"),
    list(quote(supf_test(rnorm(10), statistic = "max")),
      "`statistic` must be one of \"sup\", \"ave\", \"exp\""),
    list(quote(supf_test(rnorm(10), sigma = 1)),
      "`sigma` is not an argument of this function"),
    list(quote(supf_test(y ~ x, data = d, offset = undefined_offset)),
      "`offset` is not an argument of this function")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})

test_that("two regimes that fit exactly give a huge F, never a negative one", {
  y <- ts(c(rep(0, 15), rep(1, 9)), frequency = 12)
  test <- supf_test(y, draws = 9)
  expect_identical(test$location, 15L)
  expect_gt(min(test$statistics$value), 1e12)
  expect_true(all(test$f >= 0))
})

test_that("two regimes that fit exactly give F = Inf however rounding falls", {
  # 0 and 1 leave no rounding; 0.1 and 0.3 leave some 1e-16, which gave F
  # of some 1e16 where the first gave Inf.
  cases <- list(
    list(y = c(rep(0, 15), rep(1, 9)), at = 15L),
    list(y = c(rep(0.1, 12), rep(0.3, 12)), at = 12L),
    list(y = c(rep(0.1, 12), 0.3 + 0.7 * seq(0.1, 1.2, by = 0.1)), at = 12L,
      formula = TRUE))
  for (case in cases) {
    test <- if (isTRUE(case$formula)) {
      t <- seq_along(case$y)
      y <- case$y
      supf_test(y ~ t, draws = 9)
    } else {
      supf_test(case$y, draws = 9)
    }
    infinite <- test$breaks[test$f == Inf]
    expect_identical(infinite, case$at, label = deparse1(case$y))
    expect_identical(test$statistics$value, rep(Inf, 3))
    expect_identical(test$location, case$at)
    expect_true(all(is.finite(test$f[test$breaks != case$at])))
  }
})

test_that("a trim that fails says which would do, or that none does", {
  set.seed(5)
  d <- data.frame(y = rnorm(12), x = 1:12, lead = c(0, 0, 0, rnorm(9)),
    pulse = as.numeric(1:12 == 6))
  cases <- list(
    list(quote(supf_test(rnorm(10), trim = 0.05)), paste(
      "`trim` = 0.05 leaves a regime with fewer than 2 observations (k + 1",
      "for 1 coefficient) among n = 10: the smallest trim that works here is",
      "0.2"), 0.2),
    # The first three rows of `lead` are 0: a regime needs four or more.
    list(quote(supf_test(y ~ lead, data = d, trim = 0.2)), paste(
      "`trim` = 0.2 leaves a regime with fewer than 3 observations (k + 1",
      "for 2 coefficients) among n = 12: the smallest trim that works here",
      "is 0.34"), 0.34),
    list(quote(supf_test(y ~ lead, data = d, trim = 0.25)), paste(
      "`trim` = 0.25 lets a regime end at observation 3, where the",
      "regressors of one regime are linearly dependent: the smallest trim",
      "that works here is 0.34"), 0.34),
    # One sentence, without blaming the trim given first.
    list(quote(supf_test(y ~ x + pulse, data = d, trim = 0.34)), paste(
      "`trim` cannot help: pulse is constant over observations 1 to 5 and 7",
      "to 12, so one regime or the other cannot estimate its coefficient",
      "wherever the break is; leave pulse out of the model, or keep its",
      "coefficient the same in every regime with breaks_fit(..., fixed = ~",
      "pulse)"), NULL),
    list(quote(supf_test(c(1, 3, 2), trim = 0.1)), paste(
      "`trim` = 0.1 leaves a regime with fewer than 2 observations (k + 1",
      "for 1 coefficient) among n = 3: n = 3 observations are too few for",
      "two regimes of 2 each"), NULL))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
    if (!is.null(case[[3]])) {
      # The trim it names works.
      call <- case[[1]]
      call$trim <- case[[3]]
      call$draws <- 9
      expect_s3_class(eval(call), "kestrun_supf_test")
    }
  }
})
