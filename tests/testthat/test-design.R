# The design layer shared by the tests: residual draws against the design's
# own residual process, the draws' statistics against the one function that
# computes the data's, the standardised CUSUM's standard deviation against
# its definition, and the draws' stream (seed, blocks, chunks, threads).

# A design of n observations with k coefficients, regressors that trend and
# persist, so that a bridge would be far from the residual process.
design_matrix <- function(n, k) {
  t <- seq_len(n) / n
  columns <- list(rep(1, n), t, t^2, as.numeric(stats::filter(sin(3 * seq_len(n)),
    0.5, method = "recursive")))
  do.call(cbind, columns[seq_len(k)])
}

cusum_setup <- function(X, trim = 0.15, scale = "residual") {
  design <- design_of(X, trim, NULL)
  n <- nrow(X)
  list(test = "cusum", design = design, penalty = abs(2 * seq_len(n) / n - 1),
    grid = c(0, 0.5, 1), scale = scale)
}

test_that("residual draws are the cumulated OLS residuals of the draws' errors over sqrt(n)", {
  for (k in 1:4) {
    n <- 25
    X <- design_matrix(n, k)
    design <- design_of(X, 0.15, NULL)
    set.seed(k)
    raw <- native_draws(running_sum_inputs(n), 6)
    set.seed(k)
    deviates <- matrix(rnorm(2 * n * 6), nrow = 2 * n)
    errors <- deviates[c(TRUE, FALSE), , drop = FALSE]
    expected <- t(apply(errors, 2, function(u) cumsum(qr.resid(qr(X), u)))) / sqrt(n)
    paths <- residual_draws(raw$paths, design)
    expect_equal(path_values(paths, design), expected, tolerance = 1e-12,
      label = paste("k =", k))
    # Their residual sums of squares, taken without the residuals.
    residuals <- apply(errors, 2, function(u) qr.resid(qr(X), u))
    expect_equal(residual_sum_of_squares(paths, design), colSums(residuals^2),
      tolerance = 1e-12)
    # The path's variance at each position, from the projection itself.
    projection <- diag(n) - X %*% solve(crossprod(X), t(X))
    cumulate <- lower.tri(diag(n), diag = TRUE) * 1
    variance <- diag(cumulate %*% projection %*% t(cumulate)) / n
    variance[n] <- 0
    expect_equal(design$variance, variance, tolerance = 1e-12)
  }
})

test_that("a residual sum of squares keeps its digits when the errors nearly lie in X's columns", {
  n <- 6
  X <- design_matrix(n, 4)
  design <- design_of(X, 0.15, NULL)
  set.seed(3)
  off <- qr.resid(qr(X), rnorm(n))
  # One draw far inside X's columns, one ordinary.
  u <- cbind(drop(X %*% c(1, -2, 3, 1)) + 1e-9 * off, rnorm(n))
  S <- t(apply(u, 2, cumsum)) / sqrt(n)
  rss <- residual_sum_of_squares(residual_draws(S, design), design)
  expect_equal(rss, colSums(qr.resid(qr(X), u)^2), tolerance = 1e-6)
})

test_that("the draws' statistics are the one function's of the draws' residuals", {
  n <- 30
  for (case in list(
    list(setup = cusum_setup(design_matrix(n, 3))),
    list(setup = cusum_setup(design_matrix(n, 1), scale = "known")),
    list(setup = local({
      design <- design_of(design_matrix(n, 2), 0.2, NULL)
      list(test = "supf", design = design, breaks = f_breaks(design, NULL),
        scale = "free")
    })))) {
    setup <- case$setup
    set.seed(11)
    reference <- simulate_test_reference(setup, 40, 1, NULL, NULL)
    set.seed(11)
    raw <- native_draws(running_sum_inputs(n), 40)
    paths <- residual_draws(raw$paths, setup$design)
    expected <- design_statistics(paths, setup,
      if (setup$scale == "residual") NULL else rep(1, 40))
    expect_identical(reference$statistics, expected)
    # Blocks of draws give the numbers of one block.
    set.seed(11)
    blocked <- chunked_draws(running_sum_inputs(n), 40, 1,
      reduce = block_statistics, setup = setup, block = 7)
    expect_identical(blocked, expected)
  }
})

test_that("the data's statistics follow the plain definitions", {
  n <- 24
  X <- design_matrix(n, 3)
  set.seed(5)
  y <- drop(X %*% c(1, -2, 3)) + rnorm(n)
  z <- data.frame(y = y, a = X[, 2], b = X[, 3])
  test <- cusum_test(y ~ a + b, data = z, draws = 19)
  e <- residuals(lm(y ~ a + b, z))
  sigma <- sqrt(sum(e^2) / (n - 3))
  path <- unname(cumsum(e)) / (sigma * sqrt(n))
  expect_equal(test$sigma, sigma, tolerance = 1e-12)
  expect_equal(test$path, path, tolerance = 1e-12)
  # The standardised statistic: each position's |P[j]| over the exact
  # standard deviation sqrt((j - ||Q'1_j||^2) / n), within the window.
  Q <- qr.Q(qr(X))
  sd <- sqrt(pmax(seq_len(n) - rowSums(apply(Q, 2, cumsum)^2), 0) / n)
  window <- seq_len(n) / n >= 0.15 & seq_len(n) / n <= 0.85
  expect_identical(test$window, window)
  expect_equal(test$statistics$value[2], max(abs(path[window]) / sd[window]),
    tolerance = 1e-12)
})

test_that("a seed replays a test; chunks, blocks and threads change no number", {
  d <- data.frame(y = as.numeric(LakeHuron), t = seq_along(LakeHuron))
  set.seed(21)
  one <- cusum_test(y ~ t + I(t^2), data = d, draws = 60, threads = 1)
  after <- runif(1)
  set.seed(21)
  two <- cusum_test(y ~ t + I(t^2), data = d, draws = 60, threads = 2)
  expect_identical(two$reference$statistics, one$reference$statistics)
  expect_identical(runif(1), after)
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  with_generator("L'Ecuyer-CMRG", "Inversion", {
    set.seed(22)
    whole <- supf_test(y ~ t, data = d, draws = 50)
    after <- runif(1)
    set.seed(22)
    chunked <- supf_test(y ~ t, data = d, draws = 50, chunks = 3)
    expect_identical(chunked$reference$statistics, whole$reference$statistics)
    expect_identical(runif(1), after)
  })
})

test_that("draws signal progress by block, with the numbers of one block", {
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  set.seed(31)
  whole <- cusum_test(rnorm(30), draws = 40)
  steps <- 0
  count <- function(condition) {
    if (identical(condition$type, "update")) steps <<- steps + condition$amount
  }
  local({
    withr_options <- options(kestrun.block_draws = 7)
    on.exit(options(withr_options))
    set.seed(31)
    expect_silent(blocked <- withCallingHandlers(
      cusum_test(rnorm(30), draws = 40), progression = count))
    expect_identical(blocked$reference$statistics, whole$reference$statistics)
    expect_identical(steps, 6)
    steps <<- 0
    set.seed(32)
    expect_silent(withCallingHandlers(gaussian_reference(
      cumulative_weights = 1, total_weights = 1, levels = 0,
      total_loadings = seq_len(20) / 20, weight_base = 1, drift = 0,
      scale = 1, draws = 15, weight_floor = 1), progression = count))
    expect_identical(steps, 3)
  })
})
