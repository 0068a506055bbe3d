# Plain-R definitions for the tests of multiple breaks: every partition
# tried, each regime fitted by lm(), every statistic from those RSS.

# The RSS of the response `y` on the model matrix `X` over the rows `rows`.
segment_rss <- function(y, X, rows) {
  sum(stats::residuals(stats::lm(y[rows] ~ X[rows, , drop = FALSE] - 1))^2)
}

# The RSS of the partition whose regimes end at `ends` (before n).
partition_rss <- function(y, X, ends) {
  bounds <- c(0, ends, length(y))
  sum(vapply(seq_len(length(bounds) - 1), function(i) {
    segment_rss(y, X, (bounds[i] + 1):bounds[i + 1])
  }, 1))
}

# Every partition of n observations with m breaks and regimes of at least
# h, in lexicographic order of the dates, one a row.
all_partitions <- function(n, m, h) {
  ends <- t(utils::combn(seq_len(n - 1), m))
  keep <- apply(ends, 1, function(e) all(diff(c(0, e, n)) >= h))
  ends[keep, , drop = FALSE]
}

# The least RSS with m breaks and its partition, by trying every one; among
# partitions within `tie` of the least (equal in exact arithmetic), the
# first in lexicographic order.
exhaustive_breaks <- function(y, X, m, h, tie = 1e-9) {
  if (m == 0) return(list(rss = segment_rss(y, X, seq_along(y)), ends = integer(0)))
  ends <- all_partitions(length(y), m, h)
  rss <- apply(ends, 1, function(e) partition_rss(y, X, e))
  first <- which(rss <= min(rss) + tie * max(1, min(rss)))[1]
  list(rss = min(rss), ends = as.integer(ends[first, ]))
}

# sup-F(m), m = 1 .. M, and sup-F(l+1|l) at the l dates `dates[[l]]`, from
# their definitions: RSS of every partition by lm(); the F statistic of the
# best added break, tried in every regime at every date; `none` where no
# regime can take one (the data's statistic is NA there, the draws' 0).
breaks_definition <- function(y, X, h, M, dates, none = NA_real_) {
  n <- length(y)
  k <- ncol(X)
  rss <- vapply(0:M, function(m) exhaustive_breaks(y, X, m, h)$rss, 1)
  f <- vapply(seq_len(M), function(m) {
    ((rss[1] - rss[m + 1]) / (m * k)) / (rss[m + 1] / (n - (m + 1) * k))
  }, 1)
  sequential <- vapply(seq_len(M - 1), function(l) {
    ends <- dates[[l]]
    base <- partition_rss(y, X, ends)
    candidates <- setdiff(h:(n - h), ends)
    best <- Inf
    for (t in candidates) {
      both <- sort(c(ends, t))
      if (all(diff(c(0, both, n)) >= h)) best <- min(best, partition_rss(y, X, both))
    }
    if (!is.finite(best)) return(none)
    ((base - best) / k) / (best / (n - (l + 2) * k))
  }, 1)
  list(rss = rss, f = f, udmax = max(f), sequential = sequential)
}

# The F statistic of one break after each of h .. n - h.
one_break_f <- function(y, X, h) {
  n <- length(y)
  k <- ncol(X)
  total <- segment_rss(y, X, seq_len(n))
  vapply(h:(n - h), function(j) {
    separate <- segment_rss(y, X, 1:j) + segment_rss(y, X, (j + 1):n)
    ((total - separate) / k) / (separate / (n - 2 * k))
  }, 1)
}

# P(Z <= x) for x > 0 of the argmax Z of W(-s) - |s| / 2, W(s) - |s| / 2
# (Yao 1987; Bai 1997).
yao_cdf <- function(x) {
  1 + sqrt(x / (2 * pi)) * exp(-x / 8) - (x + 5) / 2 * pnorm(-sqrt(x) / 2) +
    3 / 2 * exp(x) * pnorm(-3 * sqrt(x) / 2)
}

# The programme through its internal entry, with the search named: "passes"
# (one pass per end, the plain programme), "lanes" or "pruned" (the default),
# or these two with two lanes to a vector ("lanes in pairs", "pruned in
# pairs") where the processor would take four; `track` FALSE runs it as a
# draw does (the RSS alone).
breaks_search <- function(X, y, h, M, search, track = TRUE) {
  .Call("_kestrun_kernels_breaks_search_cpp", X, as.double(y), as.integer(h),
    as.integer(M), search, track, PACKAGE = "kestrun_kernels")
}

# The RSS of y about its mean, accurate to well below an ulp: the
# deviations from a mean near y's are exact (Sterbenz), their squares are
# split exactly into a double and its rounding error (Dekker), and R sums in
# extended precision; the exact identity sum d^2 - (sum d)^2 / n removes the
# mean's own rounding.
precise_rss <- function(y) {
  d <- y - mean(y)
  square <- d * d
  split <- 134217729 * d
  high <- split - (split - d)
  low <- d - high
  error <- ((high * high - square) + 2 * high * low) + low * low
  sum(square) + sum(error) - sum(d)^2 / length(y)
}

# The same for the partition whose regimes end at `ends`.
precise_partition_rss <- function(y, ends) {
  bounds <- c(0, ends, length(y))
  sum(vapply(seq_len(length(bounds) - 1), function(i) {
    precise_rss(y[(bounds[i] + 1):bounds[i + 1]])
  }, 1))
}
