# What the tests of a change take from the user: series (a vector, ts,
# matrix, multivariate ts, or a zoo or xts series of one or more columns), a
# formula with data, or an lm() fit, turned into responses (one column per
# series), a model matrix with an intercept, the observations' times and the
# data's name. The design layer (design.R) takes it from there.
#
# Times: `time` is one per observation in the user's own terms: the times of
# a ts (numbers), or a zoo or xts index as it is (Dates, date-times, months,
# quarters keep their class); positions where the index has no order (text).
# NULL without times. `frequency` is that of a ts (NULL otherwise);
# `time_labels` the observations' times as the user's index prints them
# (format() of a classed index), NULL where `time` itself is what to print.
# `rows` is the row of the data of each observation used, for a formula whose
# subset or na.action dropped rows (NULL when they are 1..n). A data frame's
# times come from the formula methods' `index =` (a column of Dates, say).
#
# Weighted least squares: `weights` (NULL for none) are those of lm(); rows
# of weight 0 are left out, as lm() leaves them out of its residual degrees
# of freedom, and `y` and `X` are the response and model matrix as given,
# which run_test() scales by the square roots of the weights.

# A series or series: the change in mean, a model matrix of one column.
series_input <- function(x, data_name, call) {
  series <- check_series(x, call)
  n <- nrow(series$values)
  list(y = series$values, X = mean_design(n), offset = NULL, weights = NULL,
    time = series$time, frequency = series$frequency,
    time_labels = series$time_labels, rows = NULL, names = series$names,
    data_name = data_name, arg = "x")
}

# A numeric vector, ts, matrix, multivariate ts, zoo or xts as a double
# matrix with one column per series, the series' names and their times (NULL
# unless a ts, zoo or xts).
check_series <- function(x, call) {
  time <- NULL
  frequency <- NULL
  time_labels <- NULL
  if (inherits(x, "zoo")) {
    index <- zoo_index(x, "x", call)
    x <- zoo::coredata(x)
    if (!is.null(index)) {
      time <- index$time
      time_labels <- index$time_labels
    }
  } else if (stats::is.ts(x)) {
    time <- as.numeric(stats::time(x))
    frequency <- stats::frequency(x)
    x <- unclass(x)
    attr(x, "tsp") <- NULL
  }
  if (is.data.frame(x) || !is_plain_number(x) || is.logical(x) ||
      !(is.null(dim(x)) || is.matrix(x))) {
    stop_bad_argument("x", paste(
      "must be a numeric vector, a matrix of series (one per column), a ts",
      "or a zoo series; for a regression give a formula; not", describe(x)),
      call)
  }
  names <- if (is.matrix(x)) colnames(x)
  values <- if (is.matrix(x)) x else matrix(x, ncol = 1)
  if (nrow(values) < 3) {
    stop_bad_argument("x", sprintf(
      "has %d observation%s: the test needs at least 3", nrow(values),
      if (nrow(values) == 1) "" else "s"), call)
  }
  if (ncol(values) == 0) {
    stop_bad_argument("x", "has no series: give at least one column", call)
  }
  check_finite(x, "x", call)
  storage.mode(values) <- "double"
  if (ncol(values) > 1) names <- series_names(names, ncol(values))
  list(values = unname(values), names = names, time = time,
    frequency = frequency, time_labels = time_labels)
}

# The names of `count` series: their own, made unique, "Series i" for those
# without one.
series_names <- function(names, count) {
  numbered <- paste0("Series ", seq_len(count))
  make.unique(if (is.null(names)) numbered else
    ifelse(is.na(names) | names == "", numbered, names))
}

# The index of a zoo or xts series as times: numbers as they are, an index
# of a class with an order (Dates, date-times, yearmon, yearqtr) as it is,
# with its own format() to print; an index whose numbers are missing (text,
# say) as positions, printed by its labels. NULL when the series has no
# observations, which check_series() refuses by count.
zoo_index <- function(x, arg, call) {
  if (!requireNamespace("zoo", quietly = TRUE)) {
    stop_bad_argument(arg, paste(
      "is a zoo or xts series, which needs the package zoo: install it or",
      "give the values as a numeric vector or ts"), call)
  }
  index <- zoo::index(x)
  if (length(index) == 0) return(NULL)
  # xts adds attributes of its own ("tclass", and "tzone" even to Dates):
  # the index as the user made it keeps its class and a date-time's zone.
  own <- c("class", if (inherits(index, "POSIXct")) "tzone")
  attributes(index) <- attributes(index)[intersect(names(attributes(index)), own)]
  check_index_gaps(index, arg, call)
  index_times(index)
}

