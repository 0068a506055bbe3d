# Bootstrap references and robust F statistics: the residual sources'
# draws against their definitions from the same deviates of R's stream, the
# multipliers' moments and correlation, the recursive bootstrap rebuilding
# a dynamic model, HC and HAC F against plain R and sandwich, identity over
# threads and chunks, reuse and refusal, the words, bad input.

# A dynamic regression of n observations: y on its lags 1 and 3 and x, the
# lags' first values from before the sample.
dynamic_data <- function(n, seed = 7) {
  set.seed(seed)
  w <- as.numeric(stats::filter(rnorm(n + 3), 0.5, method = "recursive")) + 2
  data.frame(y = w[4:(n + 3)], y1 = w[3:(n + 2)], x = sin(seq_len(n)),
    y3 = w[1:n])
}

test_that("multipliers are the definitions' functions of the deviates", {
  n <- 40
  draws <- 500
  none <- matrix(0, n, 0)
  set.seed(11)
  z <- stream_deviates(n, draws)
  root5 <- sqrt(5)
  p <- (root5 + 1) / (2 * root5)
  expected <- list(
    rademacher = ifelse(z > 0, 1, -1),
    normal = z,
    mammen = ifelse(z < qnorm(p), -(root5 - 1) / 2, (root5 + 1) / 2))
  for (law in names(expected)) {
    set.seed(11)
    v <- source_residuals(list(type = "wild", residuals = rep(1, n),
      multipliers = law), none, draws)
    expect_identical(v, expected[[law]], label = law)
    # Mean 0, variance 1 (and Mammen's third moment 1), within 5 standard
    # errors of these draws.
    moments <- c(mean(v), mean(v^2) - 1, if (law == "mammen") mean(v^3) - 1)
    # Rademacher's square is 1 exactly: nothing to spread.
    spread <- pmax(c(1, sd(v^2), sd(v^3))[seq_along(moments)], 1e-8)
    expect_lt(max(abs(moments) / spread * sqrt(length(v))), 5, label = law)
  }
  # The residuals multiply the multipliers, and the design is projected out.
  X <- cbind(1, seq_len(n) / n)
  e <- qr.resid(qr(X), cos(seq_len(n)))
  set.seed(11)
  u <- source_residuals(list(type = "wild", residuals = e,
    multipliers = "rademacher"), qr.Q(qr(X)), draws)
  expect_equal(u, qr.resid(qr(X), e * expected$rademacher), tolerance = 1e-12)
})

test_that("dependent multipliers are moving sums with Bartlett's correlation", {
  n <- 30
  draws <- 4000
  none <- matrix(0, n, 0)
  for (window in c(1, 4)) {
    set.seed(12)
    z <- stream_deviates(n + window - 1, draws)
    set.seed(12)
    v <- source_residuals(list(type = "dependent", residuals = rep(1, n),
      window = window), none, draws)
    # The sum in the order the definition adds, then over sqrt(L).
    sums <- z[1:n, , drop = FALSE]
    for (j in seq_len(window - 1)) sums <- sums + z[(1 + j):(n + j), ]
    expect_identical(v, sums / sqrt(window))
    # Every pair of positions h apart correlates by 1 - h / L.
    for (h in 0:5) {
      r <- mean(v[1:(n - h), ] * v[(1 + h):n, ])
      expect_lt(abs(r - max(0, 1 - h / window)), 0.03)
    }
  }
})

