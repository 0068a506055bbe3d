# Monitoring a linear model as new observations arrive: the model is fitted
# once on a stable history of n observations, and each later observation t
# extends an empirical fluctuation process, watched at x = t / n up to a
# horizon against a boundary whose constant is simulated so that a series
# without change crosses it with probability `level`.
#
# Processes, with residuals and coefficients of the history's OLS fit and
# sigma^2 = RSS / (n - k):
# * OLS-based CUSUM (Zeileis, Leisch, Kleiber and Hornik 2005, eq. for the
#   OLS-based CUSUM monitoring process): cumsum of OLS residuals from 1 to t
#   over sigma sqrt(n).
# * Recursive CUSUM (Chu, Stinchcombe and White 1996): recursive residuals of
#   t > n, each from the fit on the observations before it, summed from n + 1
#   to t over sigma sqrt(n).
# * OLS-based MOSUM (Zeileis et al. 2005): the sum of the OLS residuals of the
#   last floor(n h) observations up to t over sigma sqrt(n).
# * Moving estimates (Chu, Hornik and Kuan 1995; Leisch, Hornik and Kuan
#   2000): floor(n h) / (sigma sqrt(n)) Q^(1/2) (b_window - b_history), Q =
#   X'X / n of the history, watched by its largest absolute component.
#
# The calibration draws N = floor(horizon n) standard normal deviates per
# draw, the draws one after the other in R's stream, so a chunked matrix of
# N x D deviates is the same draws however it is chunked. Each draw gives the
# smallest boundary constant it does not cross; the constant is an order
# statistic of these, as a Monte Carlo test takes its critical value.

monitor_types <- c("ols-cusum", "rec-cusum", "ols-mosum", "me")

monitor_names <- c(
  "ols-cusum" = "OLS-based CUSUM",
  "rec-cusum" = "recursive CUSUM",
  "ols-mosum" = "OLS-based MOSUM",
  "me" = "moving estimates")

# The two boundary shapes of the field. For the CUSUM processes the constant
# enters inside the root, so a draw's constant is solved from
# |P| > b(x, c)  <=>  P^2 / (x (x - 1)) - log(x / (x - 1)) > c^2.
monitor_shape <- function(type) {
  if (type %in% c("ols-cusum", "rec-cusum")) "cusum" else "log"
}

monitor_boundary <- function(shape, x, c) {
  if (shape == "cusum") {
    b <- sqrt(x * (x - 1) * (c^2 + log(x / (x - 1))))
    b[x == 1] <- 0
    b
  } else {
    c * sqrt(2 * pmax(log(x), 1))
  }
}

# The smallest constant each column's path (rows: x) does not cross.
crossing_constants <- function(shape, path, x) {
  best <- rep(-Inf, ncol(path))
  if (shape == "cusum") {
    for (i in seq_along(x)) {
      best <- pmax(best, path[i, ]^2 / (x[i] * (x[i] - 1)) - log(x[i] / (x[i] - 1)))
    }
    sqrt(pmax(best, 0))
  } else {
    for (i in seq_along(x)) {
      best <- pmax(best, abs(path[i, ]) / sqrt(2 * max(log(x[i]), 1)))
    }
    best
  }
}

