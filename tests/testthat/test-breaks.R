# breaks_fit(): the dynamic programme against every partition tried with
# lm(), ties, units, the criteria by hand, the fit's methods and bad input.

# Small fixtures: a mean with two shifts, a trend that bends, three
# coefficients; each with the least regimes it is tried at.
breaks_fixtures <- function() {
  set.seed(23)
  t14 <- seq_len(14) / 14
  list(
    mean = list(data = data.frame(y = c(rnorm(5), rnorm(5, 3), rnorm(4, -1))),
      formula = y ~ 1, h = c(2, 3)),
    trend = list(data = data.frame(y = c(1:6, 12:6) + rnorm(13, sd = 0.3),
      t = 1:13), formula = y ~ t, h = 3),
    three = list(data = data.frame(y = rnorm(14) + c(rep(0, 7), rep(2, 7)),
      a = t14, b = sin(3 * seq_len(14))), formula = y ~ a + b, h = 4)
  )
}

test_that("the programme finds the least RSS of every partition, as trying each one with lm() does", {
  for (name in names(breaks_fixtures())) {
    case <- breaks_fixtures()[[name]]
    X <- model.matrix(case$formula, case$data)
    y <- case$data$y
    for (h in case$h) {
      most <- min(3, length(y) %/% h - 1)
      fit <- breaks_fit(case$formula, data = case$data, trim = h,
        max_breaks = most)
      expect_identical(names(fit$rss), as.character(0:most))
      expect_identical(names(fit$breakpoints), as.character(seq_len(most)))
      for (m in 0:most) {
        label <- sprintf("%s, h = %d, m = %d", name, h, m)
        best <- exhaustive_breaks(y, X, m, h)
        expect_equal(fit$rss[[m + 1]], best$rss, tolerance = 1e-10, label = label)
        if (m > 0) {
          expect_identical(fit$breakpoints[[m]], best$ends, label = label)
          # The RSS of the regimes found, each by lm().
          expect_equal(fit$rss[[m + 1]], partition_rss(y, X, fit$breakpoints[[m]]),
            tolerance = 1e-10, label = label)
        }
      }
    }
  }
})

test_that("passes side by side give the plain programme's table bit for bit", {
  # Lanes of 8, 4 and 2 (h from 2 up), four or two to a vector, partial
  # last blocks, k = 1 to 3, a basis with exact zeros (empty pivots inside a
  # pass), ties of equal segments, and the most breaks that n allows.
  set.seed(41)
  n <- 61
  step <- rep(0:1, c(30, 31))
  trend <- seq_len(n) / n
  dummy <- rep(c(0, 0, 1), length.out = n)
  cases <- list(
    list(X = matrix(1, n, 1), y = rnorm(n) + step, h = c(2, 3, 4, 7, 8, 9, 20)),
    list(X = matrix(1, n, 1), y = rep(c(1, 1, 2, 2, 2, 0), length.out = n), h = c(2, 5, 8)),
    list(X = cbind(1, trend), y = rnorm(n) + 3 * trend * step, h = c(3, 4, 8, 15)),
    list(X = cbind(1, dummy), y = rnorm(n) + dummy, h = c(3, 9)),
    list(X = cbind(1, trend, sin(seq_len(n))), y = rnorm(n), h = c(4, 8, 12)),
    list(X = matrix(1, n, 1), y = round(rnorm(n)), h = 2)
  )
  for (case in cases) for (h in case$h) for (M in unique(c(1, min(5, n %/% h - 1), n %/% h - 1))) {
    label <- sprintf("k = %d, h = %d, M = %d", ncol(case$X), h, M)
    passes <- breaks_search(case$X, case$y, h, M, "passes")
    # As a draw runs it: the same RSS without the ends.
    draw <- breaks_search(case$X, case$y, h, M, "passes", track = FALSE)
    expect_identical(draw$rss, passes$rss, label = label)
    # The lanes, the pruned search of a mean and the stopped passes of a
    # regression: the same partitions and RSS.
    for (search in c("lanes", "lanes in pairs", "pruned", "pruned in pairs")) {
      expect_identical(breaks_search(case$X, case$y, h, M, search), passes,
        label = paste(label, search))
      expect_identical(breaks_search(case$X, case$y, h, M, search, track = FALSE), draw,
        label = paste(label, search))
    }
  }
  # A regime of dependent regressors is found by all, the same one: the
  # latest of h observations in the run of zeros, which lanes meet; and in
  # a first regime, which the stopped passes check after the others.
  for (zeros in list(21:36, 1:14)) {
    X <- cbind(1, replace(rnorm(n), zeros, 0))
    singular <- breaks_search(X, rnorm(n), 10, 4, "passes")$singular
    for (search in c("lanes", "lanes in pairs", "pruned", "pruned in pairs")) {
      expect_identical(breaks_search(X, rnorm(n), 10, 4, search)$singular, singular)
    }
  }
  expect_identical(singular, c(1L, 14L))
  expect_identical(breaks_search(cbind(1, replace(rnorm(n), 21:36, 0)), rnorm(n), 10, 4,
    "pruned")$singular, c(27L, 36L))
  expect_error(breaks_search(matrix(1, n, 1), rnorm(n), 5, 2, "full"),
    "`search` must be \"pruned\", \"lanes\", \"passes\", \"pruned in pairs\" or \"lanes in pairs\".",
    fixed = TRUE)
})