test_that("the recursive bootstrap rebuilds the dynamic model from the deviates", {
  d <- dynamic_data(50)
  X <- model.matrix(y ~ y1 + x + y3, d)
  lags <- data.frame(column = c(2L, 4L), name = c("y1", "y3"), order = c(1L, 3L))
  design <- design_of(X, 0.15, NULL)
  e <- residuals_of_data(matrix(d$y), design)
  for (errors in c("normal", "resample")) {
    bootstrap <- list(type = "recursive", errors = errors, bandwidth = NULL,
      lags = lags)
    source <- bootstrap_draws(bootstrap, design, matrix(d$y), e)$source
    set.seed(13)
    z <- stream_deviates(50, 6)
    set.seed(13)
    drawn <- source_residuals(source, design$Q, 6)
    for (b in 1:6) {
      expected <- recursive_definition(z[, b], X, d$y, lags, errors)
      expect_equal(drawn[, b], expected$e, tolerance = 1e-10,
        label = sprintf("%s, draw %d", errors, b))
    }
  }
  # With the data's own deviates the recursion gives the data back: y_t =
  # b0 + b1 y_(t-1) + e_t rebuilds y from its residuals when u* = e.
  y <- d$y
  X1 <- model.matrix(y ~ y1, d)
  fit <- qr(X1)
  rebuilt <- numeric(50)
  e1 <- qr.resid(fit, y)
  for (t in 1:50) {
    rebuilt[t] <- sum(c(1, if (t > 1) rebuilt[t - 1] else d$y1[1]) *
      qr.coef(fit, y)) + e1[t]
  }
  expect_equal(rebuilt, y, tolerance = 1e-12)
})

test_that("bootstrap references compute the tests' statistics of each draw", {
  d <- dynamic_data(40)
  formula <- y ~ y1 + x
  X <- model.matrix(formula, d)
  e <- qr.resid(qr(X), d$y)
  lags <- data.frame(column = 2L, name = "y1", order = 1L)
  draws <- 8
  for (type in c("wild", "dependent", "recursive")) {
    set.seed(14)
    cusum <- cusum_test(formula, data = d, draws = draws, bootstrap = type,
      bandwidth = if (type == "dependent") 3)
    set.seed(14)
    supf <- supf_test(formula, data = d, draws = draws, bootstrap = type,
      bandwidth = if (type == "dependent") 3)
    set.seed(14)
    z <- stream_deviates(if (type == "dependent") 42 else 40, draws)
    for (b in seq_len(draws)) {
      if (type == "recursive") {
        drawn <- recursive_definition(z[, b], X, d$y, lags, "resample")
        Xb <- drawn$X
        eb <- drawn$e
      } else {
        v <- if (type == "wild") ifelse(z[, b] > 0, 1, -1) else
          (z[1:40, b] + z[2:41, b] + z[3:42, b]) / sqrt(3)
        Xb <- X
        eb <- qr.resid(qr(X), e * v)
      }
      expected_cusum <- cusum_definition(eb, Xb)
      expect_equal(c(cusum$reference$statistics$cusum[b],
        cusum$reference$statistics$standardised[b]),
        unname(expected_cusum[1:2]), tolerance = 1e-9,
        label = sprintf("%s CUSUM, draw %d", type, b))
      expect_equal(unname(vapply(supf$reference$statistics, `[`, 1, b)),
        unname(f_definition(eb, Xb)$statistics), tolerance = 1e-9,
        label = sprintf("%s F, draw %d", type, b))
    }
  }
})

test_that("HC and HAC F statistics are the robust Wald statistics", {
  set.seed(15)
  n <- 36
  d <- data.frame(x = cumsum(rnorm(n)), w = rep(0:1, n / 2))
  d$y <- 1 + d$x / 4 + rnorm(n) * rep(c(1, 3), each = n / 2)
  for (formula in list(y ~ 1, y ~ x, y ~ x + w)) {
    X <- model.matrix(formula, d)
    e <- qr.resid(qr(X), d$y)
    for (case in list(list("HC", 0), list("HAC", 3.5), list("HAC", 1))) {
      test <- supf_test(formula, data = d, vcov = case[[1]],
        bandwidth = if (case[[1]] == "HAC") case[[2]], trim = 0.25, draws = 9)
      expected <- robust_f_definition(e, X, 0.25, case[[2]])
      label <- paste(deparse1(formula), case[[1]], case[[2]])
      expect_identical(test$breaks, expected$breaks)
      expect_equal(test$f, expected$f, tolerance = 1e-9, label = label)
      expect_equal(test$statistics$value, unname(expected$statistics),
        tolerance = 1e-9, label = label)
    }
  }
  # Andrews's bandwidth is sandwich's, every column weighing alike.
  skip_if_not_installed("sandwich")
  X <- model.matrix(y ~ x, d)
  test <- supf_test(y ~ x, data = d, vcov = "HAC", draws = 9)
  expect_equal(unname(test$parameter),
    sandwich::bwAndrews(lm(y ~ x, d), kernel = "Bartlett", prewhite = 0,
      weights = c(1, 1)), tolerance = 1e-12)
})

