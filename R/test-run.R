# One run of a test of a change, whichever the test: the design of the data,
# the residuals, the statistics of the data and of the reference's draws
# (one compiled kernel for both), their Monte Carlo p-values, and the
# results.
#
# `kind` is the test's kind (see test_kinds()). `input` is what
# series_input(), formula_input() or lm_input() made of the data.
# `options` holds the arguments of the call by name (see test_options()):
# those every test takes (statistic, trim, draws, reference, chunks, threads
# (NULL when not given), bootstrap, errors, bandwidth, lags; NULL where the
# test has no such argument) and the kind's own, which its specialise(),
# setup() and scale() read.
#
# A kind may first specialise itself to the data (see test_kinds()). A
# reference that bootstraps the data's residuals, or a kind whose setup
# depends on each series' data (see test_kinds()), is each series' own:
# several series are then tested one after the other, in order, each with
# its reference, and `reference` takes a list of them, one per series.
# Except where the kind conditions its reference on each series' setup
# (`condition`, see test_kinds()) and the draws are the exact reference's,
# which are the same for every series of the design: the first series'
# reference (given, or simulated) then serves every series, conditioned on
# each one's own setup, and `reference` takes that one reference (or still
# a list, one per series).
run_test <- function(kind, input, options, call) {
  if (!is.null(kind$specialise)) {
    special <- kind$specialise(options, input, call)
    kind <- special$kind
    options <- special$options
  }
  statistic <- check_statistic(options$statistic, kind, call)
  trim <- check_trim(options$trim, nrow(input$y), call)
  if (!is.null(options$threads)) {
    options$threads <- check_count(options$threads, "threads", call)
  }
  design <- design_of(weighted_model(input)$X, trim$share, call, input$arg)
  design$cut <- trim$cut
  bootstrap <- check_bootstrap(options, kind, design, input, call)
  series <- ncol(input$y)
  own <- bootstrap$type != "none" || kind_says(kind, "own_reference", options)
  if (series == 1 || !own) {
    tests <- test_series(kind, statistic, input, design, bootstrap, options,
      options$reference, call)
    reference <- tests[[1]]$reference
  } else {
    references <- options$reference
    shared <- bootstrap$type == "none" && !is.null(kind$condition) &&
      (is.null(references) || inherits(references, "kestrun_test_reference"))
    if (!shared && !is.null(references) &&
        (inherits(references, "kestrun_test_reference") ||
        !is.list(references) || length(references) != series)) {
      stop_bad_argument("reference", sprintf(paste(
        "must be a list of %d references, one per series (the `reference`",
        "attribute of an earlier test of these series): each series'",
        "reference is its own here"), series), call)
    }
    parts <- vector("list", series)
    for (s in seq_len(series)) {
      one <- input
      one$y <- input$y[, s, drop = FALSE]
      one$names <- NULL
      one$data_name <- paste0(input$data_name, ", series ", input$names[s])
      # A shared reference: the one given, else the first series'.
      given <- if (!shared) references[[s]] else if (!is.null(references)) {
        references
      } else if (s > 1) {
        parts[[1]][[1]]$reference
      }
      parts[[s]] <- test_series(kind, statistic, one, design, bootstrap,
        options, given, call)
    }
    tests <- do.call(c, parts)
    attr(tests, "columns") <- stack_parts(lapply(parts, attr, "columns"))
    reference <- if (shared) tests[[1]]$reference else {
      lapply(tests, `[[`, "reference")
    }
  }
  # The print speaks of the 5% level, breaks_test() of its own.
  warn_unreachable_level(tests[[1]]$reference$draws, options$level %||% 0.05)
  if (length(tests) == 1) tests[[1]] else test_table(kind, tests,
    input$names, reference)
}

# The tests of the series of `input` against one reference: `reference`
# given (checked) or simulated.
test_series <- function(kind, statistic, input, design, bootstrap, options,
                        reference, call) {
  response <- weighted_model(input)$y
  setup <- kind$setup(design, options, call, response)
  # The response in units of a power of 2 near its largest value, so that
  # neither its squares nor their sums overflow or underflow, whatever its
  # units: dividing by a power of 2 changes no digit, and no statistic.
  units <- response_units(response)
  y <- response / rep(units, each = design$n)
  e <- residuals_of_data(y, design)
  check_variation(e, y, design, input, call)
  scale <- kind$scale(e, options, design, call, units)
  scale$units <- units
  if (!is.null(kind$with_scale)) setup <- kind$with_scale(setup, scale)
  draws_from <- bootstrap_draws(bootstrap, design, y, e, units)
  observed <- observed_statistics_of(kind, setup, e, scale)
  if (is.null(reference)) {
    draws <- check_count(options$draws %||% 9999, "draws", call)
    reference <- simulate_test_reference(kind, setup, design, scale, draws,
      check_count(options$chunks, "chunks", call), options$threads, call,
      draws_from)
  } else {
    check_test_reference(reference, kind, setup, design, scale, call,
      draws_from)
    check_reused_draws(options$draws, reference, call)
    check_count(options$chunks, "chunks", call)
    reference <- condition_reference(reference, kind, setup, design, scale,
      options$threads, call, draws_from)
  }
  if (!is.null(kind$derive)) {
    observed <- kind$derive(observed, reference$statistics, setup)
  }
  test_results(kind, statistic, observed, reference, setup, design, scale,
    input, draws_from)
}

