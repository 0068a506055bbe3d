# What breaks_fit() and breaks_test() share: the minimal regime and the
# number of breaks from `trim` and `max_breaks`, the basis the dynamic
# programme reads, and its run on a response, with the partitions it finds.

# The least regime h and the most breaks M: `trim` is a share of the n
# observations (from 0 to below 1; h = floor(trim n)) or a whole number of
# them, at least k + 1 so that every regime has a residual; M is at most
# floor(n / h) - 1, by default that but no more than 5. A single partition
# (2h = n) is refused too: there is nothing to choose.
breaks_settings <- function(trim, max_breaks, n, k, call) {
  trim <- check_number(trim, "trim", call)
  if (trim > 0 && trim < 1) {
    h <- floor(trim * n)
  } else if (trim >= 1 && trim == trunc(trim) && trim <= .Machine$integer.max) {
    h <- trim
  } else {
    stop_bad_argument("trim", sprintf(paste(
      "must be a share of the observations (above 0, below 1) or a whole",
      "number of them, not %s"), format(trim)), call)
  }
  h <- as.integer(h)
  if (h < k + 1) {
    stop_bad_argument("trim", sprintf(paste(
      "= %s leaves regimes of %d observation%s: each needs at least k + 1 =",
      "%d for %d coefficient%s"), format(trim), h, if (h == 1) "" else "s",
      k + 1, k, if (k == 1) "" else "s"), call)
  }
  most <- n %/% h - 1L
  if (most < 1 || 2 * h >= n) {
    stop_bad_argument("trim", sprintf(paste(
      "= %s asks for regimes of at least %d observations, which n = %d",
      "cannot split %s: use a smaller trim"), format(trim), h, n,
      if (most < 1) "at all" else "in more than one way"), call)
  }
  if (is.null(max_breaks)) {
    max_breaks <- min(5L, most)
  } else {
    max_breaks <- check_count(max_breaks, "max_breaks", call)
    if (max_breaks > most) {
      stop_bad_argument("max_breaks", sprintf(paste(
        "= %d needs %d regimes of at least %d observations (trim %s), more",
        "than n = %d holds: at most %d"), max_breaks, max_breaks + 1L, h,
        format(trim), n, most), call)
    }
  }
  bytes <- breaks_table_bytes(n, max_breaks, k)
  budget <- breaks_memory_budget()
  if (bytes > budget$bytes) {
    stop_bad_argument("max_breaks", sprintf(paste(
      "= %d with regimes of at least %d observations (`trim` %s) needs about",
      "%s for the search over n = %d observations, more than %s: use a",
      "smaller max_breaks or a larger trim"), max_breaks, h, format(trim),
      format_bytes(bytes), n, budget$what), call)
  }
  list(h = h, max_breaks = max_breaks, share = h / n, trim = trim)
}

# Partitions whose RSS are within a relative breaks_tie of the least are
# taken as equal, the earliest dates winning (as the programme does; see
# breaks_tie in src/kernels/kernels.h, the same value).
breaks_tie <- 1e-10

# Bytes the search for up to M breaks among n observations holds at once:
# its tables of the chosen and of the least RSS and its table of regime
# ends, 2 n (M + 1) doubles and n (M + 1) ints, and the M x M matrix of the
# partitions' breaks; for 2 to 4 coefficients, the fits its stopped passes
# keep, k (k + 5) / 2 + 7 doubles an observation (src/kernels/breaks_dp.cpp).
breaks_table_bytes <- function(n, M, k = 1) {
  fits <- if (k >= 2 && k <= 4) 8 * as.double(n) * (k * (k + 5) / 2 + 7) else 0
  20 * as.double(n) * (M + 1) + 4 * as.double(M) * M + fits
}