test_that("the HAC covariance of the regimes is sandwich's Newey-West", {
  skip_if_not_installed("sandwich")
  # sandwich reads scores and bread from a fit; these are the regimes' of
  # the fit without a change.
  registerS3method("estfun", "kestrun_regimes", function(x, ...) x$psi,
    envir = asNamespace("sandwich"))
  registerS3method("bread", "kestrun_regimes", function(x, ...) x$bread,
    envir = asNamespace("sandwich"))
  set.seed(16)
  n <- 40
  d <- data.frame(x = rnorm(n))
  d$y <- 2 + d$x + as.numeric(stats::filter(rnorm(n), 0.6, method = "recursive"))
  X <- model.matrix(y ~ x, d)
  e <- qr.resid(qr(X), d$y)
  for (lag in 0:3) {
    # NeweyWest()'s lag L weighs by 1 - h / (L + 1): bandwidth L + 1.
    test <- supf_test(y ~ x, data = d, vcov = if (lag == 0) "HC" else "HAC",
      bandwidth = if (lag > 0) lag + 1, draws = 9)
    expected <- vapply(test$breaks, function(j) {
      first <- seq_len(n) <= j
      W <- cbind(X * first, X * !first)
      regimes <- structure(list(psi = W * e, bread = n * solve(crossprod(W))),
        class = "kestrun_regimes")
      V <- sandwich::NeweyWest(regimes, lag = lag, prewhite = FALSE,
        adjust = FALSE)
      R <- cbind(diag(2), -diag(2))
      delta <- R %*% solve(crossprod(W), crossprod(W, e))
      drop(t(delta) %*% solve(R %*% V %*% t(R), delta))
    }, 1)
    expect_equal(test$f, expected, tolerance = 1e-9, label = paste("lag", lag))
  }
})

test_that("threads and chunks change no number of any reference", {
  d <- dynamic_data(60)
  calls <- list(
    quote(cusum_test(y ~ y1 + x, data = d, draws = 101, bootstrap = "wild",
      errors = "mammen")),
    quote(cusum_test(y ~ y1 + x, data = d, draws = 101, bootstrap = "recursive",
      sigma = 1.5)),
    quote(supf_test(y ~ y1 + x, data = d, draws = 101, bootstrap = "dependent",
      vcov = "HAC")),
    quote(supf_test(y ~ y1 + x, data = d, draws = 101, bootstrap = "recursive",
      vcov = "HC", errors = "normal"))
  )
  for (call in calls) {
    run <- function(threads) {
      with_test_threads(threads, {
        set.seed(17)
        test <- eval(call)
        list(test$reference$statistics, test$statistics, runif(1))
      })
    }
    one <- run(1)
    for (threads in c(2, 3)) {
      expect_identical(run(threads), one, label = paste(deparse1(call), threads))
    }
  }
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  local_plan("sequential")
  RNGkind("L'Ecuyer-CMRG")
  on.exit(RNGkind("default"), add = TRUE)
  chunked <- lapply(c(1, 3), function(chunks) {
    set.seed(18)
    test <- supf_test(y ~ y1 + x, data = d, draws = 101, bootstrap = "dependent",
      chunks = chunks)
    list(test$reference$statistics, runif(1))
  })
  expect_identical(chunked[[2]], chunked[[1]])
})

