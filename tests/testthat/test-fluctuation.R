# The recursive CUSUM, the moving sums and the moving estimates as tests:
# their statistics through the user functions against the plain-R
# definitions (helper-fluctuation.R), the inputs they take, their
# references over threads and chunks and their reuse, bad input, and their
# results' print, tidy() and plot().

# A response on the design X with a shift in its middle, so that the maxima
# are clear of ties.
shifted_response <- function(X, seed) {
  set.seed(seed)
  n <- nrow(X)
  drop(X %*% rep(1, ncol(X))) + rnorm(n) + rep(0:1, c(n %/% 2, n - n %/% 2))
}

# The data frame of y and X's regressors after the intercept, so that
# y ~ . fits X.
frame_of <- function(y, X) {
  data.frame(y = y, X[, -1, drop = FALSE])
}

test_that("each test's statistics and locations are their published definitions", {
  cases <- data.frame(n = c(24, 40, 60, 33), k = c(1, 2, 4, 3),
    h = c(0.2, 0.15, 0.25, 0.3), trim = c(0.15, 0, 0.3, 0.1))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    X <- design_matrix(case$n, case$k)
    n <- case$n
    k <- case$k
    y <- shifted_response(X, i)
    data <- frame_of(y, X)
    label <- sprintf("case %d", i)
    width <- floor(n * case$h)
    e <- residuals(lm(y ~ X - 1))
    w <- recursive_residuals_definition(y, X)
    # The kernels update their fits by rotations, the definitions refit by
    # lm() at each step: the same numbers up to rounding.
    rec <- rec_cusum_definition(w, case$trim)
    got <- cusum_test(y ~ ., data = data, residuals = "recursive",
      trim = case$trim, draws = 19)
    expect_equal(got$statistics$value, rec$values, tolerance = 1e-10,
      label = label)
    expect_identical(got$statistics$location, as.integer(k + rec$at),
      label = label)
    expect_equal(got$path, rec$path, tolerance = 1e-10, label = label)
    # A given sigma, in the response's units, divides the path instead.
    given <- cusum_test(y ~ ., data = data, residuals = "recursive",
      trim = case$trim, sigma = 0.5, draws = 19)
    expect_equal(given$statistics$value,
      rec_cusum_definition(w, case$trim, 0.5)$values, tolerance = 1e-10,
      label = label)

    ols <- mosum_definition(e, width, sqrt(sum(e^2) / (n - k)) * sqrt(n))
    got <- mosum_test(y ~ ., data = data, h = case$h, draws = 19)
    expect_equal(got$statistic[[1]], ols$value, tolerance = 1e-10,
      label = label)
    expect_identical(got$location, ols$at, label = label)
    expect_equal(got$path, ols$path, tolerance = 1e-10, label = label)

    m <- n - k
    recursive <- mosum_definition(w, width, sd(w) * sqrt(m))
    got <- mosum_test(y ~ ., data = data, residuals = "recursive", h = case$h,
      draws = 19)
    expect_equal(got$statistic[[1]], recursive$value, tolerance = 1e-10,
      label = label)
    expect_identical(got$location, as.integer(k + recursive$at), label = label)

    Z <- me_definition(y, X, width)
    got <- me_test(y ~ ., data = data, h = case$h, draws = 19)
    expect_equal(got$statistic[[1]], max(abs(Z)), tolerance = 1e-10,
      label = label)
    expect_equal(got$coefficients$value, apply(abs(Z), 1, max),
      tolerance = 1e-10, label = label)
    expect_identical(got$coefficients$location,
      apply(abs(Z), 1, which.max), label = label)
    expect_equal(unname(got$process), t(Z), tolerance = 1e-10, label = label)
    expect_identical(got$coefficients$coefficient, colnames(model.matrix(y ~ ., data)))
  }
})