# An index as times: numbers as they are, an index of a class with an order
# (Dates, date-times, yearmon, yearqtr) as it is, with its own format() to
# print; an index whose numbers are missing (text, say) as positions,
# printed by its labels.
index_times <- function(index) {
  plain <- (is.double(index) || is.integer(index)) && !is.object(index)
  if (plain) return(list(time = as.double(index), time_labels = NULL))
  numbers <- suppressWarnings(as.numeric(index))
  time <- if (anyNA(numbers)) as.numeric(seq_along(index)) else index
  list(time = time, time_labels = format(index))
}

# A monthly or quarterly index (yearmon, yearqtr) with months or quarters
# missing: the tests take the observations as consecutive, which the user
# should know. A warning naming the first gap.
check_index_gaps <- function(index, arg, call) {
  frequency <- if (inherits(index, "yearmon")) 12 else
    if (inherits(index, "yearqtr")) 4 else return(invisible())
  if (length(index) < 2) return(invisible())
  steps <- round(diff(as.numeric(index)) * frequency)
  gap <- which(steps > 1)
  if (length(gap) == 0) return(invisible())
  unit <- if (frequency == 12) "month" else "quarter"
  warning(structure(class = c("kestrun_index_gaps", "warning", "condition"),
    list(message = sprintf(paste(
      "`%s` has %d gap%s in its %sly index (%s is followed by %s): the",
      "tests take its observations as consecutive, one %s apart"),
      arg, length(gap), if (length(gap) == 1) "" else "s", unit,
      format(index[gap[1]]), format(index[gap[1] + 1]), unit),
      call = call)))
}

# The times of a data frame's rows from `index =`: `expression` (the
# argument as given, NULL for none) names a column of `data` (unquoted, or
# its name as a string) or is a vector of times, one per row of the data.
# They must increase, as the rows are taken in their order. Returns the
# index, whole, for index_rows().
data_index <- function(expression, data, env, call) {
  if (is.null(expression)) return(NULL)
  source <- if (is.null(data)) env else as_frame_source(data)
  value <- tryCatch(eval(expression, source, env), error = function(e) {
    stop_bad_argument("index", paste("cannot be found:",
      conditionMessage(e)), call)
  })
  if (is.character(value) && length(value) == 1 && !is.null(data)) {
    if (!value %in% names(data)) {
      stop_bad_argument("index", sprintf(paste(
        "= \"%s\" names no column of `data`; its columns are %s"), value,
        paste(names(data), collapse = ", ")), call)
    }
    value <- data[[value]]
  }
  numbers <- if (is.numeric(value) || inherits(value, c("Date", "POSIXt")) ||
      is.object(value) && !is.factor(value) && !is.character(value)) {
    suppressWarnings(as.numeric(value))
  }
  if (is.null(numbers) || length(numbers) != length(value) || anyNA(numbers) ||
      !is.null(dim(value))) {
    stop_bad_argument("index", sprintf(paste(
      "must be the data's times, one per row without missing values: a",
      "column of Dates, date-times (POSIXct) or numbers, not %s"),
      describe(value)), call)
  }
  if (!is.null(data) && length(value) != NROW(data)) {
    stop_bad_argument("index", sprintf(
      "has %d values for the %d rows of `data`", length(value), NROW(data)),
      call)
  }
  back <- which(diff(numbers) <= 0)
  if (length(back) > 0) {
    stop_bad_argument("index", sprintf(paste(
      "must increase from row to row, as the tests take the rows in their",
      "order: row %d (%s) is not after row %d (%s); sort the data by it"),
      back[1] + 1, format(value[back[1] + 1]), back[1], format(value[back[1]])),
      call)
  }
  check_index_gaps(value, "index", call)
  value
}