#' Monitor a linear model for a change as new data arrive
#'
#' `monitor_setup()` fits a linear model on a stable history and computes a
#' boundary for watching it up to `horizon` times the history's length;
#' `monitor()` adds new observations, extends the monitored process and
#' reports the first time it crosses the boundary, the moment the model stops
#' holding. Call `monitor()` again as further data come: it continues where
#' the last call left off.
#'
#' @section The monitored processes:
#' The model `y = X b + u` is fitted by OLS on the `n` observations of the
#' history, with coefficients `b_n`, residuals `e` and `sigma^2 = RSS / (n -
#' k)` (`k` coefficients). Each later observation `t` is watched at the
#' relative time `x = t / n`, for `1 < x <= horizon`:
#' * `"ols-cusum"`, the OLS-based CUSUM process of Zeileis, Leisch, Kleiber
#'   and Hornik (2005): `P(x) = (e[1] + ... + e[t]) / (sigma sqrt(n))`, with
#'   the residuals `e[i] = y[i] - X[i, ] b_n` of every observation so far.
#' * `"rec-cusum"`, the CUSUM of recursive residuals of Chu, Stinchcombe and
#'   White (1996): `P(x) = (w[n + 1] + ... + w[t]) / (sigma sqrt(n))`, where
#'   `w[i]` is the error of predicting `y[i]` from the fit on observations
#'   `1, ..., i - 1`, divided by `sqrt(1 + X[i, ] (X'X)^-1 X[i, ]')` of that
#'   fit (Brown, Durbin and Evans 1975).
#' * `"ols-mosum"`, the OLS-based MOSUM process of Zeileis et al. (2005):
#'   `P(x) = (e[t - w + 1] + ... + e[t]) / (sigma sqrt(n))`, the sum of the
#'   last `w = floor(n h)` residuals.
#' * `"me"`, the moving-estimates process of Chu, Hornik and Kuan (1995) as
#'   monitored by Leisch, Hornik and Kuan (2000): `P(x) = w / (sigma sqrt(n))
#'   Q^(1/2) (b_w(t) - b_n)`, with `b_w(t)` the OLS coefficients on the last
#'   `w = floor(n h)` observations up to `t` and `Q^(1/2)` the symmetric root
#'   of `X'X / n` of the history; it is watched by its largest absolute
#'   component.
#'
#' The CUSUM processes react to a lasting shift, and keep its memory; the
#' MOSUM and moving estimates forget the past beyond their window, and react
#' faster to a change late in monitoring, or one in a single coefficient
#' (moving estimates).
#'
#' @section The boundary:
#' A change is detected at the first `t` with `|P(x)| > b(x)`, where
#' * for the CUSUM processes `b(x) = sqrt(x (x - 1) (c^2 + log(x / (x -
#'   1))))`, the boundary that Zeileis et al. (2005) take from Chu,
#'   Stinchcombe and White (1996) for the OLS-based CUSUM, which grows with
#'   the time watched. The recursive CUSUM is watched against the same
#'   shape, with a constant simulated for it (Chu et al. give it a boundary
#'   of another shape);
#' * for MOSUM and moving estimates `b(x) = c sqrt(2 log+ x)` with `log+ x =
#'   max(log x, 1)` (Zeileis et al. 2005; Leisch et al. 2000), flat up to
#'   `x = e`.
#'
#' The constant `c` is not taken from tables of the processes' limits: it is
#' simulated for this history and horizon. Each of `draws` draws simulates
#' the process under no change for the whole horizon, from standard normal
#' errors through the very fit and scale that the data get, and gives the
#' smallest `c` that its path does not cross; `c` is the `ceiling((1 -
#' level) (draws + 1))`-th smallest of these, the critical value of a Monte
#' Carlo test. The draws come from R's random number stream, so
#' [set.seed()] replays them.
#'
#' @section What is exact:
#' When `level (draws + 1)` is a whole number (as with the defaults), a
#' series without change raises a false alarm before the horizon with
#' probability exactly `level` (over the series and the draws together),
#' provided that the errors are independent and normal with constant
#' variance, whatever its value, and that
#' * for `"rec-cusum"`: the regressors do not depend on the errors.
#'   Recursive residuals are then independent `N(0, sigma^2)` whatever the
#'   design, and the draws use that; a lag of the response among the
#'   regressors makes this hold only as the history grows.
#' * for the other processes: the future regressors are those the draws
#'   used. They are known in advance when the model has an intercept alone,
#'   or when `future` gives them (a trend, seasons, dummies: whatever the
#'   formula makes of the variables of the monitored times). Otherwise the
#'   draws assume that the future regressors behave like the history's, and
#'   use the history's rows again, in order (row `n + i` as row `i`, then
#'   round again); `print()` says so. That is no longer exact, and how near
#'   it comes depends on the process. Over 2000 null series of `y ~ x` with
#'   a normal `x` (`bench/monitor.R`; horizon 2, level 0.05) the OLS-based
#'   CUSUM and MOSUM raised false alarms at rates from 0.048 to 0.064, but
#'   the moving estimates at 0.12, 0.093 and 0.051 for histories of 24, 50
#'   and 100 (windows of 6, 12 and 25 observations with `h = 0.25`): a
#'   short window's estimates hang on its few new regressors, which the
#'   draws cannot know. Give `future` where the regressors are known;
#'   otherwise prefer `"rec-cusum"`, or a longer history or window for
#'   `"me"`.
#'
#' @section Errors:
#' Arguments that cannot be used stop with an error of class
#' `kestrun_bad_argument` naming the argument: a `history` shorter than `k +
#' 2` observations, or that is not a time, date or count of the data; a
#' `horizon` of 1 or less, or one that leaves no observation to monitor; an
#' `h` whose window `floor(n h)` holds no more than `k` observations (or
#' leaves the coefficients of a window not estimable); a `newdata` without
#' the model's variables, or whose times do not continue the data's; too
#' few `draws` for `level`.
#'
#' @param formula A model formula, as for [lm()]: the response on the left,
#'   the regressors on the right. An intercept alone (`y ~ 1`) monitors a
#'   series' mean.
#' @param data A data frame, a `ts` or a zoo series with the model's
#'   variables; or `NULL` to find them where the formula was made (a `ts`
#'   response such as `Nile ~ 1`).
#' @param history Where the history ends: a time of a `ts` (`1890`, or
#'   `c(1982, 12)` as [window()] takes it), a value of a zoo series' index
#'   (a `Date`, say), or for a data frame the number of rows. The model is
#'   fitted on the observations up to it; later ones are ignored (give them
#'   to `monitor()`).
#' @param horizon How long to monitor, as a multiple of the history's length:
#'   up to observation `floor(horizon n)`. Above 1.
#' @param type The monitored process: `"ols-cusum"`, `"rec-cusum"`,
#'   `"ols-mosum"` or `"me"` (moving estimates).
#' @param h The window of the moving processes as a share of the history:
#'   `floor(n h)` observations, more than the model's coefficients. At most 1.
#' @param level The probability of a false alarm before the horizon, for a
#'   series without change.
#' @param draws The number of simulated series that find the boundary's
#'   constant.
#' @param future A data frame of the right-hand variables at the monitored
#'   times, one row per observation after the history (at least `floor(horizon
#'   n) - n` rows), when they are known in advance; see "What is exact".
#' @param ... For `monitor_setup()`, must be empty; for `plot()`, graphical
#'   parameters passed to [plot()]; unused by `print()`.
#' @param setup A result of `monitor_setup()` (or of `monitor()`).
#' @param newdata The next observations: a data frame with the model's
#'   variables, or a `ts` or zoo series (for a model of one variable, such as
#'   `Nile ~ 1`, the series itself). A `ts` or zoo series must start right
#'   after the last observation so far; a data frame's rows are taken to.
#'   Observations beyond the horizon are not monitored (with a warning).
#' @return An object of class `kestrun_monitor`: a list with the fit on the
#'   history (`coefficients`, `sigma`, `n`), the boundary (`type`, `horizon`,
#'   `h`, `window`, `level`, `critical` the constant `c`, `null` the draws'
#'   constants, `exact` and `assumption`), the monitored observations so far
#'   (`monitored` their count, `path` the process at `t = n, ..., n +
#'   monitored` (for moving estimates a matrix, one column per coefficient),
#'   `statistic` what is compared with the boundary, `boundary`) and the
#'   first crossing (`detected`: its observation, or `NA`; `detected_time`).
#' @references
#' Brown, R. L., Durbin, J. and Evans, J. M. (1975). Techniques for testing
#' the constancy of regression relationships over time. *Journal of the Royal
#' Statistical Society B*, 37, 149-192.
#'
#' Chu, C.-S. J., Hornik, K. and Kuan, C.-M. (1995). The moving-estimates test
#' for parameter stability. *Econometric Theory*, 11, 699-720.
#'
#' Chu, C.-S. J., Stinchcombe, M. and White, H. (1996). Monitoring structural
#' change. *Econometrica*, 64, 1045-1065.
#'
#' Leisch, F., Hornik, K. and Kuan, C.-M. (2000). Monitoring structural
#' changes with the generalized fluctuation test. *Econometric Theory*, 16,
#' 835-854.
#'
#' Zeileis, A., Leisch, F., Kleiber, C. and Hornik, K. (2005). Monitoring
#' structural change in dynamic econometric models. *Journal of Applied
#' Econometrics*, 20, 99-121.
#' @examples
#' # The Nile's flow, with the history up to 1890: the dam at Aswan (1898)
#' # lowered it.
#' set.seed(1)
#' setup <- monitor_setup(Nile ~ 1, history = 1890, draws = 199)
#' setup
#' watch <- monitor(setup, window(Nile, start = 1891, end = 1900))
#' watch
#' # Later data continue the monitoring.
#' watch <- monitor(watch, window(Nile, start = 1901, end = 1910))
#' plot(watch)
#' @export
monitor_setup <- function(formula, data = NULL, history, horizon = 2,
                          type = c("ols-cusum", "rec-cusum", "ols-mosum", "me"),
                          h = 0.25, level = 0.05, draws = 9999, future = NULL,
                          ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  type <- check_choice(type, monitor_types, "type", call)
  horizon <- check_number(horizon, "horizon", call)
  if (horizon <= 1) {
    stop_bad_argument("horizon", sprintf(
      "must be above 1 (a multiple of the history's length), not %s",
      format(horizon)), call)
  }
  h <- check_number(h, "h", call, positive = TRUE)
  if (h > 1) {
    stop_bad_argument("h", sprintf(
      "must be at most 1 (a share of the history), not %s", format(h)), call)
  }
  level <- check_level(level, call)
  draws <- check_count(draws, "draws", call)
  rank <- ceiling((1 - level) * (draws + 1) - 1e-9)
  if (rank > draws) {
    stop_bad_argument("draws", sprintf(
      "must be at least %d for a level of %s: %d draws cannot tell it",
      ceiling(1 / level - 1 - 1e-9), format(level), draws), call)
  }
  if (!inherits(formula, "formula") || length(formula) != 3) {
    stop_bad_argument("formula", paste(
      "must be a formula with a response, such as y ~ x, not",
      describe(formula)), call)
  }
  input <- monitor_input(formula, data, call)
  n <- history_count(history, input, call)
  frame <- input$frame[seq_len(n), , drop = FALSE]
  fit <- stats::lm.fit(input$X[seq_len(n), , drop = FALSE], input$y[seq_len(n)])
  k <- ncol(input$X)
  if (n < k + 2) {
    stop_bad_argument("history", sprintf(paste(
      "holds %d observation%s: a model of %d coefficient%s needs at least",
      "%d"), n, if (n == 1) "" else "s", k, if (k == 1) "" else "s", k + 2),
      call)
  }
  if (fit$rank < k) {
    stop_bad_argument("formula", paste(
      "leaves coefficients not estimable on the history: its regressors are",
      "collinear there"), call)
  }
  window <- floor(n * h + 1e-9)
  if (type %in% c("ols-mosum", "me") && window <= k) {
    stop_bad_argument("h", sprintf(paste(
      "gives windows of %d observation%s (floor(%d h)): a window must hold",
      "more than the model's %d coefficient%s; take h above %s"), window,
      if (window == 1) "" else "s", n, k, if (k == 1) "" else "s",
      format(signif((k + 1) / n, 3))), call)
  }
  last <- floor(horizon * n + 1e-9)
  if (last <= n) {
    stop_bad_argument("horizon", sprintf(paste(
      "leaves no observation to monitor: floor(%s x %d) is %d"),
      format(horizon), n, last), call)
  }
  X_h <- input$X[seq_len(n), , drop = FALSE]
  y_h <- input$y[seq_len(n)]
  future_design <- monitor_future(future, input, X_h, last - n, type, call)
  X_all <- rbind(X_h, future_design$X)
  if (type == "me") check_windows(X_all, n, window, call)
  sigma <- sqrt(sum(fit$residuals^2) / (n - k))
  if (!(sigma > 0)) {
    stop_bad_argument("history", paste(
      "is fitted exactly by the model: its residuals are all 0, so nothing",
      "scales the process"), call)
  }
  null <- monitor_null(type, X_all, n, window, draws)
  critical <- sort(null)[rank]
  setup <- list(
    formula = formula, terms = input$terms, xlevels = input$xlevels,
    type = type, horizon = horizon, h = h, window = window, level = level,
    draws = draws, critical = critical, null = null,
    exact = future_design$exact, assumption = future_design$assumption,
    coefficients = fit$coefficients, sigma = sigma, n = n, last = last,
    root = symmetric_root(crossprod(X_h) / n),
    y = unname(y_h), X = unname(X_h), timing = input$timing, time = input$time[seq_len(n)],
    labels = input$labels[seq_len(n)], monitored = 0L,
    data_name = formula_data_name(formula, substitute(data)))
  monitor_update(setup)
}

