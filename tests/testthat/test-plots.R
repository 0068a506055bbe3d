# plot() of the tests of a change: a recorded plot redrawn at another size,
# several series stacked with par() given back, the y range from the path
# and its boundaries, the location marked as a date only where the test
# finds a change, and the legend argument.

test_that("a recorded plot replays at another size", {
  set.seed(1)
  tests <- list(cusum_test(Nile, draws = 19), supf_test(Nile, draws = 19),
    cusum_test(cbind(mdeaths, fdeaths, ldeaths), draws = 19),
    breaks_test(Nile, draws = 19))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  for (test in tests) {
    for (legend in list(TRUE, "topright")) {
      if (!isTRUE(legend) && inherits(test, c("kestrun_tests",
        "kestrun_breaks_test"))) next
      grDevices::pdf(NULL, width = 7, height = 7)
      grDevices::dev.control("enable")
      plot(test, legend = legend)
      recorded <- grDevices::recordPlot()
      grDevices::dev.off()
      for (size in list(c(1400, 866), c(400, 300))) {
        grDevices::png(file, width = size[1], height = size[2])
        expect_no_error(grDevices::replayPlot(recorded))
        grDevices::dev.off()
      }
    }
  }
})

test_that("a legend below the plot is laid out again for the size it is replayed at", {
  # Drawn on one device and replayed on another, each plot's legend is laid
  # out anew for the second (its entries all there, in the rows its margin
  # was given, within the device's width at full size), not drawn where the
  # first device's layout put it, which runs off a narrower one.
  set.seed(1)
  setup <- monitor_setup(Nile ~ 1, history = 1890, draws = 19)
  plots <- list(cusum_test(Nile, draws = 19),
    cusum_test(cbind(mdeaths, fdeaths), draws = 19),
    breaks_test(Nile, draws = 19), breaks_fit(Nile),
    monitor(setup, window(Nile, start = 1891, end = 1910)))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  drawn <- new.env()
  suppressMessages(trace("draw_margin_legend", exit = bquote(assign("seen",
    c(get("seen", .(drawn)), list(list(labels = key$label, rows = rows,
      plan = plan, width = legend_width(), din = graphics::par("din")))),
    envir = .(drawn))), print = FALSE, where = asNamespace("kestrun")))
  on.exit(suppressMessages(untrace("draw_margin_legend",
    where = asNamespace("kestrun"))), add = TRUE)
  sizes <- list(c(800, 500), c(400, 300))
  for (x in plots) {
    for (first in 1:2) {
      drawn$seen <- list()
      grDevices::png(file, sizes[[first]][1], sizes[[first]][2])
      grDevices::dev.control("enable")
      plot(x)
      recorded <- grDevices::recordPlot()
      grDevices::dev.off()
      other <- sizes[[3 - first]]
      grDevices::png(file, other[1], other[2])
      expect_no_error(grDevices::replayPlot(recorded))
      grDevices::dev.off()
      expect_length(drawn$seen, 2)
      at_first <- drawn$seen[[1]]
      replayed <- drawn$seen[[2]]
      expect_equal(replayed$din, other / 72)
      expect_identical(replayed$labels, at_first$labels)
      expect_identical(replayed$rows, at_first$rows)
      expect_identical(replayed$plan$cex, kestrun:::legend_cex)
      expect_lte(replayed$plan$width, replayed$width)
    }
  }
})

