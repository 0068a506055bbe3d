# The result layer of the tests of a change: one htest per series (one row
# each in a table for several), printed in the field's terms and plotted
# against the critical boundary. Each test's kind (see test_kinds())
# supplies its names, its own fields and its plot's path and boundaries.

# The htests of every series: the observed statistics of the kind's kernel
# (with locations), their p-values against the reference's draws, and the
# kind's own fields.
test_results <- function(kind, statistic, observed, reference, setup, design,
                         scale, input, draws_from) {
  names <- names(kind$statistics)
  p <- lapply(names, function(name) {
    mc_p_values(reference$statistics[[name]], observed[[name]])
  })
  names(p) <- names
  time <- input$time
  # The times of locations (positions), in the class of the data's times, NA
  # where there is none.
  times <- function(position) {
    if (is.null(time)) return(rep(NA_real_, length(position)))
    time[ifelse(!is.na(position) & position > 0, position, NA_integer_)]
  }
  # Monthly and quarterly ts dates in tables as print() shows them ("Mar
  # 1976", "1976 Q3"), their decimal times beside them as `time_value`.
  labelled <- !is.null(input$frequency) && input$frequency %in% c(4, 12) &&
    is.null(input$time_labels)
  shown_times <- function(position) {
    value <- times(position)
    if (!labelled) return(value)
    ifelse(is.na(value), NA_character_, format_time(value, input$frequency))
  }
  series_count <- length(observed[[names[1]]])
  # Columns for every series at once; each series' tables are cut from them,
  # so that a test of many series spends little on each.
  labels <- unname(kind$statistics)
  value <- do.call(cbind, lapply(names, function(name) observed[[name]]))
  p_value <- unname(do.call(cbind, lapply(p, `[[`, "p_value")))
  mc_lower <- unname(do.call(cbind, lapply(p, `[[`, "mc_lower")))
  mc_upper <- unname(do.call(cbind, lapply(p, `[[`, "mc_upper")))
  # Statistics that average over the positions have no location (NA).
  at <- do.call(cbind, lapply(names, function(name) {
    as.integer(observed$locations[[name]])
  }))
  headline <- match(statistic, names)
  # Without times, the observations are the data's rows (those kept by
  # subset and na.action), so that a location reads as a row of the data.
  time_points <- if (!is.null(time)) time else input$rows %||% seq_len(design$n)
  shared <- list(method = kind$method(design, setup),
    alternative = kind$alternative(design),
    reference_type = kind$assumptions(design, scale, draws_from))
  data_names <- if (is.null(input$names)) input$data_name else
    paste0(input$data_name, ", series ", input$names)
  estimate_name <- if (is.null(time)) "break index" else "break date"
  classes <- c(kind$class, "kestrun_test", "htest")
  own <- kind$result(observed, setup, scale, reference, times)
  made_by <- kind_record(kind)
  coefficients <- colnames(input$X) %||% "(Intercept)"
  tests <- lapply(seq_len(series_count), function(i) {
    location <- at[i, headline]
    when <- times(location)
    found <- !is.na(location) && location > 0
    result <- list(
      statistic = stats::setNames(value[i, headline], labels[headline]),
      parameter = if (!is.null(scale$bandwidth)) {
        c(bandwidth = scale$bandwidth[i])
      },
      p.value = p_value[i, headline],
      method = shared$method,
      data.name = data_names[i],
      alternative = shared$alternative,
      estimate = if (found) {
        stats::setNames(time_points[location], estimate_name)
      },
      headline = statistic,
      statistics = new_data_frame(list(statistic = labels,
        value = value[i, ], p_value = p_value[i, ], mc_lower = mc_lower[i, ],
        mc_upper = mc_upper[i, ], location = at[i, ],
        time = shown_times(at[i, ]),
        time_value = if (labelled) times(at[i, ]))),
      location = location,
      time = when,
      time_points = time_points,
      timed = !is.null(time),
      frequency = input$frequency,
      time_labels = input$time_labels,
      rows = input$rows,
      trim = design$trim,
      design = if (design$k == 1) "mean" else "regression",
      model = list(y = input$y[, i], X = input$X, offset = input$offset,
        weights = input$weights, coefficients = coefficients),
      reference_type = shared$reference_type,
      bootstrap = bootstrap_record(draws_from),
      reference = reference)
    # The kind's own fields, those the shared result has too replacing
    # them in place (a NULL kept as a field, as c() keeps it).
    fields <- own(i)
    shared_field <- names(fields) %in% names(result)
    result[names(fields)[shared_field]] <- fields[shared_field]
    result <- c(result, fields[!shared_field], list(kind = made_by))
    class(result) <- classes
    result
  })
  # The columns of the table of several series.
  attr(tests, "columns") <- list(value = value, p_value = p_value,
    location = at[, headline], time = shown_times(at[, headline]),
    time_value = if (labelled) times(at[, headline]))
  tests
}

# A data frame of equally long, plain columns, without data.frame()'s
# checks: a test of many series makes two for each.
new_data_frame <- function(columns) {
  attr(columns, "row.names") <- c(NA_integer_, -length(columns[[1]]))
  class(columns) <- "data.frame"
  columns
}

# Several series: one row each, the tests themselves kept.
test_table <- function(kind, tests, series_names, reference) {
  columns <- attr(tests, "columns")
  attr(tests, "columns") <- NULL
  result <- list(series = series_names)
  for (s in seq_along(kind$statistics)) {
    name <- names(kind$statistics)[s]
    result[[name]] <- columns$value[, s]
    result[[paste0(name, "_p_value")]] <- columns$p_value[, s]
  }
  result$location <- columns$location
  result$time <- columns$time
  result$time_value <- columns$time_value
  for (extra in kind$table_columns) {
    result[[extra]] <- vapply(tests, `[[`, 1, extra)
  }
  result <- new_data_frame(result)
  names(tests) <- series_names
  attr(result, "tests") <- tests
  attr(result, "reference") <- reference
  class(result) <- c(paste0(kind$class, "s"), "kestrun_tests", "data.frame")
  result
}
