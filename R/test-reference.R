# References of the tests of a change: the kernel's statistics of `draws`
# draws of errors for the data's own design (see design.R), simulated in
# blocks, with what a later test needs to check that it may reuse them.

# How a draw of a test's reference takes R's stream: one series of n
# standard normal deviates. kestrun 0.4.0 took two series (2n deviates) and
# kept no layout; its references give other numbers for the same seed.
test_draw_layout <- 1L

# The job (see chunked_draws()) of the reference of `kind` for `setup` and
# `design`, its errors as `draws_from` (see bootstrap_draws()) has them:
# draws of n deviates (n + L - 1 for the dependent bootstrap), twice as many
# uniforms each under Inversion, in blocks of about 2^24 deviates. Draws that
# take the scale as known take 1 under independent normal errors, and the
# data's scale where they bootstrap the data's residuals.
test_job <- function(kind, setup, design, scale,
                     draws_from = exact_draws(design)) {
  deviates <- draws_from$deviates
  list(run = kernel_draws,
    args = list(kernel = kind$kernel, setup = setup$kernel, basis = design$Q,
      scale = draw_scale(scale, draws_from), source = draws_from$source),
    uniforms = 2 * deviates, block = max(1, floor(2^24 / deviates)))
}

draw_scale <- function(scale, draws_from) {
  if (scale$kind == "residual") return(NA_real_)
  if (draws_from$type == "none" || is.null(scale$sigma)) 1 else scale$sigma[1]
}

# Simulates the reference of the test of `kind` with `setup`: `draws` draws
# from R's stream, in `chunks` chunks as gaussian_reference() runs them, on
# `threads` threads (NULL: each process's kestrun_threads()), their errors
# from `draws_from` (see bootstrap_draws()). Draws that take the scale as
# known take it as test_job() says; "residual" ones studentise each draw by
# its own residuals, as the data are.
simulate_test_reference <- function(kind, setup, design, scale, draws, chunks,
                                    threads, call,
                                    draws_from = exact_draws(design)) {
  job <- test_job(kind, setup, design, scale, draws_from)
  run <- recorded_draws(job, draws, chunks, threads, call)
  values <- run$result$values
  if (anyNA(values)) {
    # Only a bootstrap that redraws the regressors can fail a draw.
    stop_bad_argument("bootstrap", sprintf(paste(
      "= \"%s\" drew a response whose regressors were linearly dependent",
      "or that overflowed (an explosive fitted model?) in %d of %d draws: no",
      "reference can be made this way"), draws_from$type,
      sum(is.na(values[, 1])), draws), call)
  }
  statistics <- split_columns(values, setup$columns, names(kind$statistics))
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
    bootstrap = bootstrap_record(draws_from),
    data = draws_from$data,
    draw_scale = draw_scale(scale, draws_from),
    layout = test_draw_layout,
    uniforms = job$uniforms,
    rng_kind = run$rng_kind,
    rng_state = run$rng_state,
    chunks = run$chunks,
    stream = run$stream
  ), class = "kestrun_test_reference")
}

# `reference` may serve a test of `kind` with `setup` only when it was
# simulated by this version's draws for the same test, model matrix, trim,
# kind of scale, source of errors and the kind's own settings; the response
# may be called anything, except that a bootstrap reference is for the data
# whose residuals it resampled. The refusal says which, in those terms.
check_test_reference <- function(reference, kind, setup, design, scale, call,
                                 draws_from = exact_draws(design)) {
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
  # The exact reference of a design-free kind serves any design its
  # settings match (see test_kinds()).
  free <- design_free(kind, reference) && draws_from$type == "none"
  problem <- if (!identical(reference$test, kind$name)) {
    sprintf("is for the %s, not the %s", kind_named(reference$test)$title,
      kind$title)
  } else if (!free && reference$n != design$n) {
    sprintf("is for %d observations, these data have %d", reference$n, design$n)
  } else if (!free && !identical(reference$X, design$X)) {
    sprintf("is for other regressors (%d coefficient%s%s)", reference$k,
      if (reference$k == 1) "" else "s",
      if (reference$k == design$k) ", other values" else
        sprintf(", where this model has %d", design$k))
  } else if (!free && !identical(reference$trim, design$trim)) {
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
    # What a kind conditions its reference on is no difference: the test
    # conditions it on its own (see condition_reference()).
    wanted <- setup
    for (name in kind$conditioned_on) {
      wanted$settings[name] <- list(reference$settings[[name]])
    }
    bootstrap_problem(reference, draws_from, scale) %||%
      kind$reference_problem(reference, wanted)
  }
  if (!is.null(problem)) {
    stop_bad_argument("reference", paste0(problem, ": reuse the reference of ",
      "a test of the same design and settings, or leave `reference` out to ",
      "simulate one"), call)
  }
  invisible(reference)
}

