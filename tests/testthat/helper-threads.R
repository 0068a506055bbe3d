# Sets a future plan until the calling test ends.
local_plan <- function(..., envir = parent.frame()) {
  old <- future::plan(...)
  do.call(on.exit, list(bquote(future::plan(.(old))), add = TRUE), envir = envir)
}

# Runs `code` on `threads` threads with the throttle off, so that even the
# small calls of the tests share out their work, with the cap at the
# machine's cores lifted (these tests start more threads than cores), and
# with `batch_draws` draws drawn at a time by the Gaussian routine (its own
# choice when NULL).
with_test_threads <- function(threads, code, batch_draws = NULL) {
  old <- options(kestrun.threads = threads, kestrun.thread_min_work = 0,
    kestrun.thread_limit = 1024, kestrun.batch_draws = batch_draws)
  on.exit(options(old))
  code
}

# A call's result and where it leaves R's stream, from seed `seed`.
draws_and_stream <- function(inputs, draws, seed = 1) {
  set.seed(seed)
  result <- native_draws(inputs, draws)
  list(result = result, stream = .Random.seed)
}

# `make tsan` sets KESTRUN_THREAD_SANITIZER for the tests that its runtime
# cannot run as they stand.
skip_under_thread_sanitizer <- function(why) {
  skip_if(nzchar(Sys.getenv("KESTRUN_THREAD_SANITIZER")),
    paste("under ThreadSanitizer:", why))
}

# A mismatch forced through the internal `option` makes a call fall back to
# R's own generator with a warning matching `message`, on one thread and on
# three, with the numbers and stream of the fast path; the forced mismatch is
# not remembered. Returns the expected draws and stream.
expect_fallback <- function(inputs, draws, option, message) {
  expected <- draws_and_stream(inputs, draws)
  old <- options(stats::setNames(list(TRUE), option))
  on.exit(options(old))
  for (threads in c(1, 3)) {
    with_test_threads(threads, {
      expect_warning(fallback <- draws_and_stream(inputs, draws), message)
      expect_identical(fallback, expected)
    })
  }
  options(old)
  expect_warning(expect_identical(draws_and_stream(inputs, draws), expected), NA)
  invisible(expected)
}
