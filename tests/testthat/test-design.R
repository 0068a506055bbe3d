# The design layer and the tests' kernels: the kernels' statistics of the
# data and of the draws against their plain definitions (helper-kernels.R),
# the draws' deviates against R's own, and the draws' stream (seed, blocks,
# chunks, threads).

test_that("each kernel's statistics of residuals are their plain definitions", {
  for (k in 1:4) {
    n <- 25
    X <- design_matrix(n, k)
    set.seed(k)
    e <- draw_residuals(matrix(rnorm(3 * n), n), X)
    label <- paste("k =", k)
    cusum <- cusum_kind()$setup(design_of(X, 0.15, NULL),
      list(penalty = NULL, grid = c(0, 0.5, 1)), NULL)
    supf <- supf_kind()$setup(design_of(X, 0.2, NULL), list(), NULL)
    for (s in 1:3) {
      expected <- cusum_definition(e[, s], X, grid = c(0, 0.5, 1))
      rows <- kernel_observed("cusum", cusum$kernel, e, rep(NA_real_, 3))
      expect_equal(rows$values[s, ], unname(expected), tolerance = 1e-12,
        label = label)
      # A known scale divides the path as given.
      known <- kernel_observed("cusum", cusum$kernel, e[, s, drop = FALSE], 2)
      expect_equal(known$values[1, ],
        unname(cusum_definition(e[, s], X, grid = c(0, 0.5, 1), sigma = 2)),
        tolerance = 1e-12, label = label)
      # Regimes of five observations for three or four coefficients: the
      # separate fits round differently, to some 1e-12.
      f <- f_definition(e[, s], X, trim = 0.2)
      rows <- kernel_observed("supf", supf$kernel, e[, s, drop = FALSE], NA)
      expect_equal(rows$values[1, ], unname(f$statistics), tolerance = 1e-10,
        label = label)
      expect_equal(rows$paths[1, ], f$f, tolerance = 1e-10, label = label)
    }
  }
})

test_that("the draws' statistics are the kernel's of rnorm()'s residuals", {
  n <- 30
  for (case in list(
    list(kind = cusum_kind(), k = 3, options = list(sigma = "residual"),
      definition = function(e, X) cusum_definition(e, X)),
    list(kind = cusum_kind(), k = 1, options = list(sigma = 2),
      definition = function(e, X) cusum_definition(e, X, sigma = 1)),
    list(kind = supf_kind(), k = 2, options = list(),
      definition = function(e, X) f_definition(e, X)$statistics))) {
    X <- design_matrix(n, case$k)
    design <- design_of(X, 0.15, NULL)
    options <- c(case$options, list(grid = seq(0, 1, by = 0.25)))
    setup <- case$kind$setup(design, options, NULL)
    scale <- case$kind$scale(matrix(rnorm(n), n), options, design, NULL)
    set.seed(11)
    reference <- simulate_test_reference(case$kind, setup, design, scale, 40, 1,
      NULL, NULL)
    after <- runif(1)
    set.seed(11)
    e <- draw_residuals(matrix(rnorm(n * 40), n), X)
    expect_identical(runif(1), after)
    expected <- t(apply(e, 2, function(v) case$definition(v, X)))
    drawn <- do.call(cbind, reference$statistics)
    expect_equal(unname(drawn), unname(expected), tolerance = 1e-10,
      label = case$kind$name)
    # Blocks of draws give the numbers of one block.
    set.seed(11)
    blocked <- chunked_draws(test_job(case$kind, setup, design, scale), 40, 1,
      block = 7)
    expect_identical(split_columns(blocked$values, setup$columns,
      names(case$kind$statistics)), reference$statistics)
  }
})

