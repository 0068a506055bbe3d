# The tests of a change, one kind each. A kind is a list holding all that is
# particular to its test, so that the shared layers -- the options
# (test-options.R), the design (design.R), the run (test-run.R), the
# reference (test-reference.R), the results (test-result.R), print
# (test-print.R) and plot (test-plot.R) -- call what it holds and never ask
# which test it is, as glm() never asks which family.
#
# A new test is a file of its own and one line below. The file defines its
# kind's constructor (each entry below is one: a function of the kind's
# parameters, none for most, returning the kind; called without arguments
# it gives the kind that names, titles and checks references of the test),
# and its generic with methods that differ only in how they read the data:
#
#   my_test <- function(x, ...) UseMethod("my_test")
#   my_test.default <- function(x, h = 0.15, statistic = c("max", "mean"),
#                               trim = 0.15, draws = 9999, reference = NULL,
#                               chunks = 1, threads = kestrun_threads(),
#                               ...) {
#     call <- sys.call()
#     check_no_dots(..., call = call, choices = option_names(my_test.default))
#     options <- method_options(option_names(my_test.default))
#     input <- series_input(x, deparse1(substitute(x)), call)
#     run_test(my_kind(), input, options, call)
#   }
#   my_test.formula <- function(formula, data, subset, weights, na.action,
#                               ..., index) {
#     call <- sys.call()
#     options <- test_options(my_test.default, ..., call = call)
#     input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
#       parent.frame(), formula, if (!missing(data)) data,
#       formula_data_name(formula, if (!missing(data)) substitute(data)), call,
#       index = if (!missing(index)) substitute(index))
#     run_test(my_kind(), input, options, call)
#   }
#   my_test.lm <- function(x, ..., index) {
#     call <- sys.call()
#     options <- test_options(my_test.default, ..., call = call)
#     run_test(my_kind(), lm_input(x, lm_data_name(x), call,
#       if (!missing(index)) substitute(index)), options, call)
#   }
#
# The options are the default method's arguments after `x`, written and
# documented (@param) once there; the other methods take them through
# `...`. Its kernel is a unit of src/kernels/ with a line in
# kernel_table.cpp (and its object in src/Makevars' KERNEL_OBJECTS).
test_kinds <- function() {
  list(
    cusum = cusum_kind,
    supf = supf_kind,
    breaks = breaks_kind,
    rec_cusum = rec_cusum_kind,
    mosum = mosum_kind,
    rec_mosum = rec_mosum_kind,
    me = me_kind
  )
}

