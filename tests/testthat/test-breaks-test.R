# breaks_test(): its statistics against their definitions, for the data and
# for the draws, sameness over threads and chunks, reuse, the sequential
# count, the calibrated criterion, several series and bad input.

breaks_test_fixtures <- function() {
  set.seed(29)
  list(
    mean = list(data = data.frame(y = c(rnorm(5), rnorm(5, 3), rnorm(4, -1))),
      formula = y ~ 1, h = 3, M = 3),
    trend = list(data = data.frame(y = c(1:6, 12:6) + rnorm(13, sd = 0.3),
      t = 1:13), formula = y ~ t, h = 3, M = 3),
    three = list(data = data.frame(y = rnorm(14) + c(rep(0, 7), rep(2, 7)),
      a = seq_len(14) / 14, b = sin(3 * seq_len(14))), formula = y ~ a + b,
      h = 4, M = 2)
  )
}

# The test's statistics by name.
statistic_values <- function(test) {
  stats::setNames(test$statistics$value, test$statistics$statistic)
}

test_that("sup-F(m), UDmax, WDmax and sup-F(l+1|l) are those of their definitions", {
  for (name in names(breaks_test_fixtures())) {
    case <- breaks_test_fixtures()[[name]]
    X <- model.matrix(case$formula, case$data)
    y <- case$data$y
    M <- case$M
    test <- breaks_test(case$formula, data = case$data, trim = case$h,
      max_breaks = M, draws = 19)
    definition <- breaks_definition(y, X, case$h, M, test$breakpoints)
    values <- statistic_values(test)
    f <- values[sprintf("sup-F(%d)", seq_len(M))]
    expect_equal(unname(f), definition$f, tolerance = 1e-9, label = name)
    expect_identical(values[["UDmax"]], max(f))
    draws <- test$reference$statistics
    critical <- vapply(seq_len(M), function(m) {
      unname(quantile(draws[[paste0("f", m)]], 0.95))
    }, 1)
    expect_identical(values[["WDmax"]], max(critical[1] / critical * f))
    expect_identical(draws$wdmax, do.call(pmax, lapply(seq_len(M), function(m) {
      critical[1] / critical[m] * draws[[paste0("f", m)]]
    })))
    expect_equal(unname(values[sprintf("sup-F(%d|%d)", 2:M, 2:M - 1)]),
      definition$sequential, tolerance = 1e-9, label = name)
    expect_equal(test$f, one_break_f(y, X, case$h), tolerance = 1e-9)
    expect_identical(test$breaks_at, seq.int(case$h, length(y) - case$h))
    expect_equal(unname(test$rss), definition$rss, tolerance = 1e-10)
  }
})

test_that("each draw's statistics are the definitions on its residuals", {
  case <- breaks_test_fixtures()$trend
  X <- model.matrix(case$formula, case$data)
  set.seed(5)
  test <- breaks_test(case$formula, data = case$data, trim = 3, max_breaks = 3,
    draws = 4)
  set.seed(5)
  u <- stream_deviates(13, 4)
  draws <- test$reference$statistics
  for (b in 1:4) {
    e <- qr.resid(qr(X), u[, b])
    definition <- breaks_definition(e, X, 3, 3, test$breakpoints, none = 0)
    expect_equal(c(draws$f1[b], draws$f2[b], draws$f3[b]), definition$f,
      tolerance = 1e-9)
    expect_equal(c(draws$seq2[b], draws$seq3[b]), definition$sequential,
      tolerance = 1e-9)
    s0 <- definition$rss[1] / (13 - 2)
    expect_equal(draws$gains[b, ], (definition$rss[1] - definition$rss[-1]) / s0,
      tolerance = 1e-9)
  }
  # The sequential draws alone, at the same dates: the same numbers; and
  # the kernel's own check of a setup with nothing sequential to draw.
  design <- design_of(X, 3 / 13, NULL)
  setup <- list(basis = breaks_basis(design), k = 2, h = 3, M = 3,
    dates = as.double(unlist(test$breakpoints[1:2])), sequential_only = 1)
  args <- list(kernel = "breaks", setup = setup, basis = design$Q, scale = 1,
    source = exact_draws(design)$source)
  set.seed(5)
  expect_identical(kernel_draws(args, 4)$values, cbind(draws$seq2, draws$seq3))
  args$setup$M <- 1
  args$setup$dates <- numeric(0)
  expect_error(kernel_draws(args, 4), "`sequential_only` needs M of 2 or more",
    fixed = TRUE, class = "kestrun_error")
  # An F of one break is supf_test()'s F (the Wald form, not divided by
  # the k restrictions) over k.
  supf <- supf_test(case$formula, data = case$data, trim = 3 / 13, draws = 9)
  expect_identical(supf$breaks, test$breaks_at)
  expect_equal(test$f * 2, supf$f, tolerance = 1e-10)
})

