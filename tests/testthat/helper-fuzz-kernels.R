# Fuzzing of the tests' kernels' routines (the library kestrun_kernels)
# through .Call, shared by test-fuzz.R and tools/fuzz.R.
#
# Only the package's own R code calls these routines, with arguments it has
# checked; the routines check them again as a backstop. So each call starts
# from valid arguments and a valid kernel setup, replaces some of them (or
# some elements of the setup) with ill-typed, edge or missing values, and must
# then either return a well-formed result or raise a C++ error condition (or
# R's own error for an allocation too large for memory); it must leave every
# argument untouched, and R's random stream where its draws leave it: moved
# by exactly n draws deviates when it returns draws (n + L - 1 a draw for
# the dependent bootstrap), untouched otherwise.

fuzz_kernel_routines <- c(reference = "_kestrun_kernels_test_reference_cpp",
  observed = "_kestrun_kernels_test_observed_cpp",
  weights = "_kestrun_kernels_f_weights_cpp",
  me_weights = "_kestrun_kernels_me_weights_cpp",
  sources = "_kestrun_kernels_source_residuals_cpp",
  deviates = "_kestrun_kernels_stream_deviates_cpp",
  advance = "_kestrun_kernels_lecuyer_advance_cpp",
  orbit = "_kestrun_kernels_lecuyer_orbit_cpp",
  breaks = "_kestrun_kernels_breaks_fit_cpp")

dotcall_kernels <- function(routine, args) {
  do.call(.Call, c(list(fuzz_kernel_routines[[routine]]), unname(args),
    list(PACKAGE = "kestrun_kernels")), quote = TRUE)
}

# One element of `v`, even when it has only one (sample() would take 1:v).
fuzz_pick <- function(v) v[sample.int(length(v), 1)]

# A valid setup of `kernel` for n positions and the basis Q (n x k).
fuzz_kernel_setup <- function(kernel, Q) {
  n <- nrow(Q)
  k <- ncol(Q)
  if (kernel == "cusum") {
    standardising <- abs(fuzz_numbers(n, odd = 0.05))
    standardising[runif(n) < 0.3] <- 0
    list(standardising = standardising, penalty = abs(fuzz_numbers(n, odd = 0.05)),
      grid = sort(abs(fuzz_numbers(sample(1:4, 1), odd = 0.05))),
      residual_df = as.double(n - k), trim = runif(1, 0, 0.5))
  } else if (kernel %in% c("rec_cusum", "rec_mosum")) {
    start <- fuzz_pick(k:(n - 2))
    c(list(basis = Q, k = k, start = start),
      if (kernel == "rec_cusum") list(trim = runif(1, 0, 0.9)) else
        list(width = fuzz_pick(seq_len(n - start))))
  } else if (kernel == "mosum") {
    list(n = n, residual_df = as.double(n - k), width = fuzz_pick(seq_len(n)))
  } else if (kernel == "me") {
    width <- fuzz_pick(k:n)
    list(basis = Q, k = k, width = width,
      weights = fuzz_numbers(k * k * (n - width + 1), odd = 0.05),
      residual_df = as.double(n - k))
  } else {
    first <- fuzz_pick(seq_len(n - 1))
    last <- fuzz_pick(first:(n - 1))
    pairs <- k * (k + 1) / 2
    list(basis = Q, k = k, first = first, last = last,
      weights = matrix(abs(fuzz_numbers((last - first + 1) * pairs, odd = 0.05)),
        last - first + 1),
      vcov = as.double(sample(0:2, 1)), bandwidth = fuzz_pick(c(0, 1.5, 3)))
  }
}

# A valid residual source for n positions and k coefficients: the exact
# reference's, a wild, dependent or sieve bootstrap, or (k > 1) a recursive
# one whose second column is the response's lag.
fuzz_source <- function(n, k) {
  types <- c("none", "wild", "dependent", if (k > 1) "recursive", "sieve")
  type <- fuzz_pick(types)
  residuals <- fuzz_numbers(n, odd = 0.05)
  switch(type,
    none = list(type = "none"),
    wild = list(type = "wild", residuals = residuals,
      multipliers = fuzz_pick(c("rademacher", "normal", "mammen"))),
    dependent = list(type = "dependent", residuals = residuals,
      window = as.double(sample(1:3, 1))),
    recursive = {
      y <- fuzz_numbers(n + 1)
      X <- cbind(1, y[1:n], matrix(fuzz_numbers(n * (k - 2)), n))
      list(type = "recursive", X = X, coefficients = c(0.5, 0.5, rep(1, k - 2)),
        lag_columns = 2, lag_orders = 1,
        errors = fuzz_pick(c("resample", "normal")), residuals = residuals,
        sigma = 1.5)
    },
    sieve = list(type = "sieve", coefficients = c(0.5, -0.2)[seq_len(min(2, n - 1))],
      innovations = residuals, burn_in = as.double(sample(0:3, 1))))
}

