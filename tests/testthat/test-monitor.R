# monitor_setup() and monitor(): each monitored process against plain R from
# its published formula (the recursive residuals from a loop of lm() fits),
# the boundary's constant against a brute-force simulation of the same
# draws, detection, continuation, seed replay and the checks of the
# arguments.

# A small regression with a trend: 12 observations of history, 8 more.
monitor_fixture <- function() {
  data.frame(trend = 1:20,
    y = c(0.3, -1.2, 0.8, 1.5, -0.4, 0.1, -0.9, 1.1, 0.6, -0.2, 0.4, -1.0,
      0.5, 1.9, -0.7, 0.2, 2.6, 3.1, 2.2, 3.4) + 0.1 * (1:20))
}

# The process of `type` at t = n, ..., nrow(data), from lm() fits alone.
plain_process <- function(type, data, n, h = 0.25) {
  fit <- lm(y ~ trend, data[seq_len(n), ])
  sigma <- summary(fit)$sigma
  e <- data$y - predict(fit, data)
  t <- n:nrow(data)
  w <- floor(n * h)
  switch(type,
    "ols-cusum" = sapply(t, function(s) sum(e[1:s])) / (sigma * sqrt(n)),
    "ols-mosum" = sapply(t, function(s) sum(e[(s - w + 1):s])) /
      (sigma * sqrt(n)),
    "rec-cusum" = c(0, cumsum(sapply(t[-1], function(s) {
      before <- lm(y ~ trend, data[seq_len(s - 1), ])
      guess <- predict(before, data[s, ], se.fit = TRUE)
      (data$y[s] - guess$fit) /
        sqrt(1 + (guess$se.fit / summary(before)$sigma)^2)
    }))) / (sigma * sqrt(n)),
    "me" = {
      X <- model.matrix(fit)
      s <- svd(crossprod(X) / n)
      root <- s$u %*% diag(sqrt(s$d)) %*% t(s$u)
      t(sapply(t, function(s) {
        moved <- coef(lm(y ~ trend, data[(s - w + 1):s, ])) - coef(fit)
        drop(root %*% moved) * w / (sigma * sqrt(n))
      }))
    })
}

plain_boundary <- function(type, x, c) {
  if (type %in% c("ols-cusum", "rec-cusum")) {
    sqrt(x * (x - 1) * (c^2 + log(x / (x - 1))))
  } else {
    c * sqrt(2 * pmax(log(x), 1))
  }
}

test_that("each process is its published formula, on the history's fit", {
  data <- monitor_fixture()
  for (type in c("ols-cusum", "rec-cusum", "ols-mosum", "me")) {
    set.seed(1)
    setup <- monitor_setup(y ~ trend, data[1:12, ], history = 12, type = type,
      draws = 19, future = data.frame(trend = 13:24))
    watch <- monitor(setup, data[13:20, ])
    expected <- plain_process(type, data, 12)
    expect_equal(unname(watch$path), unname(expected), tolerance = 1e-10,
      info = type)
    statistic <- if (is.matrix(expected)) apply(abs(expected), 1, max) else
      abs(expected)
    boundary <- plain_boundary(type, (12:20) / 12, watch$critical)
    # At the history's end the CUSUM boundary is its limit, 0.
    expect_equal(watch$boundary[-1], boundary[-1], tolerance = 1e-12,
      info = type)
    crossed <- which(statistic[-1] > boundary[-1])
    expect_identical(watch$detected,
      if (length(crossed)) 12L + crossed[1] else NA_integer_, info = type)
    expect_identical(watch$monitored, 8L)
  }
})

test_that("recursive residuals are an orthonormal map of the errors", {
  # What makes the recursive CUSUM's draws exact whatever the design: its
  # residuals are C u for the errors u, with C C' = I and C X = 0.
  X <- cbind(1, c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3))
  map <- sapply(1:10, function(i) {
    y <- diag(10)[, i]
    first <- kestrun:::rows_fit(X[1:2, ], y[1:2])
    kestrun:::recursive_residuals(first, X, y, 3, 10)$residuals
  })
  expect_equal(map %*% t(map), diag(8), tolerance = 1e-12)
  expect_equal(map %*% X, matrix(0, 8, 2), tolerance = 1e-12)
})