test_that("a bootstrap reference is reused for its data and refused for others", {
  d <- dynamic_data(50)
  set.seed(19)
  wild <- supf_test(y ~ y1 + x, data = d, draws = 99, bootstrap = "wild")
  again <- supf_test(y ~ y1 + x, data = d, bootstrap = "wild",
    reference = wild$reference)
  expect_identical(again$statistics, wild$statistics)
  other <- d
  other$y[10] <- other$y[10] + 1
  refused <- list(
    list(quote(supf_test(y ~ y1 + x, data = other, bootstrap = "wild",
      reference = wild$reference)), "resampled the residuals of other data"),
    list(quote(supf_test(y ~ y1 + x, data = d, reference = wild$reference)),
      "was drawn with bootstrap = \"wild\", this test asks for \"none\""),
    list(quote(supf_test(y ~ y1 + x, data = d, bootstrap = "wild",
      errors = "normal", reference = wild$reference)),
      "drew rademacher errors, this test asks for normal"),
    list(quote(supf_test(y ~ y1 + x, data = d, bootstrap = "wild", vcov = "HC",
      reference = wild$reference)),
      "is for F statistics with vcov = \"const\", this test's have \"HC\"")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument")
  }
  # Several series: each its own reference, reusable as their list.
  set.seed(20)
  both <- cusum_test(cbind(mdeaths, fdeaths), draws = 49, bootstrap = "wild")
  tests <- attr(both, "tests")
  expect_false(identical(tests[[1]]$reference$data, tests[[2]]$reference$data))
  alone <- cusum_test(fdeaths, reference = tests[[2]]$reference,
    bootstrap = "wild")
  expect_identical(tests[[2]]$statistics[c("value", "p_value")],
    alone$statistics[c("value", "p_value")])
  again <- cusum_test(cbind(mdeaths, fdeaths), bootstrap = "wild",
    reference = attr(both, "reference"))
  expect_identical(attr(again, "tests")[[1]]$statistics, tests[[1]]$statistics)
  # The table holds the columns of the exact reference's, dates included.
  expect_identical(names(both),
    names(cusum_test(cbind(mdeaths, fdeaths), draws = 9)))
  expect_identical(both$time_value, unname(vapply(tests, `[[`, 1, "time")))
  expect_output(print(both), "wild bootstrap")
})

test_that("the words say what each reference assumes and whether it is exact", {
  d <- dynamic_data(40)
  type_of <- function(...) {
    set.seed(21)
    cusum_test(..., draws = 9)$reference_type
  }
  cases <- list(
    list(type_of(d$y), "^exact in finite samples for independent normal errors, each draw"),
    list(type_of(y ~ x, data = d), "^exact in finite samples for independent normal errors with fixed regressors"),
    list(type_of(y ~ y1 + x, data = d), "treats as fixed: bootstrap = \"recursive\" redraws it"),
    list(type_of(d$y, sigma = "hac"), "^valid as n grows for stationary, weakly dependent errors"),
    list(type_of(d$y, sigma = 2), "^exact in finite samples.*the given sigma taken as the errors' standard deviation"),
    list(type_of(d$y, bootstrap = "wild"), "^valid as n grows, not exact: the wild bootstrap.*Rademacher"),
    list(type_of(d$y, bootstrap = "dependent", bandwidth = 2), "Bartlett kernel over 2 observations"),
    list(type_of(y ~ y1 + x, data = d, bootstrap = "recursive"), "`y1` \\(lag 1\\) redrawn"),
    list(type_of(d$y, bootstrap = "wild", sigma = "hac"), "each draw divided by the data's long-run \\(HAC\\) scale")
  )
  for (case in cases) expect_match(case[[1]], case[[2]])
  for (case in cases[-(1:2)]) expect_false(grepl("exact for|exact in finite", case[[1]]) &&
    !grepl("^exact in finite samples", case[[1]]))
  set.seed(22)
  shown <- capture.output(print(supf_test(y ~ y1 + x, data = d, draws = 9)))
  expect_match(paste(shown, collapse = " "), "bootstrap = \"recursive\" redraws it")
  recursive <- supf_test(y ~ y1 + x + y3, data = d, draws = 9,
    bootstrap = "recursive", lags = c(y1 = 1, y3 = 3))
  expect_identical(recursive$bootstrap$lags$name, c("y1", "y3"))
  expect_output(print(recursive$reference), "recursive bootstrap of the data's residuals")
})

