# Partial structural change (Bai and Perron, 1998, 2003): the columns of the
# `fixed` terms keep one coefficient across regimes while the others change.
# The fixed coefficients tie the regimes together, so a partition's RSS is no
# longer a sum of its segments' and the dynamic programme alone cannot find
# the best one. One break is found exactly, by fitting the whole model at
# every date; more by Bai and Perron's (2003, section 3.2) iteration between
# the fixed coefficients and the partition, which never raises the RSS but
# may stop at a local optimum.

# The columns of the model matrix `X` (from model.matrix(), its "assign"
# attribute intact) that the one-sided formula `fixed` names, by the model's
# term labels. The intercept always changes: a term the model has not, or
# the intercept, is refused naming `fixed`.
fixed_columns <- function(fixed, X, terms, call) {
  if (is.null(fixed)) return(integer(0))
  if (!inherits(fixed, "formula") || length(fixed) != 2) {
    stop_bad_argument("fixed", sprintf(paste(
      "must be a one-sided formula of the model's terms, e.g. ~ trend,",
      "not %s"), describe(fixed)), call)
  }
  wanted <- attr(stats::terms(fixed), "term.labels")
  labels <- attr(terms, "term.labels")
  missing <- setdiff(wanted, labels)
  if (length(wanted) == 0 || length(missing) > 0) {
    stop_bad_argument("fixed", sprintf(paste(
      "must name terms of the model (%s), not %s: the intercept always",
      "changes"), paste(labels, collapse = ", "), if (length(missing) > 0) {
        paste(missing, collapse = ", ")
      } else "none"), call)
  }
  which(attr(X, "assign") %in% match(wanted, labels))
}

# The RSS of y on the model matrix D (pivoted QR: a column that the others
# span adds nothing) and its coefficients, those it cannot tell 0.
whole_fit <- function(D, y) {
  decomposition <- qr(D)
  coefficients <- qr.coef(decomposition, y)
  coefficients[is.na(coefficients)] <- 0
  list(rss = sum(qr.resid(decomposition, y)^2), coefficients = coefficients)
}

# The model matrix of the partition ending its regimes at `at`: Z, then the
# changing columns X of each regime (zero outside it).
partial_design <- function(Z, X, at) {
  n <- nrow(X)
  bounds <- regime_bounds(at, n)
  blocks <- lapply(seq_along(bounds$first), function(i) {
    block <- matrix(0, n, ncol(X))
    rows <- bounds$first[i]:bounds$last[i]
    block[rows, ] <- X[rows, , drop = FALSE]
    block
  })
  do.call(cbind, c(list(Z), blocks))
}

# The partitions with up to `max_breaks` breaks of y on the fixed columns Z
# and the changing design `design` (of the changing columns): rss and
# breakpoints as breaks_partitions() has them, with the iterations each m
# took (0 for no and one break, which are exact) and `path`, for each m the
# RSS of the whole model after each run.
#  * m = 1: every date from h to n - h, the whole model fitted at each.
#  * m > 1: partial_iteration().
partial_partitions <- function(y, Z, X, design, h, max_breaks, call) {
  n <- length(y)
  whole <- whole_fit(cbind(Z, X), y)
  rss <- c(whole$rss, numeric(max_breaks))
  breakpoints <- vector("list", max_breaks)
  iterations <- integer(max_breaks + 1)
  path <- vector("list", max_breaks + 1)
  candidates <- seq.int(h, n - h)
  scan <- vapply(candidates, function(at) {
    whole_fit(partial_design(Z, X, at), y)$rss
  }, 1)
  # The earliest date whose RSS is within breaks_tie of the least, as the
  # programme breaks ties (equal RSS differ by their rounding).
  chosen <- which(scan <= min(scan) * (1 + breaks_tie))[1]
  rss[2] <- scan[chosen]
  breakpoints[[1]] <- candidates[chosen]
  start <- whole$coefficients[seq_len(ncol(Z))]
  for (m in seq_len(max_breaks)[-1]) {
    found <- partial_iteration(y, Z, X, design, h, m, start, call)
    rss[m + 1] <- found$rss
    breakpoints[[m]] <- found$at
    iterations[m + 1] <- length(found$path)
    path[[m + 1]] <- found$path
  }
  names(breakpoints) <- seq_len(max_breaks)
  list(rss = stats::setNames(rss, 0:max_breaks), breakpoints = breakpoints,
    iterations = stats::setNames(iterations, 0:max_breaks),
    path = stats::setNames(path, 0:max_breaks))
}

