# Gaussian reference simulation against its floor, the generator's deviates.
#
# Each configuration runs calls of the simulation on 1 and 2 threads (and on
# as many as the machine has cores, if more) and a compiled loop that only
# draws the same 2 n draws standard normal deviates through Rf_rnorm on one
# thread, in turn, round after round in this one process (the order rotates
# from round to round), and prints the median of the per-round ratios of wall
# time (call / deviates alone). Then a fresh R process makes one call on 2
# threads per configuration and reports its peak memory relative to the size
# of the results: R's vector heap (gc "max used") and the process's resident
# peak (VmHWM, reset beforehand through /proc/self/clear_refs where Linux
# allows it), which also counts the threads' scratch and deviate buffers. The
# resident growth can come out below the results when they reuse pages that
# R freed earlier.
#
# The deviates-alone loop runs under the configuration's generator: under
# L'Ecuyer-CMRG, R's unif_rand() divides in 64 bits, which kestrun's own
# implementation of the generator avoids. Last, the resident peak of a call
# at n = 100 000 on 1 thread and with 1024 threads asked for.
#
# Run: make bench-gaussian [R_LIB=dir], or Rscript bench/gaussian.R [rounds]

suppressMessages(library(kestrun))

configurations <- list(
  list(n = 500, draws = 4000, levels = 50, keep_paths = FALSE, kind = "Mersenne-Twister"),
  list(n = 5000, draws = 200, levels = 200, keep_paths = TRUE, kind = "Mersenne-Twister"),
  list(n = 500, draws = 4000, levels = 50, keep_paths = FALSE, kind = "L'Ecuyer-CMRG")
)

inputs_for <- function(config) {
  n <- config$n
  k <- seq_len(n)
  list(
    cumulative_weights = 0.5 + sin(k) / 3,
    total_weights = cos(k / 2),
    levels = (k - 1) / (n - 1),
    total_loadings = k / n - 0.4,
    penalty = sqrt(k / n),
    weight_base = k / n,
    drift = k / n,
    scale = 1,
    grid = seq(0, 2, length.out = config$levels),
    keep_paths = config$keep_paths,
    absolute = TRUE,
    exponent = 0.5,
    weight_floor = 0.01
  )
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (length(line) == 0) NA_real_ else as.numeric(gsub("[^0-9]", "", line))
}

# Child mode: one call, then "results heap resident" in MB on one line; an
# optional third argument is the thread count (2 by default).
arguments <- commandArgs(TRUE)
if (identical(arguments[1], "--memory")) {
  config <- if (arguments[2] == "wide") {
    list(n = 1e5, draws = 200, levels = 20, keep_paths = FALSE, kind = "Mersenne-Twister")
  } else {
    configurations[[as.integer(arguments[2])]]
  }
  threads <- if (length(arguments) >= 3) as.integer(arguments[3]) else 2L
  RNGkind(config$kind)
  inputs <- inputs_for(config)
  gc()
  heap_before <- gc(reset = TRUE)["Vcells", "used"]
  reset <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  resident_before <- status_kb("VmRSS")
  result <- kestrun:::native_draws(inputs, config$draws, threads = threads)
  resident_peak <- if (reset) status_kb("VmHWM") else NA_real_
  heap_peak <- gc()["Vcells", "max used"]
  cat(as.numeric(object.size(result)) / 2^20, (heap_peak - heap_before) * 8 / 2^20,
    (resident_peak - resident_before) / 1024, "\n")
  quit(save = "no")
}

rounds <- as.integer(arguments[1])
if (is.na(rounds)) rounds <- 15L

Rcpp::sourceCpp(code = '
#include <Rcpp.h>
// [[Rcpp::export]]
double deviates_only(double count) {
    double sum = 0.0;
    for (R_xlen_t i = 0; i < static_cast<R_xlen_t>(count); ++i)
        sum += Rf_rnorm(0.0, 1.0);
    return sum;
}')

wall_time <- function(expr) {
  start <- proc.time()
  force(expr)
  (proc.time() - start)[["elapsed"]]
}
thread_counts <- unique(c(1L, 2L, parallel::detectCores()))

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
cat(sprintf("kestrun %s, %s, %s, %d rounds\n", packageVersion("kestrun"),
  R.version.string, sub("^model name\\s*:\\s*", "", cpu), rounds))

for (index in seq_along(configurations)) {
  config <- configurations[[index]]
  RNGkind(config$kind)
  inputs <- inputs_for(config)
  count <- 2 * config$n * config$draws
  runs <- c(list(deviates = function() deviates_only(count)),
    lapply(setNames(thread_counts, paste(thread_counts, "threads")), function(threads)
      function() kestrun:::native_draws(inputs, config$draws, threads = threads)))
  for (run in runs) invisible(run())  # warm up

  times <- matrix(NA_real_, rounds, length(runs), dimnames = list(NULL, names(runs)))
  for (round in seq_len(rounds)) {
    turn <- (seq_along(runs) + round - 2) %% length(runs) + 1
    for (i in turn) times[round, i] <- wall_time(runs[[i]]())
  }
  ratios <- times[, -1, drop = FALSE] / times[, 1]

  memory <- as.numeric(strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"),
    c(shQuote(script), "--memory", index), stdout = TRUE)), " +")[[1]])

  cat(sprintf("\n%s: n = %d, draws = %d, G = %d, paths %s (%.0f deviates)\n",
    config$kind, config$n, config$draws, config$levels,
    if (config$keep_paths) "kept" else "not kept", count))
  cat(sprintf("  deviates alone: median %.3f s\n", median(times[, 1])))
  for (name in colnames(ratios)) {
    cat(sprintf("  %-10s median %.3f s; median of the round ratios to the deviates %.2f\n",
      paste0(name, ":"), median(times[, name]), median(ratios[, name])))
  }
  cat(sprintf(paste0("  results %.1f MB; peak during a 2-thread call: R heap %.1f MB ",
    "(%.2fx results), resident %s\n"),
    memory[1], memory[2], memory[2] / memory[1],
    if (is.na(memory[3])) "not measurable here"
    else sprintf("+%.1f MB (%.2fx results)", memory[3], memory[3] / memory[1])))
}

RNGkind("Mersenne-Twister")

# Memory against the thread count asked for: one call at n = 100 000 (200
# draws) on 1 thread and with 1024 threads asked for; a call starts no more
# threads than there are cores, so the second needs what the cores need.
wide <- vapply(c(1L, 1024L), function(threads) {
  as.numeric(strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"),
    c(shQuote(script), "--memory", "wide", threads), stdout = TRUE)), " +")[[1]])[3]
}, numeric(1))
cat(sprintf(paste0("\nn = 100 000, 200 draws: resident peak +%.1f MB on 1 thread, ",
  "+%.1f MB with 1024 threads asked for (%d cores)\n"), wide[1], wide[2],
  parallel::detectCores()))

# Replay: the same seed gives the same draws, bit for bit, on any number of
# threads.
small <- inputs_for(list(n = 500, levels = 5, keep_paths = TRUE))
set.seed(2024); first <- kestrun:::native_draws(small, 400, threads = 1L)
set.seed(2024); second <- kestrun:::native_draws(small, 400, threads = 2L)
cat(sprintf("\nset.seed(2024) replay on 1 and 2 threads identical: %s\n", identical(first, second)))
