# The exported functions: argument checks, and agreement with the registered
# routines they wrap.

bridge_arguments <- function(n = 6) {
  q <- seq_len(n) / n
  list(cumulative_weights = rep(1, n), total_weights = rep(1, n),
    levels = seq(-1, 1, length.out = n), total_loadings = q,
    penalty = abs(2 * q - 1), weight_base = q * (1 - q),
    drift = rep(0.5, n), scale = 1.5, grid = c(0, 0.5, 0.5, 2), draws = 7,
    keep_paths = TRUE, absolute = FALSE, exponent = 0.5, weight_floor = 0.05)
}

call_routine <- function(a) {
  .Call("_kestrun_direct_gaussian_cpp", a$cumulative_weights,
    a$total_weights, a$levels, a$total_loadings, a$penalty, a$weight_base,
    a$drift, a$scale, a$grid, a$draws, a$keep_paths, a$absolute, a$exponent,
    a$weight_floor, PACKAGE = "kestrun")
}

test_that("bad arguments of profile_maxima() stop with a message naming them", {
  good <- list(values = matrix(c(1, -1, 4, -3), 2), penalty = c(0, 2),
    grid = c(0, 1, 2))
  cases <- list(
    list(list(values = c(1, 4)), "`values` must be a numeric matrix, not a double vector"),
    list(list(values = data.frame(a = 1, b = 2)), "`values` must be a numeric matrix, not a data frame"),
    list(list(values = matrix("1", 1, 2)), "`values` must be a numeric matrix, not a character matrix"),
    list(list(values = matrix(0, 2, 0), penalty = numeric()), "`values` must have at least one column"),
    list(list(values = matrix(c(1, NA, 4, 3), 2)), "`values` must not contain missing values .* row 2, column 1 is NA"),
    list(list(values = matrix(c(1, 2, NaN, 3), 2)), "`values` must not contain missing values .* row 1, column 2 is NaN"),
    list(list(values = matrix(c(1, 2, -Inf, 3), 2)), "`values` must be finite; row 1, column 2 is -Inf"),
    list(list(penalty = c(0, 2, 1)), "`penalty` has 3 elements where `values` has 2 columns"),
    list(list(penalty = 1), "`penalty` has 1 element where `values` has 2 columns"),
    list(list(penalty = c(0, -1)), "`penalty` must be non-negative; element 2 is -1"),
    list(list(penalty = c(NA, 1)), "`penalty` must not contain missing values .* element 1 is NA"),
    list(list(penalty = c("0", "2")), "`penalty` must be a numeric vector, not a character vector"),
    list(list(penalty = factor(c(1, 2))), "`penalty` must be a numeric vector, not an object of class \"factor\""),
    list(list(grid = c(0, 2, 1)), "`grid` must be non-decreasing; element 3 \\(1\\) is below element 2 \\(2\\)"),
    list(list(grid = numeric()), "`grid` must have at least one level"),
    list(list(grid = c(0, Inf)), "`grid` must be finite; element 2 is Inf"),
    list(list(grid = NULL), "`grid` must be a numeric vector, not NULL")
  )
  for (case in cases) {
    args <- replace_arguments(good, case[[1]])
    expect_error(do.call(profile_maxima, args), case[[2]],
      class = "kestrun_bad_argument")
  }
})

