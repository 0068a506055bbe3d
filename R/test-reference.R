# References of the tests of a change: the statistics of `draws` residual
# draws of the data's own design (see design.R), simulated in blocks, with
# what a later test needs to check that it may reuse them.

# The engine's inputs whose kept path is the running sum of a draw's first
# series of n standard normal deviates, over sqrt(n).
running_sum_inputs <- function(n) {
  list(cumulative_weights = rep(1, n), total_weights = rep(0, n),
    levels = rep(0, n), total_loadings = rep(0, n), penalty = rep(0, n),
    weight_base = rep(1, n), drift = rep(0, n), scale = 1, grid = 0,
    keep_paths = TRUE, absolute = TRUE, exponent = 0, weight_floor = 1)
}

# The statistics of one block of draws: its residuals, studentised as the
# test studentises the data, or of a known scale (1).
block_statistics <- function(raw, setup) {
  paths <- residual_draws(raw$paths, setup$design)
  design_statistics(paths, setup,
    sigma = if (setup$scale == "residual") NULL else rep(1, nrow(raw$paths)))
}

# Path values per block of draws (or of the data's series), so that a
# block's working matrices stay in cache: 4 MB of paths for the CUSUM test,
# 1 MB for the F tests, whose k running sums of scores and their products
# are several matrices of that size (at n = 200 and k = 4, 9999 draws took
# 0.21 s in blocks of 2^16 values, 0.23 s of 2^17 and 0.39 s of 2^19, where
# the CUSUM took 0.14 to 0.16 s for all three, timed through the option
# kestrun.block_draws).
block_values <- c(cusum = 2^19, supf = 2^17)

# Simulates the reference of `setup` (see run_test()): `draws` draws from
# R's stream, in `chunks` chunks as gaussian_reference() runs them, on
# `threads` threads (NULL: each process's kestrun_threads()).
simulate_test_reference <- function(setup, draws, chunks, threads, call) {
  n <- setup$design$n
  inputs <- running_sum_inputs(n)
  setup$threads <- threads
  run <- recorded_draws(inputs, draws, chunks, threads, call,
    reduce = block_statistics, setup = setup,
    block = block_draws(inputs, block_statistics, block_values[[setup$test]]))
  structure(list(
    test = setup$test,
    statistics = run$result,
    draws = as.integer(draws),
    n = n,
    k = setup$design$k,
    X = setup$design$X,
    trim = setup$design$trim,
    penalty = setup$penalty,
    grid = setup$grid,
    scale = setup$scale,
    rng_kind = run$rng_kind,
    rng_state = run$rng_state,
    chunks = run$chunks,
    stream = run$stream
  ), class = "kestrun_test_reference")
}

test_names <- c(cusum = "CUSUM test", supf = "sup-F test")

# `reference` may serve a test of `setup` only when it was simulated for the
# same test, model matrix, trim, penalty, grid and kind of scale; the
# response may be called anything. The refusal says which, in those terms.
check_test_reference <- function(reference, setup, call) {
  if (!inherits(reference, "kestrun_test_reference")) {
    stop_bad_argument("reference", sprintf(paste(
      "must be the `reference` element of an earlier test's result, not %s"),
      describe(reference)), call)
  }
  design <- setup$design
  problem <- if (!identical(reference$test, setup$test)) {
    sprintf("is for the %s, not the %s", test_names[[reference$test]],
      test_names[[setup$test]])
  } else if (reference$n != design$n) {
    sprintf("is for %d observations, these data have %d", reference$n, design$n)
  } else if (!identical(reference$X, design$X)) {
    sprintf("is for other regressors (%d coefficients%s)", reference$k,
      if (reference$k == design$k) ", other values" else
        sprintf(", where this model has %d", design$k))
  } else if (!identical(reference$trim, design$trim)) {
    sprintf("is for another trim (%s, where this test has %s)",
      format(reference$trim), format(design$trim))
  } else if (!identical(reference$penalty, setup$penalty)) {
    "is for another penalty"
  } else if (!identical(reference$grid, setup$grid)) {
    "is for another grid of penalty levels"
  } else if (!identical(reference$scale, setup$scale)) {
    if (setup$scale == "residual") {
      paste("takes the scale as known (sigma given or \"hac\"); this test",
        "studentises by the residual standard deviation")
    } else {
      paste("studentises by the residual standard deviation; this test",
        "takes the scale as known (sigma given or \"hac\")")
    }
  }
  if (!is.null(problem)) {
    stop_bad_argument("reference", paste0(problem, ": reuse the reference of ",
      "a test of the same design and settings, or leave `reference` out to ",
      "simulate one"), call)
  }
  invisible(reference)
}

# Monte Carlo p-values of the observed statistics `observed` (one value per
# series) against the draws `null`: (1 + c) / (1 + D) for c of the D draws at
# least as large, with the 95% Clopper-Pearson interval of c / D.
mc_p_values <- function(null, observed) {
  draws <- length(null)
  counts <- count_at_least(sort(null), observed)
  interval <- clopper_pearson(counts, draws)
  list(p_value = (1 + counts) / (1 + draws), mc_lower = interval$lower,
    mc_upper = interval$upper)
}

#' @export
print.kestrun_test_reference <- function(x, ...) {
  cat(sprintf(paste0("<kestrun_test_reference> %d draws of the %s's ",
    "statistics under the hypothesis:\n  n = %d, %d coefficient%s, trim %s, ",
    "scale %s\n"), x$draws, test_names[[x$test]], x$n, x$k,
    if (x$k == 1) "" else "s", format(x$trim),
    if (x$scale == "residual") "studentised in each draw" else "known"))
  invisible(x)
}
