# Scaling of a chunked reference simulation (8 chunks) from this session on
# one thread (plan(sequential)) and from one worker to two, beside what the
# machine itself gives two plain rnorm() loops, and the fixed cost of a chunk
# (futures, shipping the inputs, collecting the parts). The machine's own
# scaling is measured twice: on plain rnorm() loops and on the simulation's
# own work split in two forked halves.
#
#   Rscript bench/scale.R [draws] [repetitions]   (from the package directory)
#
# `draws` (default 6000, about 4 to 5 s on one idle core here) is the size of
# the simulation at n = 10 000. Each repetition (default 3) times every
# configuration once, in turn, so that a change in the machine's load touches
# all of them alike; the least time of each is reported. Needs kestrun
# installed (R_LIBS=dir when it is in a library of your own), future,
# future.apply and progressr. The machine may be shared: the load average is
# printed with every measurement.

library(future)
# Each chunk on one thread, here as in the workers, so that the scaling shown
# is that of chunks alone.
options(kestrun.threads = 1)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
draws <- if (length(args) >= 1) 8 * ceiling(args[1] / 8) else 6000
repetitions <- if (length(args) >= 2) args[2] else 3

load_average <- function() {
  paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")
}
elapsed <- function(expr) {
  gc()
  unname(system.time(expr)[["elapsed"]])
}
say <- function(...) cat(sprintf(...), "\n", sep = "")

say("R %s on %s, %d cores; kestrun %s, future %s, future.apply %s",
  getRversion(), sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
    value = TRUE)[1]), parallel::detectCores(), packageVersion("kestrun"),
  packageVersion("future"), packageVersion("future.apply"))
say("load average before: %s", load_average())

# A realistic problem size: n = 10 000 positions.
source(file.path("bench", "chunk-inputs.R"))
n <- 10000
inputs <- chunk_inputs(n)
draws_chunked <- function(draws, chunks) kestrun:::chunked_draws(inputs, draws, chunks)

# Workers are started, and have loaded kestrun, before any timing.
use_workers <- function(workers) {
  plan(multisession, workers = workers)
  invisible(draws_chunked(2, 2))
}

# The machine's own allowance: two loops of bare rnorm() calls from the
# default generator, each taking as many deviates as half the simulation
# (draws / 2 draws of 2 n), one after the other and two at once.
rnorm_loop <- function(i) {
  for (j in seq_len(draws / 2)) rnorm(2 * n)
  NULL
}
# Both halves of `work` in forked children: one child running them one after
# the other, or two children at once; either way in fresh processes, as the
# workers are, and not in this session (whose heap is larger).
in_children <- function(work, children) {
  halves <- if (children == 1) list(1:2) else list(1, 2)
  parallel::mclapply(halves, function(i) lapply(i, work), mc.cores = children,
    mc.preschedule = FALSE)
}
# The same allowance for the simulation's own work: two halves of it, each a
# plain native_draws() call on one thread in a forked child, without future.
# Its scaling shows what sharing the machine's caches and execution units
# costs this workload, which the rnorm() loops, with a working set a tenth
# the size, do not show.
simulation_half <- function(i) {
  set.seed(i)
  kestrun:::native_draws(inputs, draws / 2, threads = 1L)
  NULL
}

configurations <- list(
  "one piece in this session (chunks = 1)" = list(
    setup = function() plan(sequential),
    run = function() draws_chunked(draws, 1)),
  "8 chunks in this session (sequential)" = list(
    setup = function() plan(sequential),
    run = function() draws_chunked(draws, 8)),
  "1 worker  (multisession, workers = I(1))" = list(
    setup = function() use_workers(I(1)),
    run = function() draws_chunked(draws, 8)),
  "2 workers (multisession, workers = 2)" = list(
    setup = function() use_workers(2),
    run = function() draws_chunked(draws, 8)),
  "rnorm loops, one child, one after the other" = list(
    setup = function() plan(sequential),
    run = function() in_children(rnorm_loop, 1)),
  "rnorm loops, two children at once" = list(
    setup = function() plan(sequential),
    run = function() in_children(rnorm_loop, 2)),
  "simulation halves, one child" = list(
    setup = function() plan(sequential),
    run = function() in_children(simulation_half, 1)),
  "simulation halves, two children at once" = list(
    setup = function() plan(sequential),
    run = function() in_children(simulation_half, 2))
)

say("\nsimulation: n = %d, %d grid levels, %d draws in 8 chunks of %d; %d repetitions",
  n, length(inputs$grid), draws, draws / 8, repetitions)
times <- matrix(NA_real_, repetitions, length(configurations),
  dimnames = list(NULL, names(configurations)))
results <- list()
for (r in seq_len(repetitions)) {
  for (name in names(configurations)) {
    configuration <- configurations[[name]]
    configuration$setup()
    load <- load_average()
    set.seed(1)
    times[r, name] <- elapsed(value <- configuration$run())
    if (r == 1 && grepl("worker|chunks in", name)) results[[name]] <- value
    say("  run %d  %-44s %6.2f s   load before %s", r, name, times[r, name], load)
  }
}
stopifnot(identical(results[[1]], results[[2]]), identical(results[[1]], results[[3]]))
# set.seed(1) under Mersenne-Twister: 8 chunks are one stretch of a derived
# stream, one piece the session's own; every plan gives the same numbers.

best <- apply(times, 2, min)
say("\nleast of %d:", repetitions)
for (name in names(best)) say("  %-44s %6.2f s", name, best[[name]])
package_ratio <- best[[4]] / best[[2]]
machine_ratio <- best[[6]] / best[[5]]
work_ratio <- best[[8]] / best[[7]]
say("2 workers against this session on one thread: package %.3f, machine %.3f (package / machine %.3f)",
  package_ratio, machine_ratio, package_ratio / machine_ratio)
say("  machine's own scaling of the simulation's work: %.3f (package / that %.3f)",
  work_ratio, package_ratio / work_ratio)
say("2 workers against 1 worker: %.3f", best[[4]] / best[[3]])
say("8 chunks in this session against one piece: %.3f", best[[2]] / best[[1]])
say("2 workers against one piece in this session: %.3f", best[[4]] / best[[1]])
say("one piece: %.3f ms a draw", 1000 * best[[1]] / draws)

# Fixed cost: chunks of one draw each, on two warm workers. Whatever the run
# takes beyond its draws is the price of the futures, of shipping `inputs`
# and the seeds, and of collecting the parts.
# A draw in a chunk costs what it costs in the 8-chunk run in this session.
use_workers(2)
per_draw <- best[[2]] / draws
say("\nfixed cost (2 warm workers, one draw a chunk; inputs %.2f MB serialized)",
  length(serialize(inputs, NULL)) / 1e6)
for (chunks in c(2, 8, 32)) {
  time <- min(replicate(repetitions, elapsed(draws_chunked(chunks, chunks))))
  overhead <- time - chunks * per_draw / 2
  say("  %2d chunks: %.3f s, %.0f ms beyond the draws, %.1f ms a chunk   load %s",
    chunks, time, 1000 * overhead, 1000 * overhead / chunks, load_average())
}
fixed <- min(replicate(repetitions, elapsed(draws_chunked(2, 2)))) - per_draw
say("  a run in 2 chunks costs %.0f ms beyond its draws: %.2f%% of a chunk's work above",
  1000 * fixed, 100 * fixed / (best[[2]] / 8))
plan(sequential)
say("\nload average after: %s", load_average())
