# Where a reference's draws take their errors from, for every test alike:
# "none" (the exact reference: independent normal errors, fixed regressors),
# "wild", "dependent", "recursive" and "sieve" (bootstraps of the data's
# residuals).
# The draws themselves are made by the kernels' library (see
# src/kernels/sources.cpp) from R's stream, one source for every kernel;
# this file checks the arguments that choose one, finds the response's lags
# among the regressors, chooses the bandwidth, and says in words what each
# reference assumes.

bootstrap_types <- c("none", "wild", "dependent", "recursive", "sieve")

# The errors each bootstrap can draw from; the first is the default.
bootstrap_errors <- list(
  none = "normal",
  wild = c("rademacher", "normal", "mammen"),
  dependent = "normal",
  recursive = c("resample", "normal"),
  sieve = "resample"
)

# The sieve bootstrap's autoregression: the largest order AIC may choose,
# and the values filtered before a draw's first, so that it starts from the
# fitted process's own distribution rather than from zeros.
sieve_max_order <- 8L
sieve_burn_in <- 100L

# The checked choice of a call: list(type, errors, bandwidth (NULL: chosen
# from the data), lags (the regressors that are lags of the response, see
# response_lags(); found for every regression, as "none" mentions them),
# max_order (the sieve's largest order; NULL for other types)).
# `input` is what series_input() or formula_input() made of the data.
check_bootstrap <- function(options, kind, design, input, call) {
  type <- options$bootstrap
  # A test without the argument draws as the default does.
  if (is.null(type) || identical(type, bootstrap_types)) type <- "none"
  type <- check_choice(type, bootstrap_types, "bootstrap", call)
  errors <- options$errors
  if (is.null(errors)) {
    errors <- bootstrap_errors[[type]][1]
  } else {
    errors <- check_choice(errors, bootstrap_errors[[type]], "errors", call)
  }
  bandwidth <- options$bandwidth
  if (!is.null(bandwidth)) {
    bandwidth <- check_number(bandwidth, "bandwidth", call)
    if (bandwidth < 0) {
      stop_bad_argument("bandwidth", sprintf(
        "must be a number of observations from 0, not %s", format(bandwidth)),
        call)
    }
    if (type != "dependent" && !kind_says(kind, "uses_bandwidth", options)) {
      stop_bad_argument("bandwidth", paste(
        "is the bandwidth of bootstrap = \"dependent\"",
        if (!is.null(kind$uses_bandwidth)) "(and of vcov = \"HAC\")",
        "and is not used here: leave it out"), call)
    }
  }
  max_order <- options$max_order
  if (!is.null(max_order)) {
    if (type != "sieve") {
      stop_bad_argument("max_order", paste(
        "is the largest order of the autoregression of bootstrap =",
        "\"sieve\" and is not used here: leave it out"), call)
    }
    max_order <- check_number(max_order, "max_order", call)
    if (max_order < 0 || max_order != round(max_order) ||
        max_order >= design$n) {
      stop_bad_argument("max_order", sprintf(paste(
        "must be a whole number from 0 to n - 1 = %d (the largest order of",
        "the sieve's autoregression), not %s"), design$n - 1L,
        format(max_order)), call)
    }
  } else if (type == "sieve") {
    max_order <- min(sieve_max_order, design$n - 1L)
  }
  lags <- response_lags(input, design, options$lags, call)
  if (type == "recursive") {
    if (!isTRUE(kind$redesigns)) {
      stop_bad_argument("bootstrap", sprintf(
        "= \"recursive\" is not available for the %s", kind$title), call)
    }
    if (nrow(lags) == 0) {
      stop_bad_argument("bootstrap", paste(
        "= \"recursive\" needs a lagged response among the regressors (a",
        "column equal to the response shifted by l observations), and this",
        if (input$arg == "x") "series has no regressors: give a formula such as y ~ y1 with y1 the response at lag 1" else
          "model has none: name them with `lags`, or use \"wild\" or \"dependent\""),
        call)
    }
    if (!is.null(input$offset)) {
      stop_bad_argument("bootstrap", paste(
        "= \"recursive\" rebuilds the response from its lags and takes no",
        "offset(): subtract it from the response first"), call)
    }
  } else if (!is.null(options$lags)) {
    stop_bad_argument("lags", sprintf(paste(
      "names the lags that bootstrap = \"recursive\" redraws; with",
      "bootstrap = \"%s\" leave it out"), type), call)
  }
  list(type = type, errors = errors, bandwidth = bandwidth, lags = lags,
    max_order = if (!is.null(max_order)) as.integer(max_order))
}

