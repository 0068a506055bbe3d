# Reference simulations in chunks over future backends.
#
# A simulation of `draws` draws can be cut into `chunks` parts that run through
# future.apply::future_lapply(), wherever the user's future::plan() sends them
# (this session, other R sessions, other machines); the package starts no
# workers and runs no parallel loop of its own. Every worker needs kestrun
# installed. The parts come back in order and are stacked into the very list
# native_draws() returns for one piece. Progress is one progressr step per
# finished chunk, seen only where the user asked for progress.
#
# What to expect:
# * chunks = 1 is native_draws() itself: the numbers come from the caller's own
#   stream, which moves on by 2 n draws normal deviates, and nothing beyond
#   kestrun is loaded.
# * chunks > 1 uses future.seed = TRUE: the caller's stream seeds one
#   L'Ecuyer-CMRG stream per chunk (keeping the caller's normal.kind), and each
#   chunk draws from its own stream whatever process runs it. The same seed
#   and the same chunks therefore give identical numbers under every plan and
#   any number of workers, while another number of chunks gives other numbers,
#   and chunks > 1 never reproduces chunks = 1. The caller's stream moves on by
#   a few numbers only, the same under every plan.
# * Cost: L'Ecuyer-CMRG makes a deviate dearer than the default
#   Mersenne-Twister, and the deviates are most of a draw's work, so a draw in
#   a chunk takes about 1.8 times the time of a draw with chunks = 1 on one
#   thread (at n = 10 000 here). Chunks pay off once the workers more than
#   make up for that; the fixed cost of a run through future is some 0.1 s.
# * At most `draws` chunks are used: a chunk without draws has nothing to do,
#   and `chunks = future::nbrOfWorkers()` should also work for a small run.
#   The result of chunks > draws is that of chunks = draws (and so, for
#   draws = 1, that of chunks = 1).

# Sizes of the parts of `draws` draws cut into min(chunks, draws) chunks: the
# first draws %% chunks parts take one draw more than the others, so the
# sizes differ by at most one, are all positive and sum to `draws`. Both
# arguments are whole numbers of at least 1, draws at most .Machine$integer.max.
split_draws <- function(draws, chunks) {
  count <- min(chunks, draws)
  base <- draws %/% count
  extra <- draws %% count
  as.integer(base + (seq_len(count) <= extra))
}

# What native_draws(inputs, draws) returns, simulated in `chunks` parts (see
# the top of this file for what that means for the numbers). `inputs` and
# `draws` arrive checked, as for native_draws(), and `chunks` is a whole
# number of at least 1. `threads`, a checked count, is used by every chunk;
# NULL lets each chunk take kestrun_threads() of the process that runs it.
chunked_draws <- function(inputs, draws, chunks, threads = NULL) {
  sizes <- split_draws(draws, chunks)
  if (length(sizes) == 1L) {
    return(native_draws(inputs, draws, threads))
  }
  require_chunk_packages(call = sys.call(-1L))

  progress <- progressr::progressor(steps = length(sizes))
  parts <- future.apply::future_lapply(sizes, draw_chunk,
    inputs = inputs, threads = threads, progress = progress,
    future.seed = TRUE, future.label = "kestrun-%d")
  stack_parts(parts)
}

# One chunk, run wherever the plan puts it. Defined at the top level so that
# the function shipped to a worker refers to the kestrun namespace (loaded
# there from the worker's library) instead of carrying the caller's frame and
# everything in it; only `inputs` and the progressor travel. future.packages
# is left alone on purpose: it would attach kestrun to the search path of
# every session that runs a chunk, the caller's own under plan(sequential).
draw_chunk <- function(size, inputs, threads, progress) {
  part <- native_draws(inputs, size, threads)
  progress()
  part
}

# The parts stacked in order into the shape of one piece. "paths" not kept is
# 0 x 0 in every part and stays the first part's: rbind() would add dimnames.
stack_parts <- function(parts) {
  element <- function(name) lapply(parts, `[[`, name)
  paths <- element("paths")
  list(
    maxima = do.call(rbind, element("maxima")),
    paths = if (length(paths[[1L]]) == 0L) paths[[1L]] else do.call(rbind, paths),
    constant = do.call(c, element("constant")),
    power = do.call(c, element("power"))
  )
}

# Stops, naming what to install, unless the packages that chunks > 1 relies
# on are installed; the error is reported against `call`. They are suggested,
# not imported: chunks = 1 needs neither.
require_chunk_packages <- function(call = sys.call(-1L),
                                   needed = c("future.apply", "progressr")) {
  absent <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
  if (length(absent) > 0L) {
    stop(errorCondition(
      sprintf(paste0("`chunks` > 1 runs the chunks through future.apply with ",
        "progress from progressr; install %s first: install.packages(%s)."),
        paste(absent, collapse = " and "),
        deparse(absent)),
      call = call))
  }
}
