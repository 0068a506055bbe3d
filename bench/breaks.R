# Multiple breaks: the dynamic programme's seconds and peak memory against a
# plain-R programme that stores the table of every segment's RSS (as Bai and
# Perron's own code and the field's R package do); breaks_test() with 9999
# draws on one and two threads; the size at 5% of UDmax, WDmax and
# sup-F(2|1), and the power against two breaks.
#
# Rscript bench/breaks.R [part] [series]
#   part:   fit, test, size, power or all (the default)
#   series: null series per size setting (default 2000)
#
# Each timing of "fit" runs in a fresh R process, whose peak resident memory
# (VmHWM, Linux) is read before and after the call: the difference is what
# the call added at its peak, R's heap and the native library's alike.
library(kestrun)
args <- commandArgs(TRUE)
part <- if (length(args) >= 1) args[1] else "all"
series <- if (length(args) >= 2) as.integer(args[2]) else 2000L
cat(sprintf("R %s, %s; %d cores, load %s\n", getRversion(), R.version$platform,
  parallel::detectCores(), paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))

# ---- breaks_fit() against the stored table ---------------------------------

# The plain-R programme: the n x n table of segment RSS (each start's row
# from running cross-products, k = 1 or 2), then Bai and Perron's recursion
# over the last break.
plain_breaks <- function(y, X, h, M) {
  n <- length(y)
  table <- matrix(Inf, n, n)
  for (i in 1:(n - h + 1)) {
    rows <- i:n
    v <- y[rows]
    c11 <- seq_along(rows)
    d1 <- cumsum(v)
    yy <- cumsum(v^2)
    if (ncol(X) == 1) {
      rss <- yy - d1^2 / c11
    } else {
      x <- X[rows, 2]
      c12 <- cumsum(x)
      c22 <- cumsum(x^2)
      d2 <- cumsum(x * v)
      det <- c11 * c22 - c12^2
      rss <- yy - (c22 * d1^2 - 2 * c12 * d1 * d2 + c11 * d2^2) / det
    }
    j <- (i + h - 1):n
    table[i, j] <- rss[j - i + 1]
  }
  best <- matrix(Inf, M + 1, n)
  last <- matrix(NA_integer_, M + 1, n)
  best[1, ] <- table[1, ]
  for (m in seq_len(M)) {
    for (j in ((m + 1) * h):n) {
      t <- (m * h):(j - h)
      v <- best[m, t] + table[cbind(t + 1, j)]
      w <- which.min(v)
      best[m + 1, j] <- v[w]
      last[m + 1, j] <- t[w]
    }
  }
  ends <- integer(M)
  j <- n
  for (m in M:1) {
    j <- last[m + 1, j]
    ends[m] <- j
  }
  list(rss = best[, n], ends = ends)
}

