# One run of a test of a change, whichever the test: the design of the data,
# the residuals, the statistics of the data and of the reference's draws
# (one function for both), their Monte Carlo p-values, and the results.
#
# `kind` is the test's description (cusum_kind, supf_kind): its name, its
# statistics and how to set it up. `input` is what series_input() or
# formula_input() made of the data.
run_test <- function(kind, input, sigma, statistic, trim, penalty, grid,
                     draws, reference, chunks, threads, call) {
  statistic <- check_statistic(statistic, kind, call)
  trim <- check_number(trim, "trim", call)
  if (trim < 0 || trim >= 0.5) {
    stop_bad_argument("trim", sprintf(
      "must be from 0 to below 0.5, not %s", format(trim)), call)
  }
  design <- design_of(input$X, trim, call)
  setup <- kind$setup(design, penalty, grid, call)
  e <- residuals_of_data(input$y, design)
  scale <- kind$scale(e, sigma, design, call)
  setup$scale <- scale$kind
  check_variation(e, input, call)
  observed <- observed_statistics_of(e, setup, scale$sigma)
  if (is.null(reference)) {
    draws <- check_count(draws, "draws", call)
    reference <- simulate_test_reference(setup, draws,
      check_count(chunks, "chunks", call), threads, call)
  } else {
    check_test_reference(reference, setup, call)
  }
  results <- test_results(kind, statistic, observed, reference, setup, scale,
    input)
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

# The OLS residuals of each series (columns of `y`), one row per series: the
# series less its mean for a change in mean, qr.resid() of the design's
# scaled model matrix otherwise.
residuals_of_data <- function(y, design) {
  if (design$k == 1) {
    return(t(y) - colMeans(y))
  }
  t(qr.resid(design$fit, y))
}

# A series with nothing left to test: all residuals 0.
check_variation <- function(e, input, call) {
  flat <- which(rowSums(e^2) == 0)
  if (length(flat) > 0) {
    stop_bad_argument(input$arg,
      sprintf(
      "has no variation around its fitted model%s: there is nothing to test",
      if (nrow(e) > 1) sprintf(" in series %d", flat[1]) else ""), call)
  }
}

# The statistics of the data's residuals `e` (one row per series), with
# their locations, in blocks of series so that the working matrices stay
# bounded however many series there are.
observed_statistics_of <- function(e, setup, sigma) {
  block <- max(1, floor(block_values[[setup$test]] / ncol(e)))
  starts <- seq(1, nrow(e), by = block)
  parts <- lapply(starts, function(first) {
    rows <- first:min(nrow(e), first + block - 1)
    design_statistics(residual_paths(e[rows, , drop = FALSE]), setup,
      sigma = sigma[rows], locate = TRUE)
  })
  if (length(parts) == 1) parts[[1]] else stack_blocks(parts)
}
