# coef(), fitted() and residuals() of a test: the two regimes at its date,
# against lm() on each part of the data; confint() gives the interval of
# the date.

regime_data <- function() {
  set.seed(21)
  n <- 30
  d <- data.frame(x = cumsum(rnorm(n)), o = runif(n), w = runif(n, 0.5, 2))
  d$y <- ifelse(seq_len(n) <= 18, 1 + d$x, 4 - 0.5 * d$x) + d$o + rnorm(n)
  d
}

test_that("the regimes are lm()'s fits before and after the date", {
  d <- regime_data()
  n <- nrow(d)
  cases <- list(
    list(formula = y ~ x, weights = NULL),
    list(formula = y ~ x + offset(o), weights = NULL),
    list(formula = y ~ x + offset(o), weights = d$w))
  for (case in cases) {
    label <- paste(deparse1(case$formula), if (!is.null(case$weights)) "weighted")
    set.seed(1)
    test <- supf_test(case$formula, data = d, weights = case$weights, draws = 9)
    j <- test$location
    fits <- lapply(list(1:j, (j + 1):n), function(rows) {
      part <- d[rows, ]
      if (is.null(case$weights)) return(lm(case$formula, data = part))
      part$wt <- case$weights[rows]
      lm(case$formula, data = part, weights = wt)
    })
    expect_identical(coef(test), rbind(`1 to 18` = coef(fits[[1]]),
      `19 to 30` = coef(fits[[2]]))[, , drop = FALSE], label = label)
    expect_identical(fitted(test), unname(c(fitted(fits[[1]]), fitted(fits[[2]]))),
      label = label)
    expect_identical(residuals(test),
      unname(c(residuals(fits[[1]]), residuals(fits[[2]]))), label = label)
  }
})

test_that("the date is the test's, or sup-F's for ave-F; several series, none", {
  set.seed(2)
  sup <- supf_test(Nile, draws = 9)
  ave <- supf_test(Nile, statistic = "ave", reference = sup$reference)
  expect_null(ave$estimate)
  expect_identical(coef(ave), coef(sup))
  expect_identical(rownames(coef(sup)), c("1871 to 1898", "1899 to 1970"))
  nile <- as.numeric(Nile)
  expect_identical(unname(coef(sup)[, 1]),
    unname(c(coef(lm(nile[1:28] ~ 1)), coef(lm(nile[29:100] ~ 1)))))
  # A CUSUM test's date is where its path peaks.
  cusum <- cusum_test(Nile, draws = 9)
  ends <- time(Nile)[c(1, cusum$location, cusum$location + 1, 100)]
  expect_identical(rownames(coef(cusum)),
    c(paste(ends[1:2], collapse = " to "), paste(ends[3:4], collapse = " to ")))
  both <- supf_test(cbind(mdeaths, fdeaths), draws = 9)
  tests <- attr(both, "tests")
  expect_identical(coef(both), lapply(tests, coef))
  expect_identical(fitted(both), cbind(mdeaths = fitted(tests$mdeaths),
    fdeaths = fitted(tests$fdeaths)))
  expect_identical(residuals(both), cbind(mdeaths = residuals(tests$mdeaths),
    fdeaths = residuals(tests$fdeaths)))
  # Statistics 0 everywhere: no date, no regimes.
  flat <- cusum_test(ts(c(1, -1, rep(0, 16), 1, -1), start = 1981),
    statistic = "standardised", sigma = 1, draws = 9)
  flat$statistics$location[1] <- 0L
  expect_error(coef(flat), "`object` has no estimated date",
    class = "kestrun_bad_argument")
})

test_that("confint() of a test is the Bai (1997) interval of its date", {
  set.seed(3)
  test <- supf_test(Nile, draws = 9)
  # The least-squares date of one break and its interval, as breaks_fit()
  # has them for one break with the same trim.
  fit <- breaks_fit(Nile, max_breaks = 1, trim = 0.15)
  expect_identical(unname(confint(test)[1, ]), unname(confint(fit, breaks = 1)[1, ]))
  for (flags in list(c(TRUE, FALSE), c(FALSE, TRUE))) {
    expect_identical(
      unname(confint(test, het_reg = flags[1], het_err = flags[2])[1, 1:3]),
      unname(bai_interval(matrix(1, 28), as.numeric(Nile)[1:28], matrix(1, 72),
        as.numeric(Nile)[29:100], 28, 0.95, flags[1], flags[2])))
  }
  expect_identical(attr(confint(test, level = 0.9), "level"), 0.9)
  several <- supf_test(cbind(mdeaths, fdeaths), draws = 9)
  both <- confint(several)
  expect_identical(rownames(both), c("mdeaths", "fdeaths"))
  expect_identical(both["fdeaths", ], confint(attr(several, "tests")$fdeaths)[1, ])
  expect_error(confint(test, level = 2), "`level`", class = "kestrun_bad_argument")
})
