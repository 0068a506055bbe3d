# The Gaussian reference routine, reached through .Call as the package does.

invalid_gaussian <- "Invalid Gaussian reference dimensions or scale."

error_of <- function(expr) tryCatch(expr, error = identity)

test_that("draws match a plain-R transcription bit for bit", {
  configurations <- list(
    list(n = 2, absolute = TRUE, keep_paths = TRUE, exponent = 0),
    list(n = 2, absolute = FALSE, keep_paths = TRUE, exponent = 0.5),
    list(n = 9, absolute = FALSE, keep_paths = FALSE, exponent = 1.5, weight_floor = 2.25),
    list(n = 13, absolute = TRUE, keep_paths = TRUE, exponent = NaN),
    list(n = 30, absolute = FALSE, keep_paths = TRUE, exponent = -0.5,
      weight_floor = 0.25, scale = 0.75, weight_base = rep_len(c(4, 0.0625, 16, 1), 30))
  )
  for (configuration in configurations) {
    inputs <- do.call(gaussian_inputs, configuration)
    set.seed(20240611)
    simulated <- native_draws(inputs, 25)
    after_call <- runif(2)
    set.seed(20240611)
    expected <- gaussian_oracle(inputs, 25)
    after_oracle <- runif(2)
    label <- paste(names(configuration), configuration, sep = " = ", collapse = ", ")
    expect_identical(simulated, expected, label = label)
    expect_identical(after_call, after_oracle, label = label)
  }
})

test_that("a call draws exactly 2 n draws deviates, x0 y0 x1 y1 ..., from any generator", {
  generators <- list(
    c("Mersenne-Twister", "Inversion"),
    c("Mersenne-Twister", "Kinderman-Ramage"),
    c("Mersenne-Twister", "Buggy Kinderman-Ramage"),
    c("Mersenne-Twister", "Ahrens-Dieter"),
    c("Mersenne-Twister", "Box-Muller"),
    c("L'Ecuyer-CMRG", "Inversion"),
    c("L'Ecuyer-CMRG", "Box-Muller"),
    c("Wichmann-Hill", "Ahrens-Dieter"),
    c("Knuth-TAOCP-2002", "Kinderman-Ramage")
  )
  inputs <- gaussian_inputs(5, absolute = FALSE)
  kinds_before <- RNGkind()
  for (generator in generators) {
    with_generator(generator[1], generator[2], {
      set.seed(99)
      simulated <- native_draws(inputs, 4)
      after_call <- c(runif(2), rnorm(1))
      set.seed(99)
      expected <- gaussian_oracle(inputs, 4)
      after_oracle <- c(runif(2), rnorm(1))
      expect_identical(simulated, expected, label = paste(generator, collapse = "/"))
      expect_identical(after_call, after_oracle, label = paste(generator, collapse = "/"))
    })
  }
  expect_identical(RNGkind(), kinds_before)
})

test_that("invalid shapes and scales stop the call before anything is drawn", {
  valid <- gaussian_args(gaussian_inputs(4), 3)
  with_argument <- function(position, value) {
    args <- valid
    args[position] <- list(value)
    args
  }
  cases <- list(
    "n = 1" = replace(valid, c(1:7), lapply(valid[1:7], `[`, 1)),
    "n = 0" = replace(valid, c(1:7), lapply(valid[1:7], `[`, 0)),
    "draws = 0" = with_argument(10, 0L),
    "draws < 0" = with_argument(10, -1L),
    "draws NA" = with_argument(10, NA_integer_),
    "empty grid" = with_argument(9, numeric(0))
  )
  for (position in 2:7) {
    cases[[paste("longer", position)]] <- with_argument(position, c(valid[[position]], 1))
    cases[[paste("shorter", position)]] <- with_argument(position, valid[[position]][-1])
  }
  for (bad in list(0, -1, NaN, NA_real_, Inf, -Inf)) {
    cases[[paste("scale", bad)]] <- with_argument(8, bad)
    cases[[paste("weight_floor", bad)]] <- with_argument(14, bad)
  }

  for (case in names(cases)) {
    set.seed(5)
    expect_native_error(gaussian_call(cases[[case]]), "Rcpp::exception", invalid_gaussian,
      label = case)
    after <- runif(1)
    set.seed(5)
    expect_identical(after, runif(1), label = case)
  }
})

