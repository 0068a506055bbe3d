# The package's only doors to its compiled routines. Arguments arrive checked
# and coerced by the exported functions; the routines keep their own backstop
# checks on shapes and scales. The routines read their thread count from the
# option kestrun.threads, set here for the call; `threads` is a checked count,
# or NULL for kestrun_threads() of the process that runs the call.

native_profile <- function(values, penalty, grid, threads = NULL) {
  with_threads(threads, .Call(`_kestrun_direct_profile_cpp`, values, penalty, grid))
}

# `inputs`: named list of cumulative_weights, total_weights, levels,
# total_loadings, penalty, weight_base, drift, scale, grid, keep_paths,
# absolute, exponent and weight_floor; `draws`: the number of draws to run.
native_draws <- function(inputs, draws, threads = NULL) {
  with_threads(threads, .Call(`_kestrun_direct_gaussian_cpp`,
    inputs$cumulative_weights, inputs$total_weights, inputs$levels,
    inputs$total_loadings, inputs$penalty, inputs$weight_base, inputs$drift,
    inputs$scale, inputs$grid, draws, inputs$keep_paths, inputs$absolute,
    inputs$exponent, inputs$weight_floor))
}