test_that("the boundary's constant is the order statistic of brute-force draws", {
  # Each draw: rnorm() of the whole horizon, the process through lm() fits,
  # and by bisection the smallest constant its path does not cross.
  data <- monitor_fixture()[1:10, ]
  future <- data.frame(trend = 11:15)
  crossing <- function(type, path, x) {
    size <- if (is.matrix(path)) apply(abs(path), 1, max) else abs(path)
    crosses <- function(c) any(size > plain_boundary(type, x, c))
    low <- 0
    high <- 100
    if (!crosses(low)) return(0)
    for (i in 1:100) {
      mid <- (low + high) / 2
      if (crosses(mid)) low <- mid else high <- mid
    }
    high
  }
  for (type in c("ols-cusum", "rec-cusum", "ols-mosum", "me")) {
    set.seed(7)
    setup <- monitor_setup(y ~ trend, data, history = 10, horizon = 1.5,
      type = type, h = 0.3, level = 0.1, draws = 39, future = future)
    set.seed(7)
    x <- (11:15) / 10
    brute <- sapply(1:39, function(j) {
      e <- rnorm(15)
      path <- if (type == "rec-cusum") {
        # Recursive residuals of normal errors are independent N(0, sigma^2)
        # (the test above): the history's k + 1, ..., n give the scale.
        cumsum(e[11:15]) / sqrt(sum(e[3:10]^2) / 8) / sqrt(10)
      } else {
        sim <- data.frame(trend = 1:15, y = e)
        process <- plain_process(type, sim, 10, h = 0.3)
        if (is.matrix(process)) process[-1, ] else process[-1]
      }
      crossing(type, path, x)
    })
    expect_equal(setup$null, brute, tolerance = 1e-9, info = type)
    expect_identical(order(setup$null), order(brute), info = type)
    # The 36th of 39: with level (draws + 1) whole, a false alarm has
    # probability exactly level.
    expect_identical(setup$critical, sort(setup$null)[36], info = type)
    expect_true(setup$exact)
  }
})

test_that("draws replay from the seed, in any chunks, and leave the stream after them", {
  data <- monitor_fixture()
  set.seed(3)
  a <- monitor_setup(y ~ trend, data[1:12, ], history = 12, type = "ols-mosum",
    draws = 99)
  after <- runif(1)
  set.seed(3)
  b <- monitor_setup(y ~ trend, data[1:12, ], history = 12, type = "ols-mosum",
    draws = 99)
  expect_identical(a, b)
  set.seed(3)
  invisible(rnorm(24 * 99))
  expect_identical(runif(1), after)
  X <- cbind(1, 1:24)
  for (type in c("ols-cusum", "rec-cusum", "me")) {
    set.seed(4)
    whole <- kestrun:::monitor_null(type, X, 12, 4, 25)
    set.seed(4)
    chunked <- kestrun:::monitor_null(type, X, 12, 4, 25, chunk = 7)
    expect_identical(chunked, whole, info = type)
  }
})

test_that("a clear shift is detected, with its time, and monitoring continues", {
  noise <- c(0.3, -1.2, 0.8, 1.5, -0.4, 0.1, -0.9, 1.1, 0.6, -0.2, 0.4, -1.0,
    0.5, 1.9, -0.7, 0.2, -0.5, 1.0, 0.3, -0.6, 0.9, -0.3, 0.7, -1.1)
  series <- ts(noise + c(rep(0, 16), rep(4, 8)), start = c(1975, 1),
    frequency = 12)
  for (type in c("ols-cusum", "rec-cusum", "ols-mosum", "me")) {
    set.seed(5)
    setup <- monitor_setup(series ~ 1, history = c(1975, 12), type = type,
      draws = 199)
    expect_output(print(setup), "no observation monitored yet", info = type)
    early <- monitor(setup, window(series, start = c(1976, 1), end = c(1976, 4)))
    expect_output(print(early),
      "no change detected in 4 of 12 monitored observations", info = type)
    watch <- monitor(early, window(series, start = c(1976, 5)))
    # The process, shifted by 4 from observation 17, crosses soon after.
    expect_true(watch$detected %in% 17:20, info = type)
    expect_output(print(watch), sprintf(
      "change detected at %s 1976 \\(observation %d\\), %d observations? into",
      month.abb[watch$detected - 12], watch$detected, watch$detected - 12),
      info = type)
    # Monitoring in two steps is monitoring in one.
    expect_identical(watch, monitor(setup, window(series, start = c(1976, 1))),
      info = type)
  }
})

