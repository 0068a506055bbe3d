# Fuzzing of the two native routines through .Call, shared by test-fuzz.R
# (a short run) and tools/fuzz.R (`make fuzz`, as long as you like).
#
# Each call starts from valid arguments and replaces some of them with
# ill-typed or edge values. An R model of the wrappers' conversions and of the
# entry points' validation predicts whether the call succeeds or which error it
# raises; the call must do exactly that, return a well-formed result, leave
# every argument and (unless it succeeded) R's random stream untouched.

dotcall_profile <- function(args) {
  .Call("_kestrun_direct_profile_cpp", args[[1]], args[[2]], args[[3]],
    PACKAGE = "kestrun")
}

# `args` in the routine's argument order, or named as fuzz_gaussian_arguments.
dotcall_gaussian <- function(args) {
  if (!is.null(names(args))) args <- args[fuzz_gaussian_arguments]
  .Call("_kestrun_direct_gaussian_cpp", args[[1]], args[[2]], args[[3]],
    args[[4]], args[[5]], args[[6]], args[[7]], args[[8]], args[[9]],
    args[[10]], args[[11]], args[[12]], args[[13]], args[[14]],
    PACKAGE = "kestrun")
}

fuzz_gaussian_vectors <- c("cumulative_weights", "total_weights", "levels",
  "total_loadings", "penalty", "weight_base", "drift")

# Conversion order of the Gaussian wrapper (last argument first) and the R type
# each argument is converted to; NA marks a vector conversion to double.
fuzz_gaussian_conversions <- c(weight_floor = "double", exponent = "double",
  absolute = "logical", keep_paths = "logical", draws = "integer", grid = NA,
  scale = "double", drift = NA, weight_base = NA, penalty = NA,
  total_loadings = NA, levels = NA, total_weights = NA, cumulative_weights = NA)

fuzz_gaussian_arguments <- c(fuzz_gaussian_vectors, "scale", "grid", "draws", "keep_paths",
  "absolute", "exponent", "weight_floor")

# A Gaussian call whose result would hold more doubles than this gets fewer
# draws, so that huge valid counts don't turn into huge allocations.
fuzz_result_cap <- 1e5

fuzz_edge_numbers <- c(0, -0, 1, -1, 0.1, NA, NaN, Inf, -Inf, 1e308, -1e308, 5e-324)

# Ill-typed and edge values that may stand in for any argument.
fuzz_odd_values <- function() {
  env <- new.env(parent = emptyenv())
  assign("a", 1, envir = env)
  list(
    NULL, list(), list(1, "a"), pairlist(1, 2), expression(1), quote(x),
    quote(f(x)), function(x) x, sum, env, new.env(parent = emptyenv()),
    getNativeSymbolInfo("_kestrun_direct_profile_cpp", "kestrun")$address,
    "a", c("1", "2"), character(0), NA_character_,
    factor(c("b", "a", "b")), factor("a"), data.frame(a = 1:2, b = c(0.5, 1)),
    array(c(1.5, 2, 3)), array(5, 1), array(as.double(1:24), c(2, 3, 4)),
    numeric(0), integer(0), logical(0), complex(0), raw(0),
    NA, NA_integer_, NA_real_, NA_complex_, NaN, Inf, -Inf, c(NaN, Inf, -Inf),
    0, -0, -1, 1, 2.5, 1e308, -1e308, 5e-324,
    .Machine$integer.max, -.Machine$integer.max, 2^31, -2^31, 1e10, 1e9,
    TRUE, FALSE, c(TRUE, NA), as.raw(0), as.raw(7), as.raw(c(1, 2)),
    1 + 2i, 3 + 0i, complex(real = NaN, imaginary = 0), 1:3, seq_len(40),
    matrix(1:6, 2), matrix(c(TRUE, FALSE), 1), matrix(c("a", "b"), 1),
    matrix(numeric(0), 0, 3), matrix(numeric(0), 3, 0), matrix(as.raw(1:4), 2),
    matrix(c(1 + 1i, 2, 3, 4), 2),
    structure(c(1, 2, 3, 4), dim = c(2L, 2L), dimnames = list(c("a", "b"), NULL))
  )
}

fuzz_numbers <- function(n, odd = 0.15) {
  x <- rnorm(n, sd = 3)
  pick <- runif(n) < odd
  x[pick] <- sample(fuzz_edge_numbers, sum(pick), replace = TRUE)
  x
}