test_that("a legend's rows: the fewest that fit, else smaller text", {
  grDevices::pdf(NULL, width = 5, height = 4)
  on.exit(grDevices::dev.off(), add = TRUE)
  labels <- c("CUSUM path", "CUSUM 95% boundary", "standardised 95% boundary",
    "estimated date", "likely date (not significant)")
  plan <- kestrun:::legend_plan
  cex <- kestrun:::legend_cex
  # Entries fill each column before the next.
  expect_identical(plan(labels, 100, 2)$column, c(0, 0, 1, 1, 2))
  rows <- vapply(c(100, 6, 4, 3, 0.5), function(width) {
    kestrun:::legend_rows(labels, width)
  }, 1)
  expect_identical(rows[c(1, 5)], c(1, 5))
  expect_true(all(diff(rows) >= 0))
  for (width in c(100, 6, 4, 3)) {
    fewest <- plan(labels, width, kestrun:::legend_rows(labels, width))
    expect_identical(fewest$cex, cex)
    expect_lte(fewest$width, width)
  }
  # Too narrow for the rows it may take: the text shrinks to fit, and no
  # further than legend_cex_min.
  narrow <- plan(labels, 3.8, 3)
  expect_lt(narrow$cex, cex)
  expect_lte(narrow$width, 3.8 + 1e-9)
  expect_identical(plan(labels, 0.5, 1)$cex, kestrun:::legend_cex_min)
})

test_that("breaks_test()'s plot shows the count's dates and sup-F(m), on a scale it names", {
  set.seed(1)
  y <- c(rnorm(30), rnorm(30, 4), rnorm(30))
  test <- breaks_test(y, max_breaks = 3, draws = 99)
  drawing <- test_drawing(test, 0.95)
  expect_identical(test$breaks, 2)
  expect_identical(drawing$marks, test$breakpoints[["2"]])
  expect_identical(drawing$ylab, "F of one break")
  regression <- breaks_test(y ~ seq_along(y), max_breaks = 3, draws = 19)
  expect_identical(test_drawing(regression, 0.95)$ylab, "F of one break / k")
  expect_identical(test_drawing(supf_test(y, draws = 19), 0.95)$ylab,
    "F statistic (Wald)")
  grDevices::pdf(NULL, width = 400 / 72, height = 300 / 72)
  on.exit(grDevices::dev.off(), add = TRUE)
  before <- par(no.readonly = TRUE)
  expect_invisible(plot(test))
  expect_identical(par(no.readonly = TRUE), before)
})

test_that("breaks_fit()'s plot leaves the data's coordinates, and par() for the next plot", {
  set.seed(1)
  y <- ts(c(rnorm(30), rnorm(30, 4)) + 10, start = 1901)
  fit <- breaks_fit(y, max_breaks = 2)
  grDevices::pdf(NULL, width = 400 / 72, height = 300 / 72)
  on.exit(grDevices::dev.off(), add = TRUE)
  grDevices::dev.control("enable")
  before <- par(no.readonly = TRUE)
  expect_invisible(plot(fit))
  after <- par(no.readonly = TRUE)
  usr <- par("usr")
  # abline() and points() draw on the data: its times and values inside the
  # user coordinates, the plot region within the upper half of the device.
  expect_true(usr[1] < 1901 && usr[2] > 1960 && usr[3] < min(y) &&
    usr[4] > max(y) && usr[4] < max(y) + diff(range(y)))
  expect_gt(par("plt")[3], 0.45)
  region <- c("plt", "pin", "usr", "xaxp", "yaxp")
  expect_identical(after[setdiff(names(before), region)],
    before[setdiff(names(before), region)])
  recorded <- grDevices::recordPlot()
  graphics::plot.new()
  expect_identical(par("plt"), before$plt)
  # Redrawn at another size, it draws without error.
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  grDevices::png(file, width = 800, height = 500)
  expect_no_error(grDevices::replayPlot(recorded))
  grDevices::dev.off()
})

test_that("a title wider than its room is shrunk, then cut", {
  grDevices::pdf(NULL, width = 400 / 72, height = 300 / 72)
  on.exit(grDevices::dev.off(), add = TRUE)
  graphics::plot.new()
  long <- strrep("log(drivers) ~ PetrolPrice ", 4)
  width <- function(text, cex) strwidth(text, "inches", cex = cex, font = 2)
  expect_identical(title_to_fit("Nile", 5, 1.2), list(text = "Nile", cex = 1.2))
  for (room in c(3, 5)) {
    shown <- title_to_fit(long, room, 1.2)
    expect_identical(shown$cex, 0.84)
    expect_lte(width(shown$text, shown$cex), room)
    expect_true(endsWith(shown$text, "..."))
    expect_true(startsWith(long, sub("[.]{3}$", "", shown$text)))
    # Not cut by more than it needs.
    keep <- nchar(shown$text) - 3
    expect_gt(width(paste0(substr(long, 1, keep + 1), "..."), 0.84), room)
  }
  # A title that fits when shrunk keeps every character.
  fits <- title_to_fit(long, width(long, 0.9), 1.2)
  expect_identical(fits$text, long)
  expect_lt(fits$cex, 1.2)
})

