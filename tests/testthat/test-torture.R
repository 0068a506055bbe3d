# Under gctorture every allocation runs the garbage collector, so an R object
# that native code holds without protection is reclaimed at once: the result
# changes or R crashes. The calls are small to keep this affordable.
#
# The byte-code compiler is off for this file: R compiles a small function at
# its second call, here the tortured one, and compiling under gctorture took
# over a minute without reaching any native code. It is back on at the end.
torture_jit <- compiler::enableJIT(0)

torture_gaussian_args <- function(keep_paths = TRUE, absolute = FALSE) {
  position <- (1:6) / 6
  list(cumulative_weights = 1 + position, total_weights = 2 - position,
       levels = cumsum(position), total_loadings = position - 0.5,
       penalty = c(0.5, 2, 0, 1, 1, 3), weight_base = position * (1 - position),
       drift = position, scale = 1.5, grid = c(0, 0.25, 1, 4), draws = 3L,
       keep_paths = keep_paths, absolute = absolute, exponent = 0.5, weight_floor = 0.05)
}

torture_profile_args <- list(values = matrix(c(1, -2, 3.5, 0.25, 4, -1, 2, 2.5), 2),
  penalty = c(1, 0, 2.5, 1), grid = c(0, 0.5, 1, 3))

with_args <- function(args, ...) {
  changes <- list(...)
  args[names(changes)] <- changes
  args
}

# Each case: the call, and what it must give (a value, or the error message).
# The "warn = 2" cases turn a coercion warning into an R error inside the
# conversion, which unwinds the C++ stack through Rcpp's long-jump path.
torture_cases <- list(
  "profile" = list(expect = "value",
    call = function() dotcall_profile(torture_profile_args)),
  "profile, integer matrix and no rows" = list(expect = "value",
    call = function() dotcall_profile(with_args(torture_profile_args,
      values = matrix(integer(0), 0, 4), grid = 1:3))),
  "profile, character values" = list(
    expect = "Not compatible with requested type: [type=character; target=double].",
    call = function() dotcall_profile(with_args(torture_profile_args, values = matrix("a", 2, 4)))),
  "profile, values not a matrix" = list(expect = "Not a matrix.",
    call = function() dotcall_profile(with_args(torture_profile_args, values = 1:8))),
  "profile, penalty too short" = list(expect = "Invalid profile dimensions.",
    call = function() dotcall_profile(with_args(torture_profile_args, penalty = 1:3))),
  "profile, coercion warning as error" = list(
    expect = "(converted from warning) imaginary parts discarded in coercion",
    call = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      dotcall_profile(with_args(torture_profile_args, values = matrix(1i, 2, 4)))
    }),
  "gaussian, paths" = list(expect = "value",
    call = function() {
      set.seed(7)
      dotcall_gaussian(torture_gaussian_args())
    }),
  "gaussian, absolute, coerced arguments" = list(expect = "value",
    call = function() {
      set.seed(8)
      dotcall_gaussian(with_args(torture_gaussian_args(keep_paths = FALSE, absolute = TRUE),
        levels = 1:6, draws = 2.5, scale = 2L, absolute = 1))
    }),
  "gaussian, keep_paths of length 2" = list(expect = "Expecting a single value: [extent=2].",
    call = function() dotcall_gaussian(with_args(torture_gaussian_args(), keep_paths = c(TRUE, FALSE)))),
  "gaussian, list as drift" = list(
    expect = "Not compatible with requested type: [type=list; target=double].",
    call = function() dotcall_gaussian(with_args(torture_gaussian_args(), drift = as.list(1:6)))),
  "gaussian, no draws" = list(expect = "Invalid Gaussian reference dimensions or scale.",
    call = function() dotcall_gaussian(with_args(torture_gaussian_args(), draws = 0L))),
  "gaussian, coercion warning as error" = list(
    expect = "(converted from warning) imaginary parts discarded in coercion",
    call = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      dotcall_gaussian(with_args(torture_gaussian_args(), cumulative_weights = 1:6 + 1i))
    })
)