# What the search may take: half the machine's memory where R can learn it
# (Linux), else 4 GiB. A search beyond that would fail to allocate, or take
# the machine's memory from everything else, long before it ended.
breaks_memory_budget <- function() {
  total <- tryCatch({
    line <- grep("^MemTotal:", readLines("/proc/meminfo", n = 5, warn = FALSE),
      value = TRUE)
    1024 * as.double(sub("^MemTotal:[[:space:]]*([0-9]+).*$", "\\1", line[1]))
  }, error = function(e) NA_real_, warning = function(w) NA_real_)
  if (length(total) == 1 && is.finite(total) && total > 0) {
    list(bytes = total / 2, what = sprintf("half of this machine's memory (%s)",
      format_bytes(total)))
  } else {
    list(bytes = 4e9, what = "4 GB")
  }
}

# A size in bytes as people read it: "60 GB".
format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  power <- min(max(floor(log(bytes, 1000)), 0), length(units) - 1)
  sprintf("%s %s", format(signif(bytes / 1000^power, 3)), units[power + 1])
}

# The basis of the model matrix's columns that the programme fits segments
# on: Q's columns, the first (the intercept's, which every model here has
# first) made exactly 1, so that a segment of equal values fits with an RSS of
# exactly 0 and ties between such partitions are exact.
breaks_basis <- function(design) {
  Q <- design$Q
  if (all(design$X[, 1] == design$X[1, 1])) Q[, 1] <- 1
  Q
}

# The best partition for every m = 0 .. max_breaks of the response `y` (the
# series, or the regression's response less any offset): list(rss named
# "0".."M", breakpoints named "1".."M", element m the last observation of
# each of the first m regimes). A regime that a partition may have, whose
# regressors are linearly dependent, is refused naming `trim`.
breaks_partitions <- function(y, design, h, max_breaks, call) {
  result <- kernel_breaks_fit(breaks_basis(design), y, h, max_breaks)
  if (result$singular[1] > 0) {
    stuck <- constant_ends(design, (design$n - 1) %/% 2)
    if (length(stuck) > 0) {
      stop_bad_argument("trim", paste0(
        "cannot help: ", stuck[1], ", so a regime there cannot estimate its ",
        "coefficient, and every trim lets a regime lie there; leave ",
        names(stuck)[1], " out of the model, or keep its coefficient the ",
        "same in every regime with breaks_fit(..., fixed = ~ ",
        names(stuck)[1], ")"), call)
    }
    stop_bad_argument("trim", sprintf(paste(
      "lets a regime run from observation %d to %d, where the regressors",
      "are linearly dependent: use a larger trim, or regressors that vary",
      "within every regime"), result$singular[1], result$singular[2]), call)
  }
  breakpoints <- lapply(seq_len(max_breaks), function(m) {
    result$breaks[m, seq_len(m)]
  })
  names(breakpoints) <- seq_len(max_breaks)
  list(rss = stats::setNames(result$rss, 0:max_breaks),
    breakpoints = breakpoints)
}

# The regimes of a partition: first and last observation of each.
regime_bounds <- function(breakpoints, n) {
  list(first = c(1L, breakpoints + 1L), last = c(breakpoints, n))
}

# The regressors (other than the first, the intercept) that are constant
# over at least `least` observations at the start or the end of the sample,
# as a step or a pulse dummy is: "law is constant over observations 1 to
# 169" for each, named by the regressor. Where one is, a regime lying there
# has linearly dependent regressors whatever the least regime, so no trim
# helps.
constant_ends <- function(design, least) {
  n <- design$n
  found <- character(0)
  if (design$k < 2 || least < 1) return(found)
  names <- design$names %||% paste0("regressor ", seq_len(design$k))
  for (j in seq.int(2, design$k)) {
    runs <- rle(design$X[, j])$lengths
    first <- runs[1]
    last <- runs[length(runs)]
    span <- if (first >= least) c(1, first) else if (last >= least) {
      c(n - last + 1, n)
    }
    if (!is.null(span)) {
      found[[names[j]]] <- sprintf("%s is constant over observations %d to %d",
        names[j], span[1], span[2])
    }
  }
  found
}