# The deviates a draw of `source` takes for n positions, when it is valid.
fuzz_source_deviates <- function(source, n) {
  # A count of length one is read whatever its class (a factor's codes too).
  if (is.list(source) && identical(source$type, "sieve")) {
    return(n + as.vector(unclass(source$burn_in)))
  }
  window <- if (is.list(source) && identical(source$type, "dependent")) source$window
  if (is.numeric(window) && length(window) == 1) n + window - 1 else n
}

fuzz_words <- function(states) {
  rbind(matrix(floor(runif(3 * states) * 4294967087), 3),
    matrix(floor(runif(3 * states) * 4294944443), 3))
}

# Valid arguments of `routine`, some replaced; the setup's elements too.
fuzz_kernel_args <- function(routine, odd_values) {
  kernel <- sample(c("cusum", "supf", "rec_cusum", "mosum", "rec_mosum", "me"), 1)
  k <- sample(1:3, 1)
  n <- sample((2 * k + 1):(2 * k + 8), 1)
  Q <- qr.Q(qr(matrix(rnorm(n * k), n)))
  setup <- fuzz_kernel_setup(kernel, Q)
  if (runif(1) < 0.3) {
    setup[!vapply(setup, is.list, NA)] <- fuzz_mutate(setup, 0.3, odd_values)
  }
  if (runif(1) < 0.05) setup <- setup[-sample(length(setup), 1)]
  source <- fuzz_source(n, k)
  if (runif(1) < 0.2) {
    source[-1] <- fuzz_mutate(source[-1], 0.3, odd_values)
  }
  if (runif(1) < 0.05) source <- source[-sample(length(source), 1)]
  args <- switch(routine,
    reference = list(kernel = kernel, setup = setup, basis = Q,
      draws = sample(1:3, 1), scale = sample(c(NA, 1, 2.5), 1), source = source),
    sources = list(source = source, basis = Q, draws = sample(1:3, 1)),
    observed = list(kernel = kernel, setup = setup,
      residuals = matrix(fuzz_numbers(n * 2), n),
      scales = sample(c(NA, 1, 0.5), 2, replace = TRUE)),
    weights = list(basis = Q, first = fuzz_pick(1:(n - 1)), last = n - 1L),
    me_weights = list(basis = Q, rotation = qr.Q(qr(matrix(rnorm(k * k), k))),
      width = fuzz_pick(k:n)),
    deviates = list(n = sample(1:5, 1), draws = sample(1:3, 1)),
    advance = list(words = fuzz_words(2), steps = sample(c(0, 1, 7, 2^40), 1),
      times = sample(c(0, 1, 3), 1)),
    orbit = list(words = fuzz_words(2), steps = sample(c(0, 1, 2^62), 1),
      count = sample(0:3, 1)),
    breaks = list(basis = Q, y = fuzz_numbers(n), h = fuzz_pick(1:(k + 2)),
      max_breaks = fuzz_pick(0:3)))
  for (name in intersect(c("draws", "first", "last", "n", "count", "h", "max_breaks", "width"),
      names(args))) {
    args[[name]] <- as.integer(args[[name]])
  }
  for (name in intersect(c("scale", "steps", "times"), names(args))) {
    args[[name]] <- as.double(args[[name]])
  }
  # The setup, a list, is replaced whole now and then; its elements are
  # mutated above.
  lists <- vapply(args, is.list, NA)
  args[!lists] <- fuzz_mutate(args[!lists], 0.1, odd_values)
  if (any(lists) && runif(1) < 0.05) {
    args[lists] <- list(odd_values[[sample(length(odd_values), 1)]])
  }
  args
}