test_that("single values and vectors convert by R's coercion rules", {
  inputs <- gaussian_inputs(4)
  reference_args <- gaussian_args(inputs, 3)
  set.seed(3)
  reference <- gaussian_call(reference_args)
  set.seed(3)
  not_kept <- gaussian_call(replace(reference_args, 11, list(FALSE)))
  set.seed(3)
  plain <- gaussian_call(replace(reference_args, 12, list(FALSE)))
  set.seed(3)
  five <- gaussian_call(replace(reference_args, 10, list(5L)))
  set.seed(3)
  one <- gaussian_call(replace(reference_args, 10, list(1L)))

  # position, value given, result expected from the plain double/int/logical
  cases <- list(
    list(10, 5, five), list(10, 5.9, five), list(10, TRUE, one),
    list(11, NA, reference), list(11, 0L, not_kept), list(11, as.raw(1), reference),
    list(12, 0, plain), list(12, 2, reference),
    list(8, 1.5 + 0i, reference), list(14, 1L, reference), list(13, TRUE, NULL),
    list(3, c(0L, 1L, 1L, 2L), NULL), list(5, c(TRUE, FALSE, TRUE, TRUE), NULL),
    list(9, as.raw(c(0, 1, 4)), NULL), list(1, c(0.5, 0.25, 1, 0) + 0i, NULL)
  )
  for (case in cases) {
    position <- case[[1]]
    given <- case[[2]]
    args <- replace(reference_args, position, list(given))
    expected <- case[[3]]
    if (is.null(expected)) {
      # the same call with the value as a double vector
      as_double <- as.double(if (is.complex(given)) Re(given) else given)
      set.seed(3)
      expected <- gaussian_call(replace(args, position, list(as_double)))
    }
    untouched <- unserialize(serialize(args, NULL))
    set.seed(3)
    label <- sprintf("argument %d as %s", position, deparse(given))
    expect_identical(gaussian_call(args), expected, label = label)
    expect_identical(args, untouched, label = label)
  }
  expect_identical(dim(one$maxima), c(1L, 6L))
})

test_that("conversion runs from the last argument to the first, and names what failed", {
  valid <- gaussian_args(gaussian_inputs(4), 3)
  incompatible <- function(type, target = "double") {
    sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
  }
  single <- function(extent) sprintf("Expecting a single value: [extent=%d].", extent)
  # One distinguishable bad value per argument, with the message it gives.
  bad <- list(
    list(NULL, incompatible("NULL")),
    list("a", incompatible("character")),
    list(list(1), incompatible("list")),
    list(new.env(), incompatible("environment")),
    list(function() 1, incompatible("closure")),
    list(quote(x), incompatible("symbol")),
    list(quote(f(x)), incompatible("language")),
    list(numeric(0), single(0)),
    list(expression(1), incompatible("expression")),
    list(c(1L, 2L), single(2)),
    list(logical(3), single(3)),
    list(numeric(4), single(4)),
    list(numeric(5), single(5)),
    list(numeric(6), single(6))
  )
  for (last in 14:1) {
    args <- valid
    for (position in seq_len(last)) args[position] <- list(bad[[position]][[1]])
    set.seed(8)
    condition <- error_of(gaussian_call(args))
    expect_identical(conditionMessage(condition), bad[[last]][[2]], label = last)
    expect_identical(class(condition)[1], "Rcpp::not_compatible", label = last)
    expect_identical(runif(1), {set.seed(8); runif(1)}, label = last)
  }

  # The length is tested before the type; a string names the target type.
  single_cases <- list(
    list(11, c(TRUE, FALSE), single(2)),
    list(10, NULL, single(0)),
    list(8, c("a", "b"), single(2)),
    list(8, "a", incompatible("character")),
    list(10, "a", incompatible("character", "integer")),
    list(12, "a", incompatible("character", "logical")),
    list(13, list(1), incompatible("list"))
  )
  for (case in single_cases) {
    condition <- error_of(gaussian_call(replace(valid, case[[1]], list(case[[2]]))))
    expect_identical(conditionMessage(condition), case[[3]], label = deparse(case[[2]]))
    expect_identical(class(condition)[1], "Rcpp::not_compatible")
  }
})

test_that("the result is a list of two plain matrices and two plain vectors", {
  routines <- getDLLRegisteredRoutines("kestrun")$.Call
  expect_identical(names(routines),
    c("_kestrun_direct_gaussian_cpp", "_kestrun_direct_profile_cpp"))
  expect_identical(routines[[1]]$numParameters, 14L)

  kept <- native_draws(gaussian_inputs(5, grid = c(0, 1, 2, 3)), 3)
  expect_identical(attributes(kept), list(names = c("maxima", "paths", "constant", "power")))
  expect_identical(attributes(kept$maxima), list(dim = c(3L, 4L)))
  expect_identical(attributes(kept$paths), list(dim = c(3L, 5L)))
  for (supremum in kept[c("constant", "power")]) {
    expect_type(supremum, "double")
    expect_null(attributes(supremum))
    expect_length(supremum, 3)
  }

  single <- native_draws(gaussian_inputs(2, grid = 1, keep_paths = FALSE), 1)
  expect_identical(attributes(single$maxima), list(dim = c(1L, 1L)))
  expect_identical(single$paths, matrix(numeric(0), 0, 0))
  expect_length(single$constant, 1)
})

