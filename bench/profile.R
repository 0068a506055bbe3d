# Benchmark of the profile maxima routine (not a test).
#
# In one process, rounds alternate between the routine and two compiled
# baselines:
#   naive: copy the row, then at every level the maximum over all K columns and 0
#          (the K x G algorithm);
#   traffic: the routine's memory traffic without the envelope: allocate the
#          zero-filled n x G result, copy each row into a scratch vector, write
#          G values per row.
# Prints the median ratio routine / baseline, and the time the zero-filled
# result alone takes to allocate (on a virtual machine, first touches of fresh
# pages can cost more than the envelope); then the cost per row as K and G grow
# (it should grow linearly in each, until the result outgrows reused memory).
# These run the routine on one thread. Last, the speed-up of 2 threads (and
# of as many as the machine has cores, if more) over one, in wall time.
#
#   Rscript bench/profile.R [rounds]

suppressMessages(library(kestrun))
rounds <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 15L

Rcpp::sourceCpp(code = '
#include <Rcpp.h>
#include <algorithm>
#include <vector>

// [[Rcpp::export]]
Rcpp::NumericMatrix naive_profile(Rcpp::NumericMatrix values, Rcpp::NumericVector penalty,
                                  Rcpp::NumericVector grid) {
    const int n = values.nrow(), k = values.ncol(), g = grid.size();
    Rcpp::NumericMatrix out(n, g);
    std::vector<double> row(k);
    for (int j = 0; j < n; ++j) {
        for (int c = 0; c < k; ++c) row[c] = values[j + (R_xlen_t)n * c];
        for (int l = 0; l < g; ++l) {
            double best = 0.0;
            for (int c = 0; c < k; ++c) {
                const double v = row[c] - grid[l] * penalty[c];
                if (v > best) best = v;
            }
            out[j + (R_xlen_t)n * l] = best;
        }
    }
    return out;
}

// [[Rcpp::export]]
Rcpp::NumericMatrix allocate_profile(Rcpp::NumericMatrix values, Rcpp::NumericVector penalty,
                                     Rcpp::NumericVector grid) {
    return Rcpp::NumericMatrix(values.nrow(), grid.size());
}

// [[Rcpp::export]]
Rcpp::NumericMatrix traffic_profile(Rcpp::NumericMatrix values, Rcpp::NumericVector penalty,
                                    Rcpp::NumericVector grid) {
    const int n = values.nrow(), k = values.ncol(), g = grid.size();
    Rcpp::NumericMatrix out(n, g);
    std::vector<double> row(k);
    for (int j = 0; j < n; ++j) {
        for (int c = 0; c < k; ++c) row[c] = values[j + (R_xlen_t)n * c];
        for (int l = 0; l < g; ++l) out[j + (R_xlen_t)n * l] = row[l < k ? l : k - 1];
    }
    return out;
}
')

inputs <- function(n, k, g) {
  list(values = matrix(rnorm(n * k), n, k), penalty = rexp(k), grid = seq(0, 3, length.out = g))
}

seconds <- function(f, x, reps) {
  start <- Sys.time()
  for (i in seq_len(reps)) f(x$values, x$penalty, x$grid)
  as.double(Sys.time() - start, units = "secs") / reps
}

on_threads <- function(threads) {
  function(values, penalty, grid) kestrun:::native_profile(values, penalty, grid, threads)
}
one_thread <- on_threads(1L)

# Median over rounds of routine time / baseline time, alternating which goes first.
median_ratio <- function(baseline, x, reps, routine = one_thread) {
  ratios <- numeric(rounds)
  for (r in seq_len(rounds)) {
    if (r %% 2) {
      a <- seconds(routine, x, reps); b <- seconds(baseline, x, reps)
    } else {
      b <- seconds(baseline, x, reps); a <- seconds(routine, x, reps)
    }
    ratios[r] <- a / b
  }
  c(median = median(ratios), routine_ms = 1000 * a, baseline_ms = 1000 * b)
}

set.seed(1)
cat(sprintf("R %s, %s, %d rounds\n", getRversion(), R.version$platform, rounds))

small <- inputs(200, 1000, 1000)
stopifnot(identical(one_thread(small$values, small$penalty, small$grid),
                    naive_profile(small$values, small$penalty, small$grid)))
naive <- median_ratio(naive_profile, small, 1)
cat(sprintf("vs naive scan   (n = 200,  K = G = 1000): median ratio %.4f  (last round %.2f ms vs %.2f ms)\n",
            naive[1], naive[2], naive[3]))

allocation <- median_ratio(allocate_profile, small, 5)
cat(sprintf("  the result's allocation alone (n = 200, G = 1000): %.2f ms of the routine's %.2f ms\n",
            allocation[3], allocation[2]))

large <- inputs(2000, 1000, 1000)
traffic <- median_ratio(traffic_profile, large, 5)
cat(sprintf("vs memory traffic (n = 2000, K = G = 1000): median ratio %.2f  (last round %.2f ms vs %.2f ms)\n",
            traffic[1], traffic[2], traffic[3]))

per_row_us <- function(n, k, g) {
  x <- inputs(n, k, g)
  median(replicate(7, seconds(one_thread, x, 3))) / n * 1e6
}
cat("\ncost per row (microseconds), n = 500\n")
for (k in c(250, 500, 1000, 2000, 4000))
  cat(sprintf("  K = %4d, G = 1000: %7.2f\n", k, per_row_us(500, k, 1000)))
for (g in c(250, 500, 1000, 2000, 4000))
  cat(sprintf("  K = 1000, G = %4d: %7.2f\n", g, per_row_us(500, 1000, g)))

cat("\nthreads (n = 2000, K = G = 1000): median speed-up over one thread\n")
cores <- parallel::detectCores()
for (threads in unique(c(2L, cores))) {
  stopifnot(identical(on_threads(threads)(large$values, large$penalty, large$grid),
                      one_thread(large$values, large$penalty, large$grid)))
  speed <- median_ratio(one_thread, large, 5, routine = on_threads(threads))
  cat(sprintf("  %d threads: %.2fx  (last round %.2f ms vs %.2f ms on one)\n",
              threads, 1 / speed[1], speed[2], speed[3]))
}