test_that("threads and chunks change no number", {
  set.seed(8)
  d <- data.frame(y = c(rnorm(15), rnorm(15, 1.5)), x = cumsum(rnorm(30)))
  run <- function(threads, chunks, kind) {
    with_test_threads(threads, {
      set.seed(9, kind = kind)
      test <- breaks_test(y ~ x, data = d, trim = 4, max_breaks = 4, draws = 37,
        chunks = chunks)
      list(statistics = test$statistics, draws = test$reference$statistics,
        stream = .Random.seed)
    })
  }
  on.exit(RNGkind("default", "default", "default"), add = TRUE)
  # The mean's draws too, with regimes long enough for eight lanes.
  mean_run <- function(threads) {
    with_test_threads(threads, {
      set.seed(10)
      test <- breaks_test(d$y, trim = 8, max_breaks = 2, draws = 41)
      list(test$statistics, test$reference$statistics, .Random.seed)
    })
  }
  expect_identical(mean_run(3), mean_run(1))
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    one <- run(1, 1, kind)
    cases <- if (kind == "L'Ecuyer-CMRG") list(c(3, 1), c(1, 3), c(2, 2)) else
      list(c(2, 1), c(3, 1))
    for (case in cases) {
      expect_identical(run(case[1], case[2], kind), one,
        label = sprintf("%s, %d threads, %d chunks", kind, case[1], case[2]))
    }
  }
})

test_that("a reference is reused for the same design and dates, and refused otherwise", {
  set.seed(3)
  nile <- breaks_test(Nile, draws = 99)
  expect_s3_class(nile, c("kestrun_breaks_test", "kestrun_test", "htest"))
  expect_identical(names(nile$statistic), "UDmax")
  expect_identical(nile$estimate, c("number of breaks" = 1))
  expect_identical(nile$dates[["1"]], 1898)
  again <- breaks_test(Nile, reference = nile$reference)
  expect_identical(again$statistics, nile$statistics)
  expect_identical(again$reference, nile$reference)
  d <- data.frame(y = as.numeric(Nile), x = sin(seq_along(Nile)))
  refused <- list(
    list(quote(breaks_test(Nile, max_breaks = 3, reference = nile$reference)),
      "`reference` is for up to 5 breaks, not 3"),
    list(quote(breaks_test(Nile, trim = 10, reference = nile$reference)),
      "`reference` is for another trim"),
    list(quote(breaks_test(Nile, level = 0.1, reference = nile$reference)),
      "`reference` weighs WDmax at level 0.05, not 0.1"),
    list(quote(breaks_test(y ~ x, data = d, reference = nile$reference)),
      "`reference` is for other regressors (1 coefficient, where this model has 2)"),
    list(quote(breaks_test(Nile, reference = supf_test(Nile, draws = 9)$reference)),
      "`reference` is for the sup-F test, not the test of multiple breaks"),
    list(quote(breaks_test(cbind(Nile, Nile), reference = list(nile$reference))),
      "`reference` must be a list of 2 references, one per series")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument")
  }
})

# Three series of one design whose best partitions differ, a break in the
# first, and the plain-R p-values of a series' statistics against draws.
shared_series <- function() {
  set.seed(2)
  cbind(a = c(rnorm(20), rnorm(20, 3)), b = rnorm(40),
    c = c(rnorm(28), rnorm(12, -2)))
}
p_values_against <- function(test, draws) {
  values <- statistic_values(test)
  names <- c("udmax", "wdmax", paste0("f", 1:3), "seq2", "seq3")
  stats::setNames(vapply(seq_along(names), function(i) {
    (1 + sum(draws[[names[i]]] >= values[[i]])) / (1 + length(draws[[names[i]]]))
  }, 1), names(values))
}

