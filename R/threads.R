#' Threads of the compiled routines
#'
#' [profile_maxima()] shares the rows of its matrix among threads.
#' [gaussian_reference()] shares its draws: under `RNGkind("L'Ecuyer-CMRG")`
#' with the Inversion normal kind each thread makes the uniforms of its own
#' draws from R's state jumped ahead to them, and under other kinds R's own
#' thread draws the deviates while other threads turn them into paths,
#' statistics and profile maxima. How many threads a call uses never changes
#' a number: the results, and the state of R's random number generator after
#' the call, are identical bit for bit for every thread count, on every
#' machine.
#'
#' `kestrun_threads()` gives the count that both functions take by default:
#' the option `kestrun.threads` when it is set, otherwise the cores available
#' to this session as [parallelly::availableCores()] counts them. That count
#' honours the limits a session runs under: CPU quotas and sets of Linux
#' control groups (cgroups), the limit of 2 under `R CMD check`, schedulers
#' such as Slurm or PBS, and `mc.cores`. Inside a worker of a `future`
#' backend it is that worker's own count: a plan of two or more background
#' workers (`multisession`, `multicore`, `cluster`) gives each of them one
#' core (future sets `mc.cores = 1` there), so parallel chunks do not
#' oversubscribe the machine, while `plan(multisession, workers = 1)`, like
#' `plan(sequential)`, runs futures in this session, with all of its cores.
#'
#' @section Setting the count:
#' * for one call: `profile_maxima(..., threads = 4)`;
#' * for the session: `options(kestrun.threads = 4)`;
#' * one thread (R's own) for everything: `options(kestrun.threads = 1)`.
#'
#' Either must be a whole number of at least 1. A call starts at most as many
#' threads as there are cores the process may run on, whatever is asked: on
#' Linux the cores of its CPU affinity (so `taskset -c 0 Rscript ...`, or a
#' container or batch job bound to some cores, gets that many), elsewhere
#' the machine's cores (`std::thread::hardware_concurrency()`). A CPU quota
#' of a control group (cgroup) that [parallelly::availableCores()] also
#' counts does not cap a call's threads; it lowers only the default count.
#' A larger count is allowed but gains nothing, and costs no memory, since
#' scratch and buffers grow with the threads started. A
#' call that is too small to gain from threads runs on one thread whatever
#' the count. Threads are started for a call and joined before it returns,
#' so a process forked by [parallel::mclapply()] or `future::plan(multicore)`
#' inherits none and its calls run normally; a thread that cannot be started
#' is done without.
#'
#' @section Threads and chunks:
#' `gaussian_reference(chunks = k)` cuts the draws into chunks that run
#' wherever [future::plan()] sends them; each chunk then runs on threads of
#' the process that runs it. With the default `threads`, a chunk takes that
#' process's own `kestrun_threads()`: 1 in a worker of a plan of two or more
#' workers, this session's count under `plan(sequential)`. An explicit
#' `threads` is used by every chunk, wherever it runs. Neither changes any
#' number: under the Inversion normal kind those depend only on the seed (and
#' on whether `chunks` is 1, unless the generator is L'Ecuyer-CMRG), under
#' other normal kinds on the seed and `chunks`.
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