test_that("the suprema are never negative nor NaN, whatever the inputs hold", {
  base <- gaussian_inputs(6, absolute = FALSE)
  changes <- list(
    list(total_weights = replace(base$total_weights, 2, NaN)),
    list(drift = replace(base$drift, 1, Inf)),
    list(levels = replace(base$levels, 3, NA)),
    list(weight_base = replace(base$weight_base, 2, NaN), exponent = 1),
    list(cumulative_weights = replace(base$cumulative_weights, 1, -Inf), absolute = TRUE),
    list(exponent = NaN),
    list(drift = rep(-1e6, 6)),
    list(scale = 1e-300, exponent = -Inf)
  )
  for (change in changes) {
    inputs <- modifyList(base, change)
    simulated <- native_draws(inputs, 20)
    for (supremum in simulated[c("constant", "power")]) {
      expect_false(anyNA(supremum), label = deparse(change))
      expect_true(all(supremum >= 0), label = deparse(change))
    }
  }
})

test_that("a result that cannot be allocated leaves no memory behind", {
  old_limit <- mem.maxVSize()
  on.exit(mem.maxVSize(old_limit), add = TRUE)
  # Room for what the calls keep ("maxima", 8 MB; a converted matrix, 8 MB)
  # but not for what they then ask ("paths", 400 MB; a 1.6 GB result).
  limit_above_use <- function() mem.maxVSize(gc()["Vcells", 4] + 100)

  for (threads in c(1, 3)) with_test_threads(threads, {
    inputs <- gaussian_inputs(500, grid = seq(0, 1, length.out = 10))
    before <- vector_cells()
    limit_above_use()
    for (attempt in 1:3) expect_error(native_draws(inputs, 1e5), "vector")
    mem.maxVSize(old_limit)
    expect_lt(vector_cells() - before, 1e5)

    # A conversion that cannot be allocated releases the copies made before it:
    # `levels` (8 MB as doubles) is converted before `cumulative_weights`
    # (400 MB as doubles; compact integer sequences cost nothing until then).
    args <- gaussian_args(inputs, 10)
    args[[3]] <- seq_len(1e6)
    args[[1]] <- seq_len(5e7)
    before <- vector_cells()
    limit_above_use()
    for (attempt in 1:2) expect_error(gaussian_call(args), "vector")
    mem.maxVSize(old_limit)
    expect_lt(vector_cells() - before, 1e5)

    # The profile routine holds `values` (or its double copy) while it allocates.
    penalty <- rep(1, 500)
    grid <- seq(0, 1, length.out = 1e5)
    for (storage in c("integer", "double")) {
      before <- vector_cells()
      values <- matrix(seq_len(1e6), 2000)
      storage.mode(values) <- storage
      limit_above_use()
      for (attempt in 1:2) expect_error(native_profile(values, penalty, grid), "vector")
      mem.maxVSize(old_limit)
      rm(values)
      expect_lt(vector_cells() - before, 1e5, label = storage)
    }
  })
})

test_that("a user interrupt ends a long simulation as an interrupt, not an error", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("sleep")))
  skip_under_thread_sanitizer("it holds a signal back until the thread next calls the C library")
  for (threads in c(1, 3)) with_test_threads(threads, {
    inputs <- gaussian_inputs(500, grid = seq(0, 2, length.out = 10), keep_paths = FALSE)
    before <- vector_cells()
    set.seed(11)
    signal <- sprintf("sleep 0.5; kill -INT %d", Sys.getpid())
    result <- NULL
    outcome <- tryCatch(
      {
        system2("sh", c("-c", shQuote(signal)), wait = FALSE)
        result <- native_draws(inputs, 2e5)  # about ten seconds unless interrupted
        "finished"
      },
      interrupt = function(condition) "interrupt",
      error = function(condition) "error"
    )
    # Should the call ever outrun the signal, take the signal here.
    if (identical(outcome, "finished")) tryCatch(Sys.sleep(10), interrupt = function(c) NULL)
    expect_identical(outcome, "interrupt")
    # The call itself was interrupted, not R code after it returned.
    expect_null(result)
    # Closing the random-number scopes on the way out kept the draws made.
    drawn <- runif(1)
    set.seed(11)
    expect_false(identical(drawn, runif(1)))
    # "maxima" alone would hold 2e6 cells.
    expect_lt(vector_cells() - before, 1e5)
  })
})

test_that("costly draws are interrupted between the polls of the draw count", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("sleep")))
  skip_under_thread_sanitizer("it holds a signal back until the thread next calls the C library")
  # 900 draws never reach the poll after draw 1000; at n = 200 000 they take
  # seconds, so only the polls by work done can see the signal in time.
  inputs <- gaussian_inputs(2e5, grid = c(0, 1), keep_paths = FALSE)
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) with_generator(kind, "Inversion", {
    for (threads in c(1, 3)) with_test_threads(threads, {
      set.seed(12)
      signal <- sprintf("sleep 0.5; kill -INT %d", Sys.getpid())
      result <- NULL
      outcome <- tryCatch(
        {
          system2("sh", c("-c", shQuote(signal)), wait = FALSE)
          result <- native_draws(inputs, 900)
          "finished"
        },
        interrupt = function(condition) "interrupt"
      )
      if (identical(outcome, "finished")) tryCatch(Sys.sleep(10), interrupt = function(c) NULL)
      label <- paste(kind, threads, "threads")
      expect_identical(outcome, "interrupt", label = label)
      expect_null(result, label = label)
    })
  })
})