test_that("a draw's deviates are rnorm()'s, on any threads, and jumps are R's", {
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) with_generator(kind, "Inversion", {
    set.seed(3)
    expected <- matrix(rnorm(7 * 13), 7)
    after <- runif(1)
    for (threads in c(1, 3)) with_test_threads(threads, {
      set.seed(3)
      expect_identical(stream_deviates(7, 13), expected, label = kind)
      expect_identical(runif(1), after, label = kind)
    })
  })
  with_generator("L'Ecuyer-CMRG", "Inversion", {
    set.seed(4)
    seed <- .Random.seed
    runif(1000)
    expect_identical(jump_words(stream_words(seed), 1000), stream_words(.Random.seed))
    expect_identical(jump_words(stream_words(seed), 8, 125), stream_words(.Random.seed))
    # nextRNGStream() jumps 2^127 steps: 2^126 twice.
    half <- jump_words(stream_words(seed), 2^63, 2^63)
    expect_identical(jump_words(half, 2^63, 2^63),
      stream_words(parallel::nextRNGStream(seed)))
  })
})

test_that("a kernel's errors reach R as the package's conditions", {
  for (case in list(
    list(call = quote(kernel_observed("cusum", list(), matrix(0, 3, 1), NA)),
      message = "`standardising` is missing"),
    list(call = quote(kernel_observed("none", list(), matrix(0, 3, 1), NA)),
      message = "No kernel is called \"none\""),
    list(call = quote(kernel_observed("supf", list(k = 1, basis = rep(1, 5),
      first = 2, last = 9, weights = 1), matrix(0, 5, 1), NA)),
      message = "`last` must be a single whole number"),
    list(call = quote(lecuyer_advance(matrix(2^33, 6), 1)),
      message = "whole numbers below their modulus"))) {
    condition <- tryCatch(eval(case$call), error = identity)
    expect_s3_class(condition, "kestrun_error")
    expect_match(conditionMessage(condition), case$message)
  }
})

test_that("a user interrupt ends a long reference as an interrupt, nothing kept", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("sleep")))
  skip_under_thread_sanitizer("it holds a signal back until the thread next calls the C library")
  # At either size the call runs far longer than the signal takes, and a
  # leaked vector of n stands out from R's own allocations (the limit below
  # is 1e5 cells).
  n <- test_size(3e5, 1e6)
  X <- design_matrix(n, 2)
  design <- design_of(X, 0.15, NULL)
  setup <- supf_kind()$setup(design, list(), NULL)
  job <- test_job(supf_kind(), setup, design, list(kind = "free"))
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) with_generator(kind, "Inversion", {
    for (threads in c(1, 3)) with_test_threads(threads, {
      before <- vector_cells()
      signal <- sprintf("sleep 0.5; kill -INT %d", Sys.getpid())
      result <- NULL
      outcome <- tryCatch({
        system2("sh", c("-c", shQuote(signal)), wait = FALSE)
        result <- job$run(job$args, 2000)  # minutes unless interrupted
        "finished"
      }, interrupt = function(condition) "interrupt",
        error = function(condition) conditionMessage(condition))
      if (identical(outcome, "finished")) tryCatch(Sys.sleep(10), interrupt = function(c) NULL)
      label <- paste(kind, threads, "threads")
      expect_identical(outcome, "interrupt", label = label)
      expect_null(result, label = label)
      expect_lt(vector_cells() - before, 1e5, label = label)
    })
  })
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
  # Threads that share out even these few draws, under either generator.
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) with_generator(kind, "Inversion", {
    for (test in list(cusum_test, supf_test)) {
      set.seed(23)
      alone <- test(y ~ t + I(t^2), data = d, draws = 60, threads = 1)
      after <- runif(1)
      with_test_threads(3, {
        set.seed(23)
        shared <- test(y ~ t + I(t^2), data = d, draws = 60, threads = 3)
      })
      expect_identical(shared$reference$statistics, alone$reference$statistics)
      expect_identical(runif(1), after)
    }
  })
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

test_that("a reference saved by 0.4.0, whose draws took 2n deviates, is refused", {
  set.seed(41)
  test <- cusum_test(Nile, draws = 19)
  old <- test$reference
  old$layout <- NULL
  expect_error(cusum_test(Nile, reference = old),
    "`reference` was simulated by kestrun 0.4.0.*simulate it again",
    class = "kestrun_bad_argument")
  expect_identical(cusum_test(Nile, reference = test$reference)$statistics,
    test$statistics)
})
