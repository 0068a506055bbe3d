# The kernels of the recursive CUSUM, the moving sums and the moving
# estimates against their plain definitions (helper-fluctuation.R), their
# setups' refusals, and their references' draws over blocks, threads and
# chunks.

# A design whose third regressor is 0 for the first ten observations and
# then a quadratic: the first 11 rows are the first of rank 3, and only the
# windows within the first ten have linearly dependent regressors.
late_design <- function(n) {
  cbind(1, seq_len(n) / n, pmax(0, seq_len(n) - 10)^2)
}

test_that("recursive residuals are lm()'s standardised prediction errors, from the response or its residuals", {
  cases <- list(
    list(X = design_matrix(25, 1), start = 1L),
    list(X = design_matrix(25, 2), start = 2L),
    list(X = design_matrix(40, 4), start = 4L),
    list(X = late_design(30), start = 11L))
  for (case in cases) {
    X <- case$X
    n <- nrow(X)
    set.seed(ncol(X))
    y <- drop(X %*% seq_len(ncol(X))) * 3 + rnorm(n)
    e <- qr.resid(qr(X), y)
    setup <- fluctuation_setups(X)$rec_cusum
    label <- sprintf("n = %d, k = %d", n, ncol(X))
    expect_identical(setup$start, case$start, label = label)
    expected <- recursive_residuals_definition(y, X, case$start)
    # With sigma = 1 the path is cumsum(w) / sqrt(m), w its differences.
    rows <- kernel_observed("rec_cusum", setup, cbind(y, e), c(1, 1))
    m <- n - case$start
    w <- apply(rows$paths, 1, function(W) diff(c(0, W)) * sqrt(m))
    expect_equal(w[, 1], expected, tolerance = 1e-10, label = label)
    expect_equal(w[, 2], expected, tolerance = 1e-10, label = label)
  }
})

test_that("recursive residuals take the errors to independent ones whatever the design", {
  # w = C y with C X = 0 and C C' = I: under N(0, sigma^2 I) errors the w are
  # independent N(0, sigma^2), the reference of the recursive processes
  # exact for any design with the same n - start.
  for (X in list(design_matrix(20, 3), late_design(20))) {
    setup <- fluctuation_setups(X)$rec_cusum
    n <- nrow(X)
    m <- n - setup$start
    rows <- kernel_observed("rec_cusum", setup, diag(n), rep(1, n))
    C <- apply(rows$paths, 1, function(W) diff(c(0, W)) * sqrt(m))
    expect_equal(C %*% X, matrix(0, m, ncol(X)), tolerance = 1e-10)
    expect_equal(tcrossprod(C), diag(m), tolerance = 1e-12)
  }
})