test_that("bad arguments of gaussian_reference() stop before any draw", {
  good <- bridge_arguments(5)
  cases <- list(
    list(list(cumulative_weights = 1, total_weights = 1, levels = 0, total_loadings = 1,
      penalty = 1, weight_base = 1, drift = 0),
      "`cumulative_weights` must have at least 2 elements, one per position; it has 1, and no other per-position argument has more"),
    list(list(cumulative_weights = 1, levels = rep(0, 4)), "`levels` has 4 elements where `total_weights` has 5"),
    list(list(cumulative_weights = numeric()), "`cumulative_weights` must have at least 2 elements"),
    list(list(total_weights = rep(1, 4)), "`total_weights` has 4 elements where `cumulative_weights` has 5"),
    list(list(drift = rep(0, 6)), "`drift` has 6 elements where `cumulative_weights` has 5"),
    list(list(levels = c(0, 0, NA, 0, 0)), "`levels` must not contain missing values .* element 3 is NA"),
    list(list(total_loadings = c(1, 1, 1, 1, Inf)), "`total_loadings` must be finite; element 5 is Inf"),
    list(list(weight_base = c(1, 1, 1, 1, NaN)), "`weight_base` must not contain missing values .* element 5 is NaN"),
    list(list(penalty = c(1, 1, -0.5, 1, 1)), "`penalty` must be non-negative; element 3 is -0.5"),
    list(list(grid = c(1, 0)), "`grid` must be non-decreasing"),
    list(list(grid = numeric()), "`grid` must have at least one level"),
    list(list(scale = 0), "`scale` must be positive, not 0"),
    list(list(scale = -1), "`scale` must be positive, not -1"),
    list(list(scale = NA_real_), "`scale` must be a finite number, not NA"),
    list(list(scale = Inf), "`scale` must be a finite number, not Inf"),
    list(list(scale = c(1, 2)), "`scale` must be a single number, not 2 numbers"),
    list(list(scale = "1"), "`scale` must be a single number, not a character vector"),
    list(list(draws = 0), "`draws` must be a whole number from 1 to 2147483647, not 0"),
    list(list(draws = -3L), "`draws` must be a whole number from 1 .* not -3"),
    list(list(draws = 2.5), "`draws` must be a whole number from 1 .* not 2.5"),
    list(list(draws = 2^31), "`draws` must be a whole number from 1 .* not 2147483648"),
    list(list(draws = NA), "`draws` must be a single number, not a logical vector"),
    list(list(keep_paths = NA), "`keep_paths` must be TRUE or FALSE"),
    list(list(absolute = "yes"), "`absolute` must be TRUE or FALSE"),
    list(list(absolute = c(TRUE, FALSE)), "`absolute` must be TRUE or FALSE"),
    list(list(exponent = NaN), "`exponent` must be a finite number, not NaN"),
    list(list(weight_floor = 0), "`weight_floor` must be positive, not 0"),
    list(list(weight_floor = NA_real_), "`weight_floor` must be a finite number, not NA"),
    # A flag where a number is asked for is refused, not read as 1.
    list(list(total_weights = rep(TRUE, 5)), "`total_weights` must be a numeric vector, not a logical vector"),
    list(list(drift = FALSE), "`drift` must be a numeric vector, not a logical vector"),
    list(list(grid = TRUE), "`grid` must be a numeric vector, not a logical vector"),
    list(list(scale = TRUE), "`scale` must be a single number, not a logical vector"),
    list(list(exponent = TRUE), "`exponent` must be a single number, not a logical vector"),
    list(list(weight_floor = TRUE), "`weight_floor` must be a single number, not a logical vector"),
    list(list(draws = TRUE), "`draws` must be a single number, not a logical vector")
  )
  for (case in cases) {
    args <- replace_arguments(good, case[[1]])
    set.seed(3)
    expect_error(do.call(gaussian_reference, args), case[[2]],
      class = "kestrun_bad_argument")
    next_deviate <- runif(1)
    set.seed(3)
    expect_identical(next_deviate, runif(1), info = case[[2]])
  }
  # Each required argument left out is named, with what to give; R's own
  # "argument ... is missing, with no default" says neither.
  required <- c("cumulative_weights", "total_weights", "levels", "total_loadings",
    "weight_base", "drift", "scale", "weight_floor")
  for (arg in required) {
    set.seed(3)
    message <- tryCatch(do.call(gaussian_reference, good[names(good) != arg]),
      kestrun_bad_argument = conditionMessage)
    expect_match(message, paste0("^`", arg, "` is missing: give "), label = arg)
    expect_lte(nchar(message), 80, label = arg)
    next_deviate <- runif(1)
    set.seed(3)
    expect_identical(next_deviate, runif(1), label = arg)
  }
})

test_that("profile_maxima() returns the routine's numbers and keeps row names", {
  values <- matrix(c(3L, -1L, 0L, 5L, 2L, 2L), 2,
    dimnames = list(c("first", "second"), c("a", "b", "c")))
  penalty <- c(1L, 3L, 0L)
  grid <- c(0, 0.5, 0.5, 1, 3)
  original <- values
  result <- profile_maxima(values, penalty, grid)
  raw <- .Call("_kestrun_direct_profile_cpp", unname(values * 1), penalty * 1,
    grid, PACKAGE = "kestrun")
  expect_identical(unname(result), raw)
  expect_identical(dimnames(result), list(c("first", "second"), NULL))
  expect_identical(values, original)

  # Flags are no numbers here, though the routine would read them as 0 and 1.
  flags <- matrix(c(TRUE, FALSE, FALSE, TRUE), 2)
  expect_error(profile_maxima(flags, c(0, 1), grid),
    "`values` must be a numeric matrix, not a logical matrix", fixed = TRUE,
    class = "kestrun_bad_argument")
  expect_error(profile_maxima(matrix(1, 2, 2), c(TRUE, FALSE), grid),
    "`penalty` must be a numeric vector, not a logical vector", fixed = TRUE,
    class = "kestrun_bad_argument")
  expect_identical(profile_maxima(matrix(0, 0, 2), c(1, 1), grid),
    matrix(0, 0, length(grid)))
})

