# The doors to the package's second library, kestrun_kernels: the tests'
# statistics kernels (their draws under the hypothesis and the data's
# statistics, one computation for both), the F statistics' weights, the
# stream's deviates and R's L'Ecuyer-CMRG jumps. Arguments arrive checked and
# of the types the routines take; the routines check them again. An error in
# a routine (which the checks before it leave for failures such as a lack of
# memory) reaches the caller as a condition of class "kestrun_error" that
# keeps the routine's message and classes.
#
# The routines are called through the addresses of their registered symbols
# (which useDynLib() makes objects of the namespace): R CMD check takes a
# second library's symbol objects for another package's, and R finds a
# routine named by a string only in the library named like the package.

kernel_errors <- function(code) {
  tryCatch(code, `C++Error` = function(e) {
    stop(structure(class = c("kestrun_error", class(e)),
      list(message = conditionMessage(e), call = NULL)))
  })
}

# `draws` draws of the kernel `kernel` with inputs `setup` for the design
# with orthonormal basis `basis` (n x k), their errors from `source` (see
# bootstrap_draws()): list(values = a draws x width matrix), as a job's run
# returns its draws (see chunked_draws()). `scale` is NA to studentise each
# draw by its own residuals, else the known scale. `threads`: a checked
# count, or NULL for kestrun_threads().
kernel_draws <- function(args, draws, threads = NULL) {
  list(values = with_threads(threads, kernel_errors(.Call(
    `_kestrun_kernels_test_reference_cpp`$address, args$kernel,
    args$setup, args$basis, as.integer(draws), as.double(args$scale),
    args$source))))
}

# The kernel's rows for the data's residuals (n x S, a series a column),
# each scaled by its `scales` (NA: its own): list(values, locations, paths,
# scales).
kernel_observed <- function(kernel, setup, residuals, scales) {
  kernel_errors(.Call(`_kestrun_kernels_test_observed_cpp`$address, kernel,
    setup, residuals, as.double(scales)))
}

# The F statistics' weights of the candidates first..last (see
# f_breaks()): list(weights, singular).
kernel_f_weights <- function(basis, first, last) {
  kernel_errors(.Call(`_kestrun_kernels_f_weights_cpp`$address, basis,
    as.integer(first), as.integer(last)))
}

# The moving estimates' weights of the windows of `width` observations (see
# me_setup()): list(weights, singular), singular the first observation of
# the first window whose regressors are linearly dependent (0 for none).
kernel_me_weights <- function(basis, rotation, width) {
  kernel_errors(.Call(`_kestrun_kernels_me_weights_cpp`$address, basis,
    rotation, as.integer(width)))
}

# The residuals of each of `draws` draws of the residual source `source`
# (see bootstrap_draws()) for the design with orthonormal basis `basis`, one
# draw a column, as a reference's draws take them from R's stream.
source_residuals <- function(source, basis, draws, threads = NULL) {
  with_threads(threads, kernel_errors(.Call(
    `_kestrun_kernels_source_residuals_cpp`$address, source, basis,
    as.integer(draws))))
}

# The n deviates of each of `draws` draws, as the kernels' draws take them
# from R's stream, one draw a column.
stream_deviates <- function(n, draws, threads = NULL) {
  with_threads(threads, kernel_errors(.Call(
    `_kestrun_kernels_stream_deviates_cpp`$address, as.integer(n),
    as.integer(draws))))
}

# L'Ecuyer-CMRG states, the columns of a 6-row matrix of words (doubles),
# each `steps` steps on, `times` times over; and the states 0, steps, ...,
# (count - 1) steps on from each, column t k + p the t-th of column p.
lecuyer_advance <- function(states, steps, times = 1) {
  kernel_errors(.Call(`_kestrun_kernels_lecuyer_advance_cpp`$address,
    states, as.double(steps), as.double(times)))
}

lecuyer_orbit <- function(states, steps, count) {
  kernel_errors(.Call(`_kestrun_kernels_lecuyer_orbit_cpp`$address,
    states, as.double(steps), as.integer(count)))
}

# The dynamic programme of multiple breaks (see breaks_partitions()) on the
# response `y` over the basis `basis` (n x k), regimes of at least `h`
# observations, up to `max_breaks` breaks: list(rss, breaks, singular).
kernel_breaks_fit <- function(basis, y, h, max_breaks) {
  kernel_errors(.Call(`_kestrun_kernels_breaks_fit_cpp`$address, basis,
    as.double(y), as.integer(h), as.integer(max_breaks)))
}

# The namespace loads both libraries (useDynLib, see kestrun-package.R);
# unloading it unloads them too, so that a reinstalled package loads its
# new code in the same session.
.onUnload <- function(libpath) {
  library.dynam.unload("kestrun_kernels", libpath)
  library.dynam.unload("kestrun", libpath)
}
