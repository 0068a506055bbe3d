# Reference simulations in chunks over future backends.
#
# A simulation of `draws` draws can be cut into `chunks` parts that run through
# future.apply::future_lapply(), wherever the user's future::plan() sends them
# (this session, other R sessions, other machines); the package starts no
# workers and runs no parallel loop of its own. Every worker needs kestrun
# installed. The parts come back in order and are stacked into the very list
# one piece returns. Progress is one progressr step per block of draws, seen
# only where the user asked for progress.
#
# What runs is a job (gaussian_job(), test_job()): a native simulation that
# makes a number of draws from R's stream, each taking a fixed number of
# uniforms under Inversion, and returns a list whose elements stack by draw.
#
# What to expect:
# * chunks = 1 is the job's run itself: the numbers come from the caller's
#   own stream, which moves on by the draws' normal deviates, and nothing
#   beyond kestrun is loaded.
# * chunks > 1 with R's Inversion normal kind (the default): the chunks are
#   sub-streams of one L'Ecuyer-CMRG stream (see draw_stream() in streams.R),
#   chunk c starting first_c draws' uniforms in, first_c being its first draw
#   (4 n or 2 n uniforms a draw, as the job takes them). Their states go to
#   future_lapply() as future.seed, so each chunk draws
#   exactly the uniforms one piece would draw from that stream: the result is
#   the same for every `chunks`, plan, worker count and thread count. Under
#   RNGkind("L'Ecuyer-CMRG") the stream is the caller's own, so chunks = k is
#   chunks = 1, numbers and the state left behind; under other uniform kinds
#   the stream is derived from six of the caller's uniforms, and the caller's
#   stream stays just past them.
# * chunks > 1 with other normal kinds: they take no fixed number of uniforms
#   per deviate, so there are no sub-streams to cut; future.seed = TRUE seeds
#   one L'Ecuyer-CMRG stream per chunk from the caller's stream (keeping the
#   caller's normal kind). The same seed and the same chunks give identical
#   numbers under every plan and any number of workers, another number of
#   chunks other numbers. The caller's stream moves on by a few numbers only,
#   the same under every plan.
# * Cost: under Inversion a chunk's draws cost what they cost in one piece
#   (kestrun's own L'Ecuyer-CMRG is as fast as R's default generator); the
#   fixed cost of a run through future is some 0.1 s.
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

# A job of the Gaussian reference with checked `inputs` (see native_draws()):
# 4 n uniforms a draw; blocks of about 2^24 positions, some 0.3 s of work on
# one thread, so that progress comes a few times a second and a small call
# is one block.
gaussian_job <- function(inputs) {
  n <- length(inputs$cumulative_weights)
  list(run = native_draws, args = inputs, uniforms = 4 * n,
    block = max(1, floor(2^24 / n)))
}

# What job$run(job$args, draws) returns, simulated in `chunks` parts (see
# the top of this file for what that means for the numbers). `draws`
# arrives checked, and `chunks` is a whole number of at least 1. `threads`,
# a checked count, is used by every chunk; NULL lets each chunk take
# kestrun_threads() of the process that runs it. `stream` is draw_stream()'s
# value for these chunks, taken from the caller's generator just before (a
# caller that records it passes it in).
#
# Each chunk runs its draws in blocks of `block` draws (the job's, or the
# option kestrun.block_draws, for the tests), one native call each:
# consecutive calls take consecutive stretches of the stream, so the numbers
# are those of one call whatever the blocks. Progress is one progressr step
# per block, signalled only when progressr is loaded (a user who asked for
# progress has loaded it; nobody else is listening), and shown as the user's
# handlers decide.
chunked_draws <- function(job, draws, chunks, threads = NULL,
                          stream = draw_stream(length(split_draws(draws, chunks)),
                            call = sys.call(-1L)),
                          block = getOption("kestrun.block_draws", job$block)) {
  sizes <- split_draws(draws, chunks)
  steps <- sum(ceiling(sizes / block))
  if (length(sizes) == 1L) {
    progress <- if (isNamespaceLoaded("progressr")) {
      progressr::progressor(steps = steps)
    }
    return(draw_chunk(draws, job, threads, progress, block = block))
  }
  require_chunk_packages(call = sys.call(-1L))
  seeds <- TRUE
  if (!is.null(stream)) {
    starts <- run_starts(stream_words(stream), job$uniforms, sizes)
    seeds <- lapply(starts[seq_along(sizes)], stream_seed, code = stream[1])
    # Where the caller's generator is left: past the draws on its own
    # stream, or just past the uniforms that made the stream.
    after <- if (RNGkind()[1] == "L'Ecuyer-CMRG") {
      stream_seed(starts[[length(starts)]], stream[1])
    } else {
      get(".Random.seed", envir = globalenv(), inherits = FALSE)
    }
    # A plan that runs the chunks in this session sets the generator for
    # each of them.
    on.exit(assign(".Random.seed", after, envir = globalenv()))
  }

  progress <- progressr::progressor(steps = steps)
  parts <- future.apply::future_lapply(sizes, draw_chunk,
    job = job, threads = threads, progress = progress, block = block,
    future.seed = seeds, future.label = "kestrun-%d")
  stack_parts(parts)
}

# Runs chunked_draws() as a result that can be replayed needs it: the
# session's generator seeded first when unused (as its first use would seed
# it from the clock), its state before the draws, the stream the chunks
# take, and the chunks used.
recorded_draws <- function(job, draws, chunks, threads, call) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    set.seed(NULL)
  }
  rng_state <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  used_chunks <- length(split_draws(draws, chunks))
  stream <- draw_stream(used_chunks, call)
  result <- with_plain_session_seed(used_chunks > 1 && !is.null(stream),
    chunked_draws(job, draws, chunks, threads = threads, stream = stream))
  list(result = result, rng_kind = RNGkind(), rng_state = rng_state,
    chunks = used_chunks, stream = stream)
}

# One chunk of `size` draws of `job`, in blocks, run wherever the plan puts
# it. Defined at the top level so that the function shipped to a worker
# refers to the kestrun namespace (loaded there from the worker's library)
# instead of carrying the caller's frame and everything in it; only the
# arguments and the progressor travel (the job's run is a function of the
# namespace). future.packages is left alone on purpose: it would attach
# kestrun to the search path of every session that runs a chunk, the
# caller's own under plan(sequential).
draw_chunk <- function(size, job, threads, progress, block = size) {
  blocks <- split_blocks(size, block)
  parts <- vector("list", length(blocks))
  for (i in seq_along(blocks)) {
    parts[[i]] <- job$run(job$args, blocks[i], threads)
    if (!is.null(progress)) progress()
  }
  if (length(parts) == 1L) parts[[1L]] else stack_parts(parts)
}

# `size` draws as consecutive blocks of `block` draws, the last one smaller.
split_blocks <- function(size, block) {
  count <- ceiling(size / block)
  as.integer(c(rep(block, count - 1), size - block * (count - 1)))
}

# The parts stacked in order into the shape of one piece, element by
# element: matrices by rows, vectors end to end. A matrix of no values
# (paths not kept, 0 x 0 in every part) stays the first part's: rbind()
# would add dimnames.
stack_parts <- function(parts) {
  first <- parts[[1L]]
  stacked <- lapply(names(first), function(name) {
    element <- lapply(parts, `[[`, name)
    if (!is.matrix(element[[1L]])) return(do.call(c, element))
    if (length(element[[1L]]) == 0L) element[[1L]] else do.call(rbind, element)
  })
  stats::setNames(stacked, names(first))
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