# The times of a model frame's rows from the index of the whole data.
index_rows <- function(index, frame, data, call) {
  rows <- frame_rows(frame, data)
  if (is.null(rows)) {
    if (length(index) != nrow(frame)) {
      stop_bad_argument("index", sprintf(
        "has %d values for the model's %d rows", length(index), nrow(frame)),
        call)
    }
    rows <- seq_len(nrow(frame))
  }
  index_times(index[rows])
}

# A regression through model.frame(), as lm() builds it: `frame_call` is the
# method's call reduced to formula, data, subset, weights and na.action,
# evaluated in `env`.
# `index` is the method's `index =` as given (an expression, NULL for none),
# found in `data` (see data_index()).
formula_input <- function(frame_call, env, formula, data, data_name, call,
                          index = NULL) {
  index <- data_index(index, data, env, call)
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  frame <- eval(frame_call, env)
  frame_input(frame, formula, data, data_name, call, arg = "formula",
    data_arg = if (is.null(data)) "formula" else "data", index = index)
}

# A linear model fitted by lm(), taken as its model: its model frame (rows,
# weights and offset as lm() used them), with the times of its data.
lm_input <- function(fit, data_name, call, index = NULL) {
  if (inherits(fit, "glm") || !inherits(fit, "lm")) {
    stop_bad_argument("x", sprintf(paste(
      "is %s: the tests take a linear model fitted by least squares with",
      "lm(), a formula or series"), describe(fit)), call)
  }
  formula <- stats::formula(fit)
  data <- tryCatch(eval(fit$call$data, environment(formula)),
    error = function(e) NULL)
  frame <- tryCatch(stats::model.frame(fit), error = function(e) {
    stop_bad_argument("x", paste("is an lm() fit whose data cannot be found",
      "again:", conditionMessage(e)), call)
  })
  data <- if (is.data.frame(data) || stats::is.ts(data) ||
      inherits(data, "zoo")) data
  index <- data_index(index, data, environment(formula), call)
  frame_input(frame, formula, data, data_name, call, arg = "x",
    data_arg = "x", index = index)
}

# The response less any offset(), the model matrix, the weights and the
# times of the rows of a model frame. Problems of the model name `arg`,
# values that are not finite `data_arg`.
frame_input <- function(frame, formula, data, data_name, call, arg, data_arg,
                        index = NULL) {
  terms <- attr(frame, "terms")
  if (attr(terms, "intercept") != 1) {
    stop_bad_argument(arg, paste(
      "must have an intercept: OLS residuals sum to zero, as the tests",
      "need, only when the model has one"), call)
  }
  y <- stats::model.response(frame)
  # A zoo or xts response (xts are always matrices) as its values; its
  # times come from formula_times().
  if (inherits(y, "zoo")) y <- zoo::coredata(y)
  if (!is.numeric(y) || !(is.null(dim(y)) || is.matrix(y))) {
    stop_bad_argument(arg, sprintf(paste(
      "must have a numeric response, or several bound by cbind(), not %s"),
      describe(y)), call)
  }
  names <- if (is.matrix(y) && ncol(y) > 1) series_names(colnames(y), ncol(y))
  y <- matrix(as.double(y), NROW(y))
  weights <- stats::model.weights(frame)
  if (!is.null(weights)) {
    if (!is_plain_number(weights) || !is.null(dim(weights))) {
      stop_bad_argument("weights", paste("must be a numeric vector, not",
        describe(weights)), call)
    }
    if (!anyNA(weights)) {
      check_finite(weights, "weights", call)
      check_non_negative(weights, "weights", call)
    }
  }
  X <- stats::model.matrix(terms, frame)
  offset <- stats::model.offset(frame)
  if (anyNA(y) || anyNA(X) || (!is.null(offset) && anyNA(offset)) ||
      anyNA(weights)) {
    stop_bad_argument("na.action", paste(
      "left missing values in the model: the tests need complete rows; use",
      "na.omit (the default) or na.exclude, or remove them first"), call)
  }
  check_frame_finite(frame, data_arg, call)
  check_finite(X, arg, call)
  times <- if (is.null(index)) formula_times(formula, data, frame) else
    c(index_rows(index, frame, data, call), list(frequency = NULL))
  rows <- frame_rows(frame, data)
  if (!is.null(weights) && any(weights == 0)) {
    # As lm() leaves them out of its residual degrees of freedom.
    kept <- weights > 0
    if (!any(kept)) {
      stop_bad_argument("weights", "are all 0: no observation is left", call)
    }
    y <- y[kept, , drop = FALSE]
    X <- X[kept, , drop = FALSE]
    offset <- offset[kept]
    weights <- weights[kept]
    times$time <- times$time[kept]
    times$time_labels <- times$time_labels[kept]
    rows <- (rows %||% seq_along(kept))[kept]
  }
  n <- nrow(y)
  if (n < 3) {
    stop_bad_argument(arg, sprintf(
      "leaves %d observation%s: the test needs at least 3", n,
      if (n == 1) "" else "s"), call)
  }
  if (n <= ncol(X)) {
    stop_bad_argument(arg, sprintf(
      "has %d coefficients for %d observations: the residuals would all be 0",
      ncol(X), n), call)
  }
  if (!is.null(offset)) y <- y - offset
  if (identical(rows, seq_len(n))) rows <- NULL
  list(y = y, X = X, offset = offset, weights = weights, time = times$time,
    frequency = times$frequency, time_labels = times$time_labels,
    rows = rows, names = names, data_name = data_name, arg = arg)
}

