# The result layer of the tests of a change: one htest per series (one row
# each in a table for several), printed in the field's terms and plotted
# against the critical boundary. Each test's own description (cusum_kind,
# supf_kind) supplies its names and its plot's path and boundaries.

# The htests of every series: the observed statistics of design_statistics()
# (with locations), their p-values against the reference's draws.
test_results <- function(kind, statistic, observed, reference, setup, scale,
                         input) {
  names <- names(kind$statistics)
  p <- lapply(names, function(name) {
    mc_p_values(reference$statistics[[name]], observed[[name]])
  })
  names(p) <- names
  maxima <- if (!is.null(setup$grid)) {
    counts <- maxima_exceedances(maxima_null(reference$statistics$maxima),
      observed$maxima)
    list(counts = counts, draws = reference$draws)
  }
  time <- input$time
  time_of <- function(position) {
    if (is.null(time)) return(rep(NA_real_, length(position)))
    ifelse(position > 0, time[pmax(position, 1)], NA_real_)
  }
  series_count <- length(observed[[names[1]]])
  lapply(seq_len(series_count), function(i) {
    # Statistics that average over the positions have no location.
    locations <- vapply(names, function(name) {
      at <- observed$locations[[name]]
      if (is.null(at)) 0L else as.integer(at[i])
    }, 1L)
    statistics <- data.frame(
      statistic = unname(kind$statistics),
      value = vapply(names, function(name) observed[[name]][i], 1),
      p_value = vapply(names, function(name) p[[name]]$p_value[i], 1),
      mc_lower = vapply(names, function(name) p[[name]]$mc_lower[i], 1),
      mc_upper = vapply(names, function(name) p[[name]]$mc_upper[i], 1),
      location = unname(locations), time = time_of(unname(locations)),
      row.names = NULL, stringsAsFactors = FALSE)
    headline <- match(statistic, names)
    location <- statistics$location[headline]
    estimate <- if (location == 0) NULL else if (is.null(time)) {
      c("break index" = location)
    } else {
      c("break date" = time_of(location))
    }
    result <- list(
      statistic = stats::setNames(statistics$value[headline],
        statistics$statistic[headline]),
      parameter = if (!is.null(scale$bandwidth)) {
        c(bandwidth = scale$bandwidth[i])
      },
      p.value = statistics$p_value[headline],
      method = kind$method(setup$design),
      data.name = if (is.null(input$names)) input$data_name else
        paste0(input$data_name, ", series ", input$names[i]),
      alternative = kind$alternative(setup$design),
      estimate = estimate,
      headline = statistic,
      statistics = statistics,
      location = location,
      time = time_of(location),
      time_points = if (is.null(time)) seq_len(setup$design$n) else time,
      frequency = input$frequency,
      trim = setup$design$trim,
      design = if (setup$design$k == 1) "mean" else "regression",
      reference_type = reference_assumptions(setup),
      reference = reference)
    if (!is.null(maxima)) {
      interval <- clopper_pearson(maxima$counts$at_least[i, ], maxima$draws)
      result$maxima <- data.frame(level = setup$grid,
        value = unname(observed$maxima[i, ]),
        location = as.integer(observed$locations$maxima[i, ]),
        time = time_of(observed$locations$maxima[i, ]),
        p_value = (1 + maxima$counts$at_least[i, ]) / (1 + maxima$draws),
        adjusted = (1 + maxima$counts$adjusted[i, ]) / (1 + maxima$draws),
        mc_lower = interval$lower, mc_upper = interval$upper)
    }
    result <- c(result, kind$extras(observed, setup, scale, i))
    structure(result, class = c(kind$class, "kestrun_test", "htest"))
  })
}

# What the reference assumes, in the field's words.
reference_assumptions <- function(setup) {
  paste0("exact for independent normal errors",
    if (setup$design$k > 1) " and fixed regressors",
    switch(setup$scale,
      residual = ", the scale estimated in each draw as in the data",
      known = ", the scale known",
      free = ""))
}

# Several series: one row each, the tests themselves kept.
test_table <- function(kind, tests, series_names, reference) {
  column <- function(name, field) {
    vapply(tests, function(test) {
      test$statistics[[field]][test$statistics$statistic == kind$statistics[[name]]]
    }, 1)
  }
  result <- data.frame(series = series_names, stringsAsFactors = FALSE)
  for (name in names(kind$statistics)) {
    result[[name]] <- column(name, "value")
    result[[paste0(name, "_p_value")]] <- column(name, "p_value")
  }
  result$location <- vapply(tests, `[[`, 1L, "location")
  result$time <- vapply(tests, `[[`, 1, "time")
  for (extra in kind$table_columns) {
    result[[extra]] <- vapply(tests, `[[`, 1, extra)
  }
  names(tests) <- series_names
  attr(result, "tests") <- tests
  attr(result, "reference") <- reference
  class(result) <- c(paste0(kind$class, "s"), "kestrun_tests", "data.frame")
  result
}