# Seconds and the peak memory added by `call` (a string), in a fresh R
# process with the data of n observations and k coefficients made first.
measure <- function(call, n, k) {
  script <- sprintf('
    suppressMessages(library(kestrun))
    peak <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",
      grep("VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
    set.seed(1)
    n <- %d
    x <- rnorm(n)
    y <- rnorm(n) + (seq_len(n) > n / 3) - (seq_len(n) > 2 * n / 3)
    if (%d == 2) y <- y + 0.5 * x
    d <- data.frame(y = y, x = x)
    X <- if (%d == 2) cbind(1, x) else matrix(1, n, 1)
    h <- floor(0.15 * n)
    source(%s)
    gc()
    before <- peak()
    seconds <- system.time(result <- %s)[["elapsed"]]
    cat(seconds, peak() - before, "\\n")', n, k, k, deparse(plain_file), call)
  file <- tempfile(fileext = ".R")
  writeLines(script, file)
  on.exit(unlink(file))
  out <- system2(file.path(R.home("bin"), "Rscript"), file, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
}

if (part %in% c("fit", "all")) {
  # The plain programme goes to a file that the fresh processes source.
  plain_file <- tempfile(fileext = ".R")
  dump("plain_breaks", file = plain_file)
  cat("\nbreaks_fit(), trim 0.15, max_breaks 5: seconds (elapsed) and peak MB added\n")
  cat(sprintf("%-10s %6s %18s %22s\n", "model", "n", "kestrun", "plain R, stored table"))
  for (k in 1:2) {
    for (n in c(100, 1000, 5000, 10000)) {
      fit <- measure(if (k == 1) "breaks_fit(y, max_breaks = 5)" else
        "breaks_fit(y ~ x, data = d, max_breaks = 5)", n, k)
      # The table alone is 8 n^2 bytes: 800 MB at n = 10 000, more than this
      # shared machine should give a benchmark.
      plain <- if (n <= 5000) measure("plain_breaks(y, X, h, 5)", n, k) else c(NA, 8 * n^2 / 2^20)
      cat(sprintf("%-10s %6d %8.3f s %6.1f MB %10s %8.1f MB%s\n",
        if (k == 1) "mean" else "regressor", n, fit[1], fit[2],
        if (is.na(plain[1])) "not run" else sprintf("%.3f s", plain[1]), plain[2],
        if (is.na(plain[1])) " (the table)" else ""))
    }
  }
  # The same partitions, where both ran.
  set.seed(1)
  for (k in 1:2) {
    n <- 1000
    x <- rnorm(n)
    y <- rnorm(n) + (seq_len(n) > n / 3) - (seq_len(n) > 2 * n / 3) + (k == 2) * 0.5 * x
    X <- if (k == 2) cbind(1, x) else matrix(1, n, 1)
    fit <- if (k == 1) breaks_fit(y, max_breaks = 5) else
      breaks_fit(y ~ x, data = data.frame(y, x), max_breaks = 5)
    plain <- plain_breaks(y, X, 150, 5)
    cat(sprintf("k = %d, n = 1000: same 5-break partition %s, largest relative RSS difference %.1e\n",
      k, identical(fit$breakpoints[["5"]], plain$ends),
      max(abs(fit$rss - plain$rss) / fit$rss)))
  }
}

# ---- breaks_test() with 9999 draws ------------------------------------------

if (part %in% c("test", "all")) {
  set.seed(200)
  n <- 200
  d <- data.frame(x = rnorm(n))
  d$y <- 1 + d$x + rnorm(n)
  cat("\nbreaks_test(y ~ x), n = 200, k = 2, max_breaks = 5, 9999 draws\n")
  for (threads in 1:2) {
    set.seed(1)
    time <- system.time(test <- breaks_test(y ~ x, data = d, max_breaks = 5,
      threads = threads))
    cat(sprintf("  %d thread%s: %.2f s elapsed, %.2f s CPU (UDmax %.3f, p = %.4f)\n",
      threads, if (threads == 1) "" else "s", time[["elapsed"]],
      time[["user.self"]] + time[["sys.self"]], test$statistic, test$p.value))
  }
}

# ---- Size and power ----------------------------------------------------------

# Rejection rates at 5% of UDmax, WDmax and sup-F(2|1), and how often the
# sequential procedure counts 0, 1, 2 and more breaks, over `count` series
# made by `make(n)`, each tested against a reference of 199 draws (a Monte
# Carlo test at 5% that rejects when at most 9 of 199 draws reach the
# data's statistic). trim 0.05 at n = 30 is the least regime of k + 1 = 2.
rates <- function(n, trim, count, make) {
  h <- max(floor(trim * n), 2)
  tests <- lapply(seq_len(count), function(i) {
    test <- breaks_test(make(n), trim = h, draws = 199)
    p <- stats::setNames(test$statistics$p_value, test$statistics$statistic)
    c(p[c("UDmax", "WDmax", "sup-F(2|1)")] <= 0.05, breaks = test$breaks)
  })
  values <- do.call(rbind, tests)
  list(h = h, reject = colMeans(values[, 1:3]),
    counts = table(factor(pmin(values[, 4], 3), 0:3)) / count)
}

show_rates <- function(label, n, trim, result, count) {
  se <- sqrt(0.05 * 0.95 / count)
  cat(sprintf("%-10s %4d %5.2f %3d %7.4f %7.4f %9.4f   %s   (2 se %.4f)\n", label, n,
    trim, result$h, result$reject[1], result$reject[2], result$reject[3],
    paste(sprintf("%.3f", result$counts), collapse = " "), 2 * se))
}

header <- function(count) {
  cat(sprintf("\n%d series each: rejection at 5%%; share of series counted 0/1/2/3+ breaks\n", count))
  cat(sprintf("%-10s %4s %5s %3s %7s %7s %9s   %s\n", "series", "n", "trim", "h",
    "UDmax", "WDmax", "F(2|1)", "sequential count 0/1/2/3+"))
}

if (part %in% c("size", "all")) {
  header(series)
  set.seed(2023)
  started <- proc.time()
  for (n in c(30, 100, 400)) {
    for (trim in c(0.05, 0.15)) {
      show_rates("no break", n, trim, rates(n, trim, series, rnorm), series)
    }
  }
  # The null of sup-F(2|1): one break, of two standard deviations, in the
  # middle.
  one <- function(n) rnorm(n) + 2 * (seq_len(n) > n / 2)
  half <- series %/% 2
  header(half)
  for (n in c(30, 100, 400)) {
    show_rates("one break", n, 0.15, rates(n, 0.15, half, one), half)
  }
  cat(sprintf("size: %.0f s of CPU\n", sum((proc.time() - started)[c(1, 2)])))
}

if (part %in% c("power", "all")) {
  # Two breaks of one standard deviation, at a third and two thirds.
  two <- function(n) rnorm(n) + (seq_len(n) > n / 3) - (seq_len(n) > 2 * n / 3)
  count <- 500
  header(count)
  set.seed(2024)
  for (n in c(30, 100, 400)) {
    show_rates("two breaks", n, 0.15, rates(n, 0.15, count, two), count)
  }
}