# `trim` as a share of the `n` observations (from 0 to below 0.5) or a
# whole number of them (from 1 to below n / 2), as breaks_settings() takes
# it: list(share, cut), `cut` the whole number given (NULL for a share).
# A whole number h is the largest share s <= h / n for which the
# standardised CUSUM's window, j / n >= s and j / n <= 1 - s, holds exactly
# h <= j <= n - h in floating point: h / n itself can put 1 - h / n an ulp
# below (n - h) / n and lose position n - h.
check_trim <- function(trim, n, call) {
  trim <- check_number(trim, "trim", call)
  if (trim >= 1 && trim == trunc(trim)) {
    if (2 * trim >= n) {
      stop_bad_argument("trim", sprintf(paste(
        "= %s observations at each end leaves none of the n = %d between:",
        "use fewer than n / 2"), format(trim), n), call)
    }
    return(list(share = whole_trim_share(trim, n), cut = as.integer(trim)))
  }
  if (trim < 0 || trim >= 0.5) {
    stop_bad_argument("trim", sprintf(paste(
      "must be from 0 to below 0.5 (a share of the observations) or a whole",
      "number of them, not %s"), format(trim)), call)
  }
  list(share = trim, cut = NULL)
}

whole_trim_share <- function(h, n) {
  holds <- function(s) {
    h / n >= s && (h - 1) / n < s && (n - h) / n <= 1 - s &&
      (n - h + 1) / n > 1 - s
  }
  for (step in 0:8) {
    share <- h / n * (1 - step * .Machine$double.eps)
    if (holds(share)) return(share)
  }
  h / n
}

# `statistic` as one of the test's statistics, by default (NULL, for a test
# without the argument, or the choices) the first; "standardized" is
# "standardised".
check_statistic <- function(statistic, kind, call) {
  choices <- names(kind$statistics)
  if (is.null(statistic) || identical(statistic, choices)) return(choices[1])
  if (identical(statistic, "standardized")) statistic <- "standardised"
  check_choice(statistic, choices, "statistic", call)
}

# A reference is used as it is: `draws` given beside it must say as much.
check_reused_draws <- function(draws, reference, call) {
  if (is.null(draws)) return(invisible())
  draws <- check_count(draws, "draws", call)
  if (draws != reference$draws) {
    stop_bad_argument("draws", sprintf(paste(
      "= %d, but `reference` holds %d draws and is used as it is: leave",
      "`draws` out to reuse it, or leave `reference` out to simulate %d"),
      draws, reference$draws, draws), call)
  }
}

# The model of weighted least squares as ordinary least squares: the
# response and the model matrix times the square roots of the weights, whose
# OLS residuals are those of lm() with the weights times the same roots.
weighted_model <- function(input) {
  if (is.null(input$weights)) return(list(y = input$y, X = input$X))
  root <- sqrt(input$weights)
  list(y = input$y * root, X = input$X * root)
}

# The power of 2 at or below the largest absolute value of each column of
# `y` (1 for a column of zeros).
response_units <- function(y) {
  largest <- apply(abs(y), 2, max)
  ifelse(largest > 0, 2^floor(log2(largest)), 1)
}

# A series with nothing left to test: residuals 0 up to the rounding of the
# response (`y`, in its units), from which the fit subtracted them. Those of
# an exact fit are some eps |y| each, more for more coefficients; what is
# left then is rounding, whose statistics would mean nothing.
check_variation <- function(e, y, design, input, call) {
  tolerance <- 16 * sqrt(design$n) * design$k * .Machine$double.eps
  flat <- which(sqrt(colSums(e^2)) <= tolerance * sqrt(colSums(y^2)))
  if (length(flat) > 0) {
    stop_bad_argument(input$arg,
      sprintf(paste0(
      "has no variation around its fitted model%s: its residuals are 0 up to ",
      "the rounding of the response, so there is nothing to test"),
      if (ncol(e) > 1) sprintf(" in series %d", flat[1]) else ""), call)
  }
}

# What an optional function of a kind says of `options`: FALSE where the
# kind has no such function.
kind_says <- function(kind, name, options) {
  !is.null(kind[[name]]) && isTRUE(kind[[name]](options))
}
