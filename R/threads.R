#' Threads of the compiled routines
#'
#' [profile_maxima()] shares the rows of its matrix among threads, and
#' [gaussian_reference()] has R's own thread draw the deviates while other
#' threads turn them into paths, statistics and profile maxima. How many
#' threads a call uses never changes a number: the results, and the state of
#' R's random number generator after the call, are identical bit for bit for
#' every thread count, on every machine.
#'
#' `kestrun_threads()` gives the count that both functions take by default:
#' the option `kestrun.threads` when it is set, otherwise the cores available
#' to this session as [parallelly::availableCores()] counts them. That count
#' honours the limits a session runs under: CPU quotas and sets of Linux
#' control groups (cgroups), the limit of 2 under `R CMD check`, schedulers
#' such as Slurm or PBS, and `mc.cores`; inside a worker of a `future`
#' backend it is 1, so parallel chunks never oversubscribe the machine.
#'
#' @section Setting the count:
#' * for one call: `profile_maxima(..., threads = 4)`;
#' * for the session: `options(kestrun.threads = 4)`;
#' * one thread (R's own) for everything: `options(kestrun.threads = 1)`.
#'
#' Either must be a whole number of at least 1; more threads than cores is
#' allowed but gains nothing. A call that is too small to gain from threads
#' runs on one thread whatever the count, and no call starts more than 1024.
#' Threads are started for a call and joined before it returns, so a process
#' forked by [parallel::mclapply()] or `future::plan(multicore)` inherits none
#' and its calls run normally.
#'
#' @section Threads and chunks:
#' `gaussian_reference(chunks = k)` cuts the draws into chunks that run
#' wherever [future::plan()] sends them; each chunk then runs on threads of
#' the process that runs it. With the default `threads`, a chunk takes that
#' process's own `kestrun_threads()`: 1 in a worker of a parallel backend,
#' this session's count under `plan(sequential)`. An explicit `threads` is
#' used by every chunk, wherever it runs. Neither changes any number: those
#' depend only on the seed and `chunks`.
#'
#' @return `kestrun_threads()`: the number of threads, an integer of at least
#'   1.
#' @seealso [profile_maxima()], [gaussian_reference()].
#' @export
#' @examples
#' kestrun_threads()
#' old <- options(kestrun.threads = 1)
#' kestrun_threads()
#' options(old)
kestrun_threads <- function() {
  threads <- getOption("kestrun.threads")
  if (is.null(threads)) {
    return(available_cores())
  }
  check_count(threads, "options(kestrun.threads)", sys.call(-1L))
}

# parallelly::availableCores() asks the system (it may even run `nproc`),
# which costs milliseconds: the answer is kept for the process and the
# `mc.cores` it was given for. A forked child is another process, and a
# future worker gets its own `mc.cores`, so either asks again.
available_cores <- local({
  known <- NULL
  function() {
    key <- list(Sys.getpid(), getOption("mc.cores"))
    if (!identical(known$key, key)) {
      cores <- max(1L, as.integer(parallelly::availableCores()))
      known <<- list(key = key, cores = cores)
    }
    known$cores
  }
})

# Runs `code` with the option the compiled routines read their thread count
# from set to `threads` (kestrun_threads() when NULL), restoring the caller's
# setting afterwards.
with_threads <- function(threads, code) {
  if (is.null(threads)) threads <- kestrun_threads()
  old <- options(kestrun.threads = threads)
  on.exit(options(old))
  code
}
