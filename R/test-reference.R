# References of the tests of a change: the kernel's statistics of `draws`
# draws of errors for the data's own design (see design.R), simulated in
# blocks, with what a later test needs to check that it may reuse them.

# How a draw of a test's reference takes R's stream: one series of n
# standard normal deviates. kestrun 0.4.0 took two series (2n deviates) and
# kept no layout; its references give other numbers for the same seed.
test_draw_layout <- 1L

# The job (see chunked_draws()) of the reference of `kind` for `setup` and
# `design`: draws of n deviates, 2 n uniforms each under Inversion, in
# blocks of about 2^24 deviates.
test_job <- function(kind, setup, design, scale) {
  n <- design$n
  list(run = kernel_draws,
    args = list(kernel = kind$kernel, setup = setup$kernel, basis = design$Q,
      scale = if (scale$kind == "residual") NA_real_ else 1),
    uniforms = 2 * n, block = max(1, floor(2^24 / n)))
}

# Simulates the reference of the test of `kind` with `setup`: `draws` draws
# from R's stream, in `chunks` chunks as gaussian_reference() runs them, on
# `threads` threads (NULL: each process's kestrun_threads()). Draws that
# take the scale as known take 1; "residual" ones studentise each draw by
# its own residuals, as the data are.
simulate_test_reference <- function(kind, setup, design, scale, draws, chunks,
                                    threads, call) {
  run <- recorded_draws(test_job(kind, setup, design, scale), draws, chunks,
    threads, call)
  statistics <- split_columns(run$result$values, setup$columns,
    names(kind$statistics))
  if (!is.null(kind$derive)) {
    statistics <- kind$derive(statistics, statistics, setup)
  }
  structure(list(
    test = kind$name,
    statistics = statistics,
    draws = as.integer(draws),
    n = design$n,
    k = design$k,
    X = design$X,
    trim = design$trim,
    settings = setup$settings,
    scale = scale$kind,
    layout = test_draw_layout,
    rng_kind = run$rng_kind,
    rng_state = run$rng_state,
    chunks = run$chunks,
    stream = run$stream
  ), class = "kestrun_test_reference")
}

# `reference` may serve a test of `kind` with `setup` only when it was
# simulated by this version's draws for the same test, model matrix, trim,
# kind of scale and the kind's own settings; the response may be called
# anything. The refusal says which, in those terms.
check_test_reference <- function(reference, kind, setup, design, scale, call) {
  if (!inherits(reference, "kestrun_test_reference")) {
    stop_bad_argument("reference", sprintf(paste(
      "must be the `reference` element of an earlier test's result, not %s"),
      describe(reference)), call)
  }
  if (!identical(reference$layout, test_draw_layout)) {
    stop_bad_argument("reference", paste(
      "was simulated by kestrun 0.4.0, whose draws took 2n deviates each",
      "where this version's take n, so its numbers are not this version's:",
      "simulate it again by leaving `reference` out"), call)
  }
  titles <- vapply(test_kinds(), `[[`, "", "title")
  problem <- if (!identical(reference$test, kind$name)) {
    sprintf("is for the %s, not the %s", titles[[reference$test]], kind$title)
  } else if (reference$n != design$n) {
    sprintf("is for %d observations, these data have %d", reference$n, design$n)
  } else if (!identical(reference$X, design$X)) {
    sprintf("is for other regressors (%d coefficients%s)", reference$k,
      if (reference$k == design$k) ", other values" else
        sprintf(", where this model has %d", design$k))
  } else if (!identical(reference$trim, design$trim)) {
    sprintf("is for another trim (%s, where this test has %s)",
      format(reference$trim), format(design$trim))
  } else if (!identical(reference$scale, scale$kind)) {
    if (scale$kind == "residual") {
      paste("takes the scale as known (sigma given or \"hac\"); this test",
        "studentises by the residual standard deviation")
    } else {
      paste("studentises by the residual standard deviation; this test",
        "takes the scale as known (sigma given or \"hac\")")
    }
  } else {
    kind$reference_problem(reference, setup)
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
  title <- if (is.null(test_kinds()[[x$test]])) "test" else test_kinds()[[x$test]]$title
  cat(sprintf(paste0("<kestrun_test_reference> %d draws of the %s's ",
    "statistics under the hypothesis:\n  n = %d, %d coefficient%s, trim %s, ",
    "scale %s\n"), x$draws, title, x$n, x$k,
    if (x$k == 1) "" else "s", format(x$trim),
    switch(x$scale, residual = "studentised in each draw", known = "known",
      free = "free")))
  invisible(x)
}