test_that("a time axis of dates has a label at each pretty date", {
  cases <- list(
    list(days = 99, labels = c("Jan", "Feb", "Mar", "Apr")),
    list(days = 10, labels = sprintf("Jan %02d", seq(1, 11, by = 2))),
    list(days = 2000, labels = as.character(2024:2029)))
  for (case in cases) {
    ticks <- date_ticks(as.Date("2024-01-01") + c(0, case$days))
    expect_identical(ticks$labels, case$labels)
  }
})

test_that("a test's reference has a plot of its draws, and says which it has", {
  set.seed(1)
  test <- supf_test(Nile, draws = 19)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(test$reference))
  expect_invisible(plot(breaks_test(Nile, draws = 19)$reference,
    statistic = "f2"))
  expect_error(plot(test$reference, statistic = "udmax"),
    "`statistic` must be one of", class = "kestrun_bad_argument")
})

test_that("several series: one panel each in one column, par() given back", {
  set.seed(1)
  several <- cusum_test(cbind(a = rnorm(30), b = rnorm(30), c = rnorm(30)),
    draws = 9)
  grDevices::pdf(NULL, width = 400 / 72, height = 300 / 72)
  on.exit(grDevices::dev.off(), add = TRUE)
  before <- par(no.readonly = TRUE)
  # The layout as plot() sets it, seen from each panel.
  panels <- new.env()
  suppressMessages(trace("draw_test", exit = bquote(assign("seen",
    c(get("seen", .(panels)), list(par("mfrow", "mar"))), envir = .(panels))),
    print = FALSE, where = asNamespace("kestrun")))
  on.exit(suppressMessages(untrace("draw_test",
    where = asNamespace("kestrun"))), add = TRUE)
  for (legend in c(TRUE, FALSE)) {
    panels$seen <- list()
    expect_invisible(plot(several, legend = legend))
    expect_identical(panels$seen, rep(list(list(mfrow = c(3L, 1L),
      mar = c(0, 4.1, 0, 1.1))), 3))
    expect_identical(par(no.readonly = TRUE), before)
  }
})

test_that("the y range: CUSUM symmetric about 0, F over its finite values", {
  set.seed(1)
  nile <- cusum_test(Nile, draws = 19)
  drawing <- test_drawing(nile, 0.95)
  cusum <- drawing$bounds[[1]]$y[1]
  # Both sides of 0 whichever side the path keeps to (the Nile's stays
  # above it), with room beyond the largest of path and boundaries.
  top <- max(abs(nile$path), cusum, drawing$bounds[[2]]$y, na.rm = TRUE)
  expect_identical(drawing$span, c(-top, top) + 2 * top * c(-0.04, 0.04))
  expect_identical(drawing$xlim, range(time(Nile)))
  far <- nile
  far$path <- c(-9, nile$path[-1])
  expect_identical(test_drawing(far, 0.95)$span, c(-9, 9) + 18 * c(-0.04, 0.04))
  # F: the candidates' dates alone, and the range of the path and the
  # critical value.
  supf <- supf_test(Nile, draws = 19)
  critical <- unname(quantile(supf$reference$statistics$sup, 0.95))
  f <- test_drawing(supf, 0.95)
  span <- range(supf$f, critical)
  expect_identical(f$span, span + diff(span) * c(-0.04, 0.04))
  expect_identical(f$xlim, range(time(Nile)[supf$breaks]))
  # Two regimes fitted exactly: F is infinite there; the range is that of
  # the finite values, with room above them for the mark.
  exact <- supf_test(c(rep(0.1, 12), rep(0.3, 12)), draws = 9)
  finite <- exact$f[is.finite(exact$f)]
  critical <- unname(quantile(exact$reference$statistics$sup, 0.95))
  span <- range(finite, critical)
  expect_identical(test_drawing(exact, 0.95)$span,
    span + diff(span) * c(-0.04, 0.16))
})