test_that("every input gives the same test: vector, ts, zoo, matrix, formula, weights, lm", {
  skip_if_not_installed("zoo")
  tests <- list(
    rec_cusum = list(cusum_test, residuals = "recursive"),
    mosum = list(mosum_test),
    rec_mosum = list(mosum_test, residuals = "recursive"),
    me = list(me_test))
  nile <- as.numeric(Nile)
  t <- seq_along(nile)
  weights <- rep(c(1, 2), 50)
  root <- sqrt(weights)
  y <- nile * root
  Xw <- cbind(root, t * root)
  e <- residuals(lm(y ~ Xw - 1))
  w <- recursive_residuals_definition(y, Xw)
  oracles <- list(rec_cusum = rec_cusum_definition(w, 0.15)$values,
    mosum = mosum_definition(e, 15, sqrt(sum(e^2) / 98) * 10)$value,
    rec_mosum = mosum_definition(w, 15, sd(w) * sqrt(98))$value,
    me = max(abs(me_definition(y, Xw, 15))))
  for (name in names(tests)) {
    test <- tests[[name]]
    run <- function(x, ..., table = FALSE) {
      set.seed(7)
      result <- do.call(test[[1]], c(list(x), test[-1], draws = 49, list(...)))
      if (table) result else result$statistics
    }
    plain <- run(nile)
    expect_identical(run(Nile)$value, plain$value, label = name)
    expect_identical(run(zoo::zoo(nile, t))$p_value, plain$p_value, label = name)
    expect_identical(run(nile ~ 1)$value, plain$value, label = name)
    # Each column of a matrix is tested against one reference: that of
    # the single series, drawn from the same seed.
    both <- run(cbind(a = nile, b = rev(nile)), table = TRUE)
    expect_identical(attr(both, "tests")$a$statistics, plain, label = name)
    # A formula and its lm() fit, with weights: the test of the weighted
    # model, the response and regressors times the weights' roots.
    formula <- run(nile ~ t, weights = weights)
    expect_identical(run(lm(nile ~ t, weights = weights))$value, formula$value,
      label = name)
    expect_equal(formula$value, oracles[[name]], tolerance = 1e-10,
      label = name)
  }
})

test_that("references are identical over threads and chunks", {
  old <- RNGkind("L'Ecuyer-CMRG")
  on.exit(RNGkind(old[1]), add = TRUE)
  X <- design_matrix(40, 3)
  data <- frame_of(shifted_response(X, 3), X)
  calls <- list(
    function(...) cusum_test(y ~ ., data = data, residuals = "recursive", ...),
    function(...) mosum_test(y ~ ., data = data, ...),
    function(...) mosum_test(y ~ ., data = data, residuals = "recursive", ...),
    function(...) me_test(y ~ ., data = data, h = 0.2, ...))
  for (i in seq_along(calls)) {
    runs <- lapply(list(c(1, 1), c(2, 1), c(2, 3)), function(setting) {
      set.seed(11)
      calls[[i]](draws = 101, threads = setting[1], chunks = setting[2])
    })
    for (run in runs[-1]) {
      expect_identical(run$reference$statistics, runs[[1]]$reference$statistics,
        label = sprintf("test %d", i))
      expect_identical(run$statistics, runs[[1]]$statistics)
    }
  }
})

test_that("a recursive reference serves any design with as many recursive residuals", {
  X <- design_matrix(30, 2)
  y <- shifted_response(X, 4)
  set.seed(5)
  first <- cusum_test(y ~ X[, 2], residuals = "recursive", draws = 99)
  # Another design with one more observation and coefficient, and a change
  # in mean of one less observation: 28 recursive residuals each.
  other <- design_matrix(31, 3)
  z <- shifted_response(other, 5)
  cases <- list(
    function(reference) cusum_test(z ~ other[, 2:3], residuals = "recursive",
      reference = reference, draws = 99),
    function(reference) cusum_test(y[-1] ~ 1, residuals = "recursive",
      reference = reference, draws = 99))
  for (call in cases) {
    reused <- call(first$reference)
    expect_identical(reused$reference, first$reference)
    expect_identical(reused$statistics$value, call(NULL)$statistics$value)
    null <- first$reference$statistics
    expect_identical(reused$statistics$p_value, c(
      (1 + sum(null$cusum >= reused$statistics$value[1])) / 100,
      (1 + sum(null$standardised >= reused$statistics$value[2])) / 100))
  }
  # Not for other numbers of residuals, trims, windows, tests or, for the
  # OLS processes, regressors.
  set.seed(5)
  moving <- mosum_test(y ~ X[, 2], residuals = "recursive", draws = 99)
  refusals <- list(
    list(quote(cusum_test(y[-1] ~ X[-1, 2], residuals = "recursive",
      reference = first$reference)), "is for 28 recursive residuals, these data have 27"),
    list(quote(cusum_test(y ~ X[, 2], residuals = "recursive", trim = 0.2,
      reference = first$reference)), "is for another trim"),
    list(quote(mosum_test(y ~ X[, 2], residuals = "recursive", h = 0.3,
      reference = moving$reference)), "is for windows of 4 observations, this test's have 9"),
    list(quote(cusum_test(y ~ X[, 2], reference = first$reference)),
      "is for the recursive CUSUM test, not the CUSUM test"),
    list(quote(mosum_test(y ~ rev(X[, 2]), reference = mosum_test(y ~ X[, 2],
      draws = 19)$reference)), "is for other regressors"))
  for (refusal in refusals) {
    expect_error(eval(refusal[[1]]), refusal[[2]], class = "kestrun_bad_argument")
  }
  # Design-free references pool across designs of as many observations.
  set.seed(6)
  more <- cusum_test(y ~ rev(X[, 2]), residuals = "recursive", draws = 50)
  pooled <- c(first$reference, more$reference)
  expect_identical(pooled$draws, 149L)
  expect_identical(pooled$statistics$cusum,
    c(first$reference$statistics$cusum, more$reference$statistics$cusum))
  expect_error(c(first$reference, cases[[1]](NULL)$reference),
    "is for 31 observations, argument 1 for 30", class = "kestrun_bad_argument")
})