#' @rdname monitor_setup
#' @export
monitor <- function(setup, newdata) {
  call <- sys.call()
  if (!inherits(setup, "kestrun_monitor")) {
    stop_bad_argument("setup", paste("must be a result of monitor_setup(),",
      "not", describe(setup)), call)
  }
  if (missing(newdata)) {
    stop_bad_argument("newdata", "is missing: give the next observations", call)
  }
  new <- monitor_newdata(setup, newdata, call)
  if (length(new$y) == 0) return(setup)
  room <- setup$last - length(setup$y)
  if (length(new$y) > room) {
    warning(structure(class = c("kestrun_beyond_horizon", "warning",
      "condition"), list(message = sprintf(paste(
      "%d observation%s beyond the horizon (observation %d) %s not",
      "monitored: set up a new monitoring to go on"), length(new$y) - room,
      if (length(new$y) - room == 1) "" else "s", setup$last,
      if (length(new$y) - room == 1) "is" else "are"), call = call)))
    keep <- seq_len(room)
    new <- list(y = new$y[keep], X = new$X[keep, , drop = FALSE],
      time = new$time[keep], labels = new$labels[keep])
  }
  setup$y <- c(setup$y, unname(new$y))
  setup$X <- rbind(setup$X, unname(new$X))
  if (!is.null(setup$time)) setup$time <- c(setup$time, new$time)
  if (!is.null(setup$labels)) setup$labels <- c(setup$labels, new$labels)
  setup$monitored <- length(setup$y) - setup$n
  monitor_update(setup)
}