test_that("a zoo series keeps its dates; newdata must continue them", {
  skip_if_not_installed("zoo")
  days <- as.Date("2024-01-01") + 0:19
  data <- zoo::zoo(data.frame(y = monitor_fixture()$y), days)
  set.seed(6)
  setup <- monitor_setup(y ~ 1, data, history = as.Date("2024-01-12"),
    draws = 99, type = "rec-cusum")
  expect_identical(setup$n, 12L)
  watch <- monitor(setup, data[13:20])
  expect_identical(watch$monitored, 8L)
  expect_output(print(watch), "2024-01-01 to 2024-01-12")
  expect_error(monitor(watch, data[20]), class = "kestrun_bad_argument",
    regexp = "`newdata` must continue the data")
})

test_that("the plot draws for every type, with and without a detection", {
  data <- monitor_fixture()
  pdf(NULL)
  on.exit(dev.off())
  for (type in c("ols-cusum", "me")) {
    set.seed(1)
    setup <- monitor_setup(y ~ trend, data[1:12, ], history = 12, type = type,
      draws = 19)
    expect_identical(plot(setup), setup)
    watch <- monitor(setup, data[13:20, ])
    expect_identical(plot(watch, legend = FALSE), watch)
  }
})

test_that("bad arguments stop with errors naming them", {
  data <- monitor_fixture()
  series <- ts(data$y, start = 2000)
  cases <- list(
    list(quote(monitor_setup(y ~ trend, data, history = 3)), "history",
      "holds 3 observations: a model of 2 coefficients needs at least 4"),
    list(quote(monitor_setup(y ~ trend, data, history = 12, type = "me",
      h = 0.1)), "h", "gives windows of 1 observation \\(floor\\(12 h\\)\\)"),
    list(quote(monitor_setup(y ~ trend, data, history = 12, horizon = 1)),
      "horizon", "must be above 1"),
    list(quote(monitor_setup(y ~ trend, data, history = 12, horizon = 1.05)),
      "horizon", "leaves no observation to monitor"),
    list(quote(monitor_setup(y ~ trend, data, history = 25)), "history",
      "must be a number of rows of the data, from 1 to 20, not 25"),
    list(quote(monitor_setup(series ~ 1, history = 1990)), "history",
      "ends before the data begin \\(at 2000\\)"),
    list(quote(monitor_setup(y ~ trend, data, history = 12, draws = 9)),
      "draws", "must be at least 19 for a level of 0.05"),
    list(quote(monitor_setup(y ~ trend, data, history = 12, type = "bad")),
      "type", "must be one of"),
    list(quote(monitor_setup(y ~ trend, data, history = 12,
      future = data.frame(trend = 1:3))), "future", "has 3 rows"),
    list(quote(monitor_setup(y ~ trend, data, history = 12, weights = 1)),
      "...", "must be empty: `weights` is not an argument"),
    list(quote(monitor(setup, data.frame(y = 1:3))), "newdata",
      "lacks the model's variable `trend`"),
    list(quote(monitor(ts_setup, ts(1:3, start = 2015))), "newdata",
      "must continue the data: the next observation is at 2012"),
    list(quote(monitor(ts_setup, list(1))), "newdata",
      "must be a data frame"),
    list(quote(monitor(list(), data)), "setup", "must be a result of"))
  set.seed(1)
  setup <- monitor_setup(y ~ trend, data, history = 12, draws = 19)
  ts_setup <- monitor_setup(series ~ 1, history = 2011, draws = 19)
  for (case in cases) {
    expect_error(eval(case[[1]]), class = "kestrun_bad_argument",
      regexp = paste0("^`", gsub("[.]", "\\\\.", case[[2]]), "` ", case[[3]]))
  }
})

test_that("observations beyond the horizon are left out with a warning", {
  data <- monitor_fixture()
  set.seed(2)
  setup <- monitor_setup(y ~ trend, data[1:8, ], history = 8, draws = 19,
    horizon = 1.5)
  expect_warning(watch <- monitor(setup, data[9:20, ]),
    "8 observations beyond the horizon \\(observation 12\\) are not monitored",
    class = "kestrun_beyond_horizon")
  expect_identical(watch$monitored, 4L)
  expect_identical(watch, monitor(setup, data[9:12, ]))
})