test_that("bad input stops naming the argument", {
  x <- as.numeric(Nile)[1:20]
  late <- cbind(pmax(0, seq_len(20) - 12))
  cases <- list(
    list(quote(me_test(x ~ I(1:20) + I((1:20)^2), h = 0.1)), "h",
      "`h` = 0.1 gives windows of 2 observations among n = 20, where each window's fit needs at least k = 3 observations; the smallest h that works here is 0.15"),
    list(quote(mosum_test(x, h = 1)), "h", "`h` must be a number above 0 and below 1, not 1"),
    list(quote(mosum_test(x, h = 0.01)), "h", "`h` = 0.01 gives windows of 0 observations among n = 20"),
    list(quote(mosum_test(x ~ I(1:20), residuals = "recursive", h = 0.95)), "h",
      "holds at most the 18 recursive residuals; use a smaller h"),
    list(quote(me_test(x ~ late, h = 0.3)), "h",
      "the regressors of the window from observation 1 are linearly dependent"),
    list(quote(mosum_test(x, residuals = "both")), "residuals",
      "`residuals` must be one of \"ols\", \"recursive\""),
    list(quote(cusum_test(x, residuals = "recursive", penalty = 1)), "penalty",
      "`penalty` is for the penalised CUSUM statistics of OLS residuals"),
    list(quote(cusum_test(x, residuals = "recursive", grid = c(0, 1))), "grid",
      "`grid` is for the penalised CUSUM statistics"),
    list(quote(cusum_test(x, residuals = "recursive", sigma = "hac")), "sigma",
      "`sigma` = \"hac\" is for OLS residuals"),
    list(quote(cusum_test(c(1, 3, 2, 5) ~ I(1:4) + I((1:4)^2),
      residuals = "recursive")), "formula",
      "`formula` leaves fewer than 2 recursive residuals"),
    list(quote(mosum_test(x, bootstrap = "recursive")), "bootstrap",
      "`bootstrap` = \"recursive\" is not available for the OLS-based MOSUM test"),
    list(quote(me_test(x, bootstrap = "recursive")), "bootstrap",
      "`bootstrap` = \"recursive\" is not available for the moving-estimates test"),
    list(quote(me_test(x, hh = 0.2)), "hh", "`hh` is not an argument of this function; did you mean `h`?"))
  for (case in cases) {
    error <- expect_error(eval(case[[1]]), class = "kestrun_bad_argument",
      label = deparse1(case[[1]]))
    expect_true(grepl(case[[3]], conditionMessage(error), fixed = TRUE),
      label = conditionMessage(error))
  }
  # The caller's objects stay as they were.
  expect_identical(x, as.numeric(Nile)[1:20])
})

