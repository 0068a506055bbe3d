test_that("rows follow the upper envelope, whatever the order of the columns", {
  # Single-row cases, each with its expected row over its grid.
  cases <- list(
    one_line = list(values = 3, penalty = 1, grid = c(0, 1, 3, 4), row = c(3, 2, 0, 0)),
    equal_penalties = list(values = c(2, 5), penalty = c(1, 1), grid = c(0, 1, 5, 6),
      row = c(5, 4, 0, 0)),
    zero_penalty_wins = list(values = c(4, 1), penalty = c(2, 0), grid = c(0, 1, 2, 5),
      row = c(4, 2, 1, 1)),
    zero_line_wins = list(values = c(4, -1), penalty = c(2, 0), grid = c(0, 1, 2, 5),
      row = c(4, 2, 0, 0)),
    crossing_at_breakpoint = list(values = c(2, 1, 0), penalty = c(2, 1, 0),
      grid = c(0, 0.5, 1, 2), row = c(2, 1, 0, 0)),
    repeated_levels = list(values = c(6, 3), penalty = c(3, 1), grid = c(0, 1, 1, 1.5, 1.5),
      row = c(6, 3, 3, 1.5, 1.5)),
    # Outside the preconditions the same steps run and give what they give.
    descending_grid = list(values = 3, penalty = 1, grid = c(4, 0), row = c(0, 0)),
    nan_level = list(values = 3, penalty = 1, grid = c(0, NaN, 1), row = c(3, NaN, 2)),
    nan_intercept = list(values = c(10, NaN, 1), penalty = c(3, 2, 1), grid = c(0, 0.5, 2),
      row = c(1, 0.5, 0)),
    negative_penalty = list(values = 1, penalty = -1, grid = c(-2, 0), row = c(-1, 0))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    values <- matrix(case$values, nrow = 1)
    expect_identical(profile_call(values, case$penalty, case$grid),
      matrix(case$row, nrow = 1), label = name)
    reversed <- rev(seq_along(case$penalty))
    if (!anyNA(case$values)) {
      expect_identical(profile_call(values[, reversed, drop = FALSE], case$penalty[reversed],
        case$grid), matrix(case$row, nrow = 1), label = paste(name, "reversed"))
    }
  }

  values <- matrix(c(1, -1, 4, -3), 2)
  expect_identical(profile_call(values, c(0, 2), c(0, 1, 2, 5)),
    rbind(c(4, 2, 1, 1), c(0, 0, 0, 0)))
  expect_identical(profile_call(matrix(c(3, -1), 2), 1, c(0, 1, 3, 4)),
    rbind(c(3, 2, 0, 0), c(0, 0, 0, 0)))
  expect_identical(profile_call(-abs(values) - 1, c(0, 2), c(0, 1, 2)), matrix(0, 2, 3))
})

test_that("random inputs agree exactly with a brute-force scan", {
  # Integer values and penalties and a dyadic grid keep every difference exact,
  # so envelope and scan must agree to the bit; small ranges force ties.
  set.seed(20261215)
  for (trial in 1:60) {
    rows <- sample(0:20, 1)
    columns <- sample(1:12, 1)
    values <- matrix(sample(-8:8, rows * columns, replace = TRUE), rows, columns)
    storage.mode(values) <- "double"
    penalty <- as.double(sample(0:4, columns, replace = TRUE))
    grid <- sort(sample(seq(0, 6, by = 0.25), sample(1:9, 1), replace = TRUE))
    expect_identical(profile_call(values, penalty, grid),
      brute_profile(values, penalty, grid), label = paste("trial", trial))
  }
})

test_that("NaN penalties keep the order a permutation and leave the other columns' envelope", {
  set.seed(7)
  for (columns in c(1:20, 31, 64, 257, 1000)) {
    values <- matrix(sample(-5:5, 3 * columns, replace = TRUE), 3, columns)
    storage.mode(values) <- "double"
    penalty <- as.double(sample(0:3, columns, replace = TRUE))
    penalty[runif(columns) < 0.7] <- NaN
    grid <- c(0, 0.5, 1, 2, 4)
    finite <- !is.nan(penalty)
    expected <- brute_profile(values[, finite, drop = FALSE], penalty[finite], grid)
    expect_identical(profile_call(values, penalty, grid), expected,
      label = paste(columns, "columns"))
  }
  expect_identical(profile_call(matrix(1, 2, 3), rep(NaN, 3), c(0, 1)), matrix(0, 2, 2))
})

