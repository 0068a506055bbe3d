# Reaches the profile routine the way the package's own R code does.
profile_call <- function(values, penalty, grid) {
  .Call("_kestrun_direct_profile_cpp", values, penalty, grid, PACKAGE = "kestrun")
}

# Brute force: at every level, the larger of 0 and the best column.
brute_profile <- function(values, penalty, grid) {
  out <- matrix(0, nrow(values), length(grid))
  for (j in seq_len(nrow(values))) {
    for (g in seq_along(grid)) {
      out[j, g] <- max(0, values[j, ] - grid[g] * penalty)
    }
  }
  out
}

# The condition raised by a native routine: its class chain, exact message and
# no C++ stack trace.
expect_native_error <- function(expr, first_class, message, label = NULL) {
  condition <- tryCatch(expr, error = identity)
  expect_identical(class(condition), c(first_class, "C++Error", "error", "condition"),
    label = label)
  expect_identical(conditionMessage(condition), message, label = label)
  expect_null(condition$cppstack, label = label)
  invisible(condition)
}

# Unlike modifyList(), keeps a replacement that is NULL.
replace_arguments <- function(args, changes) {
  for (name in names(changes)) args[name] <- list(changes[[name]])
  args
}