# The regressors that are lags of the response: a data frame with the
# model matrix's `column` (number), its `name` and the lag `order` l, where
# the column's value at t is the response's at t - l for every t > l (its
# first l values, from before the sample, are the recursion's initial
# values). `lags` NULL finds them all; a character vector names columns
# whose order is found; named whole numbers give each named column's order,
# checked against the data.
response_lags <- function(input, design, lags, call) {
  none <- data.frame(column = integer(0), name = character(0),
    order = integer(0), stringsAsFactors = FALSE)
  n <- design$n
  X <- design$X
  y <- input$y[, 1]
  names <- colnames(input$X)
  if (is.null(names)) names <- paste0("column ", seq_len(design$k))
  lag_of <- function(column) {
    x <- X[, column]
    # Candidates l where the column's (l + 1)-th value is the first of y.
    for (l in which(x[-1] == y[1])) {
      if (l < n && identical(x[(l + 1):n], y[1:(n - l)])) return(l)
    }
    NA_integer_
  }
  found <- function(columns, orders) {
    data.frame(column = as.integer(columns), name = names[columns],
      order = as.integer(orders), stringsAsFactors = FALSE)
  }
  if (is.null(lags)) {
    if (design$k == 1 || ncol(input$y) > 1) return(none)
    orders <- vapply(seq_len(design$k), lag_of, 1L)
    keep <- which(!is.na(orders))
    return(found(keep, orders[keep]))
  }
  if (design$k == 1 || ncol(input$y) > 1) {
    stop_bad_argument("lags", paste(
      "names regressors that are lags of the response; a series tested for",
      "a change in its mean has none"), call)
  }
  named <- is.character(lags)
  if (!named && !(is_plain_number(lags) && !is.null(names(lags)))) {
    stop_bad_argument("lags", sprintf(paste(
      "must be names of regressors (columns of the model matrix, such as",
      "\"%s\") or such names with their lag orders, c(%s = 1); not %s"),
      names[min(2, length(names))], names[min(2, length(names))],
      describe(lags)), call)
  }
  columns <- match(if (named) lags else names(lags), names)
  if (anyNA(columns) || length(lags) == 0) {
    unknown <- if (length(lags) == 0) "nothing" else
      (if (named) lags else names(lags))[which(is.na(columns))[1]]
    stop_bad_argument("lags", sprintf(
      "names %s, which is not a regressor of the model; its regressors are %s",
      if (length(lags) == 0) unknown else paste0("`", unknown, "`"),
      paste0("`", names, "`", collapse = ", ")), call)
  }
  if (named) {
    orders <- vapply(columns, lag_of, 1L)
    if (anyNA(orders)) {
      stop_bad_argument("lags", sprintf(paste(
        "names `%s`, which is not the response shifted by any number of",
        "observations"), names[columns[which(is.na(orders))[1]]]), call)
    }
    return(found(columns, orders))
  }
  check_finite(lags, "lags", call)
  orders <- as.double(lags)
  for (i in seq_along(columns)) {
    l <- orders[i]
    if (l < 1 || l >= n || l != round(l) ||
        !identical(X[(l + 1):n, columns[i]], y[1:(n - l)])) {
      stop_bad_argument("lags", sprintf(paste(
        "gives `%s` lag %s, but it is not the response %s observation%s",
        "earlier"), names[columns[i]], format(l), format(l),
        if (l == 1) "" else "s"), call)
    }
  }
  found(columns, orders)
}