test_that("the pruned search of a mean gives the passes' partitions and RSS on long series", {
  # Long enough that the pruned set is swept many times and its rounding
  # margin matters: three shifts, none, and values on a grid of halves (many
  # equal segment sums), with a short and the default minimal regime.
  set.seed(59)
  n <- 5000
  shifts <- c(0, 1, -1, 0.5)[ceiling(4 * seq_len(n) / n)]
  series <- list(shifts = rnorm(n) + shifts, none = rnorm(n),
    grid = round(2 * rnorm(n)) / 2)
  for (name in names(series)) for (h in c(40, 750)) {
    label <- sprintf("%s, h = %d", name, h)
    X <- matrix(1, n, 1)
    expect_identical(breaks_search(X, series[[name]], h, 5, "pruned"),
      breaks_search(X, series[[name]], h, 5, "passes"), label = label)
  }
})

test_that("the stopped passes of a regression give the full programme's partitions and RSS", {
  # The first regime's ends found from bounds and continued fits: shifts,
  # none, a dummy (exact zeros), a basis whose first column is not 1 (no
  # intercept's quotients), k up to the most the search takes and one more,
  # with ends, prefix-free draws and a short and the default regime.
  set.seed(73)
  n <- 600
  shifts <- c(0, 1, -1, 0.5)[ceiling(4 * seq_len(n) / n)]
  x <- rnorm(n)
  cases <- list(
    shifts = list(X = cbind(1, x), y = rnorm(n) + shifts * (1 + x)),
    none = list(X = cbind(1, x), y = rnorm(n)),
    dummy = list(X = cbind(1, rep(0:1, c(200, 400)), x), y = rnorm(n) + shifts),
    scaled = list(X = cbind(0.5, x), y = rnorm(n) + shifts),
    four = list(X = cbind(1, x, x^2, sin(seq_len(n))), y = rnorm(n) + shifts),
    five = list(X = cbind(1, x, x^2, sin(seq_len(n)), cos(seq_len(n))), y = rnorm(n))
  )
  for (name in names(cases)) for (h in c(12, 90)) {
    case <- cases[[name]]
    label <- sprintf("%s, h = %d", name, h)
    passes <- breaks_search(case$X, case$y, h, 5, "passes")
    for (search in c("pruned", "pruned in pairs", "lanes")) {
      expect_identical(breaks_search(case$X, case$y, h, 5, search), passes,
        label = paste(label, search))
      expect_identical(breaks_search(case$X, case$y, h, 5, search, track = FALSE)$rss,
        passes$rss, label = paste(label, search))
    }
  }
})

test_that("the mean's three searches agree bit for bit on random series", {
  # Ties (values on a grid), runs of equal values, large offsets and their
  # mixtures, from n = 2h up; each search with and without the ends.
  set.seed(67)
  kinds <- list(
    noise = function(n) rnorm(n) + c(0, 2)[(seq_len(n) > n / 2) + 1],
    grid = function(n) round(2 * rnorm(n)) / 2,
    runs = function(n) rep(round(rnorm(n)), sample(1:9, n, TRUE))[seq_len(n)],
    offset = function(n) 1e8 + rnorm(n),
    offset_grid = function(n) 1e8 + round(rnorm(n)) / 4,
    offset_runs = function(n) -3e9 + rep(rnorm(n), sample(1:20, n, TRUE))[seq_len(n)]
  )
  for (i in 1:36) {
    kind <- names(kinds)[(i - 1) %% length(kinds) + 1]
    h <- sample(2:25, 1)
    n <- if (i > 30) sample(1500:3000, 1) else sample((2 * h):(40 * h), 1)
    y <- kinds[[kind]](n)
    X <- matrix(1, n, 1)
    M <- min(5, n %/% h - 1)
    label <- sprintf("%s, n = %d, h = %d", kind, n, h)
    passes <- breaks_search(X, y, h, M, "passes")
    expect_identical(breaks_search(X, y, h, M, "lanes"), passes, label = label)
    expect_identical(breaks_search(X, y, h, M, "pruned"), passes, label = label)
    for (search in c("passes", "lanes", "pruned")) {
      expect_identical(breaks_search(X, y, h, M, search, track = FALSE)$rss, passes$rss,
        label = paste(label, search))
    }
  }
})

