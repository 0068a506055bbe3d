# The options of the tests' calls, one object for run_test(). A test's
# options are the arguments of its default method after the data, written
# there once with their defaults and documentation; its other methods (the
# formula's, lm()'s) take them through `...`, matched by test_options() as a
# call of the default method matches them: by name, in full or in part, or
# by position, and an argument the method does not take stops naming it.

# The names of the options of a test's default method `method`: its
# arguments after the first, less `...`.
option_names <- function(method) {
  setdiff(names(formals(method))[-1], "...")
}

# The options given through `...` to a method whose options are those of the
# default method `method`, as method_options() reads them in that method.
test_options <- function(method, ..., call) {
  names <- option_names(method)
  collect <- function() NULL
  formals(collect) <- formals(method)[-1]
  body(collect) <- quote({
    check_no_dots(..., call = call, choices = names)
    method_options(names)
  })
  collect(...)
}

# The options of a test method's call, by the names of its arguments, for
# run_test(). An argument named in `unless_given` that the caller left out
# is NULL: a given reference then keeps its own draws, and the default
# threads are looked up only where they are used. A choice left out is its
# first, as match.arg() makes it.
method_options <- function(names, unless_given = c("draws", "threads"),
                           frame = parent.frame()) {
  given <- vapply(names, function(name) {
    !eval(call("missing", as.name(name)), frame)
  }, logical(1))
  kept <- given | !names %in% unless_given
  options <- stats::setNames(vector("list", length(names)), names)
  options[kept] <- mget(names[kept], envir = frame)
  choices <- !given & vapply(options, function(value) {
    is.character(value) && length(value) > 1
  }, logical(1))
  options[choices] <- lapply(options[choices], `[`, 1)
  options
}