test_that("bootstraps apply where the kernel allows them, and say so", {
  level <- as.numeric(LakeHuron)
  huron <- data.frame(level = level[-1], lag1 = level[-98])
  set.seed(2)
  wild <- mosum_test(level ~ lag1, data = huron, bootstrap = "wild", draws = 19)
  expect_identical(wild$bootstrap$type, "wild")
  expect_match(wild$reference_type, "^valid as n grows, not exact: the wild bootstrap")
  sieve <- me_test(level ~ lag1, data = huron, bootstrap = "sieve", draws = 19)
  expect_identical(sieve$bootstrap$type, "sieve")
  # The recursive bootstrap redraws the lag; the reference of normal draws
  # is exact for fixed regressors only, so with a lag of the response it
  # says it is valid as n grows, and points to the recursive bootstrap.
  redrawn <- cusum_test(level ~ lag1, data = huron, residuals = "recursive",
    bootstrap = "recursive", draws = 19)
  expect_identical(redrawn$bootstrap$lags$name, "lag1")
  exact <- cusum_test(level ~ lag1, data = huron, residuals = "recursive",
    draws = 19)
  expect_match(exact$reference_type, paste0("^valid as n grows, not exact: ",
    ".*a lag of the response .*bootstrap = \"recursive\" redraws it$"))
  # A bootstrap reference is the data's own: not design-free.
  resampled <- cusum_test(level ~ lag1, data = huron, residuals = "recursive",
    bootstrap = "wild", draws = 19)
  expect_error(cusum_test(rev(level) ~ lag1, data = huron,
    residuals = "recursive", bootstrap = "wild",
    reference = resampled$reference), "resampled the residuals of other data",
    class = "kestrun_bad_argument")
})

test_that("print, summary, tidy and plot show each test", {
  set.seed(3)
  t <- seq_along(LakeHuron)
  results <- list(
    list(cusum_test(Nile, residuals = "recursive", draws = 19),
      c("Recursive CUSUM test", "peak of the statistic: ",
        "standardised recursive CUSUM")),
    list(mosum_test(Nile, draws = 19),
      c("OLS-based MOSUM test", "start of the statistic's window: ",
        "Windows of 15 observations (h = 0.15)")),
    list(mosum_test(LakeHuron ~ t, residuals = "recursive", h = 0.2, draws = 19),
      c("Recursive MOSUM test", "observations 3 to 98.")),
    list(me_test(LakeHuron ~ t, draws = 19),
      c("Moving-estimates (ME) test", "(Intercept)", "Each coefficient's")))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  for (result in results) {
    test <- result[[1]]
    shown <- paste(capture.output(summary(test)), collapse = "\n")
    for (words in result[[2]]) expect_match(shown, words, fixed = TRUE)
    if (requireNamespace("broom", quietly = TRUE)) {
      tidied <- broom::tidy(test)
      expect_identical(tidied$statistic, unname(test$statistic))
      expect_identical(tidied$p.value, test$p.value)
    }
    for (size in list(c(400, 300), c(800, 500))) {
      grDevices::png(file, width = size[1], height = size[2])
      expect_identical(plot(test), test)
      grDevices::dev.off()
    }
  }
  # The table of several series prints a row each and plots stacked panels.
  several <- me_test(cbind(mdeaths, fdeaths), draws = 19)
  expect_match(paste(capture.output(several), collapse = "\n"), "fdeaths")
  grDevices::png(file, width = 400, height = 300)
  expect_identical(plot(several), several)
  grDevices::dev.off()
})

test_that("the recursive CUSUM's boundaries are the reference's quantiles along the published shapes", {
  set.seed(4)
  test <- cusum_test(Nile, residuals = "recursive", draws = 99)
  drawing <- kestrun:::kind_of(test)$drawing(test, 0.95, function(name) {
    unname(quantile(test$reference$statistics[[name]], 0.95))
  })
  m <- length(test$path)
  r <- seq_len(m) / m
  critical <- quantile(test$reference$statistics$cusum, 0.95)
  expect_identical(drawing$bounds[[1]]$y, c(NA, unname(critical) * (1 + 2 * r)))
  # The path crosses the linear boundary exactly where the statistic
  # exceeds its critical value.
  expect_identical(any(abs(drawing$path) > drawing$bounds[[1]]$y, na.rm = TRUE),
    test$statistics$value[1] > critical[[1]])
  expect_identical(drawing$path, c(NA, test$path))
})

test_that("for a change in mean the moving estimates are the OLS moving sums over sqrt(width)", {
  # b_l - b is the window's mean less the whole mean, and the moving sum
  # is width times that: the same process, draw by draw, up to rounding.
  for (h in c(0.1, 0.3)) {
    set.seed(8)
    moving <- mosum_test(Nile, h = h, draws = 199)
    set.seed(8)
    estimates <- me_test(Nile, h = h, draws = 199)
    width <- moving$width
    expect_equal(estimates$reference$statistics$me * sqrt(width),
      moving$reference$statistics$mosum, tolerance = 1e-12)
    expect_equal(estimates$process[, 1] * sqrt(width), moving$path,
      tolerance = 1e-12)
    expect_identical(estimates$p.value, moving$p.value)
    expect_identical(estimates$location, moving$location)
  }
})