test_that("stacked CUSUM panels share one scale, symmetric about 0", {
  set.seed(2)
  several <- cusum_test(cbind(a = rnorm(40), b = c(rnorm(20), rnorm(20, 3)),
    c = rnorm(40)), draws = 9)
  grDevices::pdf(NULL, width = 400 / 72, height = 300 / 72)
  on.exit(grDevices::dev.off(), add = TRUE)
  panels <- new.env()
  panels$usr <- list()
  suppressMessages(trace("draw_test", exit = bquote(assign("usr",
    c(get("usr", .(panels)), list(par("usr")[3:4])), envir = .(panels))),
    print = FALSE, where = asNamespace("kestrun")))
  on.exit(suppressMessages(untrace("draw_test",
    where = asNamespace("kestrun"))), add = TRUE)
  plot(several)
  expect_length(panels$usr, 3)
  expect_identical(panels$usr[[2]], panels$usr[[1]])
  expect_identical(panels$usr[[3]], panels$usr[[1]])
  expect_identical(panels$usr[[1]][1], -panels$usr[[1]][2])
  # The largest path, series b's, stays clear of the frame.
  tests <- attr(several, "tests")
  expect_lt(max(abs(tests$b$path)), 0.9 * panels$usr[[1]][2])
})

test_that("the location is a date only where the test finds a change", {
  set.seed(1)
  nile <- cusum_test(Nile, draws = 19)
  cases <- list(
    list(p = 0.01, location = 28L, level = 0.95, found = "estimated date"),
    list(p = 0.31, location = 28L, level = 0.95,
      found = "likely date (not significant)"),
    list(p = 0.05, location = 28L, level = 0.95, found = "estimated date"),
    list(p = 0.06, location = 28L, level = 0.95,
      found = "likely date (not significant)"),
    list(p = 0.08, location = 28L, level = 0.9, found = "estimated date"),
    list(p = 0.01, location = 0L, level = 0.95, found = character()))
  markers <- c("estimated date", "likely date (not significant)")
  for (case in cases) {
    test <- nile
    test$p.value <- case$p
    test$location <- case$location
    key <- test_legend(test_drawing(test, case$level), list(test), case$level)
    expect_identical(intersect(key$label, markers), case$found)
  }
  # Several series share one legend with each kind of marker they show.
  found <- nile
  found$p.value <- 0.5
  key <- test_legend(test_drawing(nile, 0.95), list(nile, found, nile), 0.95)
  expect_identical(key$label, c("CUSUM path", "CUSUM 95% boundary",
    "standardised 95% boundary", markers))
  expect_identical(key$kind, c("line", "line", "line", "line", "tick"))
})

test_that("the axis says observation without times; legend is checked", {
  set.seed(1)
  expect_identical(time_label(cusum_test(rnorm(20), draws = 9)), "observation")
  expect_identical(time_label(cusum_test(Nile, draws = 9)), "time")
  nile <- cusum_test(Nile, draws = 9)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(nile, legend = "bottomright"))
  for (legend in list(NA, "middle", c("top", "bottom"), 1)) {
    expect_error(plot(nile, legend = legend), paste0("`legend` must be TRUE ",
      "or FALSE, or a position of legend\\(\\) such as \"topleft\""),
      class = "kestrun_bad_argument")
  }
  expect_error(plot(cusum_test(cbind(a = rnorm(20), b = rnorm(20)), draws = 9),
    legend = "top"), "`legend` must be TRUE or FALSE",
    class = "kestrun_bad_argument")
})