# The process of the observations so far at t = n, ..., n + monitored, its
# boundary and the first crossing.
monitor_update <- function(setup) {
  n <- setup$n
  computed <- monitor_path(setup)
  path <- computed$path
  setup$rows_fit <- computed$rows_fit
  setup$recursive <- computed$recursive
  t <- n + seq_len(setup$monitored + 1) - 1
  x <- t / n
  statistic <- if (is.matrix(path)) {
    do.call(pmax, lapply(seq_len(ncol(path)), function(j) abs(path[, j])))
  } else {
    abs(path)
  }
  boundary <- monitor_boundary(monitor_shape(setup$type), x, setup$critical)
  crossed <- which(t > n & !is.na(statistic) & statistic > boundary)
  setup$path <- unname(path)
  setup$statistic <- statistic
  setup$boundary <- boundary
  setup$detected <- if (length(crossed) > 0) t[crossed[1]] else NA_integer_
  structure(setup, class = "kestrun_monitor")
}

# The observed process at t = n, ..., n + monitored. A call of monitor()
# extends what the calls before it computed (`setup$path`, and the fit of
# every row so far for the recursive residuals), so that watching one new
# observation at a time costs the new observations only.
monitor_path <- function(setup) {
  n <- setup$n
  y <- setup$y
  X <- setup$X
  t <- n + seq_len(setup$monitored + 1) - 1
  scale <- setup$sigma * sqrt(n)
  w <- setup$window
  switch(setup$type,
    "ols-cusum" = {
      e <- y - drop(X %*% setup$coefficients)
      list(path = cumsum(e)[t] / scale)
    },
    "ols-mosum" = {
      e <- y - drop(X %*% setup$coefficients)
      sums <- c(0, cumsum(e))
      list(path = (sums[t + 1] - sums[t - w + 1]) / scale)
    },
    "rec-cusum" = {
      # The residuals are kept, and summed again whole, so that monitoring
      # in steps gives the very numbers of monitoring at once.
      done <- length(setup$recursive)
      fit <- setup$rows_fit %||% rows_fit(X[seq_len(n), , drop = FALSE],
        y[seq_len(n)])
      step <- recursive_residuals(fit, X, y, n + done + 1, length(y))
      residuals <- c(setup$recursive, step$residuals)
      list(path = c(0, cumsum(residuals)) / scale, rows_fit = step$fit,
        recursive = residuals)
    },
    "me" = {
      done <- NROW(setup$path)
      new <- t[t >= n + done]
      moved <- vapply(new, function(s) {
        rows <- (s - w + 1):s
        fit <- qr(X[rows, , drop = FALSE])
        if (fit$rank < ncol(X)) return(rep(NA_real_, ncol(X)))
        qr.coef(fit, y[rows]) - setup$coefficients
      }, numeric(ncol(X)))
      list(path = rbind(setup$path,
        t(setup$root %*% matrix(moved, ncol(X))) * (w / scale)))
    })
}

