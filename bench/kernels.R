# The tests' compiled kernels, measured:
#   cost     the exact CUSUM reference of a four-coefficient design, 9999
#            draws, against gaussian_reference()'s bridge of the same n and
#            draws, at n = 100, 1000, 10 000; sup-F against the CUSUM
#            reference at n = 200, k = 4; interleaved rounds, medians, one
#            process;
#   threads  two threads against one, the same references, under both
#            generators;
#   large    cusum_test() and supf_test() of a series of n = 10^5 with 9999
#            draws: seconds, and the peak memory above R's own (each in a
#            process of its own, from /proc/self/status);
#   stop     how long a reference at n = 10^6 takes to stop after SIGINT.
# Rscript bench/kernels.R [rounds] (default 5).
library(kestrun)
args <- as.numeric(commandArgs(TRUE))
rounds <- if (length(args) >= 1) args[1] else 5
cat(sprintf("R %s, %s, %d cores, %s\n", getRversion(), R.version$platform,
  parallel::detectCores(), sub("model name\t: ", "",
    grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])))
elapsed <- function(expr) system.time(expr)[["elapsed"]]

regression <- function(n) {
  t <- seq_len(n) / n
  set.seed(n)
  data.frame(y = rnorm(n), a = t, b = t^2, c = sin(7 * t))
}
bridge <- function(n, threads) {
  q <- seq_len(n) / n
  gaussian_reference(cumulative_weights = 1, total_weights = 1, levels = 0,
    total_loadings = q, penalty = abs(2 * q - 1), weight_base = q * (1 - q),
    drift = 0, scale = 1, grid = seq(0, 1, 0.25), draws = 9999,
    weight_floor = 1 / n, threads = threads)
}

cat(sprintf("\nCost: 9999 draws, four coefficients, %d interleaved rounds, medians (s)\n", rounds))
cost <- NULL
for (threads in 1:2) {
  for (n in c(100, 1000, 10000)) {
    d <- regression(n)
    times <- matrix(NA, rounds, 2)
    for (r in seq_len(rounds)) {
      times[r, 1] <- elapsed(bridge(n, threads))
      times[r, 2] <- elapsed(cusum_test(y ~ a + b + c, data = d, draws = 9999,
        threads = threads))
    }
    m <- apply(times, 2, median)
    cost <- rbind(cost, data.frame(threads = threads, n = n, bridge = m[1],
      exact = m[2], ratio = m[2] / m[1]))
  }
}
print(cost, row.names = FALSE, digits = 3)
cat("Two threads against one (exact CUSUM):\n")
print(data.frame(n = c(100, 1000, 10000),
  ratio = cost$exact[cost$threads == 2] / cost$exact[cost$threads == 1]),
  row.names = FALSE, digits = 3)

# Under Mersenne-Twister the interpreter's thread draws every uniform, a
# serial part that bounds the speed-up; under L'Ecuyer-CMRG every thread
# draws its own.
RNGkind("L'Ecuyer-CMRG")
cat("Two threads against one under L'Ecuyer-CMRG (exact CUSUM):\n")
for (n in c(1000, 10000)) {
  d <- regression(n)
  times <- matrix(NA, rounds, 2)
  for (r in seq_len(rounds)) {
    for (threads in 1:2) {
      times[r, threads] <- elapsed(cusum_test(y ~ a + b + c, data = d,
        draws = 9999, threads = threads))
    }
  }
  m <- apply(times, 2, median)
  cat(sprintf("n = %d: %.3f s against %.3f s, ratio %.2f\n", n, m[2], m[1],
    m[2] / m[1]))
}
RNGkind("default")

d <- regression(200)
for (threads in 1:2) {
  times <- matrix(NA, rounds, 2)
  for (r in seq_len(rounds)) {
    times[r, 1] <- elapsed(cusum_test(y ~ a + b + c, data = d, draws = 9999,
      threads = threads))
    times[r, 2] <- elapsed(supf_test(y ~ a + b + c, data = d, draws = 9999,
      threads = threads))
  }
  m <- apply(times, 2, median)
  cat(sprintf("sup-F against CUSUM, n = 200, k = 4, %d thread%s: %.3f s against %.3f s, ratio %.2f\n",
    threads, if (threads == 1) "" else "s", m[2], m[1], m[2] / m[1]))
}

# A test of a long series in a fresh process: seconds, and the peak resident
# memory above that of R with the package and the data loaded.
cat("\nn = 10^5, 9999 draws, a process each:\n")
script <- tempfile(fileext = ".R")
writeLines(c(
  "library(kestrun)",
  "peak <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
  "  grep('VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
  "test <- get(commandArgs(TRUE)[1])",
  "threads <- as.integer(commandArgs(TRUE)[2])",
  "set.seed(1); x <- rnorm(1e5) + (seq_len(1e5) > 6e4) * 0.02",
  "invisible(gc()); before <- peak()",
  "seconds <- system.time(result <- test(x, threads = threads))[['elapsed']]",
  "cat(sprintf('%s, %d thread%s: %.1f s, peak %.0f MB above %.0f MB\\n',",
  "  commandArgs(TRUE)[1], threads, if (threads == 1) '' else 's', seconds,",
  "  peak() - before, before))"), script)
for (test in c("cusum_test", "supf_test")) {
  for (threads in 1:2) {
    system2(file.path(R.home("bin"), "Rscript"), c(script, test, threads))
  }
}

# SIGINT after one second into a reference of 10^6 positions: the time from
# the signal to the interrupt reaching R.
cat("\nStopping a reference at n = 10^6 after SIGINT:\n")
n <- 1e6
t <- seq_len(n) / n
X <- cbind(1, t)
for (kind in list(kestrun:::cusum_kind, kestrun:::supf_kind)) {
  design <- kestrun:::design_of(X, 0.15, NULL)
  setup <- kind$setup(design, list(grid = seq(0, 1, 0.25)), NULL)
  job <- kestrun:::test_job(kind, setup, design, list(kind = "residual"))
  for (threads in 1:2) {
    signal <- sprintf("sleep 1; kill -INT %d", Sys.getpid())
    system2("sh", c("-c", shQuote(signal)), wait = FALSE)
    start <- proc.time()[["elapsed"]]
    outcome <- tryCatch({
      job$run(job$args, 1e5, threads)
      "finished"
    }, interrupt = function(condition) "interrupted")
    cat(sprintf("%s, %d thread%s: %s %.2f s after the signal\n", kind$title,
      threads, if (threads == 1) "" else "s", outcome,
      proc.time()[["elapsed"]] - start - 1))
  }
}
