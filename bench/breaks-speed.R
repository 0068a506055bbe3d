# The multiple-breaks programme's speed: breaks_fit() of a mean with three
# breaks (n = 1e4, 1e5, 1e6) and of y ~ x (1e4, 1e5), beside the same series
# without a change, and the programme's searches on one series (the plain
# passes one after the other, the passes side by side, the pruned search of
# a mean and the stopped passes of y ~ x, their default, with two lanes to
# a vector register or as many as the processor takes); breaks_test() with
# 9999 draws at n = 200 and 1000, on one and two threads. Seconds and peak
# memory, with the targets.
#
# Rscript bench/breaks-speed.R [quick]
#   quick: small sizes and 199 draws, to check the script, not for figures.
#
# Each case runs in a fresh R process, which reports seconds (elapsed) and
# the peak resident memory it added (VmHWM, Linux) over the call.
quick <- identical(commandArgs(TRUE)[1], "quick")
cat(sprintf("R %s, %s; %d cores, load %s\n", getRversion(), R.version$platform,
  parallel::detectCores(), paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))

measure <- function(setup, call) {
  script <- sprintf('
    suppressMessages(library(kestrun))
    peak <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",
      grep("VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
    search <- function(X, y, h, M, how) .Call("_kestrun_kernels_breaks_search_cpp", X,
      as.double(y), as.integer(h), as.integer(M), how, TRUE, PACKAGE = "kestrun_kernels")
    set.seed(1)
    %s
    gc()
    before <- peak()
    seconds <- system.time(result <- %s)[["elapsed"]]
    cat(seconds, peak() - before, "\\n")', setup, call)
  file <- tempfile(fileext = ".R")
  writeLines(script, file)
  on.exit(unlink(file))
  out <- system2(file.path(R.home("bin"), "Rscript"), file, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
}

series <- function(n, k, change) sprintf('
  n <- %d
  x <- rnorm(n)
  y <- rnorm(n) + %s * c(0, 1, -1, 0.5)[ceiling(4 * seq_len(n) / n)] + %s * x
  d <- data.frame(y = y, x = x)', n, if (change) "1" else "0", if (k == 2) "0.5" else "0")

# A figure with its target in seconds, where the work has one.
show <- function(label, figures, target = NA) {
  cat(sprintf("%-48s %9.3f s %8.1f MB%s\n", label, figures[1], figures[2],
    if (is.na(target)) "" else sprintf("   (target <= %g s)", target)))
}
targets <- c("mean 1e+05" = 1, "mean 1e+06" = 20, "y ~ x 1e+05" = 5)

cat("\nbreaks_fit(), trim 0.15, max_breaks 5 (the default)\n")
sizes <- if (quick) list(c(1, 2000), c(2, 1000)) else
  list(c(1, 1e4), c(1, 1e5), c(1, 1e6), c(2, 1e4), c(2, 1e5))
for (size in sizes) {
  k <- size[1]
  n <- size[2]
  for (change in c(TRUE, FALSE)) {
    call <- if (k == 1) "breaks_fit(y)" else "breaks_fit(y ~ x, data = d)"
    what <- if (k == 1) "mean" else "y ~ x"
    show(sprintf("%s, n = %g, %s", what, n, if (change) "three breaks" else "no change"),
      measure(series(n, k, change), call), targets[sprintf("%s %g", what, n)])
  }
}

cat("\nThe programme's searches on a mean with three breaks and with none\n")
for (n in if (quick) 2000 else c(1e4, 3e4, 1e5, 1e6)) {
  for (change in c(TRUE, FALSE)) for (how in c("passes", "lanes", "pruned")) {
    # The passes' n^2 beyond 3e4 is known; the pruned search's growth is the
    # figure to watch.
    if (n > 3e4 && how != "pruned") next
    show(sprintf("%s, n = %g, %s", how, n, if (change) "three breaks" else "no change"),
      measure(series(n, 1, change),
        sprintf('search(matrix(1, n, 1), y, floor(0.15 * n), 5, "%s")', how)))
  }
}

cat("\nThe programme's searches on y ~ x with three breaks and with none: the\n")
cat("passes, side by side, and stopped at the least regime (the default), with\n")
cat("two lanes to a vector register (\"in pairs\") and as many as the processor takes\n")
for (n in if (quick) 2000 else c(1e4, 3e4)) {
  for (change in c(TRUE, FALSE)) {
    for (how in c("passes", "lanes", "pruned in pairs", "pruned")) {
      show(sprintf("%s, n = %g, y ~ x, %s", how, n, if (change) "three breaks" else "no change"),
        measure(series(n, 2, change),
          sprintf('search(cbind(1, x), y, floor(0.15 * n), 5, "%s")', how)))
    }
  }
}

cat("\nThe pruned search where values tie exactly (its worst case): a pulse\n")
cat("in a constant series, and 0 0 1 1 repeated\n")
for (n in if (quick) 2000 else c(1e4, 1e5)) {
  for (tied in c("pulse", "repeated")) {
    setup <- sprintf(if (tied == "pulse") "n <- %d; y <- replace(numeric(n), n %%/%% 2, 1)" else
      "n <- %d; y <- rep(c(0, 0, 1, 1), length.out = n)", n)
    show(sprintf("pruned, n = %g, %s", n, tied), measure(setup,
      'search(matrix(1, n, 1), y, floor(0.15 * n), 5, "pruned")'))
  }
}

cat(sprintf("\nbreaks_test(), %d draws, trim 0.15, max_breaks 5\n", if (quick) 199 else 9999))
draws <- if (quick) 199 else 9999
for (n in if (quick) 200 else c(200, 1000)) {
  for (k in 1:2) {
    for (threads in 1:2) {
      call <- sprintf(if (k == 1) "breaks_test(y, draws = %d, threads = %d)" else
        "breaks_test(y ~ x, data = d, draws = %d, threads = %d)", draws, threads)
      show(sprintf("%s, n = %d, %d thread%s", if (k == 1) "mean" else "y ~ x", n, threads,
        if (threads == 1) "" else "s"), measure(series(n, k, FALSE), call),
        if (!quick && k == 1 && n == 1000 && threads == 1) 10 else NA)
    }
  }
}
