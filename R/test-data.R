# What the tests of a change take from the user: series (a vector, ts,
# matrix or multivariate ts) or a formula with data, turned into responses
# (one column per series), a model matrix with an intercept, the
# observations' times and the data's name. The design layer (design.R) takes
# it from there.

# A series or series: the change in mean, a model matrix of one column.
series_input <- function(x, data_name, call) {
  series <- check_series(x, call)
  n <- nrow(series$values)
  list(y = series$values, X = mean_design(n), offset = NULL,
    time = series$time, frequency = series$frequency, names = series$names,
    data_name = data_name, arg = "x")
}

# A numeric vector, ts, matrix or multivariate ts as a double matrix with one
# column per series, the series' names and their times (NULL unless a ts).
check_series <- function(x, call) {
  time <- NULL
  frequency <- NULL
  if (stats::is.ts(x)) {
    time <- as.numeric(stats::time(x))
    frequency <- stats::frequency(x)
    x <- unclass(x)
    attr(x, "tsp") <- NULL
  }
  if (is.data.frame(x) || !is_plain_number(x) || is.logical(x) ||
      !(is.null(dim(x)) || is.matrix(x))) {
    stop_bad_argument("x", paste(
      "must be a numeric vector, a matrix of series (one per column) or a",
      "ts; for a regression give a formula; not", describe(x)), call)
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
    frequency = frequency)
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
    frequency = times$frequency, names = NULL, data_name = data_name,
    arg = "formula")
}

# The times of a model frame's rows: those of a ts response, or of `data`
# when it is a ts, at the rows that subset and na.action kept (model.frame()
# names its rows by their place in the data); NULL otherwise.
formula_times <- function(formula, data, frame, env) {
  none <- list(time = NULL, frequency = NULL)
  source <- if (is.null(data)) environment(formula) else data
  response <- if (length(formula) == 3) {
    tryCatch(eval(formula[[2]], source, environment(formula)),
      error = function(e) NULL)
  }
  series <- if (stats::is.ts(response)) response else if (stats::is.ts(data)) data
  if (is.null(series)) return(none)
  times <- as.numeric(stats::time(series))
  rows <- if (is.data.frame(data)) {
    match(rownames(frame), rownames(data))
  } else {
    suppressWarnings(as.integer(rownames(frame)))
  }
  if (anyNA(rows) || any(rows > length(times))) return(none)
  list(time = times[rows], frequency = stats::frequency(series))
}

# A formula method's call reduced to what model.frame() takes.
model_frame_call <- function(call) {
  keep <- match(c("formula", "data", "subset", "na.action"), names(call), 0L)
  call[c(1L, keep)]
}

# "y ~ x with data d", as the data's name.
formula_data_name <- function(formula, data_expression) {
  paste(deparse1(formula),
    if (!is.null(data_expression)) paste("with data", deparse1(data_expression)))
}