# The partition with m breaks by Bai and Perron's iteration, from `gamma`
# (the fixed coefficients of the model without a break): alternately the
# programme's partition of y - Z gamma and the fixed coefficients of the
# whole model given that partition, until the RSS stops falling. Each step
# keeps or lowers the RSS: the programme's partition is the best for that
# gamma, and the whole model's fit the best for that partition. The last
# partition that lowered it, its RSS, and the RSS after each run (`path`).
partial_iteration <- function(y, Z, X, design, h, m, gamma, call) {
  best <- Inf
  at <- NULL
  path <- numeric(0)
  repeat {
    found <- breaks_partitions(y - drop(Z %*% gamma), design, h, m, call)
    proposal <- found$breakpoints[[m]]
    whole <- whole_fit(partial_design(Z, X, proposal), y)
    path <- c(path, whole$rss)
    # A run that does not lower the RSS ends the iteration, keeping the
    # partition before it (the same RSS, or a lower one by rounding).
    if (!is.null(at) && whole$rss >= best) break
    at <- proposal
    best <- whole$rss
    gamma <- whole$coefficients[seq_len(ncol(Z))]
    if (length(path) >= 100L) break
  }
  list(rss = best, at = at, path = path)
}

# The least RSS with one break of each column of E, residuals of the model
# without a break [Z, X] (so orthogonal to its columns), over the dates
# `candidates`, and its date: RSS_0 less the largest gain of adding the
# changing columns after the date, A. Their part outside [Z, X], W = M A, is
# the design's alone, so it is found once per date for every column of E;
# as W'E = A'E, the gain is E'A (W'W)^+ A'E. W'W is taken on A's columns
# scaled to length 1, its pseudo-inverse from its eigenvalues above 1e-10: a
# column of A that [Z, X] spans (a fixed dummy that is the later regime's
# indicator) adds nothing.
one_break_rss <- function(E, Z, X, candidates) {
  whole <- qr(cbind(Z, X))
  gains <- vapply(candidates, function(at) {
    after <- X
    after[seq_len(at), ] <- 0
    lengths <- sqrt(colSums(after^2))
    lengths[lengths == 0] <- 1
    after <- after / rep(lengths, each = nrow(after))
    W <- qr.resid(whole, after)
    decomposition <- eigen(crossprod(W), symmetric = TRUE)
    kept <- decomposition$values > 1e-10
    projected <- crossprod(decomposition$vectors[, kept, drop = FALSE],
      crossprod(after, E)) / sqrt(decomposition$values[kept])
    colSums(projected^2)
  }, numeric(ncol(E)))
  gains <- matrix(gains, ncol(E))
  list(rss = colSums(E^2) - apply(gains, 1, max),
    at = candidates[apply(gains, 1, which.max)])
}