test_that("the mean's RSS is within a few ulps of the exact one, offsets and all", {
  set.seed(71)
  n <- 2000
  step <- c(0, 1, -1, 0.5)[ceiling(4 * seq_len(n) / n)]
  cases <- list(
    plain = rnorm(n) + step,
    offset = 1e8 + rnorm(n) + step,
    large = -3e10 + rnorm(n, sd = 0.1) + 0.1 * step,
    grid = 1e8 + round(4 * rnorm(n)) / 8,
    shifts = c(0, 1e6, -1e6, 5e5)[ceiling(4 * seq_len(n) / n)] + rnorm(n)
  )
  for (name in names(cases)) {
    y <- cases[[name]]
    fit <- breaks_fit(y, trim = 0.1, max_breaks = 4)
    exact <- c(precise_rss(y), vapply(fit$breakpoints, function(ends) {
      precise_partition_rss(y, ends)
    }, 1))
    error <- abs(unname(fit$rss) - exact) / exact
    expect_true(all(error <= 8 * .Machine$double.eps),
      label = sprintf("%s: relative errors %s", name, paste(signif(error, 2), collapse = " ")))
  }
})

test_that("a regime of equal values has an RSS of exactly 0", {
  cases <- list(
    list(y = rep(c(3.1, 7.7, -2.2), each = 10), h = 5, m = 2, ends = c(10L, 20L)),
    list(y = 1e8 + rep(c(0.1, 0.3), c(12, 9)), h = 4, m = 1, ends = 12L),
    # breaks_fit() refuses a series without variation; the searches tie.
    list(y = rep(-0.7, 30), h = 10, m = 2, ends = c(10L, 20L), fit = FALSE)
  )
  for (case in cases) {
    label <- deparse1(case$y)
    if (!isFALSE(case$fit)) {
      fit <- breaks_fit(case$y, trim = case$h, max_breaks = case$m)
      expect_identical(unname(fit$rss[[case$m + 1]]), 0, label = label)
      expect_identical(fit$breakpoints[[case$m]], case$ends, label = label)
    }
    X <- matrix(1, length(case$y), 1)
    for (search in c("passes", "lanes", "pruned")) {
      found <- breaks_search(X, case$y, case$h, case$m, search)
      expect_identical(found$rss[case$m + 1], 0, label = paste(label, search))
      expect_identical(found$breaks[case$m, ], case$ends, label = paste(label, search))
    }
  }
})

test_that("where partitions tie, the earlier dates win", {
  cases <- list(
    # Breaks after 2 and after 4 both leave an RSS of 1.
    list(y = c(0, 0, 1, 1, 0, 0), h = 2, m = 1, ends = 2L),
    # The tie after a first regime of its own.
    list(y = c(3, 3, 0, 0, 1, 1, 0, 0), h = 2, m = 2, ends = c(2L, 4L)),
    list(y = c(5, 5, 5, 0, 0, 1, 1, 0, 0), h = 2, m = 2, ends = c(3L, 5L)),
    # Equal segments: every break in the run of 2s leaves the same RSS.
    list(y = c(1, 1, 2, 2, 2, 2, 2, 2, 3, 3), h = 2, m = 2, ends = c(2L, 8L)),
    # Equal in exact arithmetic, rounded differently (#30): a pulse that a
    # break after 10 or after 11 isolates equally well, and partitions whose
    # RSS are 58/15 each, in different last bits.
    list(y = c(rep(0, 10), 5, rep(0, 10)), h = 5, m = 2, ends = c(6L, 11L),
      one = 10L),
    list(y = rep(c(0, 0, 1, 1), length.out = 17), h = 3, m = 3,
      ends = c(3L, 6L, 12L))
  )
  for (case in cases) {
    fit <- breaks_fit(case$y, trim = case$h, max_breaks = case$m)
    X <- matrix(1, length(case$y), 1)
    label <- deparse1(case$y)
    expect_identical(fit$breakpoints[[case$m]], case$ends, label = label)
    expect_identical(exhaustive_breaks(case$y, X, case$m, case$h)$ends, case$ends)
    if (!is.null(case$one)) expect_identical(fit$breakpoints[[1]], case$one, label = label)
    # The RSS reported is that of the partition reported.
    expect_equal(fit$rss[[case$m + 1]], partition_rss(case$y, X, case$ends),
      tolerance = 1e-12, label = label)
    for (search in c("passes", "lanes", "pruned")) {
      expect_identical(breaks_search(X, case$y, case$h, case$m, search)$breaks[case$m, ],
        case$ends, label = paste(label, search))
    }
  }
})