# The least squares fit of rows of full rank, kept as the triangular factor
# R of their QR decomposition (columns in `pivot` order) and z = Q'y, to
# which rows are added by Givens rotations.
rows_fit <- function(X, y) {
  qr <- qr(X)
  k <- ncol(X)
  list(R = qr.R(qr)[seq_len(k), , drop = FALSE], z = qr.qty(qr, y)[seq_len(k)],
    pivot = qr$pivot)
}

# Recursive residuals w[from], ..., w[to] of rows added to `fit` (which holds
# rows 1, ..., from - 1): the error of predicting y[t] from the OLS fit on
# rows 1, ..., t - 1, over sqrt(1 + x' (X'X)^-1 x); and the fit with the rows
# added.
recursive_residuals <- function(fit, X, y, from, to) {
  if (to < from) return(list(residuals = numeric(), fit = fit))
  R <- fit$R
  z <- fit$z
  k <- ncol(R)
  residuals <- numeric(to - from + 1)
  for (t in from:to) {
    x <- X[t, fit$pivot]
    v <- backsolve(R, x, transpose = TRUE)
    residuals[t - from + 1] <- (y[t] - sum(v * z)) / sqrt(1 + sum(v^2))
    # Rotate the row into R, one column at a time.
    r <- y[t]
    for (j in seq_len(k)) {
      if (x[j] == 0) next
      root <- sqrt(R[j, j]^2 + x[j]^2)
      cs <- R[j, j] / root
      sn <- x[j] / root
      if (j < k) {
        rest <- (j + 1):k
        row <- R[j, rest]
        R[j, rest] <- cs * row + sn * x[rest]
        x[rest] <- cs * x[rest] - sn * row
      }
      R[j, j] <- root
      zj <- z[j]
      z[j] <- cs * zj + sn * r
      r <- cs * r - sn * zj
    }
  }
  list(residuals = residuals, fit = list(R = R, z = z, pivot = fit$pivot))
}

symmetric_root <- function(Q) {
  eigen <- eigen(Q, symmetric = TRUE)
  eigen$vectors %*% (sqrt(pmax(eigen$values, 0)) * t(eigen$vectors))
}

# Every window of the moving estimates up to the horizon must identify the
# coefficients.
check_windows <- function(X, n, window, call) {
  for (t in (n + 1):nrow(X)) {
    rows <- (t - window + 1):t
    if (qr(X[rows, , drop = FALSE])$rank < ncol(X)) {
      stop_bad_argument("h", sprintf(paste(
        "gives windows of %d observations, and the one ending at observation",
        "%d does not identify the coefficients (its regressors are",
        "collinear): take a larger h"), window, t), call)
    }
  }
}

# The smallest boundary constant that each draw's path under no change does
# not cross. Draw j takes the deviates (j - 1) N + 1, ..., j N of R's stream
# (N = nrow(X)); the draws are taken in chunks of bounded memory.
monitor_null <- function(type, X, n, window, draws, chunk = NULL) {
  N <- nrow(X)
  k <- ncol(X)
  t <- (n + 1):N
  x <- t / n
  shape <- monitor_shape(type)
  X_h <- X[seq_len(n), , drop = FALSE]
  fit <- qr(X_h)
  root <- symmetric_root(crossprod(X_h) / n)
  if (type == "me") {
    solvers <- lapply(t, function(s) {
      rows <- (s - window + 1):s
      solve(crossprod(X[rows, , drop = FALSE]), t(X[rows, , drop = FALSE]))
    })
  }
  chunk <- chunk %||% max(1L, min(draws, floor(2e6 / N)))
  null <- numeric(draws)
  done <- 0L
  while (done < draws) {
    size <- min(chunk, draws - done)
    E <- matrix(stats::rnorm(N * size), N, size)
    null[done + seq_len(size)] <- monitor_null_chunk(type, E, X, n, k, t, x,
      shape, window, fit, root, solvers = if (type == "me") solvers)
    done <- done + size
  }
  null
}

monitor_null_chunk <- function(type, E, X, n, k, t, x, shape, window, fit,
                               root, solvers) {
  N <- nrow(E)
  history <- seq_len(n)
  if (type == "rec-cusum") {
    # The recursive residuals of the history are k + 1, ..., n; those of the
    # monitored times are independent of them, and all are N(0, sigma^2).
    sigma <- sqrt(colSums(E[(k + 1):n, , drop = FALSE]^2) / (n - k))
    sums <- E[t, , drop = FALSE]
    for (i in seq_along(t)[-1]) sums[i, ] <- sums[i - 1, ] + sums[i, ]
    path <- sums / rep(sigma, each = length(t)) / sqrt(n)
    return(crossing_constants(shape, path, x))
  }
  # The OLS fit of the history: coefficients (less the true ones) and scale.
  d <- qr.coef(fit, E[history, , drop = FALSE])
  if (!is.matrix(d)) d <- matrix(d, 1)
  e <- E - X %*% d
  sigma <- sqrt(colSums(e[history, , drop = FALSE]^2) / (n - k))
  scale <- rep(sigma * sqrt(n), each = length(t))
  if (type == "me") {
    best <- rep(-Inf, ncol(E))
    for (i in seq_along(t)) {
      rows <- (t[i] - window + 1):t[i]
      moved <- root %*% (solvers[[i]] %*% E[rows, , drop = FALSE] - d)
      size <- abs(moved[1, ])
      for (j in seq_len(k)[-1]) size <- pmax(size, abs(moved[j, ]))
      best <- pmax(best, size * window / (sigma * sqrt(n)) /
        sqrt(2 * max(log(x[i]), 1)))
    }
    return(best)
  }
  sums <- e
  for (i in 2:N) sums[i, ] <- sums[i - 1, ] + sums[i, ]
  path <- if (type == "ols-cusum") {
    sums[t, , drop = FALSE]
  } else {
    before <- t - window
    sums[t, , drop = FALSE] - if (any(before == 0)) {
      rbind(matrix(0, sum(before == 0), ncol(E)),
        sums[before[before > 0], , drop = FALSE])
    } else {
      sums[before, , drop = FALSE]
    }
  }
  crossing_constants(shape, path / scale, x)
}