test_that("several series share one reference, each conditioned on its own dates", {
  series <- shared_series()
  set.seed(1)
  all <- breaks_test(series, max_breaks = 3, draws = 39)
  after <- runif(1)
  expect_s3_class(all, "kestrun_breaks_tests")
  expect_identical(all$series, c("a", "b", "c"))
  tests <- attr(all, "tests")
  shared <- attr(all, "reference")
  expect_s3_class(shared, "kestrun_test_reference")
  # The first series as if alone, and one simulation's worth of R's stream.
  set.seed(1)
  first <- breaks_test(series[, "a"], max_breaks = 3, draws = 39)
  expect_identical(runif(1), after)
  expect_identical(tests$a$statistics, first$statistics)
  expect_identical(shared, first$reference)
  seq_names <- c("seq2", "seq3")
  for (name in c("b", "c")) {
    test <- tests[[name]]
    expect_false(identical(test$breakpoints[1:2], first$breakpoints[1:2]))
    # Testing the series alone against the shared reference gives the same.
    alone <- breaks_test(series[, name], max_breaks = 3, reference = shared)
    expect_identical(alone$statistics, test$statistics, label = name)
    # sup-F(m), UDmax and WDmax keep the shared draws; the sequential ones
    # are the draws that the same seed gives at this series' own dates.
    own <- test$reference$statistics
    kept <- setdiff(names(own), seq_names)
    expect_identical(own[kept], shared$statistics[kept])
    set.seed(1)
    fresh <- breaks_test(series[, name], max_breaks = 3, draws = 39)
    expect_identical(own[seq_names], fresh$reference$statistics[seq_names])
    expect_identical(test$reference$settings, fresh$reference$settings)
    expect_identical(test$statistics$p_value, unname(p_values_against(test, own)))
    expect_identical(test$breaks, as.double(sequential_count(
      test$statistics$p_value[3], test$statistics$p_value[6:7], 0.05)))
  }
  expect_identical(all$breaks, vapply(tests, `[[`, 1, "breaks"), ignore_attr = TRUE)
  # The shared reference serves the table again, as one or as a list.
  for (given in list(shared, lapply(tests, `[[`, "reference"))) {
    again <- breaks_test(series, max_breaks = 3, reference = given)
    expect_identical(lapply(attr(again, "tests"), `[[`, "statistics"),
      lapply(tests, `[[`, "statistics"))
  }
  expect_output(print(all), "UDmax")
  expect_output(print(all), "Reference: 39 draws, one for all the series, exact")
  # summary() prints a test by its own print, as print() does.
  expect_identical(capture.output(summary(first)), capture.output(print(first)))
})

test_that("a reference conditioned on other dates is the same on any threads and chunks, and leaves R's stream alone", {
  skip_if_not_installed("future.apply")
  series <- shared_series()
  on.exit(RNGkind("default", "default", "default"), add = TRUE)
  run <- function(threads, chunks, kind) {
    with_test_threads(threads, {
      set.seed(6, kind = kind)
      all <- breaks_test(series, max_breaks = 3, draws = 23, chunks = chunks)
      list(all, lapply(attr(all, "tests"), `[[`, "reference"), .Random.seed)
    })
  }
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    one <- run(1, 1, kind)
    expect_identical(run(2, 1, kind), one, label = kind)
    expect_identical(run(2, 3, kind)[[1]], run(1, 3, kind)[[1]], label = kind)
  }
  # A pooled reference is conditioned part by part; the stream stays put.
  set.seed(4)
  parts <- lapply(1:2, function(i) {
    breaks_test(series[, "a"], max_breaks = 3, draws = 11, chunks = i)$reference
  })
  pooled <- c(parts[[1]], parts[[2]])
  set.seed(99)
  test <- breaks_test(series[, "b"], max_breaks = 3, reference = pooled)
  expect_identical(runif(1), {set.seed(99); runif(1)})
  each <- lapply(parts, function(part) {
    breaks_test(series[, "b"], max_breaks = 3, reference = part)$reference$statistics
  })
  for (name in c("seq2", "seq3", "f2", "udmax")) {
    expect_identical(test$reference$statistics[[name]],
      c(each[[1]][[name]], each[[2]][[name]]), label = name)
  }
  other <- breaks_test(series[, "b"], max_breaks = 3, reference = parts[[2]])
  expect_error(c(parts[[1]], other$reference),
    "argument 2 is for other break dates than argument 1", fixed = TRUE,
    class = "kestrun_bad_argument")
})