test_that("units change the RSS by their square and nothing else, bit for bit", {
  y <- as.numeric(Nile)
  fit <- breaks_fit(y)
  for (power in c(-300, 300)) {
    scaled <- breaks_fit(y * 2^power)
    expect_identical(scaled$rss, fit$rss * 2^(2 * power))
    expect_identical(scaled$breakpoints, fit$breakpoints)
  }
  # A mean of 1e8 on top changes no date.
  expect_identical(breaks_fit(y + 1e8)$breakpoints, fit$breakpoints)
})

test_that("BIC and LWZ are those of their definitions, and pick their least", {
  d <- breaks_fixtures()$trend$data
  fit <- breaks_fit(y ~ t, data = d, trim = 3, max_breaks = 3)
  n <- 13
  k <- 2
  m <- 0:3
  p <- (k + 1) * (m + 1)
  rss <- unname(fit$rss)
  bic <- n * log(2 * pi) + n * log(rss / n) + n + p * log(n)
  lwz <- log(rss / (n - p)) + p * 0.299 * log(n)^2.1 / n
  expect_equal(fit$criteria$BIC, bic, tolerance = 1e-14)
  expect_equal(fit$criteria$LWZ, lwz, tolerance = 1e-14)
  expect_identical(fit$selected, which.min(bic) - 1L)
  expect_identical(breaks_fit(y ~ t, data = d, trim = 3, max_breaks = 3,
    criterion = "LWZ")$selected, which.min(lwz) - 1L)
  # BIC of no break is that of lm(), which counts the variance too.
  expect_equal(fit$criteria$BIC[1] - p[1] * log(n) + (k + 1) * log(n),
    BIC(lm(y ~ t, data = d)), tolerance = 1e-12)
})

test_that("coef(), fitted() and residuals() are each regime's lm()", {
  fit <- breaks_fit(Nile, max_breaks = 3)
  expect_identical(fit$selected, 1L)
  expect_identical(fit$dates[["1"]], 1898)
  for (m in 0:3) {
    ends <- c(0, if (m > 0) fit$breakpoints[[m]], 100)
    coefficients <- coef(fit, breaks = m)
    expect_identical(dim(coefficients), c(m + 1L, 1L))
    for (i in seq_len(m + 1)) {
      rows <- (ends[i] + 1):ends[i + 1]
      expect_equal(coefficients[i, 1], mean(Nile[rows]), tolerance = 1e-14)
    }
    expect_equal(as.numeric(fitted(fit, breaks = m) + residuals(fit, breaks = m)),
      as.numeric(Nile), tolerance = 1e-14)
  }
  expect_identical(rownames(coef(fit)), c("1871 - 1898", "1899 - 1970"))
  expect_s3_class(fitted(fit), "ts")
  expect_identical(tsp(fitted(fit)), tsp(Nile))
  # A regression: the slopes of each regime.
  d <- breaks_fixtures()$trend$data
  fit <- breaks_fit(y ~ t, data = d, trim = 3, max_breaks = 2)
  ends <- fit$breakpoints[["1"]]
  expect_equal(unname(coef(fit, breaks = 1)[2, ]),
    unname(coef(lm(y ~ t, data = d[(ends + 1):13, ]))), tolerance = 1e-12)
  expect_identical(colnames(coef(fit)), c("(Intercept)", "t"))
})

test_that("print, summary, plot, tidy and glance show the fit", {
  fit <- breaks_fit(Nile)
  expect_output(print(fit), "selected by BIC: 1 break, at 1898")
  expect_output(print(summary(fit)), "Break dates with 95% confidence intervals")
  intervals <- confint(fit)
  tidied <- tidy.kestrun_breaks(fit)
  expect_identical(names(tidied), c("m", "break", "location", "date", "lower", "upper"))
  expect_identical(tidied$location, 28L)
  expect_identical(c(tidied$lower, tidied$upper),
    unname(intervals[1, c("lower_time", "upper_time")]))
  expect_identical(nrow(tidy.kestrun_breaks(fit, breaks = 0)), 0L)
  glanced <- glance.kestrun_breaks(fit)
  expect_identical(glanced$selected, 1L)
  expect_identical(glanced$rss, fit$rss[["1"]])
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, breaks = 3))
})

