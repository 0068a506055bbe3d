# A short fuzzing run; `make fuzz SEED=.. COUNT=..` runs as many calls as you
# like. See helper-fuzz.R for what each call is checked against.

test_that("fuzzed calls return well-formed results or the documented errors and touch no argument", {
  for (threads in c(1, 3)) with_test_threads(threads, batch_draws = 3, {
    result <- fuzz_native(seed = 20240601 + threads, count = 400)
    expect_identical(vapply(result$failures, fuzz_report, ""), character(0))
    # The run reached the numerical code and every error path of both wrappers.
    expect_setequal(names(result$counts$profile), c("value", "Not compatible with requested type",
      "Not a matrix", "Invalid profile dimensions"))
    expect_setequal(names(result$counts$gaussian), c("value", "Not compatible with requested type",
      "Expecting a single value", "Invalid Gaussian reference dimensions or scale"))
  })
})

test_that("the kernels' routines return well-formed results or their own errors", {
  for (threads in c(1, 3)) with_test_threads(threads, batch_draws = 3, {
    result <- fuzz_kernels(seed = 20261215 + threads, count = 150)
    expect_identical(vapply(result$failures, fuzz_report, ""), character(0))
    # Every routine both returned and refused.
    for (routine in names(result$counts)) {
      expect_setequal(names(result$counts[[routine]]), c("value", "error"))
    }
  })
})
