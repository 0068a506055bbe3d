# One run of a test of a change, whichever the test: the design of the data,
# the residuals, the statistics of the data and of the reference's draws
# (one compiled kernel for both), their Monte Carlo p-values, and the
# results.
#
# `kind` is the test's kind (see test_kinds()). `input` is what
# series_input() or formula_input() made of the data. `options` holds the
# arguments of the call by name: those every test takes (statistic, trim,
# draws, reference, chunks, and threads, NULL when not given) and the
# kind's own, which its setup() and scale() read.
run_test <- function(kind, input, options, call) {
  statistic <- check_statistic(options$statistic, kind, call)
  trim <- check_number(options$trim, "trim", call)
  if (trim < 0 || trim >= 0.5) {
    stop_bad_argument("trim", sprintf(
      "must be from 0 to below 0.5, not %s", format(trim)), call)
  }
  design <- design_of(input$X, trim, call)
  setup <- kind$setup(design, options, call)
  e <- residuals_of_data(input$y, design)
  check_variation(e, input, call)
  scale <- kind$scale(e, options, design, call)
  observed <- observed_statistics_of(kind, setup, e, scale)
  reference <- options$reference
  if (is.null(reference)) {
    draws <- check_count(options$draws, "draws", call)
    reference <- simulate_test_reference(kind, setup, design, scale, draws,
      check_count(options$chunks, "chunks", call), options$threads, call)
  } else {
    check_test_reference(reference, kind, setup, design, scale, call)
  }
  if (!is.null(kind$derive)) {
    observed <- kind$derive(observed, reference$statistics, setup)
  }
  results <- test_results(kind, statistic, observed, reference, setup, design,
    scale, input)
  if (length(results) == 1) results[[1]] else test_table(kind, results,
    input$names, reference)
}

# `statistic` as one of the test's statistics; "standardized" is
# "standardised".
check_statistic <- function(statistic, kind, call) {
  choices <- names(kind$statistics)
  if (identical(statistic, choices)) return(choices[1])
  if (identical(statistic, "standardized")) statistic <- "standardised"
  check_choice(statistic, choices, "statistic", call)
}

# A series with nothing left to test: all residuals 0.
check_variation <- function(e, input, call) {
  flat <- which(colSums(e^2) == 0)
  if (length(flat) > 0) {
    stop_bad_argument(input$arg,
      sprintf(
      "has no variation around its fitted model%s: there is nothing to test",
      if (ncol(e) > 1) sprintf(" in series %d", flat[1]) else ""), call)
  }
}