# The regressors at the monitored times that the draws use, and whether they
# are known: given by `future`, or an intercept alone; else the history's
# rows again.
monitor_future <- function(future, input, X_h, m, type, call) {
  n <- nrow(X_h)
  if (!is.null(future)) {
    if (!is.data.frame(future)) {
      stop_bad_argument("future", paste(
        "must be a data frame of the right-hand variables at the monitored",
        "times, not", describe(future)), call)
    }
    if (nrow(future) < m) {
      stop_bad_argument("future", sprintf(paste(
        "has %d row%s: the horizon needs the regressors of %d monitored",
        "observations"), nrow(future), if (nrow(future) == 1) "" else "s", m),
        call)
    }
    X <- regressors_of(input$terms, input$xlevels, future[seq_len(m), ,
      drop = FALSE], "future", call)
    return(list(X = X, exact = TRUE,
      assumption = "the future regressors are known (`future`)"))
  }
  again <- X_h[(seq_len(m) - 1) %% n + 1, , drop = FALSE]
  if (type == "rec-cusum") {
    # The draws need no regressors, only the count.
    return(list(X = again, exact = TRUE,
      assumption = paste("recursive residuals, whatever the regressors",
        "(for lags of the response, as the history grows)")))
  }
  if (ncol(X_h) == 1 && all(X_h == 1)) {
    return(list(X = matrix(1, m, 1), exact = TRUE,
      assumption = "the future regressors are known (an intercept alone)"))
  }
  list(X = again, exact = FALSE,
    assumption = paste("the future regressors are taken to behave like the",
      "history's (the draws use its rows again)"))
}

# The model matrix of the right-hand side at new rows, as predict() makes it.
regressors_of <- function(terms, xlevels, rows, arg, call) {
  right <- stats::delete.response(terms)
  check_variables(all.vars(right), rows, arg, call)
  frame <- stats::model.frame(right, rows, na.action = stats::na.pass,
    xlev = xlevels)
  X <- stats::model.matrix(right, frame, xlev = xlevels)
  if (anyNA(X) || !all(is.finite(X))) {
    stop_bad_argument(arg, "has missing or infinite regressors", call)
  }
  X
}

check_variables <- function(variables, rows, arg, call) {
  absent <- setdiff(variables, names(rows))
  if (length(absent) > 0) {
    stop_bad_argument(arg, sprintf("lacks the model's variable%s %s",
      if (length(absent) == 1) "" else "s",
      paste0("`", absent, "`", collapse = ", ")), call)
  }
}

# The model's response, regressors and times from `data` (a data frame, ts,
# or zoo) or the formula's environment.
monitor_input <- function(formula, data, call) {
  timing <- list(kind = "none")
  time <- NULL
  labels <- NULL
  source <- data
  if (stats::is.ts(data)) {
    timing <- list(kind = "ts", frequency = stats::frequency(data))
    time <- as.numeric(stats::time(data))
    source <- as.data.frame(data)
    if (!stats::is.mts(data)) names(source) <- all.vars(formula)[1]
  } else if (inherits(data, "zoo")) {
    index <- zoo::index(data)
    timing <- list(kind = "zoo")
    time <- index
    labels <- format(index)
    source <- as.data.frame(data)
  } else if (!is.null(data) && !is.data.frame(data)) {
    stop_bad_argument("data", paste(
      "must be a data frame, a ts or a zoo series, not", describe(data)), call)
  }
  frame <- tryCatch(stats::model.frame(formula, source,
    na.action = stats::na.pass, drop.unused.levels = TRUE),
    error = function(e) stop_bad_argument(if (is.null(data)) "formula" else
      "data", paste("does not give the model's variables:",
      conditionMessage(e)), call))
  y <- stats::model.response(frame)
  if (is.null(data) && stats::is.ts(y)) {
    timing <- list(kind = "ts", frequency = stats::frequency(y))
    time <- as.numeric(stats::time(y))
  }
  if (!is.numeric(y) || !is.null(dim(y))) {
    stop_bad_argument("formula", paste("must have one numeric response, not",
      describe(y)), call)
  }
  terms <- attr(frame, "terms")
  list(frame = frame, terms = terms, xlevels = stats::.getXlevels(terms, frame),
    y = as.double(y), X = stats::model.matrix(terms, frame),
    timing = timing, time = time, labels = labels)
}

