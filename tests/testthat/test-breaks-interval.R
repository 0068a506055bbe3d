# The Bai (1997) intervals of break dates: the law of the argmax against
# Yao's closed form and against the expectation it is derived from, and the
# interval of a fixture by its formula.

test_that("the argmax law is Yao's where both sides are alike", {
  for (x in c(0.01, 0.5, 2, 11.03, 40)) {
    expect_equal(1 - argmax_tail(x, 1, 0.5, 1, 0.5), yao_cdf(x), tolerance = 1e-12)
  }
  # Its 97.5% quantile, tabulated as 11.03 (Bai 1997; Bai and Perron 2003).
  expect_equal(argmax_quantile(0.025, 1, 0.5, upper = TRUE), 11.03, tolerance = 1e-3)
  expect_identical(argmax_quantile(0.025, 1, 0.5, upper = FALSE),
    -argmax_quantile(0.025, 1, 0.5, upper = TRUE))
})

test_that("the argmax law of unlike sides is the expectation over the last value and the maximum", {
  # With S the maximum and Y the last value of sigma W(u) - mu u on [0, x],
  # P(Z > x) = E[exp(l2 (Y - S))] - l2 / (l1 + l2) E[exp(l2 Y - (l1 + l2) S)],
  # the joint density of (S, Y) by reflection; integrated numerically.
  expectation <- function(x, sigma, mu, l1) {
    l2 <- 2 * mu / sigma^2
    nu <- mu / sigma
    # The exponents added before exp(), so that no factor overflows far out.
    integrand <- function(top, y) {
      shape <- -(2 * top - y)^2 / (2 * x) - nu * y - nu^2 * x / 2
      2 * (2 * top - y) / sqrt(2 * pi * x^3) * (exp(shape + l2 * sigma * (y - top)) -
        l2 / (l1 + l2) * exp(shape + l2 * sigma * y - (l1 + l2) * sigma * top))
    }
    inner <- function(s) {
      vapply(s, function(top) {
        integrate(function(y) integrand(top, y), -Inf, top, rel.tol = 1e-10)$value
      }, 1)
    }
    integrate(inner, 0, Inf, rel.tol = 1e-10)$value
  }
  for (case in list(c(1.5, 0.8, 2), c(0.7, 0.3, 0.5), c(1, 0.5, 6))) {
    sigma <- case[1]
    mu <- case[2]
    x <- case[3]
    expect_equal(argmax_tail(x, sigma, mu, 1, 0.5), expectation(x, sigma, mu, 1),
      tolerance = 1e-7, label = deparse1(case))
  }
  # Either side: the two tails at 0 add up to 1.
  expect_equal(argmax_tail(0, 1.5, 0.8, 1, 0.5) + argmax_tail(0, 1, 0.5, 1.5, 0.8), 1,
    tolerance = 1e-15)
})

test_that("the interval of a date is its formula, and confint() gives it for every break", {
  set.seed(31)
  y <- c(rnorm(30, 0), rnorm(25, 1.2), rnorm(25, -0.5))
  fit <- breaks_fit(y, max_breaks = 2, trim = 10)
  dates <- fit$breakpoints[["2"]]
  expect_identical(dates, c(31L, 55L))
  # One variance and one Q (= 1) for the mean: the sides are alike, and the
  # interval is date -+ 11.03 / L, L = delta^2 / s^2 (Bai 1997).
  intervals <- confint(fit, breaks = 2, het_err = FALSE)
  s2 <- fit$rss[["2"]] / 80
  regimes <- list(1:31, 32:55, 56:80)
  z <- uniroot(function(x) yao_cdf(x) - 0.975, c(1, 30), tol = 1e-12)$root
  for (i in 1:2) {
    delta <- mean(y[regimes[[i + 1]]]) - mean(y[regimes[[i]]])
    L <- delta^2 / s2
    expect_equal(unname(intervals[i, 1:3]),
      c(floor(dates[i] - z / L), dates[i], ceiling(dates[i] + z / L)),
      label = paste("break", i))
  }
  # Each regime's own variance: bai_interval() on the two regimes.
  intervals <- confint(fit, breaks = 2, level = 0.9)
  X <- matrix(1, 80, 1)
  for (i in 1:2) {
    a <- regimes[[i]]
    b <- regimes[[i + 1]]
    expected <- bai_interval(X[a, , drop = FALSE], y[a], X[b, , drop = FALSE], y[b],
      dates[i], level = 0.9)
    expect_identical(intervals[i, 1:3], pmin(pmax(expected, 1), 79))
  }
  expect_identical(attr(intervals, "level"), 0.9)
  expect_identical(unname(intervals[, "time"]), c(31, 55))
  # A regression: moments and variances as the options say.
  set.seed(32)
  x <- rnorm(60)
  d <- data.frame(x = x, y = ifelse(seq_len(60) <= 35, 1 + x, 3 - x) + rnorm(60, sd = 0.5))
  fit <- breaks_fit(y ~ x, data = d, max_breaks = 1)
  X <- cbind(1, x)
  j <- fit$breakpoints[["1"]]
  before <- 1:j
  after <- (j + 1):60
  b1 <- qr.coef(qr(X[before, ]), d$y[before])
  b2 <- qr.coef(qr(X[after, ]), d$y[after])
  delta <- b2 - b1
  Q <- crossprod(X) / 60
  s2 <- fit$rss[["1"]] / 60
  a <- drop(t(delta) %*% Q %*% delta)
  z_high <- argmax_quantile(0.025, 1, 0.5, upper = TRUE)
  expect_equal(unname(confint(fit, het_reg = FALSE, het_err = FALSE)[1, 1:3]),
    c(floor(j - z_high / (a / s2)), j, ceiling(j + z_high / (a / s2))))
  expect_error(confint(fit, het_reg = NA), "`het_reg` must be TRUE or FALSE",
    class = "kestrun_bad_argument")
})