# What a kind holds:
#   name        its key above, kept in its results and references
#   parameters  the arguments its constructor was called with, by name
#               (list() for a kind without any): they travel in its results
#               (`kind`), from which kind_of() rebuilds the same kind
#   class       the class of its results, before "kestrun_test" and "htest"
#   title       its name in sentences ("CUSUM test")
#   statistics  the labels of its statistics, named by the values
#               `statistic =` takes; each gets a Monte Carlo p-value, and
#               the first is the default headline
#   kernel      the name of its compiled kernel (src/kernels/), which
#               computes a row of values from a series' OLS residuals: its
#               statistics, then its tables (see `setup`)
#   setup(design, options, call, response)
#               checks the kind's own options against the design (see
#               design_of()), `response` the (weighted) response of the
#               series tested (n x series, in its own units), and returns a
#               list with at least
#                 kernel    the kernel's inputs (a named list of doubles)
#                 columns   the widths of the kernel's row, named: its
#                           statistics (width 1) then its tables (matrices)
#                 settings  what a reference must share to serve another
#                           test of this kind (see reference_problem)
#   scale(e, options, design, call, units)
#               the scale the data's residuals `e` (n x series) are divided
#               by, `e` in `units` of each series' response (powers of 2,
#               see test_series()) as the scale returned is: list(kind =
#               "residual" (each series', and each draw's, own), "known"
#               (given; draws take 1) or "free" (none), sigma (per series,
#               NA for "residual"), method and bandwidth (words and numbers
#               for the result, or NULL))
#   reference_problem(reference, setup)
#               NULL when the settings of `reference` serve `setup`, else
#               what differs, in words
#   method(design, setup), alternative(design)
#               the htest's words
#   assumptions(design, scale, draws)
#               what its reference assumes and whether it is exact, in
#               words (see reference_assumptions()); `draws` is
#               bootstrap_draws()'s value
#   result(observed, setup, scale, reference, times)
#               a function of series i giving the kind's own fields of its
#               test (its path, tables, scale; `scale$units` the units of
#               its residuals); a field the shared result has too (such as
#               `estimate`) replaces it; `times(locations)` turns a vector
#               of locations into the data's times
#   table_columns
#               fields of each test added as columns to a table of several
#   print_extra(x, draws, digits, details)
#               prints what the kind adds below a test's statistics; more
#               with `details` (summary())
#   drawing(x, level, critical)
#               what its plot draws: list(path, ylab, path_label, bounds,
#               symmetric, and optionally marks, marks_label: positions
#               drawn as dotted lines, such as a count's break dates, and
#               their legend), the path a value per observation (NA where it
#               has none, Inf where it is infinite), each bound list(y,
#               mirror, col, label), `symmetric` TRUE for a path whose
#               statistic is its largest absolute value (drawn on a scale
#               symmetric about 0, shared by stacked panels); `critical(name)`
#               is the reference's quantile of a statistic at `level`
# and, where the test needs them:
#   specialise(options, input, call)
#               the kind for these data: list(kind, options), the kind
#               built by its constructor with parameters found from the
#               options and the data's size (`input`, see series_input()),
#               and the options checked (its own choices, say) and
#               completed for it; run_test() calls it first
#   table_statistics
#               the statistics the print of a table of several shows, where
#               all of them would not fit at 80 columns (the table keeps all)
#   table_print(x)
#               the columns the print of a table of several (`x`) shows
#               after the statistics, named by their headings, as text: by
#               default the location of the headline (`at`)
#   derive(statistics, draws, setup)
#               statistics that need the whole reference (such as weights
#               from its critical values), added to `statistics` (the
#               kernel's, split by `columns`, with `locations` for the
#               data's) from `draws`, the reference's; the reference's own
#               get them from themselves, and a pooled reference's from the
#               pool, so `setup` is read for its `settings` alone, except
#               for the data's statistics (those with `locations`)
#   redesigns   TRUE when its kernel forms its design per draw
#               (statistics_kernel::form_design()), as bootstrap =
#               "recursive" needs
#   own_reference(options), uses_bandwidth(options)
#               TRUE when its setup depends on each series' data (each
#               series is then tested on its own, with a reference of its
#               own unless the kind has `condition`), and when it takes
#               `bandwidth` itself
#   conditioned_on, condition(setup)
#               for a kind whose setup is each series' own only through
#               some of its `settings` (their names, `conditioned_on`), on
#               which only some statistics depend (the sequential tests' on
#               the break dates): the kernel inputs and columns that
#               compute those statistics alone, list(kernel, columns), or
#               NULL when there are none. A reference made for other such
#               settings then serves the test, those statistics computed
#               again from its own draws (condition_reference()), and
#               several series share one exact reference
#   with_scale(setup, scale)
#               the setup completed with what scale() found in the data
#   location_words
#               what the location of its statistic is, where it is not the
#               date of a change: list(estimate = the names of `estimate`
#               with times and without, print = the words before it in the
#               print, marker = the plot's legend for its line)
#   design_free TRUE when its exact reference (bootstrap = "none") depends on
#               the design only through its `settings` (as the recursive
#               residuals' processes do, on n - start): such a reference
#               then serves any design whose settings match (and pools with
#               one of any design of as many observations), and
#               reference_problem() must check all that counts

# The kind `name` built with `parameters`; NULL for a name not registered.
kind_named <- function(name, parameters = list()) {
  make <- test_kinds()[[name]]
  if (is.null(make)) NULL else do.call(make, parameters)
}

# What a result keeps of its kind, for kind_of().
kind_record <- function(kind) {
  list(name = kind$name, parameters = kind$parameters)
}

# The kind a test's result (or a table of several) was made by, rebuilt
# from what it keeps. A result of kestrun 0.5.0 kept none: its class names
# its kind, and its fields of the parameters' names hold them.
kind_of <- function(x) {
  if (inherits(x, "kestrun_tests")) x <- attr(x, "tests")[[1]]
  made <- x$kind
  if (!is.null(made)) return(kind_named(made$name, made$parameters))
  for (make in test_kinds()) {
    kind <- make()
    if (inherits(x, kind$class)) {
      return(do.call(make, unclass(x)[names(kind$parameters)]))
    }
  }
  stop("`x` is not a result of one of kestrun's tests", call. = FALSE)
}