# The number of observations up to `history`.
history_count <- function(history, input, call) {
  rows <- length(input$y)
  n <- switch(input$timing$kind,
    ts = {
      if (!is_plain_number(history) || !length(history) %in% 1:2 ||
          anyNA(history)) {
        stop_bad_argument("history", paste(
          "must be a time of the series, such as 1890 or c(1982, 12), not",
          describe(history)), call)
      }
      frequency <- input$timing$frequency
      end <- if (length(history) == 2) {
        history[1] + (history[2] - 1) / frequency
      } else {
        history
      }
      sum(input$time <= end + 1e-6 / frequency)
    },
    zoo = {
      numbers <- suppressWarnings(as.numeric(input$time))
      if (length(history) != 1 || is.na(history) ||
          !(inherits(history, class(input$time)[1]) ||
            (is_plain_number(history) && !is.object(input$time)))) {
        stop_bad_argument("history", sprintf(paste(
          "must be a value of the series' index (of class \"%s\"), not %s"),
          class(input$time)[1], describe(history)), call)
      }
      sum(input$time <= history)
    },
    none = {
      if (!is_plain_number(history) || length(history) != 1 ||
          is.na(history) || history != trunc(history) || history < 1 ||
          history > rows) {
        stop_bad_argument("history", sprintf(paste(
          "must be a number of rows of the data, from 1 to %d, not %s"),
          rows, if (is_plain_number(history) && length(history) == 1) {
            format(history)
          } else {
            describe(history)
          }), call)
      }
      as.integer(history)
    })
  if (n == 0) {
    stop_bad_argument("history", sprintf(
      "ends before the data begin (at %s)", monitor_label(input, 1)), call)
  }
  if (anyNA(input$y[seq_len(n)]) || anyNA(input$X[seq_len(n), ])) {
    stop_bad_argument("data", paste(
      "has missing values in the history: monitoring needs complete rows"),
      call)
  }
  as.integer(n)
}

# How observation t reads: its time, date or row.
monitor_label <- function(setup, t) {
  switch(setup$timing$kind,
    ts = format_time(setup$time[1] + (t - 1) / setup$timing$frequency,
      setup$timing$frequency),
    zoo = setup$labels[t],
    none = as.character(t))
}

# The next observations' responses, regressors and times.
monitor_newdata <- function(setup, newdata, call) {
  variables <- all.vars(setup$formula)
  series <- stats::is.ts(newdata) || inherits(newdata, "zoo")
  time <- NULL
  labels <- NULL
  if (series) {
    if (setup$timing$kind == "ts" && stats::is.ts(newdata)) {
      frequency <- setup$timing$frequency
      expected <- setup$time[1] + length(setup$y) / frequency
      if (stats::frequency(newdata) != frequency ||
          abs(stats::start(newdata)[1] + (stats::start(newdata)[2] - 1) /
            frequency - expected) > 1e-6 / frequency) {
        stop_bad_argument("newdata", sprintf(paste(
          "must continue the data: the next observation is at %s, and",
          "`newdata` starts at %s"), format_time(expected, frequency),
          format_time(stats::time(newdata)[1], stats::frequency(newdata))),
          call)
      }
    } else if (setup$timing$kind == "zoo" && inherits(newdata, "zoo")) {
      time <- zoo::index(newdata)
      last <- setup$time[length(setup$time)]
      if (length(time) > 0 && !(time[1] > last)) {
        stop_bad_argument("newdata", sprintf(paste(
          "must continue the data: its index starts at %s, not after the",
          "last observation so far (%s)"), format(time[1]), format(last)),
          call)
      }
      labels <- format(time)
    } else {
      stop_bad_argument("newdata", sprintf(paste(
        "is %s, but the monitored data %s: give %s"), describe(newdata),
        switch(setup$timing$kind, ts = "are a ts", zoo = "are a zoo series",
          none = "have no times"),
        switch(setup$timing$kind, ts = "a ts that continues them",
          zoo = "a zoo series that continues them", none = "a data frame")),
        call)
    }
    values <- if (inherits(newdata, "zoo")) zoo::coredata(newdata) else
      unclass(newdata)
    if (is.null(dim(values)) || ncol(values) == 1) {
      if (length(variables) != 1 && is.null(colnames(values))) {
        stop_bad_argument("newdata", sprintf(paste(
          "is one series without a name, but the model has the variables %s:",
          "give them as columns"), paste0("`", variables, "`",
          collapse = ", ")), call)
      }
      rows <- stats::setNames(data.frame(as.double(values)),
        colnames(values) %||% variables[1])
    } else {
      rows <- as.data.frame(values)
    }
  } else if (is.data.frame(newdata)) {
    if (setup$timing$kind == "zoo") {
      stop_bad_argument("newdata", paste(
        "is a data frame, but the monitored data are a zoo series: give a zoo",
        "series whose index continues them"), call)
    }
    rows <- newdata
  } else {
    stop_bad_argument("newdata", paste(
      "must be a data frame with the model's variables, a ts or a zoo series,",
      "not", describe(newdata)), call)
  }
  check_variables(variables, rows, "newdata", call)
  frame <- stats::model.frame(setup$terms, rows, na.action = stats::na.pass,
    xlev = setup$xlevels)
  y <- as.double(stats::model.response(frame))
  X <- stats::model.matrix(setup$terms, frame, xlev = setup$xlevels)
  if (anyNA(y) || anyNA(X) || !all(is.finite(y)) || !all(is.finite(X))) {
    stop_bad_argument("newdata", paste(
      "has missing or infinite values: monitoring needs complete rows"), call)
  }
  if (setup$timing$kind == "ts") {
    time <- setup$time[1] + (length(setup$y) + seq_along(y) - 1) /
      setup$timing$frequency
  }
  list(y = y, X = X, time = time, labels = labels)
}