test_that("each kernel's statistics, locations and path are their plain definitions", {
  cases <- data.frame(n = c(25, 40, 60, 30), k = c(1, 2, 4, 3),
    trim = c(0.15, 0, 0.3, 0.1), width = c(5, 12, 9, 8), late = c(FALSE, FALSE, FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    X <- if (case$late) late_design(case$n) else design_matrix(case$n, case$k)
    n <- case$n
    k <- ncol(X)
    set.seed(i)
    # A change in the middle, so that the maxima are clear of ties.
    y <- drop(X %*% rep(1, k)) + rnorm(n) + rep(0:1, c(n %/% 2, n - n %/% 2))
    e <- qr.resid(qr(X), y)
    setups <- fluctuation_setups(X, trim = case$trim, width = case$width)
    start <- setups$rec_cusum$start
    w <- recursive_residuals_definition(y, X, start)
    label <- sprintf("case %d", i)
    for (sigma in c(NA, 2)) {
      # Known or estimated scale.
      rec_sigma <- if (is.na(sigma)) sd(w) else sigma
      ols_sigma <- if (is.na(sigma)) sqrt(sum(e^2) / (n - k)) else sigma
      rec <- rec_cusum_definition(w, case$trim, rec_sigma)
      got <- kernel_observed("rec_cusum", setups$rec_cusum, cbind(e), sigma)
      expect_equal(got$values[1, ], rec$values, tolerance = 1e-10, label = label)
      expect_identical(got$locations[1, ], as.integer(start + rec$at), label = label)
      expect_equal(got$paths[1, ], rec$path, tolerance = 1e-10, label = label)
      expect_equal(got$scales, rec_sigma, tolerance = 1e-12, label = label)

      moving <- mosum_definition(e, case$width, ols_sigma * sqrt(n))
      got <- kernel_observed("mosum", setups$mosum, cbind(e), sigma)
      expect_equal(got$values[1, 1], moving$value, tolerance = 1e-12, label = label)
      expect_identical(got$locations[1, 1], moving$at, label = label)
      expect_equal(got$paths[1, ], moving$path, tolerance = 1e-12, label = label)

      moving <- mosum_definition(w, case$width, rec_sigma * sqrt(n - start))
      got <- kernel_observed("rec_mosum", setups$rec_mosum, cbind(e), sigma)
      expect_equal(got$values[1, 1], moving$value, tolerance = 1e-10, label = label)
      expect_identical(got$locations[1, 1], as.integer(start + moving$at), label = label)
      expect_equal(got$paths[1, ], moving$path, tolerance = 1e-10, label = label)
    }
    if (case$late) next  # its first windows are singular: see below
    Z <- me_definition(y, X, case$width)
    got <- kernel_observed("me", setups$me, cbind(e, 2 * e), c(NA, NA))
    maxima <- apply(abs(Z), 1, max)
    expect_equal(got$values[1, ], c(max(maxima), maxima), tolerance = 1e-10, label = label)
    expect_identical(got$locations[1, ],
      as.integer(c(apply(abs(Z), 1, which.max)[which.max(maxima)],
        apply(abs(Z), 1, which.max))), label = label)
    expect_equal(got$paths[1, ], c(t(Z)), tolerance = 1e-10, label = label)
    # Free of the residuals' scale when each is its own.
    expect_equal(got$values[2, ], got$values[1, ], tolerance = 1e-14, label = label)
  }
})

test_that("the fewest residuals and the narrowest and widest windows keep to the definitions", {
  X <- design_matrix(6, 2)
  set.seed(9)
  y <- rnorm(6)
  e <- qr.resid(qr(X), y)
  Q <- design_of(X, 0.15, NULL)$Q
  # Two recursive residuals (start = n - 2), windows of one and of all.
  w <- recursive_residuals_definition(y, X, 4)
  for (width in c(1, 2)) {
    got <- kernel_observed("rec_mosum", list(basis = Q, k = 2, start = 4, width = width),
      cbind(e), NA)
    expected <- mosum_definition(w, width, sd(w) * sqrt(2))
    expect_equal(got$values[1, 1], expected$value, tolerance = 1e-12)
    expect_identical(got$locations[1, 1], as.integer(4 + expected$at))
  }
  got <- kernel_observed("rec_cusum", list(basis = Q, k = 2, start = 4, trim = 0.6),
    cbind(e), NA)
  expected <- rec_cusum_definition(w, 0.6)
  expect_equal(got$values[1, ], expected$values, tolerance = 1e-12)
  expect_identical(got$locations[1, ], as.integer(4 + expected$at))
  for (width in c(1, 6)) {
    got <- kernel_observed("mosum", list(n = 6, residual_df = 4, width = width), cbind(e), NA)
    expected <- mosum_definition(e, width, sqrt(sum(e^2) / 4) * sqrt(6))
    expect_equal(got$values[1, 1], expected$value, tolerance = 1e-12)
  }
  # A window of k observations fits them exactly; one of all n moves nothing
  # (to rounding), and no location is given where nothing beats 0.
  rotation <- me_rotation(Q, X)
  narrow <- kernel_observed("me", list(basis = Q, k = 2, width = 2,
    weights = kernel_me_weights(Q, rotation, 2)$weights, residual_df = 4), cbind(e), NA)
  expect_equal(narrow$paths[1, ], c(t(me_definition(y, X, 2))), tolerance = 1e-10)
  whole <- kernel_observed("me", list(basis = Q, k = 2, width = 6,
    weights = kernel_me_weights(Q, rotation, 6)$weights, residual_df = 4), cbind(0 * e), 1)
  expect_identical(whole$values[1, ], c(0, 0, 0))
  expect_identical(whole$locations[1, ], c(0L, 0L, 0L))
})

test_that("setups that do not fit are refused, naming what is wrong", {
  X <- late_design(30)
  setups <- fluctuation_setups(X, width = 8)
  e <- matrix(rnorm(30), 30)
  cases <- list(
    list("rec_cusum", replace(setups$rec_cusum, "start", list(10)),
      "the first `start` rows of `basis` have rank below k"),
    list("rec_mosum", replace(setups$rec_mosum, "start", list(3)),
      "the first `start` rows of `basis` have rank below k"),
    list("rec_cusum", replace(setups$rec_cusum, "start", list(29)),
      "`start` must be a single whole number in range"),
    list("rec_cusum", replace(setups$rec_cusum, "trim", list(1)),
      "`trim` must be from 0 to below 1"),
    list("rec_mosum", replace(setups$rec_mosum, "width", list(20)),
      "`width` must be a single whole number in range"),
    list("mosum", replace(setups$mosum, "width", list(0)),
      "`width` must be a single whole number in range"),
    list("me", replace(setups$me, "width", list(2)),
      "`width` must be a single whole number in range"),
    list("me", replace(setups$me, "weights", list(1)), "`weights` has the wrong length"))
  for (case in cases) {
    condition <- tryCatch(kernel_observed(case[[1]], case[[2]], e, NA), error = identity)
    expect_s3_class(condition, "kestrun_error")
    expect_match(conditionMessage(condition), case[[3]], fixed = TRUE, label = case[[1]])
  }
  # The moving estimates' weights name the first window without full rank.
  Q <- design_of(X, 0.15, NULL)$Q
  rotation <- me_rotation(Q, X)
  expect_identical(kernel_me_weights(Q, rotation, 8), list(weights = NULL, singular = 1L))
  expect_identical(kernel_me_weights(Q[30:1, ], rotation, 8)$singular, 21L)
  expect_identical(kernel_me_weights(Q, rotation, 11)$singular, 0L)
  # No start leaves two recursive residuals.
  expect_identical(recursive_start(cbind(1, c(rep(0, 9), 1))), NA_integer_)
  expect_identical(recursive_start(cbind(1, c(rep(0, 7), 1, 1, 1))), 8L)
})

test_that("the draws are the kernels' rows of rnorm()'s residuals, the same over blocks, threads and chunks", {
  n <- 40
  X <- late_design(n)
  design <- design_of(X, 0.15, NULL)
  setups <- fluctuation_setups(X, width = 10)
  setups$me <- fluctuation_setups(design_matrix(n, 3), width = 10)$me
  for (kernel in names(setups)) {
    design_k <- if (kernel == "me") design_of(design_matrix(n, 3), 0.15, NULL) else design
    job <- test_job(list(kernel = kernel), list(kernel = setups[[kernel]]), design_k,
      list(kind = "residual"))
    set.seed(21)
    drawn <- with_test_threads(1, chunked_draws(job, 30, 1))
    after <- runif(1)
    set.seed(21)
    u <- matrix(rnorm(n * 30), n)
    expect_identical(runif(1), after)
    e <- qr.resid(design_k$fit, u)
    expected <- kernel_observed(kernel, setups[[kernel]], e, rep(NA_real_, 30))$values
    expect_equal(drawn$values, expected, tolerance = 1e-10, label = kernel)
    for (threads in c(2, 3)) {
      set.seed(21)
      expect_identical(with_test_threads(threads, chunked_draws(job, 30, 1, block = 7)),
        drawn, label = paste(kernel, threads, "threads"))
    }
  }
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  local_plan(future::sequential)
  with_generator("L'Ecuyer-CMRG", "Inversion", {
    job <- test_job(list(kernel = "rec_mosum"), list(kernel = setups$rec_mosum), design,
      list(kind = "residual"))
    chunked <- lapply(c(1, 3), function(threads) {
      set.seed(22)
      with_test_threads(threads, list(chunked_draws(job, 31, 3), runif(1)))
    })
    expect_identical(chunked[[2]], chunked[[1]])
  })
})

test_that("the recursive kernels form each redrawn design's residuals, the same on any threads", {
  set.seed(24)
  x <- rnorm(51)
  y <- as.numeric(stats::filter(1 + x + rnorm(51), 0.5, method = "recursive"))
  X <- cbind(1, y[1:50], x[2:51])
  design <- design_of(X, 0.15, NULL)
  setups <- fluctuation_setups(X, width = 10)
  fit <- lm.fit(X, y[2:51])
  source <- list(type = "recursive", X = X, coefficients = unname(fit$coefficients),
    lag_columns = 2, lag_orders = 1, errors = "normal", residuals = unname(fit$residuals),
    sigma = sqrt(sum(fit$residuals^2) / 47))
  for (kernel in c("rec_cusum", "rec_mosum")) {
    args <- list(kernel = kernel, setup = setups[[kernel]], basis = design$Q,
      scale = NA_real_, source = source)
    set.seed(23)
    one <- with_test_threads(1, kernel_draws(args, 25))
    expect_true(all(is.finite(one$values)), label = kernel)
    set.seed(23)
    expect_identical(with_test_threads(3, kernel_draws(args, 25)), one, label = kernel)
  }
})