test_that("the estimate is the count of the sequential tests", {
  set.seed(12)
  two <- c(rnorm(30), rnorm(30, 2), rnorm(30))
  test <- breaks_test(two, draws = 199)
  values <- test$statistics
  p <- stats::setNames(values$p_value, values$statistic)
  expect_identical(test$breaks,
    as.double(sequential_count(p[["sup-F(1)"]], p[c("sup-F(2|1)", "sup-F(3|2)",
      "sup-F(4|3)", "sup-F(5|4)")], 0.05)))
  expect_identical(test$estimate, c("number of breaks" = 2))
  expect_identical(test$breakpoints[["2"]], c(30L, 60L))
  cases <- list(list(1, numeric(0), 0L), list(0.01, c(0.2, 0.01), 1L),
    list(0.01, c(0.01, 0.01), 3L), list(0.05, c(0.05, 0.06), 2L))
  for (case in cases) {
    expect_identical(sequential_count(case[[1]], case[[2]], 0.05), case[[3]])
  }
  expect_output(print(test), "estimated number of breaks: 2 \\(sequential tests at level 0.05\\), at 30, 60")
  expect_identical(tidy.kestrun_test(test)$estimate, 2)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(test))
})

test_that("a sup-F(l+1|l) with no regime to split is NA, and the count stops there", {
  # Regimes of at least 3 in 12 observations: the best two breaks leave
  # regimes of 4, none of which has the 6 that one more break needs.
  y <- c(0, 0.1, 0, 0.1, 5, 5.1, 5, 5.1, 10, 10.1, 10, 10.1)
  set.seed(1)
  test <- breaks_test(y, trim = 3, max_breaks = 3, draws = 19)
  expect_identical(test$breakpoints[["2"]], c(4L, 8L))
  rows <- test$statistics
  expect_identical(rows$value[rows$statistic == "sup-F(3|2)"], NA_real_)
  expect_identical(unlist(rows[rows$statistic == "sup-F(3|2)",
    c("p_value", "mc_lower", "mc_upper")], use.names = FALSE), rep(NA_real_, 3))
  # Every other number as before: the definitions, and the p-values of the
  # draws, whose sup-F(3|2) stays the kernel's 0.
  definition <- breaks_definition(y, matrix(1, 12), 3, 3, test$breakpoints)
  values <- statistic_values(test)
  expect_equal(unname(values[c("sup-F(1)", "sup-F(2)", "sup-F(3)")]),
    definition$f, tolerance = 1e-9)
  expect_identical(unname(values[c("sup-F(2|1)", "sup-F(3|2)")][2]), NA_real_)
  expect_equal(unname(values[["sup-F(2|1)"]]), definition$sequential[1],
    tolerance = 1e-9)
  expect_identical(test$reference$statistics$seq3, rep(0, 19))
  expect_identical(test$breaks, 2)
  expect_identical(sequential_count(0.01, c(0.01, NA), 0.05), 2L)
  shown <- capture.output(print(test))
  expect_true(any(grepl("^sup-F\\(3\\|2\\) +NA +NA", shown)))
  expect_true(any(grepl("sup-F(3|2): NA, since no regime", shown, fixed = TRUE)))
})

test_that("prints keep their tables in one block at 80 columns", {
  old <- options(width = 80)
  on.exit(options(old))
  y <- ts(rep(c(0, 1, 3, 5, 2, 6, 0, 4, 1), each = 10) + sin(1:90) / 10,
    start = c(1970, 3), frequency = 12)
  fit <- breaks_fit(y, trim = 10, max_breaks = 8)
  set.seed(1)
  test <- breaks_test(y, trim = 10, max_breaks = 8, draws = 19)
  two <- breaks_test(cbind(a = y, b = rev(y)), trim = 10, max_breaks = 8,
    draws = 19)
  for (shown in list(capture.output(print(fit)), capture.output(print(test)),
    capture.output(print(two)))) {
    expect_lte(max(nchar(shown)), 80)
  }
  # The fit's table: a row per m, the dates of 8 breaks on two lines under
  # the dates' column, each date whole.
  shown <- capture.output(print(fit))
  head <- grep("^m +RSS +BIC +LWZ +dates$", shown)
  expect_length(head, 1)
  rows <- shown[-seq_len(head)]
  rows <- rows[seq_len(max(which(nzchar(rows))))]
  starts <- sub(" .*", "", rows)
  expect_identical(starts[nzchar(starts)], as.character(0:8))
  # The last row and its continuations: every date under the dates' column.
  last <- rows[which(starts == "8"):length(rows)]
  expect_gt(length(last), 1)
  column <- regexpr("dates", shown[head])
  expect_identical(regexpr("[A-Z]", last), rep(column, length(last)),
    ignore_attr = TRUE)
  dates <- unlist(strsplit(trimws(substring(last, column)), ", *"))
  expect_identical(dates, format_breaks(fit, fit$breakpoints[["8"]]))
  # Several series: the headline statistics and each series' count in one
  # block, and where the rest are.
  shown <- capture.output(print(two))
  expect_match(shown, "^ +series +UDmax +p\\(UDmax\\) +WDmax +p\\(WDmax\\) +breaks$",
    all = FALSE)
  expect_match(shown, "sup-F(1) ... sup-F(8|7): columns f1 ... seq8",
    fixed = TRUE, all = FALSE)
})