# `reference`, checked for the test of `kind` with `setup`, conditioned on
# what that kind conditions on (its `conditioned_on` settings, such as the
# sequential tests' break dates): where the reference was made for other
# such settings, the statistics that depend on them are computed again, by
# the kind's `condition` kernel, from the very deviates of the reference's
# draws, replayed from the generator states they started from (see
# replayed_draws()). The rest of the reference is kept, and so is R's
# stream: the result is the reference a simulation from the same states
# would have given for `setup`, and the same whichever test asks.
condition_reference <- function(reference, kind, setup, design, scale, threads,
                                 call, draws_from = exact_draws(design)) {
  names <- kind$conditioned_on
  if (is.null(kind$condition) ||
      identical(reference$settings[names], setup$settings[names])) {
    return(reference)
  }
  conditioned <- kind$condition(setup)
  if (!is.null(conditioned)) {
    job <- test_job(kind, conditioned, design, scale, draws_from)
    values <- replayed_draws(job, reference, threads, call)$values
    statistics <- split_columns(values, conditioned$columns,
      names(kind$statistics))
    reference$statistics[names(statistics)] <- statistics
  }
  reference$settings[names] <- setup$settings[names]
  reference
}

# What job$run() returns for the draws of `reference`, each of its parts
# (see reference_parts()) drawn again from the generator state it started
# from, in the chunks it used, on `threads` threads, and stacked in order:
# the same deviates, so the job's statistics of the same draws. R's own
# generator is left as it was.
replayed_draws <- function(job, reference, threads, call) {
  parts <- reference_parts(reference)
  if (any(vapply(parts$rng_state, is.null, logical(1)))) {
    stop_bad_argument("reference", paste(
      "keeps no generator state for some of its draws, so they cannot be",
      "drawn again for these data: leave `reference` out to simulate one"),
      call)
  }
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (had) {
    assign(".Random.seed", saved, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  })
  runs <- lapply(seq_len(nrow(parts)), function(i) {
    # The state holds the kinds too, which R reads at its next draw.
    assign(".Random.seed", parts$rng_state[[i]], envir = globalenv())
    stream <- parts$stream[[i]]
    with_plain_session_seed(parts$chunks[i] > 1 && !is.null(stream),
      chunked_draws(job, parts$draws[i], parts$chunks[i], threads = threads,
        stream = stream))
  })
  if (length(runs) == 1) runs[[1]] else stack_parts(runs)
}