test_that("bad input stops naming the argument, the caller's data untouched", {
  d <- dynamic_data(30)
  kept <- d
  cases <- list(
    list(quote(cusum_test(y ~ y1 + x, data = d, bootstrap = "recursive",
      lags = c(y1 = 2))), "lags", "gives `y1` lag 2, but it is not the response 2 observations earlier"),
    list(quote(cusum_test(y ~ y1 + x, data = d, bootstrap = "recursive",
      lags = "x")), "lags", "names `x`, which is not the response shifted"),
    list(quote(cusum_test(y ~ y1 + x, data = d, bootstrap = "recursive",
      lags = "z")), "lags", "names `z`, which is not a regressor of the model"),
    list(quote(supf_test(y ~ x, data = d, bootstrap = "dependent",
      bandwidth = -1)), "bandwidth", "must be a number of observations from 0, not -1"),
    list(quote(supf_test(y ~ x, data = d, bandwidth = 2)), "bandwidth",
      "is the bandwidth of bootstrap = \"dependent\""),
    list(quote(cusum_test(y ~ x, data = d, bootstrap = "recursive")),
      "bootstrap", "= \"recursive\" needs a lagged response among the regressors"),
    list(quote(cusum_test(d$y, bootstrap = "recursive")),
      "bootstrap", paste("= \"recursive\" needs a lagged response among the",
        "regressors (a column equal to the response shifted by l",
        "observations), and this series has no regressors")),
    list(quote(cusum_test(d$y, bootstrap = "jackknife")), "bootstrap",
      "must be one of \"none\", \"wild\", \"dependent\", \"recursive\""),
    list(quote(cusum_test(d$y, bootstrap = "dependent", errors = "mammen")),
      "errors", "must be one of \"normal\", not \"mammen\""),
    list(quote(cusum_test(y ~ y1, data = d, lags = "y1")), "lags", paste(
      "names the lags that bootstrap = \"recursive\" redraws; with",
      "bootstrap = \"none\" leave it out")),
    list(quote(supf_test(d$y, vcov = "HAC2")), "vcov", "must be one of"),
    list(quote(supf_test(y ~ x, data = d, reference = list(1, 2))), "reference",
      "must be the `reference` element of an earlier test's result")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), paste0("`", case[[2]], "` ", case[[3]]),
      fixed = TRUE, class = "kestrun_bad_argument")
  }
  expect_identical(d, kept)
})