# The bandwidth of a Bartlett-kernel long-run covariance of the scores (n x
# m, a column per estimating function) by Andrews's (1991) AR(1) plug-in
# rule: an AR(1) fitted to each column by OLS, and 1.1447 (alpha(1) n)^(1/3)
# with alpha(1) the columns' ratio, every column weighing alike. The
# intercept's column counts too (sandwich's bwAndrews() leaves it out by
# default): it is the partial sums of the residuals, which both the CUSUM
# path and a change in the mean are made of.
andrews_bandwidth <- function(scores) {
  n <- nrow(scores)
  fits <- apply(scores, 2, function(x) {
    fit <- stats::ar(x, order.max = 1, aic = FALSE, method = "ols")
    c(fit$ar, sqrt(fit$var.pred))
  })
  rho <- fits[1, ]
  sigma <- fits[2, ]
  alpha <- sum(4 * rho^2 * sigma^4 / ((1 - rho)^6 * (1 + rho)^2)) /
    sum((sigma / (1 - rho))^4)
  1.1447 * (alpha * n)^(1 / 3)
}

# The estimating functions of the fit: each regressor times the residual of
# the one series `e`.
fit_scores <- function(design, e) design$X * as.double(e)

# What the draws of one series take (see src/kernels/sources.cpp): the
# source's list for the kernels' library, the deviates a draw takes, the
# words and numbers a result reports, and what identifies the data a
# bootstrap reference is for. `y` and `e` are the series' response and
# residuals (one column each), in `units` of the response (see test_series()).
bootstrap_draws <- function(bootstrap, design, y, e, units = 1) {
  n <- design$n
  type <- bootstrap$type
  out <- list(type = type, errors = bootstrap$errors, window = NULL,
    bandwidth = NULL, lags = bootstrap$lags, order = NULL, max_order = NULL,
    deviates = n)
  if (type == "none") {
    out$source <- list(type = "none")
    out$data <- NULL
    return(out)
  }
  e <- as.double(e)
  out$data <- list(residuals = e)
  if (type == "wild") {
    out$source <- list(type = "wild", residuals = e,
      multipliers = bootstrap$errors)
  } else if (type == "dependent") {
    bandwidth <- bootstrap$bandwidth
    if (is.null(bandwidth)) {
      bandwidth <- andrews_bandwidth(fit_scores(design, e))
    }
    window <- as.integer(min(n, max(1, round(bandwidth))))
    out$bandwidth <- bandwidth
    out$window <- window
    out$deviates <- n + window - 1L
    out$source <- list(type = "dependent", residuals = e, window = window)
  } else if (type == "sieve") {
    fit <- sieve_autoregression(e, bootstrap$max_order)
    out$order <- fit$order
    out$max_order <- bootstrap$max_order
    out$deviates <- n + sieve_burn_in
    out$source <- list(type = "sieve", coefficients = fit$coefficients,
      innovations = fit$innovations, burn_in = sieve_burn_in)
  } else {
    y <- as.double(y)
    coefficients <- qr.coef(design$fit, y) / design$largest
    # The response comes in `units` (see test_series()); its lags among the
    # regressors are put in the same units, which leaves the fit as it is
    # but for their coefficients, so that the draws' lags are their own
    # responses'.
    X <- design$X
    lagged <- bootstrap$lags$column
    X[, lagged] <- X[, lagged] / units
    coefficients[lagged] <- coefficients[lagged] * units
    out$data$response <- y
    out$source <- list(type = "recursive", X = X,
      coefficients = as.double(coefficients),
      lag_columns = as.double(bootstrap$lags$column),
      lag_orders = as.double(bootstrap$lags$order),
      errors = bootstrap$errors, residuals = e,
      sigma = sqrt(sum(e^2) / (n - design$k)))
  }
  out
}

# The autoregression of the sieve bootstrap (Buhlmann, 1997) fitted to the
# residuals `e`: its order p from 0 to `max_order` by AIC, n log(v_p) + 2p
# with v_p the innovations' variance of the Yule-Walker fit of order p
# (as ar(aic = TRUE, method = "yule-walker") chooses it: the same
# criterion up to a constant), the coefficients of that order, and its
# innovations, centred. Yule-Walker's fit, from the autocovariances with
# divisor n, is causal whatever the data, so the draws' filter is stable.
# The Levinson-Durbin recursion gives every order's fit in one pass.
sieve_autoregression <- function(e, max_order) {
  n <- length(e)
  x <- e - mean(e)
  gamma <- vapply(0:max_order, function(h) {
    sum(x[seq_len(n - h)] * x[(1 + h):n]) / n
  }, 1)
  fits <- vector("list", max_order + 1)
  fits[[1]] <- numeric(0)
  variance <- gamma[1]
  aic <- n * log(variance)
  phi <- numeric(0)
  for (p in seq_len(max_order)) {
    if (!(variance > 0)) break
    partial <- (gamma[p + 1] - sum(phi * gamma[p:2])) / variance
    phi <- c(phi - partial * rev(phi), partial)
    variance <- variance * (1 - partial^2)
    fits[[p + 1]] <- phi
    aic <- c(aic, n * log(variance) + 2 * p)
  }
  order <- which.min(aic) - 1L
  phi <- fits[[order + 1]]
  innovations <- x[(order + 1):n]
  for (i in seq_len(order)) {
    innovations <- innovations - phi[i] * x[(order + 1 - i):(n - i)]
  }
  list(order = order, coefficients = as.double(phi),
    innovations = innovations - mean(innovations))
}

