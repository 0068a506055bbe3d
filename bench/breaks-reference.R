# breaks_test() of many series of one design: 50 series of n = 200 (a mean,
# and y ~ x with one x for all), max_breaks 5, 999 draws, tested as a
# matrix (one reference shared, each series' sequential draws at its own
# dates) and, as kestrun 0.5.0 did, one series at a time with a reference
# each (a loop over the columns). Also one series against a reference made
# for another series' dates (the sequential draws alone), beside a series
# against a reference with its own dates (no draws). Seconds and peak
# memory, on 1 and 2 threads.
#
# Rscript bench/breaks-reference.R [quick]
#   quick: 5 series and 99 draws, to check the script, not for figures.
#
# Each case runs in a fresh R process, which reports seconds (elapsed) and
# the peak resident memory it added (VmHWM, Linux) over the call.
quick <- identical(commandArgs(TRUE)[1], "quick")
cat(sprintf("R %s, %s; %d cores, load %s\n", getRversion(), R.version$platform,
  parallel::detectCores(), paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
count <- if (quick) 5 else 50
draws <- if (quick) 99 else 999

measure <- function(setup, call, threads) {
  script <- sprintf('
    suppressMessages(library(kestrun))
    options(kestrun.threads = %d)
    peak <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",
      grep("VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
    set.seed(1)
    %s
    gc()
    before <- peak()
    seconds <- system.time(result <- %s)[["elapsed"]]
    cat(seconds, peak() - before, "\\n")', threads, setup, call)
  file <- tempfile(fileext = ".R")
  writeLines(script, file)
  on.exit(unlink(file))
  out <- system2(file.path(R.home("bin"), "Rscript"), file, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
}

# `count` series of n = 200 without a change but for a shift in every
# other one, so that their dates differ; x shared.
series <- sprintf('
  n <- 200
  x <- rnorm(n)
  Y <- sapply(seq_len(%d), function(s) rnorm(n) + (s %%%% 2) *
    (seq_len(n) > 40 + 2 * s) + 0.5 * x)
  colnames(Y) <- paste0("s", seq_len(ncol(Y)))
  d <- data.frame(x = x)
  d$Y <- Y', count)

cases <- list(
  list(what = "mean", shared = "breaks_test(Y, draws = %d)",
    loop = "lapply(seq_len(ncol(Y)), function(s) breaks_test(Y[, s], draws = %d))",
    one = "breaks_test(Y[, 2], reference = r)", setup = "breaks_test(Y[, 1], draws = %d)$reference"),
  list(what = "y ~ x", shared = "breaks_test(Y ~ x, data = d, draws = %d)",
    loop = paste("lapply(seq_len(ncol(Y)), function(s) breaks_test(Y[, s] ~ x,",
      "data = data.frame(x = x), draws = %d))"),
    one = "breaks_test(Y[, 2] ~ x, data = d, reference = r)",
    setup = "breaks_test(Y[, 1] ~ x, data = d, draws = %d)$reference"))

show <- function(label, figures) {
  cat(sprintf("%-58s %9.3f s %8.1f MB\n", label, figures[1], figures[2]))
}
cat(sprintf("\n%d series, n = 200, max_breaks 5, %d draws\n", count, draws))
for (case in cases) for (threads in 1:2) {
  one_each <- measure(series, sprintf(case$loop, draws), threads)
  shared <- measure(series, sprintf(case$shared, draws), threads)
  show(sprintf("%s, %d thread%s: a reference each (0.5.0)", case$what, threads,
    if (threads == 1) "" else "s"), one_each)
  show(sprintf("%s, %d thread%s: one shared reference", case$what, threads,
    if (threads == 1) "" else "s"), shared)
  cat(sprintf("%-58s %9.1f x\n", "  ratio", one_each[1] / shared[1]))
  with_ref <- paste0(series, "\n  r <- ", sprintf(case$setup, draws))
  show(sprintf("%s, %d thread%s: one series, reference for other dates",
    case$what, threads, if (threads == 1) "" else "s"),
    measure(with_ref, case$one, threads))
  show(sprintf("%s, %d thread%s: one series, reference for its dates",
    case$what, threads, if (threads == 1) "" else "s"),
    measure(with_ref, sub("Y\\[, 2\\]", "Y[, 1]", case$one), threads))
}