test_that("gaussian_reference() gives exactly the routine's draws from the same seed", {
  args <- bridge_arguments()
  # Integers are taken as the numbers they hold.
  args$total_weights <- rep(1L, 6)
  args$penalty <- c(2L, 1L, 0L, 0L, 1L, 2L)
  # A deep copy: the routine reads double arguments in place, not copies.
  original <- unserialize(serialize(args, NULL))
  set.seed(20)
  ref <- do.call(gaussian_reference, args)
  after_api <- runif(1)
  expect_identical(args, original)
  set.seed(20)
  raw <- call_routine(args)
  after_routine <- runif(1)

  expect_s3_class(ref, "kestrun_reference")
  expect_identical(unclass(ref)[c("maxima", "paths", "constant", "power")],
    raw)
  expect_identical(after_api, after_routine)
  expect_identical(ref$draws, 7L)
  expect_identical(ref$n, 6L)
  expect_identical(ref$grid, args$grid)
  expect_identical(ref$rng_kind, RNGkind())
  expect_identical(names(ref$inputs), c("cumulative_weights", "total_weights",
    "levels", "total_loadings", "penalty", "weight_base", "drift", "scale",
    "grid", "keep_paths", "absolute", "exponent", "weight_floor"))
  expect_identical(ref$inputs$penalty, c(2, 1, 0, 0, 1, 2))
})

test_that("a result replays from the state it records, seeded or not", {
  args <- bridge_arguments()
  saved <- .Random.seed
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  for (seeded in c(TRUE, FALSE)) {
    if (seeded) {
      set.seed(5)
    } else {
      rm(".Random.seed", envir = globalenv())
    }
    ref <- do.call(gaussian_reference, args)
    assign(".Random.seed", ref$rng_state, envir = globalenv())
    expect_identical(do.call(gaussian_reference,
      c(ref$inputs, draws = ref$draws)), ref)
  }
})

test_that("a single value stands for every position, and penalty and grid are optional", {
  args <- bridge_arguments(6)
  singles <- replace_arguments(args, list(cumulative_weights = 1,
    total_weights = 1, drift = 0.5))
  set.seed(3)
  expected <- do.call(gaussian_reference, args)
  set.seed(3)
  recycled <- do.call(gaussian_reference, singles)
  expect_identical(recycled$maxima, expected$maxima)
  expect_identical(recycled$inputs, expected$inputs)
  # Without penalty and grid: the one level 0, whose maxima are the constant
  # supremum.
  set.seed(3)
  suprema <- do.call(gaussian_reference, args[setdiff(names(args), c("penalty", "grid"))])
  expect_identical(suprema$grid, 0)
  expect_identical(suprema$inputs$penalty, rep(0, 6))
  expect_identical(suprema$maxima, matrix(suprema$constant))
  expect_identical(suprema$constant, expected$constant)
  # Errors from do.call() name the function, not its body.
  condition <- tryCatch(do.call(gaussian_reference, replace_arguments(args, list(scale = 0))),
    error = identity)
  expect_identical(conditionCall(condition)[[1]], as.name("gaussian_reference"))
})

test_that("the namespace loads both libraries, each by its table alone, and unloads both", {
  # A fresh session: unloading this one's namespace would pull it from
  # under the other tests.
  script <- c(
    sprintf(".libPaths(%s)", deparse1(.libPaths())),
    "loaded <- function() intersect(c('kestrun', 'kestrun_kernels'), names(getLoadedDLLs()))",
    "invisible(loadNamespace('kestrun'))",
    "cat(loaded(), '\\n')",
    "routines <- getDLLRegisteredRoutines('kestrun_kernels')$.Call",
    "cat(length(routines) > 0, all(startsWith(names(routines), '_kestrun_kernels_')), '\\n')",
    "found <- tryCatch({ getNativeSymbolInfo('test_reference_cpp', 'kestrun_kernels'); 'found' },",
    "  error = function(e) 'not found')",
    "cat(found, '\\n')",
    "unloadNamespace('kestrun')",
    "cat(length(loaded()), '\\n')",
    "invisible(loadNamespace('kestrun'))",
    "cat(loaded(), '\\n')")
  file <- tempfile(fileext = ".R")
  on.exit(unlink(file), add = TRUE)
  writeLines(script, file)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", file),
    stdout = TRUE, stderr = TRUE)
  expect_identical(trimws(out), c("kestrun kestrun_kernels", "TRUE TRUE",
    "not found", "0", "kestrun kestrun_kernels"))
})

test_that("citation() gives the package's year, without a warning", {
  expect_silent(cited <- utils::citation("kestrun"))
  date <- utils::packageDescription("kestrun")$Date
  year <- format(as.Date(date), "%Y")
  expect_identical(cited$year, year)
  expect_match(format(cited, style = "text"),
    sprintf("Kestrun Developers (%s)", year), fixed = TRUE)
})
