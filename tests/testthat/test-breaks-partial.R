# Partial structural change in breaks_fit(fixed =): one break against every
# date fitted by lm(), the iteration against every partition, Seatbelts, and
# bad input.

# The RSS of lm() of y on the fixed columns Z and each regime's changing
# columns X, the regimes ending at `ends`.
partial_rss <- function(y, Z, X, ends) {
  f <- factor(findInterval(seq_along(y) - 1, c(0, ends)))
  sum(residuals(lm(y ~ 0 + Z + f:X))^2)
}

partial_fixture <- function(seed, n = 18) {
  set.seed(seed)
  d <- data.frame(x = rnorm(n), trend = seq_len(n) / n)
  d$y <- 0.8 * d$trend + c(rep(0, 6), rep(1.5, 6), rep(-0.5, n - 12)) *
    (1 + d$x) + rnorm(n, sd = 0.4)
  d
}

test_that("one break with fixed terms is the best of every date fitted by lm()", {
  for (seed in 1:3) {
    d <- partial_fixture(seed)
    fit <- breaks_fit(y ~ x + trend, data = d, trim = 3, max_breaks = 2,
      fixed = ~ trend)
    Z <- fit$X[, "trend", drop = FALSE]
    X <- fit$X[, c("(Intercept)", "x")]
    scan <- vapply(3:15, function(at) partial_rss(fit$y, Z, X, at), 1)
    expect_identical(fit$breakpoints[["1"]], (3:15)[which.min(scan)])
    expect_equal(fit$rss[["1"]], min(scan), tolerance = 1e-10)
    expect_equal(fit$rss[["0"]], sum(residuals(lm(y ~ x + trend, d))^2),
      tolerance = 1e-10)
    expect_identical(unname(fit$iterations[c("0", "1")]), c(0L, 0L))
    expect_identical(fit$fixed, 3L)
  }
})

test_that("one break with fixed terms ties as the programme does: the earliest date", {
  # Symmetric about observation 11, so breaks after 10 and after 11 leave
  # the same RSS in exact arithmetic; rounded, the later one is lower.
  i <- 1:21
  d <- data.frame(y = c(rep(0, 10), 5, rep(0, 10)) + 0.1 * cos(i - 11) +
    0.3 * ((i - 11)^2 %% 3), z = cos(i - 11))
  fit <- breaks_fit(y ~ z, data = d, trim = 5, max_breaks = 1, fixed = ~ z)
  Z <- fit$X[, "z", drop = FALSE]
  X <- fit$X[, "(Intercept)", drop = FALSE]
  expect_equal(partial_rss(fit$y, Z, X, 10), partial_rss(fit$y, Z, X, 11),
    tolerance = 1e-12)
  expect_identical(fit$breakpoints[["1"]], 10L)
  expect_equal(fit$rss[["1"]], partial_rss(fit$y, Z, X, 10), tolerance = 1e-12)
})

test_that("the iteration lowers the RSS at each step from its start, and is checked against every partition", {
  global <- logical(4)
  for (seed in 1:4) {
    d <- partial_fixture(seed)
    fit <- breaks_fit(y ~ x + trend, data = d, trim = 3, max_breaks = 2,
      fixed = ~ trend)
    Z <- fit$X[, "trend", drop = FALSE]
    X <- fit$X[, c("(Intercept)", "x")]
    # The start: the pure-change partition of y less the trend at its
    # coefficient without a break, by trying every partition.
    gamma <- coef(lm(y ~ x + trend, d))[["trend"]]
    start <- exhaustive_breaks(fit$y - gamma * d$trend, X, 2, 3)$ends
    path <- kestrun:::partial_partitions(fit$y, Z, X,
      kestrun:::design_of(X, 3 / 18, NULL), 3L, 2L, NULL)$path[["2"]]
    expect_equal(path[1], partial_rss(fit$y, Z, X, start), tolerance = 1e-10)
    expect_true(all(diff(path) <= 1e-12 * path[1]))
    expect_identical(length(path), fit$iterations[["2"]])
    expect_equal(fit$rss[["2"]], min(path), tolerance = 1e-14)
    expect_equal(fit$rss[["2"]],
      partial_rss(fit$y, Z, X, fit$breakpoints[["2"]]), tolerance = 1e-10)
    every <- all_partitions(18, 2, 3)
    best <- min(apply(every, 1, function(e) partial_rss(fit$y, Z, X, e)))
    expect_gte(fit$rss[["2"]], best - 1e-10)
    global[seed] <- fit$rss[["2"]] <= best + 1e-10
  }
  # A local optimum: with seed 1 the iteration stops at (6, 13), RSS 1.036,
  # where (6, 12) has 1.004; the others reach the best partition.
  expect_identical(global, c(FALSE, TRUE, TRUE, TRUE))
})