fuzz_retype <- function(x) {
  mode <- sample(c("integer", "logical", "complex", "raw"), 1)
  suppressWarnings(storage.mode(x) <- mode)
  x
}

# One replacement for a valid argument `x`: an odd value, a wrong length or
# shape, another storage type, or nothing at all.
fuzz_mutation <- function(x, odd_values) {
  switch(sample(8, 1),
    odd_values[[sample(length(odd_values), 1)]],
    odd_values[[sample(length(odd_values), 1)]],
    odd_values[[sample(length(odd_values), 1)]],
    c(as.vector(x), 0.5),
    as.vector(x)[-1],
    fuzz_retype(x),
    x[0],
    {
      shape <- sample(3, 1)
      if (shape == 1) as.vector(x)
      else if (shape == 2) array(x, length(x))
      else array(x, c(length(x), 1, 1))
    })
}

fuzz_mutate <- function(args, rate, odd_values) {
  for (i in seq_along(args)) {
    if (runif(1) < rate) args[i] <- list(fuzz_mutation(args[[i]], odd_values))
  }
  args
}

fuzz_profile_args <- function(odd_values) {
  rows <- sample(0:4, 1)
  columns <- sample(1:5, 1)
  penalty <- abs(fuzz_numbers(columns))
  if (runif(1) < 0.2) penalty <- fuzz_numbers(columns)
  grid <- sort(fuzz_numbers(sample(1:5, 1)), na.last = TRUE)
  if (runif(1) < 0.2) grid <- rev(grid)
  args <- list(values = matrix(fuzz_numbers(rows * columns), rows, columns),
               penalty = penalty, grid = grid)
  fuzz_mutate(args, 0.2, odd_values)
}

fuzz_gaussian_args <- function(odd_values) {
  n <- sample(2:6, 1)
  args <- lapply(setNames(fuzz_gaussian_vectors, fuzz_gaussian_vectors),
                 function(name) fuzz_numbers(n, odd = 0.05))
  args$penalty <- abs(args$penalty)
  args$weight_base <- abs(args$weight_base)
  args$scale <- sample(c(0.5, 1, 2.5, 1e-300), 1)
  args$grid <- sort(abs(fuzz_numbers(sample(1:4, 1), odd = 0.05)))
  args$draws <- sample(1:4, 1)
  args$keep_paths <- sample(c(TRUE, FALSE), 1)
  args$absolute <- sample(c(TRUE, FALSE), 1)
  args$exponent <- sample(c(0.5, 1, 2, 0, -1, NaN, Inf), 1)
  args$weight_floor <- sample(c(0.05, 0.5, 1), 1)
  fuzz_mutate(args[fuzz_gaussian_arguments], 0.06, odd_values)
}

# --- The model of conversion and validation ---------------------------------

fuzz_coercible <- c("logical", "integer", "double", "complex", "raw")

fuzz_cpp_error <- function(class, message) {
  list(kind = "error", class = c(class, "C++Error", "error", "condition"),
       message = message)
}

fuzz_not_compatible <- function(x, target) {
  fuzz_cpp_error("Rcpp::not_compatible", sprintf(
    "Not compatible with requested type: [type=%s; target=%s].", typeof(x), target))
}

# The value a single-value conversion gives, or the error it raises.
fuzz_convert_single <- function(x, target) {
  if (length(x) != 1) {
    return(fuzz_cpp_error("Rcpp::not_compatible",
      sprintf("Expecting a single value: [extent=%i].", length(x))))
  }
  if (!typeof(x) %in% fuzz_coercible) return(fuzz_not_compatible(x, target))
  x <- unclass(x)
  value <- suppressWarnings(switch(target, double = as.double(x),
    integer = as.integer(x), logical = as.logical(x)))
  if (target == "logical") value <- is.na(value) || value  # NA counts as true
  list(kind = "value", value = value)
}

fuzz_expected_profile <- function(args) {
  for (name in c("grid", "penalty", "values")) {
    if (!typeof(args[[name]]) %in% fuzz_coercible) return(fuzz_not_compatible(args[[name]], "double"))
  }
  dims <- attr(args$values, "dim")
  if (length(dims) != 2) return(fuzz_cpp_error("Rcpp::not_a_matrix", "Not a matrix."))
  if (dims[2] != length(args$penalty) || dims[2] <= 0 || length(args$grid) == 0) {
    return(fuzz_cpp_error("Rcpp::exception", "Invalid profile dimensions."))
  }
  list(kind = "value", shape = c(dims[1], length(args$grid)))
}