# The kernels' routines: a reference (draws on threads), the data's
# statistics, the weights with a singular regime, and a setup's error.
torture_basis <- qr.Q(qr(cbind(1, c(0, 1, 0, 2, 1, 3, 2, 4))))
torture_cusum_setup <- list(standardising = c(0, 0, 1, 1.2, 1.1, 1, 0, 0),
  penalty = c(1, 0.5, 0, 0, 0.25, 0.5, 1, 1), grid = c(0, 0.5, 2), residual_df = 6,
  trim = 0.15)
# A recursive source: the basis's second column is the response's lag.
torture_recursive <- list(type = "recursive", X = cbind(1, c(0, 1, 0, 2, 1, 3, 2, 4)),
  coefficients = c(0.5, 0.5), lag_columns = 2, lag_orders = 1, errors = "resample",
  residuals = c(1, -0.5, 0.25, -1, 0.75, 0.5, -0.25, -0.75), sigma = 1)
torture_cases <- c(torture_cases, list(
  "kernels, reference" = list(expect = "value",
    call = function() {
      set.seed(10)
      dotcall_kernels("reference", list("cusum", torture_cusum_setup,
        torture_basis, 4L, NA_real_, list(type = "none")))
    }),
  "kernels, reference redrawing the regressors" = list(expect = "value",
    call = function() {
      set.seed(11)
      dotcall_kernels("reference", list("cusum", torture_cusum_setup,
        torture_basis, 4L, NA_real_, torture_recursive))
    }),
  "kernels, observed" = list(expect = "value",
    call = function() dotcall_kernels("observed", list("cusum", torture_cusum_setup,
      cbind(c(1, -2, 0.5, 3, -1, 0, 2, -3.5), 8:1 - 4.5), c(NA, 2)))),
  "kernels, weights of a singular regime" = list(expect = "value",
    call = function() dotcall_kernels("weights", list(cbind(torture_basis,
      c(1, rep(0, 7))), 1L, 6L))),
  "kernels, setup without its grid" = list(
    expect = "The setup of the cusum kernel: `grid` is missing.",
    call = function() dotcall_kernels("observed", list("cusum",
      torture_cusum_setup[-3], matrix(1, 8, 1), NA_real_)))
))

torture_outcome <- function(call, torture) {
  if (torture) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
  }
  tryCatch(call(), error = function(e) conditionMessage(e))
}

test_that("every routine gives the same results and errors under gctorture", {
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) with_generator(kind, "Inversion",
  for (threads in c(1, 3)) with_test_threads(threads, batch_draws = 2, {
    # The routines that draw nothing: once is enough.
    names <- names(torture_cases)
    if (kind != "Mersenne-Twister") {
      names <- grep("^gaussian|^kernels, reference", names, value = TRUE)
    }
    for (name in names) {
      case <- torture_cases[[name]]
      plain <- torture_outcome(case$call, torture = FALSE)
      stream <- .Random.seed
      if (identical(case$expect, "value")) {
        expect_false(is.character(plain), label = name)
      } else {
        expect_identical(plain, case$expect, label = name)
      }
      expect_identical(torture_outcome(case$call, torture = TRUE), plain, label = name)
      expect_identical(.Random.seed, stream, label = paste(name, "stream"))
    }
  }))
})

# Not under gctorture: its first collection would take the pending interrupt
# before the call starts. Under L'Ecuyer-CMRG the threads make their own
# uniforms and the interpreter's thread writes R's state before each poll.
test_that("an interrupt pending at a Gaussian call ends it at the first poll, after one draw", {
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) with_generator(kind, "Inversion", {
    for (threads in c(1, 3)) with_test_threads(threads, batch_draws = 2, {
      args <- torture_gaussian_args()
      # R itself may notice the interrupt before the call starts; then try again.
      for (attempt in 1:5) {
        set.seed(9)
        outcome <- tryCatch({
          tools::pskill(Sys.getpid(), tools::SIGINT)
          dotcall_gaussian(args)
        }, interrupt = function(e) "interrupted")
        stream <- .Random.seed
        set.seed(9)
        if (!identical(stream, .Random.seed)) break
      }
      expect_identical(outcome, "interrupted")
      rnorm(2 * length(args$cumulative_weights))
      expect_identical(stream, .Random.seed, label = paste(kind, threads, "threads"))
    })
  })
})

compiler::enableJIT(torture_jit)