# Every numeric variable of a model frame finite, or a refusal naming
# `arg`, the variable and the row of the data.
check_frame_finite <- function(frame, arg, call) {
  for (name in names(frame)) {
    v <- frame[[name]]
    if (!is.numeric(v)) next
    v <- unclass(v)
    infinite <- which(is.infinite(v))
    if (length(infinite) > 0) {
      row <- (infinite[1] - 1) %% NROW(v) + 1
      stop_bad_argument(arg, sprintf(
        "has an infinite value: %s is %s in row %s; the tests need finite values",
        name, format(v[infinite[1]]), rownames(frame)[row]), call)
    }
  }
}

# The rows of the data that a model frame kept (model.frame() names its rows
# by their place in the data, or by the data's own row names), or NULL when
# they cannot be told.
frame_rows <- function(frame, data) {
  rows <- if (is.data.frame(data) || inherits(data, "zoo")) {
    match(rownames(frame), rownames(as.data.frame(data)))
  } else {
    suppressWarnings(as.integer(rownames(frame)))
  }
  if (anyNA(rows)) NULL else rows
}

# The times of a model frame's rows: those of a ts, zoo or xts response, or
# of `data` when it is one, at the rows that subset and na.action kept;
# NULL otherwise.
formula_times <- function(formula, data, frame) {
  none <- list(time = NULL, frequency = NULL, time_labels = NULL)
  source <- if (is.null(data)) environment(formula) else data
  response <- if (length(formula) == 3) {
    tryCatch(eval(formula[[2]], as_frame_source(source), environment(formula)),
      error = function(e) NULL)
  }
  timed <- function(x) stats::is.ts(x) || inherits(x, "zoo")
  series <- if (timed(response)) response else if (timed(data)) data
  if (is.null(series)) return(none)
  if (inherits(series, "zoo")) {
    index <- zoo_index(series, "formula", NULL)
    if (is.null(index)) return(none)
    times <- list(time = index$time, frequency = NULL,
      time_labels = index$time_labels)
  } else {
    times <- list(time = as.numeric(stats::time(series)),
      frequency = stats::frequency(series), time_labels = NULL)
  }
  rows <- frame_rows(frame, data)
  if (is.null(rows) || any(rows > NROW(series))) return(none)
  list(time = times$time[rows], frequency = times$frequency,
    time_labels = times$time_labels[rows])
}

# Where a formula's variables are looked up: zoo data as model.frame() sees
# it, a data frame.
as_frame_source <- function(source) {
  if (inherits(source, "zoo")) as.data.frame(source) else source
}

# A formula method's call reduced to what model.frame() takes.
model_frame_call <- function(call) {
  keep <- match(c("formula", "data", "subset", "weights", "na.action"),
    names(call), 0L)
  call[c(1L, keep)]
}

# The data's name of an lm() fit: its formula and data as its call gave them.
lm_data_name <- function(fit) {
  formula_data_name(stats::formula(fit), fit$call$data)
}

# "y ~ x with data d", as the data's name.
formula_data_name <- function(formula, data_expression) {
  paste(c(deparse1(formula),
    if (!is.null(data_expression)) paste("with data", deparse1(data_expression))),
    collapse = " ")
}