# What a successful call of `routine` must give, or the problem with it.
fuzz_kernel_shape_problem <- function(routine, args, value) {
  width <- function() {
    # The routine reads the name alone, whatever attributes it carries.
    switch(as.vector(args$kernel), cusum = 2 + length(args$setup$grid), supf = 3,
      rec_cusum = 2, mosum = , rec_mosum = 1, me = 1 + as.vector(args$setup$k))
  }
  is_matrix <- function(x, rows, columns, type = "double") {
    typeof(x) == type && identical(dim(x), as.integer(c(rows, columns)))
  }
  ok <- switch(routine,
    reference = is_matrix(value, as.vector(unclass(args$draws)), width()),
    sources = is_matrix(value, nrow(args$basis), as.vector(unclass(args$draws))),
    observed = is.list(value) &&
      identical(names(value), c("values", "locations", "paths", "scales")) &&
      is_matrix(value$values, ncol(args$residuals), width()) &&
      is_matrix(value$locations, ncol(args$residuals), width(), "integer") &&
      length(value$scales) == ncol(args$residuals),
    weights = , me_weights = is.list(value) &&
      identical(names(value), c("weights", "singular")),
    deviates = is_matrix(value, as.vector(unclass(args$n)),
      as.vector(unclass(args$draws))),
    advance = is_matrix(value, 6, ncol(args$words)),
    orbit = is_matrix(value, 6, as.vector(unclass(args$count)) * ncol(args$words)),
    breaks = is.list(value) &&
      length(value$rss) == as.vector(unclass(args$max_breaks)) + 1)
  if (isTRUE(ok)) NULL else "malformed result"
}

# A deep copy of `x` in which environments, anywhere in it (a setup's
# elements too), are lists of their contents, so that copies compare by
# contents: fuzz_deep_copy() one level down.
fuzz_plain <- function(x) {
  if (is.list(x) && !is.data.frame(x)) {
    attributes_of <- attributes(x)
    x <- lapply(x, fuzz_plain)
    attributes(x) <- attributes_of
    return(x)
  }
  fuzz_deep_copy(x)
}

fuzz_kernel_one <- function(routine, args) {
  copies <- lapply(args, fuzz_plain)
  seed <- get(".Random.seed", envir = globalenv())
  outcome <- tryCatch(list(kind = "value", value = dotcall_kernels(routine, args)),
    error = function(e) list(kind = "error", class = class(e),
      message = conditionMessage(e)))
  problems <- character()
  if (outcome$kind == "error") {
    allocation <- grepl("cannot allocate|too many elements|vector memory exhausted",
      outcome$message)
    if (!"C++Error" %in% outcome$class && !allocation) {
      problems <- c(problems, paste("raised an error that is not the library's:",
        outcome$message))
    }
  } else {
    problems <- c(problems, fuzz_kernel_shape_problem(routine, args, outcome$value))
  }
  changed <- !mapply(function(x, copy) {
    identical(fuzz_plain(x), copy, ignore.environment = TRUE, ignore.bytecode = TRUE,
      ignore.srcref = TRUE)
  }, args, copies)
  if (any(changed)) problems <- c(problems, paste("changed", paste(names(args)[changed], collapse = ", ")))
  after <- get(".Random.seed", envir = globalenv())
  if (outcome$kind == "value" && routine %in% c("reference", "sources", "deviates")) {
    assign(".Random.seed", seed, envir = globalenv())
    # An integer of length one, whatever its class, is the routine's count.
    n <- if (routine == "deviates") as.vector(unclass(args$n)) else
      fuzz_source_deviates(args$source, nrow(args$basis))
    rnorm(n * as.vector(unclass(args$draws)))
    if (!identical(after, get(".Random.seed", envir = globalenv()))) {
      problems <- c(problems, "did not take exactly n draws deviates")
    }
  } else if (!identical(after, seed)) {
    problems <- c(problems, "moved the random stream without returning draws")
  }
  kind <- if (outcome$kind == "value") "value" else "error"
  list(kind = kind, problems = problems, args = args)
}

# `count` calls of each kernels' routine from set.seed(seed), a third under
# L'Ecuyer-CMRG. Returns the outcome counts and the failed calls.
fuzz_kernels <- function(seed, count, trace = NULL) {
  fuzz_routines(names(fuzz_kernel_routines), fuzz_kernel_args, fuzz_kernel_one,
    seed, count, lecuyer = names(fuzz_kernel_routines), trace = trace)
}
