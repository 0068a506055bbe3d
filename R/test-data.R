# What the tests of a change take from the user: series (a vector, ts,
# matrix, multivariate ts, or a zoo or xts series of one or more columns) or
# a formula with data, turned into responses (one column per series), a
# model matrix with an intercept, the observations' times and the data's
# name. The design layer (design.R) takes it from there.
#
# Times: `time` is numeric, one per observation, what plots draw against;
# `frequency` is that of a ts (NULL otherwise); `time_labels` is the
# observations' times as the user's index prints them (format() of a zoo or
# xts index of Dates, date-times, months, quarters), NULL where `time`
# itself is what to print.

# A series or series: the change in mean, a model matrix of one column.
series_input <- function(x, data_name, call) {
  series <- check_series(x, call)
  n <- nrow(series$values)
  list(y = series$values, X = mean_design(n), offset = NULL,
    time = series$time, frequency = series$frequency,
    time_labels = series$time_labels, names = series$names,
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
  if (ncol(values) > 1) {
    names <- make.unique(if (is.null(names)) {
      paste0("Series ", seq_len(ncol(values)))
    } else {
      ifelse(is.na(names) | names == "", paste0("Series ", seq_len(ncol(values))), names)
    })
  }
  list(values = unname(values), names = names, time = time,
    frequency = frequency, time_labels = time_labels)
}

# The index of a zoo or xts series as times: numbers as they are, any other
# index (Dates, date-times, yearmon, yearqtr) as numbers to plot against and
# as its own format() to print. An index whose numbers are missing (text,
# say) is plotted by position. NULL when the series has no observations,
# which check_series() refuses by count.
zoo_index <- function(x, arg, call) {
  if (!requireNamespace("zoo", quietly = TRUE)) {
    stop_bad_argument(arg, paste(
      "is a zoo or xts series, which needs the package zoo: install it or",
      "give the values as a numeric vector or ts"), call)
  }
  index <- zoo::index(x)
  if (length(index) == 0) return(NULL)
  time <- suppressWarnings(as.numeric(index))
  plain <- (is.double(index) || is.integer(index)) && !is.object(index)
  if (anyNA(time)) time <- as.numeric(seq_along(index))
  list(time = time, time_labels = if (!plain) format(index))
}

# A regression through model.frame(), as lm() builds it: `frame_call` is the
# method's call reduced to formula, data, subset and na.action, evaluated in
# `env`. The response less any offset(), the model matrix, and the times of
# the rows kept when the response (or `data`) is a ts.
formula_input <- function(frame_call, env, formula, data, data_name, call) {
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  frame <- eval(frame_call, env)
  terms <- attr(frame, "terms")
  if (attr(terms, "intercept") != 1) {
    stop_bad_argument("formula", paste(
      "must have an intercept: OLS residuals sum to zero, as the tests",
      "need, only when the model has one"), call)
  }
  y <- stats::model.response(frame)
  # A zoo or xts response (xts are always one-column matrices) as its values;
  # its times come from formula_times().
  if (inherits(y, "zoo")) {
    y <- zoo::coredata(y)
    if (is.matrix(y) && ncol(y) == 1) y <- y[, 1]
  }
  if (!is.numeric(y) || is.matrix(y)) {
    stop_bad_argument("formula", sprintf(
      "must have a single numeric response, not %s", describe(y)), call)
  }
  X <- stats::model.matrix(terms, frame)
  offset <- stats::model.offset(frame)
  if (anyNA(y) || anyNA(X) || (!is.null(offset) && anyNA(offset))) {
    stop_bad_argument("na.action", paste(
      "left missing values in the model: the tests need complete rows; use",
      "na.omit (the default) or na.exclude, or remove them first"), call)
  }
  n <- length(y)
  if (n < 3) {
    stop_bad_argument("formula", sprintf(
      "leaves %d observation%s: the test needs at least 3", n,
      if (n == 1) "" else "s"), call)
  }
  if (n <= ncol(X)) {
    stop_bad_argument("formula", sprintf(
      "has %d coefficients for %d observations: the residuals would all be 0",
      ncol(X), n), call)
  }
  y <- as.double(y)
  if (!is.null(offset)) y <- y - offset
  times <- formula_times(formula, data, frame, env)
  list(y = matrix(y, ncol = 1), X = X, offset = offset, time = times$time,
    frequency = times$frequency, time_labels = times$time_labels,
    names = NULL, data_name = data_name, arg = "formula")
}

# The times of a model frame's rows: those of a ts, zoo or xts response, or
# of `data` when it is one, at the rows that subset and na.action kept
# (model.frame() names its rows by their place in the data, or by the
# index of zoo data); NULL otherwise.
formula_times <- function(formula, data, frame, env) {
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
  rows <- if (is.data.frame(data) || inherits(data, "zoo")) {
    match(rownames(frame), rownames(as.data.frame(data)))
  } else {
    suppressWarnings(as.integer(rownames(frame)))
  }
  if (anyNA(rows) || any(rows > length(times$time))) return(none)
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
  keep <- match(c("formula", "data", "subset", "na.action"), names(call), 0L)
  call[c(1L, keep)]
}

# "y ~ x with data d", as the data's name.
formula_data_name <- function(formula, data_expression) {
  paste(c(deparse1(formula),
    if (!is.null(data_expression)) paste("with data", deparse1(data_expression))),
    collapse = " ")
}