test_that("the result is a bare matrix and the caller's objects are untouched", {
  values <- matrix(c(5L, -2L, 7L, 1L), 2, dimnames = list(c("a", "b"), c("x", "y")))
  penalty <- c(1, 3)
  grid <- c(0, 1, 2)
  copies <- list(values, penalty, grid)
  result <- profile_call(values, penalty, grid)
  expect_identical(attributes(result), list(dim = c(2L, 3L)))
  expect_identical(result, rbind(c(7, 4, 3), c(1, 0, 0)))
  expect_identical(list(values, penalty, grid), copies)
  expect_identical(typeof(values), "integer")

  # Logical and raw vectors are converted like integers.
  expect_identical(profile_call(matrix(TRUE, 1, 1), 1L, as.raw(0:1)), matrix(c(1, 0), 1))

  # A matrix with no rows is valid and never reaches the envelope.
  expect_identical(profile_call(matrix(0, 0, 2), c(1, 2), c(0, 1, 2)), matrix(0, 0, 3))
})

test_that("bad arguments raise the documented conditions", {
  incompatible <- "Rcpp::not_compatible"
  invalid <- "Rcpp::exception"
  good <- matrix(1, 2, 2)
  cases <- list(
    list(good, c(1, 2), c("a"), incompatible,
      "Not compatible with requested type: [type=character; target=double]."),
    list(good, NULL, 1, incompatible,
      "Not compatible with requested type: [type=NULL; target=double]."),
    list(list(1, 2), c(1, 2), 1, incompatible,
      "Not compatible with requested type: [type=list; target=double]."),
    list(matrix("a", 2, 2), c(1, 2), 1, incompatible,
      "Not compatible with requested type: [type=character; target=double]."),
    list(c(1, 2), c(1, 2), 1, "Rcpp::not_a_matrix", "Not a matrix."),
    list(array(1, c(2, 2, 2)), c(1, 2), 1, "Rcpp::not_a_matrix", "Not a matrix."),
    list(good, c(1, 2, 3), 1, invalid, "Invalid profile dimensions."),
    list(good, 1, 1, invalid, "Invalid profile dimensions."),
    list(matrix(0, 2, 0), numeric(0), 1, invalid, "Invalid profile dimensions."),
    list(good, c(1, 2), numeric(0), invalid, "Invalid profile dimensions."),
    list(matrix(0, 0, 2), c(1, 2), numeric(0), invalid, "Invalid profile dimensions."),
    # Conversion runs from the last argument to the first: the last bad one is reported.
    list("x", c(1, 2), "g", incompatible,
      "Not compatible with requested type: [type=character; target=double]."),
    list(c(1, 2), sum, 1, incompatible,
      "Not compatible with requested type: [type=builtin; target=double]."),
    list(c(1, 2), c(1, 2), new.env(), incompatible,
      "Not compatible with requested type: [type=environment; target=double].")
  )
  for (case in cases) {
    expect_native_error(profile_call(case[[1]], case[[2]], case[[3]]), case[[4]], case[[5]])
  }

  # An R handler for the shared class catches the routine's own error.
  caught <- tryCatch(profile_call(good, 1, 1), "C++Error" = conditionMessage)
  expect_identical(caught, "Invalid profile dimensions.")
})

test_that("the library registers exactly its two routines and hides the rest", {
  routines <- getDLLRegisteredRoutines("kestrun")
  expect_identical(names(routines$.Call),
    c("_kestrun_direct_gaussian_cpp", "_kestrun_direct_profile_cpp"))
  expect_identical(vapply(routines$.Call, function(r) r$numParameters, integer(1)),
    c(`_kestrun_direct_gaussian_cpp` = 14L, `_kestrun_direct_profile_cpp` = 3L))
  for (kind in c(".C", ".Fortran", ".External")) expect_length(routines[[kind]], 0)
  expect_error(.Call("direct_profile_cpp", matrix(1), 1, 1, PACKAGE = "kestrun"),
    "not available")
})

test_that("a profile call leaves R's random number stream where it was", {
  set.seed(3)
  expected <- runif(2)
  set.seed(3)
  first <- runif(1)
  profile_call(matrix(1, 2, 2), c(1, 2), c(0, 1))
  expect_identical(c(first, runif(1)), expected)
})