#' @rdname monitor_setup
#' @param x A result of `monitor_setup()` or `monitor()`.
#' @param digits Significant digits of the constant.
#' @export
print.kestrun_monitor <- function(x, digits = 4, ...) {
  n <- x$n
  cat("\n\tMonitoring for a change:", monitor_names[[x$type]], "\n\n")
  cat(sprintf("model:       %s\n", x$data_name))
  cat(sprintf("history:     %s to %s (%d observations)\n", monitor_label(x, 1),
    monitor_label(x, n), n))
  cat(sprintf("horizon:     %s: up to observation %d%s, %d to monitor\n",
    format(x$horizon), x$last, monitor_at(x, x$last), x$last - n))
  if (x$type %in% c("ols-mosum", "me")) {
    cat(sprintf("window:      %d observations (h = %s)\n", x$window,
      format(x$h)))
  }
  cat(sprintf("boundary:    %s, c = %s\n",
    if (monitor_shape(x$type) == "cusum") {
      "sqrt(x (x - 1) (c^2 + log(x / (x - 1))))"
    } else {
      "c sqrt(2 log+ x)"
    }, format(signif(x$critical, digits))))
  cat(sprintf("             false alarms at level %s, from %d draws\n",
    format(x$level), x$draws))
  cat(strwrap(sprintf("calibration: %s for normal errors: %s",
    if (x$exact) "exact" else "approximate", x$assumption), exdent = 13,
    width = 0.9 * getOption("width")), sep = "\n")
  cat("", strwrap(monitor_status(x), width = getOption("width")), "",
    sep = "\n")
  invisible(x)
}

# " (Dec 1990)" where the observation has a time; for a zoo series the
# horizon's date is unknown until it comes.
monitor_at <- function(x, t) {
  if (x$timing$kind == "ts" || (x$timing$kind == "zoo" && t <= length(x$y))) {
    sprintf(" (%s)", monitor_label(x, t))
  } else {
    ""
  }
}

monitor_status <- function(x) {
  m <- x$last - x$n
  if (x$monitored == 0) {
    return("no observation monitored yet: give them to monitor()")
  }
  if (is.na(x$detected)) {
    return(sprintf("no change detected in %d of %d monitored observations",
      x$monitored, m))
  }
  into <- x$detected - x$n
  sprintf("change detected at %s, %d observation%s into monitoring",
    if (x$timing$kind == "none") {
      sprintf("observation %d", x$detected)
    } else {
      sprintf("%s (observation %d)", monitor_label(x, x$detected), x$detected)
    }, into, if (into == 1) "" else "s")
}

#' @rdname monitor_setup
#' @param main,xlab,ylab The plot's title and axis labels.
#' @param legend Whether to draw the legend, below the plot.
#' @importFrom graphics abline lines
#' @export
plot.kestrun_monitor <- function(x, main = NULL, xlab = NULL, ylab = NULL,
                                 legend = TRUE, ...) {
  legend <- check_flag(legend, "legend", sys.call())
  n <- x$n
  t_all <- n:x$last
  at <- function(t) {
    if (x$timing$kind == "ts") {
      x$time[1] + (t - 1) / x$timing$frequency
    } else {
      t
    }
  }
  bound <- monitor_boundary(monitor_shape(x$type), t_all / n, x$critical)
  t_seen <- n + seq_along(x$statistic) - 1
  path <- if (is.matrix(x$path)) x$path else matrix(x$path)
  span <- range(c(bound, -bound, path), na.rm = TRUE)
  span <- span + c(-1, 1) * 0.04 * diff(span)
  key <- data.frame(label = c(if (ncol(path) > 1) "estimates" else "process",
    sprintf("boundary (%s%%)", format(100 * x$level)),
    "history's end"), col = c("black", "red", "gray40"), lty = c(1, 2, 3),
    lwd = 1.5, kind = "line")
  if (!is.na(x$detected)) {
    key <- rbind(key, data.frame(label = "change detected", col = "blue",
      lty = 4, lwd = 1.5, kind = "line"))
  }
  if (isTRUE(legend)) {
    old <- graphics::par(mar = pmax(graphics::par("mar"),
      c(graphics::par("mgp")[1] + 1.2 + margin_legend_lines(key), 0, 0, 0)))
    on.exit(graphics::par(old))
  }
  graphics::plot(range(at(t_all)), span, type = "n",
    main = main %||% paste("Monitoring:", monitor_names[[x$type]]),
    xlab = xlab %||% if (x$timing$kind == "none") "observation" else "time",
    ylab = ylab %||% "process", xaxt = if (x$timing$kind == "zoo") "n", ...)
  if (x$timing$kind == "zoo") {
    shown <- unique(round(seq(n, max(t_seen), length.out = 4)))
    graphics::axis(1, at = shown, labels = x$labels[shown])
  }
  graphics::abline(h = 0, col = "gray80")
  graphics::lines(at(t_all), bound, col = "red", lty = 2, lwd = 1.5)
  graphics::lines(at(t_all), -bound, col = "red", lty = 2, lwd = 1.5)
  graphics::abline(v = at(n), col = "gray40", lty = 3, lwd = 1.5)
  for (j in seq_len(ncol(path))) {
    graphics::lines(at(t_seen), path[, j], lwd = 1.5,
      col = if (ncol(path) > 1) grDevices::gray(0.6 * (j - 1) / (ncol(path) - 1)) else "black")
  }
  if (!is.na(x$detected)) {
    graphics::abline(v = at(x$detected), col = "blue", lty = 4, lwd = 1.5)
  }
  if (isTRUE(legend)) margin_legend(key, graphics::par("mgp")[1] + 1.2)
  invisible(x)
}
