# Gaussian reference simulation against its floor, the generator's deviates.
#
# Each configuration runs a call of the simulation and a compiled loop that
# only draws the same 2 n draws standard normal deviates through Rf_rnorm,
# alternating which goes first, round after round in this one process, and
# prints the median of the per-round ratios of CPU time (call / deviates
# alone). Then a fresh R process makes one call per configuration and reports
# its peak memory relative to the size of the results: R's vector heap (gc
# "max used") and the process's resident peak (VmHWM, reset beforehand
# through /proc/self/clear_refs where Linux allows it). The resident growth
# can come out below the results when they reuse pages that R freed earlier.
#
# Run: make bench-gaussian [R_LIB=dir], or Rscript bench/gaussian.R [rounds]

suppressMessages(library(kestrun))

configurations <- list(
  list(n = 500, draws = 4000, levels = 50, keep_paths = FALSE),
  list(n = 5000, draws = 200, levels = 200, keep_paths = TRUE)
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

# Child mode: one call, then "results heap resident" in MB on one line.
arguments <- commandArgs(TRUE)
if (identical(arguments[1], "--memory")) {
  config <- configurations[[as.integer(arguments[2])]]
  inputs <- inputs_for(config)
  gc()
  heap_before <- gc(reset = TRUE)["Vcells", "used"]
  reset <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  resident_before <- status_kb("VmRSS")
  result <- kestrun:::native_draws(inputs, config$draws)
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

# CPU time of the process (user + system): steadier than wall time on a
# machine whose cores are shared.
cpu_time <- function(expr) {
  start <- proc.time()
  force(expr)
  used <- proc.time() - start
  used[["user.self"]] + used[["sys.self"]]
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
cat(sprintf("kestrun %s, %s, %s, %d rounds\n", packageVersion("kestrun"),
  R.version.string, sub("^model name\\s*:\\s*", "", cpu), rounds))

for (index in seq_along(configurations)) {
  config <- configurations[[index]]
  inputs <- inputs_for(config)
  count <- 2 * config$n * config$draws
  invisible(kestrun:::native_draws(inputs, config$draws))  # warm up
  invisible(deviates_only(count))

  call_times <- baseline_times <- numeric(rounds)
  for (round in seq_len(rounds)) {
    if (round %% 2 == 1) {
      call_times[round] <- cpu_time(kestrun:::native_draws(inputs, config$draws))
      baseline_times[round] <- cpu_time(deviates_only(count))
    } else {
      baseline_times[round] <- cpu_time(deviates_only(count))
      call_times[round] <- cpu_time(kestrun:::native_draws(inputs, config$draws))
    }
  }

  memory <- as.numeric(strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"),
    c(shQuote(script), "--memory", index), stdout = TRUE)), " +")[[1]])

  cat(sprintf(paste0(
    "\nn = %d, draws = %d, G = %d, paths %s (%.0f deviates)\n",
    "  median CPU time: call %.3f s, deviates alone %.3f s (ratio %.2f); ",
    "median of the round ratios %.2f\n",
    "  results %.1f MB; peak during a call: R heap %.1f MB (%.2fx results), ",
    "resident %s\n"),
    config$n, config$draws, config$levels,
    if (config$keep_paths) "kept" else "not kept", count,
    median(call_times), median(baseline_times), median(call_times) / median(baseline_times),
    median(call_times / baseline_times),
    memory[1], memory[2], memory[2] / memory[1],
    if (is.na(memory[3])) "not measurable here"
    else sprintf("+%.1f MB (%.2fx results)", memory[3], memory[3] / memory[1])))
}

# Replay: the same seed gives the same draws, bit for bit.
small <- inputs_for(list(n = 50, levels = 5, keep_paths = TRUE))
set.seed(2024); first <- kestrun:::native_draws(small, 10)
set.seed(2024); second <- kestrun:::native_draws(small, 10)
cat(sprintf("\nset.seed(2024) replay identical: %s\n", identical(first, second)))