# What a result and its reference keep of `draws` (bootstrap_draws()'s
# value): the sieve's orders only where there are some, so that the other
# references keep the fields of kestrun 0.5.0's, and pool with them.
bootstrap_record <- function(draws) {
  draws[c("type", "errors", "window", "bandwidth", "lags",
    if (identical(draws$type, "sieve")) c("order", "max_order"))]
}

multiplier_words <- c(rademacher = "Rademacher multipliers",
  normal = "normal multipliers", mammen = "Mammen's two-point multipliers")

# The draws of the exact reference: independent normal errors.
exact_draws <- function(design) {
  bootstrap_draws(list(type = "none", errors = "normal", bandwidth = NULL,
    lags = data.frame(column = integer(0), name = character(0),
      order = integer(0), stringsAsFactors = FALSE)), design, NULL, NULL)
}

# What a reference assumes, in words, for the test's reference_type and
# print: whether it is exact in finite samples or valid as n grows, and for
# what errors. `draws` is bootstrap_draws()'s value; `scale_words` the
# kind's words on the scale (or NULL), and `exact_scale` FALSE where the
# scale is an estimate that the draws take as known (a HAC scale), so that
# not even the exact reference is exact.
reference_assumptions <- function(design, draws, scale_words = NULL,
                                  exact_scale = TRUE) {
  fixed <- if (design$k > 1) " with fixed regressors" else ""
  lags <- draws$lags
  lag_words <- if (nrow(lags) > 0) {
    paste(sprintf("`%s` (lag %d)", lags$name, lags$order), collapse = ", ")
  }
  words <- switch(draws$type,
    none = if (exact_scale) {
      paste0("exact in finite samples for independent normal errors", fixed)
    } else {
      paste0("valid as n grows for stationary, weakly dependent errors",
        fixed, " (draws of independent normal errors)")
    },
    wild = paste0("valid as n grows, not exact: the wild bootstrap of the ",
      "data's residuals (", multiplier_words[[draws$errors]], ")", fixed,
      ", for independent errors whose variance may change"),
    dependent = sprintf(paste0("valid as n grows, not exact: the dependent ",
      "wild bootstrap of the data's residuals (multipliers correlated by the ",
      "Bartlett kernel over %d observation%s)%s, for weakly dependent errors ",
      "whose variance may change"), draws$window,
      if (draws$window == 1) "" else "s", fixed),
    recursive = paste0("valid as n grows, not exact: the recursive bootstrap, ",
      "which rebuilds the response from the fitted model with its lags ",
      lag_words, " redrawn from initial values of the data and errors ",
      if (draws$errors == "resample") "resampled from the residuals" else
        "normal", ", for a stable dynamic model with independent errors"),
    sieve = sprintf(paste0("valid as n grows, not exact: the sieve ",
      "bootstrap of the data's residuals (an AR(%d) chosen by AIC up to ",
      "order %d, its centred innovations resampled)%s, for stationary, ",
      "linearly dependent errors"), draws$order, draws$max_order, fixed))
  words <- paste0(words, if (!is.null(scale_words)) paste0(", ", scale_words))
  if (draws$type == "none" && nrow(lags) > 0) {
    one <- nrow(lags) == 1
    words <- paste0(words, sprintf(paste0("; %s %s of the response, ",
      "which this reference treats as fixed: bootstrap = \"recursive\" ",
      "redraws %s"), lag_words, if (one) "is a lag" else "are lags",
      if (one) "it" else "them"))
  }
  words
}