test_that("bad input stops naming the argument", {
  d <- data.frame(y = rnorm(40), x = rnorm(40), z = rnorm(40),
    step = rep(0:1, each = 20), late = c(rnorm(32), rep(1, 8)))
  cases <- list(
    list(quote(breaks_fit(rnorm(20), trim = 0.05)),
      "`trim` = 0.05 leaves regimes of 1 observation: each needs at least k + 1 = 2"),
    list(quote(breaks_fit(y ~ x + z, data = d, trim = 3)),
      "`trim` = 3 leaves regimes of 3 observations: each needs at least k + 1 = 4 for 3 coefficients"),
    list(quote(breaks_fit(rnorm(20), trim = 0.5)),
      "`trim` = 0.5 asks for regimes of at least 10 observations, which n = 20 cannot split in more than one way"),
    list(quote(breaks_fit(rnorm(20), trim = 2.5)),
      "`trim` must be a share of the observations"),
    list(quote(breaks_fit(rnorm(20), trim = 4, max_breaks = 5)),
      "`max_breaks` = 5 needs 6 regimes of at least 4 observations (trim 4), more than n = 20 holds: at most 4"),
    # No trim helps a step dummy; a larger one helps a regressor constant
    # over a few observations at the end.
    list(quote(breaks_fit(y ~ x + step, data = d, trim = 0.2)),
      "`trim` cannot help: step is constant over observations 1 to 20, so a regime there"),
    list(quote(breaks_fit(y ~ x + late, data = d, trim = 0.2)),
      "`trim` lets a regime run from observation 33 to 40, where the regressors are linearly dependent: use a larger trim"),
    list(quote(breaks_fit(cbind(a = rnorm(20), b = rnorm(20)))),
      "`x` has 2 series: breaks_fit() fits one"),
    list(quote(breaks_fit(rnorm(20), criterion = "AIC")),
      "`criterion` must be one of \"BIC\", \"LWZ\", \"sequential\", \"calibrated\""),
    list(quote(breaks_fit(rnorm(20), level = 5)), "`level` must lie between 0 and 1"),
    list(quote(breaks_fit(rep(1, 20))), "`x` has no variation"),
    list(quote(confint(breaks_fit(Nile), breaks = 6)),
      "`breaks` must be a whole number from 0 to 5"),
    list(quote(coef(breaks_fit(Nile), breaks = -1)),
      "`breaks` must be a whole number from 0 to 5")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
  # The caller's objects are left as they were.
  before <- d
  try(breaks_fit(y ~ x + step, data = d, trim = 0.2), silent = TRUE)
  expect_identical(d, before)
})

test_that("a search too large for memory is refused before it allocates", {
  # With regimes of 2 observations the search may look for n / 2 - 1 breaks:
  # its tables grow as n^2 (here 20 n (M + 1) + 4 M^2 bytes, about 11 TB).
  y <- rnorm(1e6)
  message <- paste("`max_breaks` = 499999 with regimes of at least 2 observations",
    "(`trim` 2) needs about 11 TB for the search over n = 1000000 observations,",
    "more than")
  for (call in list(quote(breaks_fit(y, trim = 2, max_breaks = 499999)),
                    quote(breaks_test(y, trim = 2, max_breaks = 499999, draws = 9)))) {
    expect_error(eval(call), message, fixed = TRUE, class = "kestrun_bad_argument",
      label = deparse1(call))
  }
  expect_error(breaks_fit(y, trim = 2, max_breaks = 499999),
    "use a smaller max_breaks or a larger trim$", class = "kestrun_bad_argument")
  expect_identical(breaks_table_bytes(1e6, 499999), 20e6 * 5e5 + 4 * 499999^2)
  # With the fits that the stopped passes of y ~ x keep.
  expect_identical(breaks_table_bytes(1e5, 5, 2), 20e5 * 6 + 100 + 8e5 * 14)
  expect_identical(vapply(c(999, 1e3, 7e12, 60.4e9), format_bytes, ""),
    c("999 bytes", "1 kB", "7 TB", "60.4 GB"))
})