test_that("vcov_residuals = \"alternative\" is the Wald F of each split's own fit", {
  skip_if_not_installed("sandwich")
  set.seed(15)
  n <- 36
  d <- data.frame(x = cumsum(rnorm(n)))
  d$y <- 1 + d$x / 4 + rnorm(n) * rep(c(1, 3), each = n / 2) +
    (seq_len(n) > 24)
  for (formula in list(y ~ 1, y ~ x)) {
    X <- model.matrix(formula, d)
    k <- ncol(X)
    e <- qr.resid(qr(X), d$y)
    # HC, and HAC with bandwidth 3 (NeweyWest()'s lag 2).
    for (lag in c(NA, 2)) {
      hc <- is.na(lag)
      test <- supf_test(formula, data = d, vcov = if (hc) "HC" else "HAC",
        vcov_residuals = "alternative", bandwidth = if (!hc) lag + 1,
        trim = 0.25, draws = 9)
      expected <- vapply(test$breaks, function(j) {
        W <- cbind(X * (seq_len(n) <= j), X * (seq_len(n) > j))
        fit <- lm(d$y ~ 0 + W)
        V <- if (hc) sandwich::vcovHC(fit, type = "HC0") else
          sandwich::NeweyWest(fit, lag = lag, prewhite = FALSE, adjust = FALSE)
        R <- cbind(diag(k), -diag(k))
        delta <- R %*% coef(fit)
        drop(t(delta) %*% solve(R %*% V %*% t(R), delta))
      }, 1)
      label <- paste(deparse1(formula), if (hc) "HC" else "HAC")
      expect_equal(test$f, expected, tolerance = 1e-9, label = label)
      definition <- robust_f_definition(e, X, 0.25, if (hc) 0 else lag + 1,
        "alternative")
      expect_equal(test$statistics$value, unname(definition$statistics),
        tolerance = 1e-9, label = label)
      expect_identical(test$vcov_residuals, "alternative")
      expect_match(test$method, "F from each split's own residuals$")
      # The null form is another statistic on the same data.
      null <- supf_test(formula, data = d, vcov = if (hc) "HC" else "HAC",
        bandwidth = if (!hc) lag + 1, trim = 0.25, draws = 9)
      expect_match(null$method, "F from the residuals without a change$")
      expect_false(isTRUE(all.equal(null$f, test$f)))
    }
  }
  # Each draw of the reference computes the same form from its residuals.
  X <- model.matrix(y ~ x, d)
  set.seed(23)
  test <- supf_test(y ~ x, data = d, vcov = "HAC", bandwidth = 2.5,
    vcov_residuals = "alternative", trim = 0.25, draws = 5)
  set.seed(23)
  u <- stream_deviates(n, 5)
  for (b in 1:5) {
    expect_equal(unname(vapply(test$reference$statistics, `[`, 1, b)),
      unname(robust_f_definition(qr.resid(qr(X), u[, b]), X, 0.25, 2.5,
        "alternative")$statistics), tolerance = 1e-9, label = paste("draw", b))
  }
  # Its reference serves that form alone.
  expect_error(supf_test(y ~ x, data = d, vcov = "HAC", bandwidth = 2.5,
    trim = 0.25, reference = test$reference), paste("`reference` is for a",
    "robust covariance with vcov_residuals = \"alternative\", this test's has",
    "\"null\""), fixed = TRUE, class = "kestrun_bad_argument")
  expect_error(supf_test(d$y, vcov_residuals = "alternative"), paste(
    "`vcov_residuals` = \"alternative\" chooses the residuals of a robust",
    "covariance"), fixed = TRUE, class = "kestrun_bad_argument")
  expect_error(supf_test(d$y, vcov = "HC", vcov_residuals = "split"),
    "`vcov_residuals` must be one of \"null\", \"alternative\", not \"split\"",
    fixed = TRUE, class = "kestrun_bad_argument")
})

# Residuals of a regression on a trend with autocorrelated errors.
sieve_data <- function(n, phi, seed) {
  set.seed(seed)
  data.frame(t = seq_len(n) / n,
    y = 1 + seq_len(n) / n + as.numeric(stats::filter(rnorm(n), phi,
      method = "recursive")))
}

test_that("the sieve's autoregression is ar()'s Yule-Walker fit, order by AIC", {
  # ar.yw() solves the same recursion in its own order of operations: the
  # coefficients agree to rounding, the order exactly.
  cases <- list(
    list(n = 60, phi = 0, max_order = 8),
    list(n = 100, phi = 0.8, max_order = 8),
    list(n = 80, phi = c(0.5, -0.4), max_order = 8),
    list(n = 40, phi = c(0.9, -0.5), max_order = 1),
    list(n = 12, phi = 0.5, max_order = 11)
  )
  orders <- integer(0)
  for (case in cases) {
    d <- sieve_data(case$n, case$phi, 24)
    e <- qr.resid(qr(cbind(1, d$t)), d$y)
    fit <- sieve_autoregression(e, case$max_order)
    reference <- ar(e, aic = TRUE, order.max = case$max_order,
      method = "yule-walker")
    label <- paste(case$n, deparse1(case$phi))
    expect_identical(fit$order, as.integer(reference$order), label = label)
    expect_equal(fit$coefficients, as.double(reference$ar), tolerance = 1e-12,
      label = label)
    innovations <- reference$resid[!is.na(reference$resid)]
    expect_equal(fit$innovations, innovations - mean(innovations),
      tolerance = 1e-12, label = label)
    orders <- c(orders, fit$order)
  }
  # The table reaches orders 0, 1 and 2.
  expect_true(all(0:2 %in% orders))
  expect_identical(sieve_autoregression(e, 0)$order, 0L)
})