test_that("the calibrated penalty gives a series without a break one with probability level", {
  set.seed(12)
  two <- c(rnorm(30), rnorm(30, 2), rnorm(30))
  set.seed(4)
  fit <- breaks_fit(two, criterion = "calibrated", draws = 199)
  gains <- fit$test$reference$statistics$gains
  thresholds <- apply(sweep(gains, 2, 1:5, "/"), 1, max)
  beta <- fit$calibration$beta
  expect_identical(beta, sort(thresholds)[ceiling(199 * 0.95)])
  # The draws' profile maxima at beta: a break in at most 5% of them, and
  # in more just below it.
  rate <- function(b) mean(profile_maxima(gains, 1:5, b, threads = 1) > 0)
  expect_lte(rate(beta), 0.05)
  expect_gt(rate(beta * (1 - 1e-12)), 0.05)
  expect_identical(fit$calibration$rates$rate,
    colMeans(profile_maxima(gains, 1:5, fit$calibration$rates$beta) > 0))
  expect_identical(fit$selected,
    which.max(c(0, fit$test$gains - beta * 1:5)) - 1L)
  expect_identical(fit$selected, 2L)
  set.seed(4)
  sequential <- breaks_fit(two, criterion = "sequential", draws = 199)
  expect_identical(sequential$selected, 2L)
  expect_output(print(fit), "selected by the calibrated penalty")
})

test_that("a table of several series keeps its kind: every statistic, each series' breaks", {
  set.seed(3)
  series <- cbind(a = rnorm(60), b = rnorm(60) + rep(0:1, each = 30))
  two <- breaks_test(series, max_breaks = 3, draws = 199)
  labels <- c("UDmax", "WDmax", "sup-F(1)", "sup-F(2)", "sup-F(3)",
    "sup-F(2|1)", "sup-F(3|2)")
  expect_identical(unname(kind_of(two)$statistics), labels)
  old <- options(width = 500)
  on.exit(options(old))
  shown <- strsplit(trimws(utils::tail(capture.output(print(two)), 3)), " +")
  expect_identical(shown[[1]], c("series", rbind(labels,
    sprintf("p(%s)", labels)), "breaks"))
  expect_identical(vapply(shown[-1], utils::tail, "", 1),
    as.character(c(0, 1)))
  expect_identical(two$breaks, c(0, 1))
  # A result that keeps no kind (kestrun 0.5.0's) is rebuilt from its fields.
  test <- attr(two, "tests")$b
  test$kind <- NULL
  expect_identical(kind_of(test)$statistics, kind_of(two)$statistics)
  # The shared reference is reused for the table.
  again <- breaks_test(series, max_breaks = 3,
    reference = attr(two, "reference"))
  expect_identical(lapply(attr(again, "tests"), `[[`, "statistics"),
    lapply(attr(two, "tests"), `[[`, "statistics"))
})

test_that("bad input stops naming the argument", {
  d <- data.frame(y = rnorm(40), x = rnorm(40), step = rep(0:1, each = 20))
  cases <- list(
    list(quote(breaks_test(rnorm(20), trim = 1)),
      "`trim` = 1 leaves regimes of 1 observation"),
    list(quote(breaks_test(rnorm(20), max_breaks = 9)),
      "`max_breaks` = 9 needs 10 regimes of at least 3 observations"),
    # A step dummy is constant in some regime whatever the trim.
    list(quote(breaks_test(y ~ x + step, data = d, trim = 0.2)), paste(
      "`trim` cannot help: step is constant over observations 1 to 20, so a",
      "regime there cannot estimate its coefficient, and every trim lets a",
      "regime lie there; leave step out of the model, or keep its",
      "coefficient the same in every regime with breaks_fit(..., fixed = ~",
      "step)")),
    list(quote(breaks_test(rnorm(20), level = 0)), "`level` must lie between 0 and 1"),
    list(quote(breaks_test(rnorm(20), draws = 0)), "`draws` must be a whole number"),
    list(quote(breaks_test(rnorm(20), statistic = "sup")),
      "`statistic` is not an argument of this function")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})
