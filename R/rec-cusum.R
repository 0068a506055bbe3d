# The recursive CUSUM test (Brown, Durbin and Evans 1975) as the shared
# layers run it (see test_kinds()): cusum_test(residuals = "recursive").
# Its kernel (src/kernels/recursive.cpp) forms the recursive residuals w of
# the ordered sample, the path W(r) = (w[1] + ... + w[r]) / (sigma_w
# sqrt(m)), r = 1..m = n - start, and its two statistics: max |W(r)| / (1 +
# 2 r/m), against the published linear boundary, and max |W(r)| / sqrt(r/m)
# over r/m >= trim, the path divided by its standard deviation (a boundary
# proportional to sqrt(t)). Under independent normal errors the w are
# independent N(0, s^2) for any design, so one reference serves every
# design with the same m (and trim): it is design-free.

# cusum_kind()'s specialise() for residuals = "recursive": the penalised
# statistics and the long-run scale belong to the OLS residuals' path.
rec_cusum_specialise <- function(options, input, call) {
  if (!is.null(options$penalty)) {
    stop_bad_argument("penalty", paste(
      "is for the penalised CUSUM statistics of OLS residuals; the",
      "recursive CUSUM has none: leave `penalty` out or use residuals =",
      "\"ols\""), call)
  }
  if (!identical(options$grid, seq(0, 1, by = 0.25))) {
    stop_bad_argument("grid", paste(
      "is for the penalised CUSUM statistics of OLS residuals; the",
      "recursive CUSUM has none: leave `grid` out or use residuals =",
      "\"ols\""), call)
  }
  if (identical(options$sigma, "hac")) {
    stop_bad_argument("sigma", paste(
      "= \"hac\" is for OLS residuals; the recursive CUSUM studentises by",
      "the recursive residuals' standard deviation (\"residual\") or takes",
      "a given one"), call)
  }
  options$data_arg <- input$arg
  list(kind = rec_cusum_kind(), options = options)
}

rec_cusum_kind <- function() list(
  name = "rec_cusum",
  parameters = list(),
  class = "kestrun_rec_cusum_test",
  title = "recursive CUSUM test",
  statistics = c(cusum = "recursive CUSUM",
    standardised = "standardised recursive CUSUM"),
  kernel = "rec_cusum",
  # Its kernel forms the recursive residuals' gains for each draw's own
  # design, as bootstrap = "recursive" needs.
  redesigns = TRUE,
  # Its exact reference depends on the design through its settings alone.
  design_free = TRUE,
  # The path drifts on past a change until the fit catches up, so its peak
  # is no estimate of the date.
  location_words = list(estimate = c("peak date", "peak index"),
    print = "peak of the statistic", marker = "peak"),
  setup = function(design, options, call, response) {
    start <- recursive_residuals_start(design, options$data_arg %||% "x",
      call)
    m <- design$n - start
    list(
      kernel = list(basis = design$Q, k = design$k, start = start,
        trim = design$trim),
      columns = list(cusum = 1, standardised = 1),
      settings = list(residuals = m, trim = design$trim),
      start = start)
  },
  scale = function(e, options, design, call, units = rep(1, ncol(e))) {
    scale <- cusum_scale(e, options$sigma, design$k, call, units)
    if (scale$kind == "residual") {
      scale$method <- "standard deviation of the recursive residuals"
    }
    scale
  },
  reference_problem = rec_reference_problem,
  method = function(design, setup) {
    paste("Recursive CUSUM test for a change in",
      if (design$k == 1) "the mean" else "the coefficients of the regression")
  },
  alternative = function(design) {
    if (design$k == 1) "the mean changes at some point" else
      "the coefficients change at some point"
  },
  assumptions = function(design, scale, draws) {
    recursive_assumptions(design, draws, if (scale$kind == "residual") {
      "each draw studentised by its own recursive residuals, as the data are"
    } else {
      "the given sigma taken as the errors' standard deviation"
    })
  },
  result = function(observed, setup, scale, reference, times) {
    function(i) list(
      sigma = observed$sigma[i] * (scale$units[i] %||% 1),
      sigma_method = scale$method,
      path = unname(observed$path[i, ]), start = setup$start,
      residuals = "recursive")
  },
  table_columns = "sigma",
  print_extra = function(x, draws, digits, details) {
    cat(sprintf("\nsigma = %s (%s)\n", format(x$sigma, digits = digits),
      x$sigma_method))
    cat(strwrap(sprintf(paste("Recursive residuals of observations %d to %d,",
      "the first %d fitting the first regression."), x$start + 1,
      x$start + length(x$path), x$start)), sep = "\n")
  },
  drawing = function(x, level, critical) {
    n <- length(x$time_points)
    m <- length(x$path)
    t <- seq_len(m) / m
    list(path = path_at(x$path, x$start + 1, n), ylab = "recursive CUSUM",
      path_label = "recursive CUSUM path", symmetric = TRUE, bounds = list(
        list(y = path_at(critical("cusum") * (1 + 2 * t), x$start + 1, n),
          mirror = TRUE, col = statistic_colours[["constant"]],
          label = sprintf("linear %s boundary", format_percent(level))),
        list(y = path_at(ifelse(t >= x$trim, critical("standardised") *
            sqrt(t), NA), x$start + 1, n), mirror = TRUE,
          col = statistic_colours[["power"]],
          label = sprintf("sqrt(t) %s boundary", format_percent(level)))))
  }
)

# The settings of a reference of the recursive processes that must match:
# the number of recursive residuals, and the trim (the recursive CUSUM) or
# the window (the recursive moving sums).
rec_reference_problem <- function(reference, setup) {
  made <- reference$settings
  want <- setup$settings
  if (!identical(made$residuals, want$residuals)) {
    sprintf("is for %d recursive residuals, these data have %d",
      made$residuals, want$residuals)
  } else if (!identical(made$trim, want$trim)) {
    sprintf("is for another trim (%s, where this test has %s)",
      format(made$trim), format(want$trim))
  } else if (!identical(made$width, want$width)) {
    sprintf("is for windows of %d observations, this test's have %d",
      made$width, want$width)
  }
}