test_that("Seatbelts with the law fixed: refused without, fitted with", {
  formula <- log(drivers) ~ log(kms) + PetrolPrice + law
  expect_error(breaks_fit(formula, data = Seatbelts),
    "cannot help: law is constant .* fixed = ~ law",
    class = "kestrun_bad_argument")
  fit <- breaks_fit(formula, data = Seatbelts, fixed = ~ law)
  expect_identical(fit$selected, 1L)
  expect_identical(fit$breakpoints[["1"]], 64L)
  coefficients <- coef(fit, breaks = 2)
  expect_identical(length(unique(coefficients[, "law"])), 1L)
  expect_identical(rownames(vcov(fit))[1], "law")
  # p = (3 + 1)(m + 1) + 1 parameters.
  n <- fit$n
  expect_equal(fit$criteria$BIC, n * (log(2 * pi) + log(unname(fit$rss) / n) + 1) +
    (4 * (0:5 + 1) + 1) * log(n), tolerance = 1e-12)
  expect_output(print(summary(fit)), "law +-0.17")
  expect_output(print(fit), "fixed across regimes: law")
})

test_that("bad fixed terms stop naming the argument", {
  d <- partial_fixture(1)
  cases <- list(
    list(quote(breaks_fit(y ~ x + trend, data = d, fixed = ~ z)),
      "`fixed` must name terms of the model (x, trend), not z"),
    list(quote(breaks_fit(y ~ x + trend, data = d, fixed = ~ 1)),
      "`fixed` must name terms of the model (x, trend), not none"),
    list(quote(breaks_fit(y ~ x + trend, data = d, fixed = "trend")),
      "`fixed` must be a one-sided formula of the model's terms"),
    list(quote(breaks_fit(y ~ x + trend, data = d, fixed = ~ trend,
      criterion = "sequential")),
      "`criterion` = \"sequential\" is not offered with fixed terms")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})

test_that("breaks_test(fixed =): sup-F(m) of its definition, a function of the residuals, draws from R's stream", {
  d <- partial_fixture(2)
  set.seed(7)
  test <- breaks_test(y ~ x + trend, data = d, trim = 3, max_breaks = 2,
    fixed = ~ trend, draws = 19)
  fit <- breaks_fit(y ~ x + trend, data = d, trim = 3, max_breaks = 2,
    fixed = ~ trend)
  Z <- fit$X[, "trend", drop = FALSE]
  X <- fit$X[, c("(Intercept)", "x")]
  rss0 <- sum(residuals(lm(y ~ x + trend, d))^2)
  rss1 <- min(vapply(3:15, function(at) partial_rss(fit$y, Z, X, at), 1))
  rss2 <- partial_rss(fit$y, Z, X, fit$breakpoints[["2"]])
  # q = 2 changing, p = 1 fixed coefficients, n = 18.
  expected <- c(((rss0 - rss1) / 2) / (rss1 / (18 - 4 - 1)),
    ((rss0 - rss2) / 4) / (rss2 / (18 - 6 - 1)))
  statistics <- test$statistics
  expect_identical(statistics$statistic,
    c("UDmax", "WDmax", "sup-F(1)", "sup-F(2)"))
  expect_equal(statistics$value[3:4], expected, tolerance = 1e-9)
  expect_identical(test$statistic[["UDmax"]], max(statistics$value[3:4]))
  expect_identical(test$breakpoints, fit$breakpoints)
  expect_identical(test$p.value, statistics$p_value[1])
  # The statistics of y are those of any y + X b + Z g, in any units.
  d2 <- transform(d, y = 3 * y - 2 + 5 * x - 7 * trend)
  set.seed(7)
  moved <- breaks_test(y ~ x + trend, data = d2, trim = 3, max_breaks = 2,
    fixed = ~ trend, draws = 19)
  expect_equal(moved$statistics$value, statistics$value, tolerance = 1e-9)
  expect_identical(moved$reference$statistics, test$reference$statistics)
  # Each draw takes n normal deviates from R's stream.
  set.seed(7)
  invisible(rnorm(18 * 19))
  expect_identical(.Random.seed, {
    set.seed(7)
    breaks_test(y ~ x + trend, data = d, trim = 3, max_breaks = 2,
      fixed = ~ trend, draws = 19)
    .Random.seed
  })
  expect_output(print(test), "fixed across regimes: trend")
})

test_that("breaks_test(fixed =) refuses what it does not offer, naming the argument", {
  d <- partial_fixture(1)
  cases <- list(
    list(quote(breaks_test(y ~ x + trend, data = d, fixed = ~ trend,
      bootstrap = "wild", draws = 9)),
      "`bootstrap` must be \"none\" with fixed terms"),
    list(quote(breaks_test(y ~ x + trend, data = d, fixed = ~ trend,
      reference = list(), draws = 9)),
      "`reference` is not offered with fixed terms"),
    list(quote(breaks_test(cbind(y, x) ~ trend, data = d, fixed = ~ trend,
      draws = 9)), "has 2 series: breaks_test() with fixed terms tests one"),
    list(quote(breaks_test(y ~ x + trend, data = d, fixed = ~ w, draws = 9)),
      "`fixed` must name terms of the model (x, trend), not w")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})