fuzz_expected_gaussian <- function(args) {
  single <- list()
  for (name in names(fuzz_gaussian_conversions)) {
    target <- fuzz_gaussian_conversions[[name]]
    if (is.na(target)) {
      if (!typeof(args[[name]]) %in% fuzz_coercible) return(fuzz_not_compatible(args[[name]], "double"))
    } else {
      converted <- fuzz_convert_single(args[[name]], target)
      if (converted$kind == "error") return(converted)
      single[[name]] <- converted$value
    }
  }
  n <- length(args$cumulative_weights)
  positive_finite <- function(x) is.finite(x) && x > 0
  valid <- n > 1 && all(lengths(args[fuzz_gaussian_vectors]) == n) &&
    !is.na(single$draws) && single$draws > 0 && length(args$grid) > 0 &&
    positive_finite(single$scale) && positive_finite(single$weight_floor)
  if (!valid) {
    return(fuzz_cpp_error("Rcpp::exception", "Invalid Gaussian reference dimensions or scale."))
  }
  list(kind = "value", n = n, draws = single$draws, levels = length(args$grid),
       keep_paths = single$keep_paths)
}

# --- Checking one call --------------------------------------------------------

# Environments are compared by their contents; an external pointer, whose
# address serialization drops, by its attributes.
fuzz_deep_copy <- function(x) {
  if (is.environment(x)) x <- as.list(x, all.names = TRUE, sorted = TRUE)
  if (typeof(x) == "externalptr") x <- attributes(x)
  unserialize(serialize(x, NULL))
}

fuzz_unchanged <- function(x, copy) {
  if (is.environment(x) || typeof(x) == "externalptr") return(identical(fuzz_deep_copy(x), copy))
  identical(x, copy, ignore.environment = TRUE)
}

fuzz_shape_problem <- function(routine, value, expected) {
  matrix_ok <- function(x, dims) {
    is.double(x) && identical(attributes(x), list(dim = as.integer(dims)))
  }
  vector_ok <- function(x, size) is.double(x) && is.null(attributes(x)) && length(x) == size
  if (routine == "profile") {
    if (!matrix_ok(value, expected$shape)) return("result is not a double rows x levels matrix")
    return(NULL)
  }
  if (!is.list(value) || !identical(attributes(value),
      list(names = c("maxima", "paths", "constant", "power")))) {
    return("result is not the named list of four")
  }
  paths <- if (expected$keep_paths) c(expected$draws, expected$n) else c(0, 0)
  if (!matrix_ok(value$maxima, c(expected$draws, expected$levels))) return("malformed maxima")
  if (!matrix_ok(value$paths, paths)) return("malformed paths")
  if (!vector_ok(value$constant, expected$draws)) return("malformed constant")
  if (!vector_ok(value$power, expected$draws)) return("malformed power")
  NULL
}

# Runs one call and returns its outcome summary and a list of problems.
fuzz_one <- function(routine, args) {
  expected <- if (routine == "profile") fuzz_expected_profile(args) else fuzz_expected_gaussian(args)
  if (routine == "gaussian" && expected$kind == "value" &&
      expected$draws * (expected$levels + 2 + expected$n) > fuzz_result_cap) {
    args$draws <- sample(1:3, 1)
    expected <- fuzz_expected_gaussian(args)
  }
  copies <- lapply(args, fuzz_deep_copy)
  seed <- get(".Random.seed", envir = globalenv())
  call <- if (routine == "profile") dotcall_profile else dotcall_gaussian
  outcome <- tryCatch(
    list(kind = "value", value = withCallingHandlers(call(args),
      warning = function(w) invokeRestart("muffleWarning"))),
    error = function(e) list(kind = "error", class = class(e), message = conditionMessage(e)))

  problems <- character()
  if (outcome$kind != expected$kind) {
    problems <- c(problems, if (outcome$kind == "value") {
      paste("returned a value instead of raising:", expected$message)
    } else {
      paste("raised instead of returning a value:", outcome$message)
    })
  } else if (outcome$kind == "error") {
    if (!identical(outcome$class, expected$class) || !identical(outcome$message, expected$message)) {
      problems <- c(problems, sprintf("raised [%s] %s instead of [%s] %s",
        paste(outcome$class, collapse = ", "), outcome$message,
        paste(expected$class, collapse = ", "), expected$message))
    }
  } else {
    problems <- c(problems, fuzz_shape_problem(routine, outcome$value, expected))
  }
  changed <- !mapply(fuzz_unchanged, args, copies)
  if (any(changed)) problems <- c(problems, paste("changed", paste(names(args)[changed], collapse = ", ")))

  after <- get(".Random.seed", envir = globalenv())
  if (routine == "gaussian" && outcome$kind == "value" && expected$kind == "value") {
    assign(".Random.seed", seed, envir = globalenv())
    rnorm(2 * expected$n * expected$draws)
    if (!identical(after, get(".Random.seed", envir = globalenv()))) {
      problems <- c(problems, "did not take exactly 2 n draws deviates")
    }
  } else if (!identical(after, seed)) {
    problems <- c(problems, "moved the random stream without returning draws")
  }
  kind <- if (outcome$kind == "value") "value" else sub("[:.[].*", "", outcome$message)
  list(kind = kind, problems = problems, args = args)
}

