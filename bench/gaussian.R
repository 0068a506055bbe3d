# Gaussian reference simulation against its floor, the generator's deviates.
#
# Each configuration runs a call of the simulation and a compiled loop that
# only draws the same 2 n draws standard normal deviates through Rf_rnorm,
# alternating which goes first, round after round in this one process, and
# prints the median of the per-round time ratios (call / deviates alone).
# Then it reports the peak memory of one call relative to the size of its
# results: R's vector heap (gc "max used") and the process's resident peak
# (VmHWM, reset through /proc/self/clear_refs where Linux allows it).
#
# Run: make bench-gaussian [R_LIB=dir], or Rscript bench/gaussian.R [rounds]

suppressMessages(library(kestrun))

rounds <- as.integer(commandArgs(TRUE)[1])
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

# CPU time of the process (user + system): steadier than wall time on a
# machine whose cores are shared.
cpu_time <- function(expr) {
  start <- proc.time()
  force(expr)
  used <- proc.time() - start
  used[["user.self"]] + used[["sys.self"]]
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (length(line) == 0) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line))
}

reset_peak <- function() {
  tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
}

cat(sprintf("kestrun %s, %s, %s, %d rounds\n", packageVersion("kestrun"),
  R.version.string, Sys.info()[["machine"]], rounds))

for (config in configurations) {
  inputs <- inputs_for(config)
  count <- 2 * config$n * config$draws
  set.seed(1)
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

  gc()
  heap_before <- gc(reset = TRUE)[2, "used"]
  peak_reset <- reset_peak()
  rss_before <- status_kb("VmRSS")
  result <- kestrun:::native_draws(inputs, config$draws)
  rss_peak <- status_kb("VmHWM")
  heap_peak <- gc()[2, "max used"]
  result_mb <- as.numeric(object.size(result)) / 2^20
  heap_mb <- (heap_peak - heap_before) * 8 / 2^20
  rss_mb <- (rss_peak - rss_before) / 1024

  cat(sprintf(paste0(
    "\nn = %d, draws = %d, G = %d, paths %s (%.0f deviates)\n",
    "  call %.3f s, deviates alone %.3f s (median CPU times); median ratio %.2f\n",
    "  results %.1f MB; R heap peak %.1f MB (%.2fx results); ",
    "process peak %s\n"),
    config$n, config$draws, config$levels,
    if (config$keep_paths) "kept" else "not kept", count,
    median(call_times), median(baseline_times),
    median(call_times / baseline_times),
    result_mb, heap_mb, heap_mb / result_mb,
    if (peak_reset) sprintf("+%.1f MB (%.2fx results)", rss_mb, rss_mb / result_mb)
    else "not measurable here"))
  rm(result)
}

# Replay: the same seed gives the same draws, bit for bit.
small <- inputs_for(list(n = 50, levels = 5, keep_paths = TRUE))
set.seed(2024); first <- kestrun:::native_draws(small, 10)
set.seed(2024); second <- kestrun:::native_draws(small, 10)
cat(sprintf("\nset.seed(2024) replay identical: %s\n", identical(first, second)))
