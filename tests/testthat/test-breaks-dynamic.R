# breaks_test() and breaks_fit() with the recursive bootstrap of a dynamic
# model: each draw's statistics from its definition (the response rebuilt
# from its lag, its own model matrix, every partition tried with lm()),
# threads, and where it is refused.

lagged_data <- function(n, seed = 11) {
  set.seed(seed)
  x <- cos(seq_len(n + 1))
  w <- as.numeric(stats::filter(0.5 * x + rnorm(n + 1), 0.8,
    method = "recursive"))
  data.frame(y = w[-1], y1 = w[-(n + 1)], x = x[-1])
}

test_that("each draw of the recursive reference runs the tests on its own rebuilt model", {
  d <- lagged_data(24)
  X <- model.matrix(y ~ y1 + x, d)
  lags <- data.frame(column = 2L, name = "y1", order = 1L)
  draws <- 4
  set.seed(21)
  test <- breaks_test(y ~ y1 + x, data = d, trim = 6, max_breaks = 2,
    draws = draws, bootstrap = "recursive")
  set.seed(21)
  z <- kestrun:::stream_deviates(24, draws)
  for (b in seq_len(draws)) {
    drawn <- recursive_definition(z[, b], X, d$y, lags, "resample")
    expected <- breaks_definition(drawn$e, drawn$X, 6, 2, test$breakpoints[1])
    statistics <- test$reference$statistics
    expect_equal(c(statistics$udmax[b], statistics$f1[b], statistics$f2[b],
      statistics$seq2[b]), c(expected$udmax, expected$f, expected$sequential),
      tolerance = 1e-9, label = sprintf("draw %d", b))
  }
  expect_match(test$reference_type, "`y1` \\(lag 1\\) redrawn")
})

test_that("the recursive reference is the same on one thread and two, and serves the sequential criterion", {
  d <- lagged_data(60)
  run <- function(threads) {
    with_test_threads(threads, {
      set.seed(5)
      test <- breaks_test(y ~ y1 + x, data = d, draws = 64,
        bootstrap = "recursive")
      list(test$reference$statistics, test$statistics, runif(1))
    })
  }
  expect_identical(run(2), run(1))
  set.seed(5)
  test <- breaks_test(y ~ y1 + x, data = d, draws = 64, bootstrap = "recursive")
  set.seed(5)
  fit <- breaks_fit(y ~ y1 + x, data = d, criterion = "sequential", draws = 64,
    bootstrap = "recursive")
  expect_identical(fit$test$statistics, test$statistics)
  expect_identical(fit$selected, as.integer(test$breaks))
})

test_that("the recursive bootstrap of breaks needs a lagged response", {
  cases <- list(
    list(quote(breaks_test(Nile, draws = 9, bootstrap = "recursive")),
      "`bootstrap` = \"recursive\" needs a lagged response among the regressors"),
    list(quote(breaks_fit(Nile, criterion = "sequential", draws = 9,
      bootstrap = "recursive")),
      "`bootstrap` = \"recursive\" needs a lagged response among the regressors")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})