test_that("a sieve draw filters the data's innovations as its definition", {
  d <- sieve_data(50, 0.6, 25)
  X <- model.matrix(y ~ t, d)
  design <- design_of(X, 0.15, NULL)
  e <- residuals_of_data(matrix(d$y), design)
  bootstrap <- list(type = "sieve", errors = "resample", bandwidth = NULL,
    lags = data.frame(column = integer(0), name = character(0),
      order = integer(0)), max_order = 8L)
  draws_from <- bootstrap_draws(bootstrap, design, matrix(d$y), e)
  fit <- sieve_autoregression(as.double(e), 8)
  expect_identical(draws_from$order, fit$order)
  expect_identical(draws_from$deviates, 150L)
  set.seed(26)
  z <- stream_deviates(150, 6)
  set.seed(26)
  raw <- source_residuals(draws_from$source, matrix(0, 50, 0), 6)
  after <- runif(1)
  expected <- vapply(1:6, function(b) {
    sieve_definition(z[, b], fit$coefficients, fit$innovations, 100)
  }, numeric(50))
  expect_identical(raw, expected)
  set.seed(26)
  projected <- source_residuals(draws_from$source, design$Q, 6)
  expect_identical(runif(1), after)
  # The design projected out by the source's own basis and sums, not qr()'s:
  # equal to rounding.
  expect_equal(projected, qr.resid(qr(X), expected), tolerance = 1e-12)
})

test_that("every test's sieve reference computes its statistics of each draw", {
  d <- sieve_data(40, 0.5, 27)
  X <- model.matrix(y ~ t, d)
  e <- qr.resid(qr(X), d$y)
  fit <- sieve_autoregression(e, 8)
  draws <- 6
  set.seed(28)
  cusum <- cusum_test(y ~ t, data = d, draws = draws, bootstrap = "sieve")
  set.seed(28)
  supf <- supf_test(y ~ t, data = d, draws = draws, bootstrap = "sieve")
  set.seed(28)
  z <- stream_deviates(140, draws)
  for (b in seq_len(draws)) {
    eb <- qr.resid(qr(X), sieve_definition(z[, b], fit$coefficients,
      fit$innovations, 100))
    expect_equal(c(cusum$reference$statistics$cusum[b],
      cusum$reference$statistics$standardised[b]),
      unname(cusum_definition(eb, X)[1:2]), tolerance = 1e-9)
    expect_equal(unname(vapply(supf$reference$statistics, `[`, 1, b)),
      unname(f_definition(eb, X)$statistics), tolerance = 1e-9)
  }
  # breaks_test(): the draws' sup-F(m) by exhaustive search.
  small <- d[1:13, ]
  Xs <- model.matrix(y ~ t, small)
  fit <- sieve_autoregression(qr.resid(qr(Xs), small$y), 3)
  set.seed(29)
  breaks <- breaks_test(y ~ t, data = small, trim = 3, max_breaks = 3,
    draws = 3, bootstrap = "sieve", max_order = 3)
  set.seed(29)
  z <- stream_deviates(113, 3)
  for (b in 1:3) {
    eb <- qr.resid(qr(Xs), sieve_definition(z[, b], fit$coefficients,
      fit$innovations, 100))
    statistics <- breaks$reference$statistics
    expect_equal(c(statistics$f1[b], statistics$f2[b], statistics$f3[b]),
      breaks_definition(eb, Xs, 3, 3, breaks$breakpoints)$f, tolerance = 1e-9)
  }
  # The order chosen is reported and printed, with what it assumes.
  for (test in list(cusum, supf, breaks)) {
    expect_identical(test$bootstrap$order, test$reference$bootstrap$order)
    expect_match(test$reference_type, sprintf(paste0("^valid as n grows, not ",
      "exact: the sieve bootstrap of the data's residuals \\(an AR\\(%d\\) ",
      "chosen by AIC up to order %d"), test$bootstrap$order,
      test$bootstrap$max_order))
    expect_output(print(test), sprintf("an AR\\(%d\\)", test$bootstrap$order))
  }
  expect_identical(supf$bootstrap$order, fit_order <-
    sieve_autoregression(e, 8)$order)
  expect_output(print(supf$reference), sprintf("sieve bootstrap of the data's residuals \\(resample, AR\\(%d\\) innovations\\)", fit_order))
  # Several series: each its own order (5 and 7 here), a column of the
  # table, which names none in its words.
  set.seed(33)
  both <- cusum_test(cbind(mdeaths, fdeaths), draws = 9, bootstrap = "sieve")
  orders <- vapply(list(mdeaths, fdeaths), function(s) {
    sieve_autoregression(as.double(s - mean(s)), 8)$order
  }, 1L)
  expect_identical(unname(vapply(attr(both, "tests"), function(test) {
    test$bootstrap$order
  }, 1L)), orders)
  shown <- capture.output(print(both))
  expect_match(paste(shown, collapse = " "), paste("9 draws, one for each series,",
    "valid as n grows, not exact: the sieve bootstrap of the data's residuals",
    "(an AR(p) (p in the column \"AR\")"), fixed = TRUE)
  rows <- shown[grepl("deaths", shown)]
  expect_identical(sub(".* ", "", rows), as.character(orders))
})