# `one(routine, args)` (fuzz_one() by default) under R's L'Ecuyer-CMRG from
# set.seed(seed), where the routines' threads make their own uniforms; the
# caller's generator, kinds and state, is put back afterwards.
fuzz_under_lecuyer <- function(routine, args, seed, one = fuzz_one) {
  saved <- get(".Random.seed", envir = globalenv())
  kinds <- RNGkind()
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    assign(".Random.seed", saved, envir = globalenv())
  })
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  one(routine, args)
}

# `count` calls of each of `routines` from set.seed(seed): `make_args(routine,
# odd_values)` makes a call's arguments and `one(routine, args)` runs and
# judges it; the calls of the routines in `lecuyer` run under L'Ecuyer-CMRG
# a third of the time. `trace`, a file name, receives the arguments of every
# call before it is made, so that a crash leaves its culprit behind. Returns
# the outcome counts and the failed calls.
fuzz_routines <- function(routines, make_args, one, seed, count, lecuyer,
                          trace = NULL, progress = FALSE) {
  set.seed(seed)
  odd_values <- fuzz_odd_values()
  old_limit <- mem.maxVSize()
  mem.maxVSize(4096)  # a backstop: a runaway allocation fails instead of swapping
  on.exit(mem.maxVSize(old_limit))
  counts <- list()
  failures <- list()
  for (routine in routines) {
    kinds <- character(count)
    for (i in seq_len(count)) {
      args <- make_args(routine, odd_values)
      if (!is.null(trace)) saveRDS(list(routine = routine, call = i, args = args), trace, compress = FALSE)
      under_lecuyer <- routine %in% lecuyer && runif(1) < 1 / 3
      result <- if (under_lecuyer) {
        fuzz_under_lecuyer(routine, args, sample.int(1e6, 1), one)
      } else {
        one(routine, args)
      }
      kinds[i] <- result$kind
      if (length(result$problems) > 0) {
        failures[[length(failures) + 1]] <- list(routine = routine, call = i,
          problems = result$problems, args = result$args,
          generator = if (under_lecuyer) "L'Ecuyer-CMRG" else RNGkind()[1])
      }
      if (progress && i %% 1000 == 0) message(sprintf("%s: %d calls", routine, i))
    }
    counts[[routine]] <- table(kinds)
  }
  list(counts = counts, failures = failures)
}

# `count` calls of each routine from set.seed(seed); a third of the Gaussian
# calls run under L'Ecuyer-CMRG.
fuzz_native <- function(seed, count, trace = NULL, progress = FALSE) {
  fuzz_routines(c("profile", "gaussian"), function(routine, odd_values) {
    if (routine == "profile") fuzz_profile_args(odd_values) else fuzz_gaussian_args(odd_values)
  }, fuzz_one, seed, count, lecuyer = "gaussian", trace = trace, progress = progress)
}

fuzz_report <- function(failure) {
  sprintf("%s call %d (%s): %s\n  arguments: %s", failure$routine, failure$call,
    failure$generator,
    paste(failure$problems, collapse = "; "),
    paste(deparse(failure$args, width.cutoff = 200L, nlines = 6L), collapse = " "))
}