# What differs between the errors of `reference` and those `draws_from` (see
# bootstrap_draws()) would draw, in words; NULL when nothing does. A
# reference of 0.4.x holds no source: it drew independent normal errors.
bootstrap_problem <- function(reference, draws_from, scale) {
  made <- reference$bootstrap
  type <- if (is.null(made)) "none" else made$type
  if (!identical(type, draws_from$type)) {
    return(sprintf("was drawn with bootstrap = \"%s\", this test asks for \"%s\"",
      type, draws_from$type))
  }
  if (type == "none") return(NULL)
  if (!identical(made$errors, draws_from$errors)) {
    sprintf("drew %s errors, this test asks for %s", made$errors,
      draws_from$errors)
  } else if (!identical(made$window, draws_from$window)) {
    sprintf("correlates its multipliers over %d observations, this test over %d",
      made$window, draws_from$window)
  } else if (type == "sieve" && !identical(made$order, draws_from$order)) {
    sprintf("filtered its draws by an AR(%d), this test's data choose an AR(%d)",
      made$order, draws_from$order)
  } else if (type == "recursive" && !identical(made$lags, draws_from$lags)) {
    "redrew other regressors as lags of the response"
  } else if (!identical(reference$data, draws_from$data)) {
    paste("resampled the residuals of other data (a bootstrap reference is",
      "for the data it was drawn from)")
  } else if (!identical(reference$draw_scale, draw_scale(scale, draws_from))) {
    "divided its draws by another scale"
  }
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

#' @rdname c.kestrun_reference
#' @export
c.kestrun_test_reference <- function(...) {
  call <- sys.call()
  references <- list(...)
  references <- references[!vapply(references, is.null, logical(1))]
  for (i in seq_along(references)) {
    if (!inherits(references[[i]], "kestrun_test_reference")) {
      stop_bad_position(i, paste(
        "must be the `reference` element of a test's result, as the others",
        "are, not", describe(references[[i]])), call)
    }
    if (!identical(references[[i]]$layout, test_draw_layout)) {
      stop_bad_position(i, paste("was simulated by kestrun 0.4.0, whose",
        "draws are not this version's: simulate it again"), call)
    }
  }
  if (length(references) == 1) return(references[[1]])
  first <- references[[1]]
  for (i in seq_along(references)[-1]) {
    problem <- pooling_problem(first, references[[i]])
    if (!is.null(problem)) {
      stop_bad_position(i, paste0(problem, ": only references of the same ",
        "test, model matrix, trim, scale and settings pool"), call)
    }
  }
  pooled <- pool_parts(references, first$uniforms, call)
  statistics <- stack_parts(lapply(references, `[[`, "statistics"))
  # Statistics derived from a reference's draws (WDmax's weights) are
  # derived again from the pooled draws.
  derive <- kind_named(first$test)$derive
  if (!is.null(derive)) {
    statistics <- derive(statistics, statistics, list(settings = first$settings))
  }
  pooled$statistics <- statistics
  pooled
}

# Whether `reference` is an exact reference of a kind whose draws depend on
# the design only through its settings (the recursive processes: see
# test_kinds()), so that it serves any design those match, and pools with
# another of the same number of observations.
# `kind` NULL: the reference's own.
design_free <- function(kind, reference) {
  kind <- kind %||% kind_named(reference$test)
  isTRUE(kind$design_free) &&
    identical(reference$bootstrap$type %||% "none", "none")
}

# What keeps test reference `other` from pooling with `first`, in words, or
# NULL.
pooling_problem <- function(first, other) {
  title <- function(x) kind_named(x$test)$title %||% x$test
  free <- identical(other$test, first$test) &&
    design_free(kind_named(first$test), first) && design_free(NULL, other)
  if (!identical(other$test, first$test)) {
    sprintf("is for the %s, argument 1 for the %s", title(other), title(first))
  } else if (other$n != first$n) {
    # Even where the draws serve other designs, the pool's check for draws
    # taken twice reads each part's stream in draws of n deviates.
    sprintf("is for %d observations, argument 1 for %d", other$n, first$n)
  } else if (!free && !identical(other$X, first$X)) {
    "is for other regressors than argument 1"
  } else if (!free && !identical(other$trim, first$trim)) {
    sprintf("is for trim %s, argument 1 for %s", format(other$trim),
      format(first$trim))
  } else if (!identical(other$scale, first$scale)) {
    sprintf("has its scale %s, argument 1 %s", scale_words(other$scale),
      scale_words(first$scale))
  } else if (!identical(other$bootstrap, first$bootstrap) ||
             !identical(other$data, first$data) ||
             !identical(other$draw_scale, first$draw_scale)) {
    "draws its errors otherwise than argument 1 (another bootstrap or data)"
  } else {
    problem <- kind_named(first$test)$reference_problem(other,
      list(settings = first$settings))
    if (!is.null(problem)) paste(problem, "than argument 1")
  }
}

# A reference's kind of scale in words.
scale_words <- function(scale) {
  switch(scale, residual = "studentised in each draw", known = "known",
    free = "free")
}

#' @export
print.kestrun_test_reference <- function(x, ...) {
  title <- kind_named(x$test)$title %||% "test"
  bootstrap <- x$bootstrap
  cat(sprintf(paste0("<kestrun_test_reference> %d draws of the %s's ",
    "statistics under the hypothesis:\n  n = %d, %d coefficient%s, trim %s, ",
    "scale %s%s\n  errors: %s\n"), x$draws, title, x$n, x$k,
    if (x$k == 1) "" else "s", format(x$trim), scale_words(x$scale),
    if (is.null(x$parts)) "" else sprintf("; pooled from %d parts",
      nrow(x$parts)),
    if (is.null(bootstrap) || bootstrap$type == "none") {
      "independent normal (exact reference)"
    } else {
      paste0(switch(bootstrap$type, wild = "wild bootstrap",
        dependent = "dependent wild bootstrap",
        recursive = "recursive bootstrap", sieve = "sieve bootstrap"),
        " of the data's residuals (", bootstrap$errors,
        if (!is.null(bootstrap$window)) {
          sprintf(", window %d", bootstrap$window)
        }, if (!is.null(bootstrap$order)) {
          sprintf(", AR(%d) innovations", bootstrap$order)
        }, ")")
    }))
  invisible(x)
}