test_that("sieve references: threads and chunks identical, reuse, bad input", {
  d <- sieve_data(60, 0.7, 30)
  calls <- list(
    quote(cusum_test(y ~ t, data = d, draws = 101, bootstrap = "sieve")),
    quote(supf_test(y ~ t, data = d, draws = 101, bootstrap = "sieve",
      vcov = "HAC", vcov_residuals = "alternative")),
    quote(breaks_test(d$y, draws = 31, bootstrap = "sieve", max_breaks = 2))
  )
  for (call in calls) {
    run <- function(threads) {
      with_test_threads(threads, {
        set.seed(31)
        test <- eval(call)
        list(test$reference$statistics, test$statistics, runif(1))
      })
    }
    one <- run(1)
    for (threads in c(2, 3)) {
      expect_identical(run(threads), one, label = paste(deparse1(call), threads))
    }
  }
  set.seed(32)
  sieve <- supf_test(y ~ t, data = d, draws = 49, bootstrap = "sieve")
  again <- supf_test(y ~ t, data = d, bootstrap = "sieve", max_order = 6,
    reference = sieve$reference)
  expect_identical(again$statistics, sieve$statistics)
  expect_error(supf_test(y ~ t, data = d, bootstrap = "sieve", max_order = 0,
    reference = sieve$reference), sprintf(paste("`reference` filtered its",
    "draws by an AR(%d), this test's data choose an AR(0)"),
    sieve$bootstrap$order), fixed = TRUE, class = "kestrun_bad_argument")
  kept <- d
  cases <- list(
    list(quote(cusum_test(d$y, max_order = 3)), "max_order", paste(
      "is the largest order of the autoregression of bootstrap = \"sieve\"",
      "and is not used here: leave it out")),
    list(quote(cusum_test(d$y, bootstrap = "sieve", max_order = 2.5)),
      "max_order", "must be a whole number from 0 to n - 1 = 59"),
    list(quote(supf_test(d$y, bootstrap = "sieve", max_order = 60)),
      "max_order", "must be a whole number from 0 to n - 1 = 59"),
    list(quote(supf_test(d$y, bootstrap = "sieve", errors = "normal")),
      "errors", "must be one of \"resample\", not \"normal\"")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), paste0("`", case[[2]], "` ", case[[3]]),
      fixed = TRUE, class = "kestrun_bad_argument")
  }
  expect_identical(d, kept)
})
