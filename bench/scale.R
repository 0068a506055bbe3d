# Scaling of a chunked reference simulation from one worker to two, beside
# what the machine itself gives two plain rnorm() loops, and the fixed cost of
# a chunk (futures, shipping the inputs, collecting the parts).
#
#   Rscript bench/scale.R [seconds] [repetitions]
#
# `seconds` (default 6) is the target wall time of the simulation on one
# worker; each time is the least of `repetitions` (default 2) runs. Needs
# kestrun installed (R_LIBS=dir when it is in a library of your own), future,
# future.apply and progressr. The machine is shared: the load average is
# printed before and after, and before each measurement.

library(future)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
target_seconds <- if (length(args) >= 1) args[1] else 6
repetitions <- if (length(args) >= 2) args[2] else 2

load_average <- function() {
  paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")
}
# Least wall time of `repetitions` runs, each from set.seed(1); the last
# run's value is kept as attribute "value".
wall <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  value <- NULL
  times <- vapply(seq_len(repetitions), function(i) {
    gc()
    set.seed(1)
    unname(system.time(value <<- eval(expr, env))[["elapsed"]])
  }, numeric(1))
  structure(min(times), value = value)
}
say <- function(...) cat(sprintf(...), "\n", sep = "")

say("R %s on %s, %d cores; kestrun %s, future %s, future.apply %s",
  getRversion(), sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
    value = TRUE)[1]), parallel::detectCores(), packageVersion("kestrun"),
  packageVersion("future"), packageVersion("future.apply"))
say("load average before: %s", load_average())

# A realistic problem size: n = 10 000 positions, 20 grid levels, no paths
# kept (with paths, collecting the parts would move draws x n doubles).
n <- 10000
position <- seq_len(n)
inputs <- list(
  cumulative_weights = position / n, total_weights = rep(1, n),
  levels = 1 + sin(position / 50), total_loadings = rep(0.1, n),
  penalty = (position %% 17) / 4, weight_base = position / n,
  drift = position / n, scale = 1, grid = seq(0, 4, length.out = 20),
  keep_paths = FALSE, absolute = TRUE, exponent = 0.5, weight_floor = 0.01
)
draws_chunked <- function(draws, chunks) kestrun:::chunked_draws(inputs, draws, chunks)

# Draws for about target_seconds in this session, from a pilot run.
pilot <- system.time(draws_chunked(200, 1))[["elapsed"]] / 200
draws <- 2 * ceiling(target_seconds / pilot / 2)
say("\nsimulation: n = %d, %d grid levels, %d draws, 2 chunks", n,
  length(inputs$grid), draws)

direct <- c(wall(draws_chunked(draws, 1)))
say("  one piece in this session (chunks = 1): %6.2f s (%.3f ms a draw)",
  direct, 1000 * direct / draws)

# Workers are started and have loaded kestrun before any timing.
run_on <- function(workers) {
  plan(multisession, workers = workers)
  invisible(draws_chunked(2, 2))
  say("  load average before %d worker(s): %s", as.integer(workers), load_average())
  time <- wall(draws_chunked(draws, 2))
  list(time = c(time), result = attr(time, "value"))
}
one <- run_on(I(1))
two <- run_on(2)
stopifnot(identical(one$result, two$result))
say("  1 worker  (multisession, workers = I(1)): %6.2f s", one$time)
say("  2 workers (multisession, workers = 2):    %6.2f s", two$time)

# The machine's own allowance: two loops of bare rnorm() calls, as long as a
# chunk of the simulation, on one core after the other and on two at once.
loop_calls <- ceiling(direct / 2 / system.time(for (i in 1:200) rnorm(2 * n))[["elapsed"]] * 200)
rnorm_loop <- function(i) {
  for (j in seq_len(loop_calls)) rnorm(2 * n)
  NULL
}
say("\nmachine: two loops of %d rnorm(%d) calls under parallel::mclapply()",
  loop_calls, 2 * n)
say("  load average before: %s", load_average())
machine_one <- c(wall(parallel::mclapply(1:2, rnorm_loop, mc.cores = 1)))
machine_two <- c(wall(parallel::mclapply(1:2, rnorm_loop, mc.cores = 2)))
say("  1 core:  %6.2f s", machine_one)
say("  2 cores: %6.2f s", machine_two)

package_ratio <- two$time / one$time
machine_ratio <- machine_two / machine_one
say("\nratio 2 workers / 1 worker: package %.3f, machine %.3f (package / machine %.3f)",
  package_ratio, machine_ratio, package_ratio / machine_ratio)
say("2 workers against one piece in this session: %.3f", two$time / direct)

# Fixed cost: chunks of one draw each, on two warm workers. Whatever the run
# takes beyond its draws is the price of the futures, of shipping `inputs`
# and the seeds, and of collecting the parts.
plan(multisession, workers = 2)
invisible(draws_chunked(2, 2))
per_draw <- direct / draws
say("\nfixed cost (2 warm workers, one draw a chunk; inputs %.2f MB serialized)",
  length(serialize(inputs, NULL)) / 1e6)
for (chunks in c(2, 8, 32)) {
  time <- c(wall(draws_chunked(chunks, chunks)))
  overhead <- time - chunks * per_draw / 2
  say("  %2d chunks: %.3f s, %.1f ms beyond the draws, %.1f ms a chunk",
    chunks, time, 1000 * overhead, 1000 * overhead / chunks)
}
fixed <- c(wall(draws_chunked(2, 2))) - per_draw
say("  a run in 2 chunks costs %.0f ms beyond its draws: %.2f%% of a chunk's work above",
  1000 * fixed, 100 * fixed / (direct / 2))
plan(sequential)
say("\nload average after: %s", load_average())
