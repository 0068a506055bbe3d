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
#  * m > 1: from the partition that the programme finds for y less Z times
#    the coefficients of the model without a break, alternately the fixed
#    coefficients of the whole model given the partition and the programme's
#    partition of y - Z gamma given them, until the RSS stops falling. Each
#    step lowers the RSS or keeps it: the programme's partition is the best
#    for that gamma, and the whole model's fit the best for that partition.
partial_partitions <- function(y, Z, X, design, h, max_breaks, call) {
  n <- length(y)
  basis <- breaks_basis(design)
  rss <- c(whole_fit(cbind(Z, X), y)$rss, numeric(max_breaks))
  breakpoints <- vector("list", max_breaks)
  iterations <- integer(max_breaks + 1)
  path <- vector("list", max_breaks + 1)
  start <- whole_fit(cbind(Z, X), y)$coefficients[seq_len(ncol(Z))]
  candidates <- seq.int(h, n - h)
  scan <- vapply(candidates, function(at) {
    whole_fit(partial_design(Z, X, at), y)$rss
  }, 1)
  # The earliest date among equal RSS, as the programme breaks ties.
  rss[2] <- min(scan)
  breakpoints[[1]] <- candidates[which.min(scan)]
  for (m in seq_len(max_breaks)[-1]) {
    gamma <- start
    best <- Inf
    at <- NULL
    steps <- 0L
    repeat {
      found <- breaks_partitions(y - drop(Z %*% gamma), design, h, m, call)
      proposal <- found$breakpoints[[m]]
      whole <- whole_fit(partial_design(Z, X, proposal), y)
      steps <- steps + 1L
      path[[m + 1]] <- c(path[[m + 1]], whole$rss)
      # A step that does not lower the RSS ends the iteration, keeping the
      # partition before it (the same RSS, or a lower one by rounding).
      if (!is.null(at) && whole$rss >= best) break
      at <- proposal
      best <- whole$rss
      gamma <- whole$coefficients[seq_len(ncol(Z))]
      if (steps >= 100L) break
    }
    rss[m + 1] <- best
    breakpoints[[m]] <- at
    iterations[m + 1] <- steps
  }
  names(breakpoints) <- seq_len(max_breaks)
  list(rss = stats::setNames(rss, 0:max_breaks), breakpoints = breakpoints,
    iterations = stats::setNames(iterations, 0:max_breaks),
    path = stats::setNames(path, 0:max_breaks))
}