# breaks_test(fixed =): sup-F(m) of partial structural change against the
# model without a break, UDmax and WDmax, each with its Monte Carlo p-value.
# With q changing and p fixed coefficients,
#   sup-F(m) = ((RSS_0 - RSS_m) / (m q)) / (RSS_m / (n - (m + 1) q - p)),
# RSS_m that of partial_statistics(). Every RSS is a function of the
# residuals of the model without a break, whose columns every partition's
# model spans, so the data's residuals and each draw's (n independent
# standard normal errors projected off [Z, X]) go through the same
# computation: the reference is exact under independent normal errors with
# fixed regressors, for the statistic as computed (the iteration's local
# optimum for m > 1 included).
run_partial_breaks_test <- function(input, options, call) {
  if (ncol(input$y) > 1) {
    stop_bad_argument(input$arg, sprintf(paste(
      "has %d series: breaks_test() with fixed terms tests one; test each",
      "column in turn"), ncol(input$y)), call)
  }
  if (!identical(options$bootstrap %||% "none", "none") &&
      !identical(options$bootstrap, c("none", "wild", "dependent"))) {
    stop_bad_argument("bootstrap", paste(
      "must be \"none\" with fixed terms: their reference draws independent",
      "normal errors"), call)
  }
  if (!is.null(options$reference)) {
    stop_bad_argument("reference", paste(
      "is not offered with fixed terms: the test simulates its own draws"),
      call)
  }
  fixed <- input$fixed
  n <- nrow(input$y)
  k <- ncol(input$X)
  q <- k - length(fixed)
  settings <- breaks_settings(options$trim, options$max_breaks, n, q, call)
  level <- check_level(options$level, call)
  draws <- check_count(options$draws %||% 9999, "draws", call)
  design <- design_of(input$X, settings$share, call)
  Z <- input$X[, fixed, drop = FALSE]
  X <- input$X[, -fixed, drop = FALSE]
  changing <- design_of(X, settings$share, call)
  y <- input$y[, 1]
  response <- input$y / rep(response_units(input$y), each = n)
  check_variation(residuals_of_data(response, design), response, design,
    input, call)
  M <- settings$max_breaks
  h <- settings$h
  partitions <- partial_partitions(y, Z, X, changing, h, M, call)
  statistics_of <- function(E) {
    partial_statistics(E, Z, X, changing, h, M, call)
  }
  observed <- statistics_of(matrix(qr.resid(design$fit, y), n))
  null <- vector("list", 0)
  done <- 0
  while (done < draws) {
    block <- min(1000, draws - done)
    E <- qr.resid(design$fit, matrix(stats::rnorm(n * block), n))
    null[[length(null) + 1]] <- statistics_of(E)
    done <- done + block
  }
  null <- do.call(rbind, null)
  f_names <- paste0("f", seq_len(M))
  reference <- stats::setNames(lapply(seq_len(M), function(m) null[, m]),
    f_names)
  weights <- wdmax_weights(reference, M, level)
  weigh <- function(f) apply(f * rep(weights, each = nrow(f)), 1, max)
  values <- c(max(observed[1, ]), weigh(observed), observed[1, ])
  references <- c(list(apply(null, 1, max), weigh(null)), reference)
  p <- lapply(seq_along(values), function(i) {
    mc_p_values(references[[i]], values[i])
  })
  statistics <- data.frame(
    statistic = c("UDmax", "WDmax", sprintf("sup-F(%d)", seq_len(M))),
    value = values,
    p_value = vapply(p, `[[`, 1, "p_value"),
    mc_lower = vapply(p, `[[`, 1, "mc_lower"),
    mc_upper = vapply(p, `[[`, 1, "mc_upper"),
    stringsAsFactors = FALSE)
  time_points <- if (is.null(input$time)) seq_len(n) else input$time
  structure(list(
    statistic = c(UDmax = values[1]),
    p.value = statistics$p_value[1],
    method = paste("Tests of multiple breaks (Bai and Perron) in the",
      "coefficients of the regression, some fixed across regimes"),
    data.name = input$data_name,
    alternative = "the coefficients not fixed change at one or more dates",
    statistics = statistics,
    breakpoints = partitions$breakpoints,
    dates = lapply(partitions$breakpoints, function(at) time_points[at]),
    rss = partitions$rss,
    iterations = partitions$iterations,
    fixed = colnames(input$X)[fixed],
    weights = weights, level = level, h = h, max_breaks = M,
    reference = list(draws = draws, statistics = null),
    reference_type = paste("independent normal errors with the regressors",
      "fixed, each draw's residuals fitted as the data's (exact for the",
      "statistics as computed; a lagged response makes it approximate)"),
    time_points = time_points, timed = !is.null(input$time),
    frequency = input$frequency, time_labels = input$time_labels,
    rows = input$rows
  ), class = c("kestrun_partial_breaks_test", "htest"))
}

# sup-F(1) ... sup-F(M) of partial structural change for each column of E
# (residuals of the model without a break, see run_partial_breaks_test()):
# one break by one_break_rss(), more by partial_iteration() from the fixed
# coefficients of the model without a break. A matrix, a row per column.
partial_statistics <- function(E, Z, X, design, h, M, call) {
  n <- nrow(E)
  p <- ncol(Z)
  q <- ncol(X)
  total <- colSums(E^2)
  rss <- matrix(0, ncol(E), M)
  rss[, 1] <- one_break_rss(E, Z, X, seq.int(h, n - h))$rss
  for (m in seq_len(M)[-1]) {
    rss[, m] <- vapply(seq_len(ncol(E)), function(j) {
      start <- whole_fit(cbind(Z, X), E[, j])$coefficients[seq_len(p)]
      partial_iteration(E[, j], Z, X, design, h, m, start, call)$rss
    }, 1)
  }
  m <- rep(seq_len(M), each = ncol(E))
  ((total - rss) / (m * q)) / (rss / (n - (m + 1) * q - p))
}

#' @export
print.kestrun_partial_breaks_test <- function(x, digits = getOption("digits"),
                                              ...) {
  draws <- x$reference$draws
  print_heading(x, draws, digits)
  cat(sprintf("fixed across regimes: %s\n", paste(x$fixed, collapse = ", ")))
  print_statistics(x, x$statistics[1, ], sprintf(
    "UDmax, the largest sup-F(m) for m = 1 to %d", x$max_breaks), draws,
    max(3, digits - 3), at = FALSE)
  cat(sprintf(paste0("\nBest partitions (regimes of at least %d ",
    "observations; m > 1 by iteration, a local optimum):\n"), x$h))
  print(data.frame(m = seq_along(x$breakpoints),
    dates = vapply(x$breakpoints, function(at) format_partition(x, at), ""),
    iterations = x$iterations[-1], row.names = NULL), right = FALSE,
    row.names = FALSE)
  cat("\n")
  invisible(x)
}
