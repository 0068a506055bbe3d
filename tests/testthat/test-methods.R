# Methods of "kestrun_reference": shapes and order of the critical values,
# and that print() and plot() run on every shape of result.

simulate_bridge <- function(n = 20, grid = seq(0, 1.5, by = 0.5), draws = 300) {
  q <- seq_len(n) / n
  set.seed(11)
  gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
    penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
    scale = 1, grid = grid, draws = draws, weight_floor = 0.05)
}

test_that("quantile() gives ordered critical values of the chosen statistic", {
  ref <- simulate_bridge()
  probs <- c(0.1, 0.5, 0.9, 0.95, 0.99)
  for (which in c("constant", "power")) {
    critical <- quantile(ref, probs, which = which)
    expect_identical(critical, stats::quantile(ref[[which]], probs))
    expect_false(is.unsorted(critical))
  }
  maxima <- quantile(ref, probs, which = "maxima")
  expect_identical(dim(maxima), c(length(probs), length(ref$grid)))
  expect_identical(dimnames(maxima),
    list(names(stats::quantile(1, probs)), c("0.0", "0.5", "1.0", "1.5")))
  expect_identical(maxima[, 3], stats::quantile(ref$maxima[, 3], probs))
  # Up with the probability; down (penalties being non-negative) along the grid.
  expect_true(all(diff(maxima) >= 0))
  expect_true(all(diff(t(maxima)) <= 0))
  # At level 0 the maxima are the constant supremum.
  expect_identical(unname(maxima[, 1]),
    unname(quantile(ref, probs, which = "constant")))

  expect_identical(dim(quantile(ref, 0.95, which = "maxima")), c(1L, 4L))
  expect_identical(quantile(ref, 0.5, which = "power", type = 1),
    stats::quantile(ref$power, 0.5, type = 1))
  expect_error(quantile(ref, 0.5, which = "paths"), "should be one of")
})

test_that("summary() holds the quantiles of both suprema and of every level", {
  ref <- simulate_bridge()
  probs <- c(0.5, 0.95)
  s <- summary(ref, probs)
  expect_s3_class(s, "data.frame")
  expect_identical(names(s), c("statistic", "level", "50%", "95%"))
  expect_identical(s$statistic, c("constant", "power", rep("maxima", 4)))
  expect_identical(s$level, c(NA, NA, ref$grid))
  expect_identical(unname(as.matrix(s[, 3:4])), unname(rbind(
    quantile(ref, probs), quantile(ref, probs, which = "power"),
    t(quantile(ref, probs, which = "maxima")))))
})

test_that("print() fits what was simulated on one screen", {
  ref <- simulate_bridge()
  shown <- capture.output(expect_invisible(print(ref)))
  expect_lte(length(shown), 24)
  expect_match(shown, "300 draws over n = 20 positions; grid of 4 levels",
    all = FALSE)
  expect_match(shown, "absolute = TRUE, exponent = 0.5", all = FALSE)
  expect_match(shown, "^constant", all = FALSE)
  expect_match(shown, "^power", all = FALSE)
})

test_that("plot() draws every panel, for one draw and one level too, and restores par()", {
  pdf(NULL)
  on.exit(dev.off())
  before <- par("mfrow")
  for (ref in list(simulate_bridge(), simulate_bridge(grid = 0.5, draws = 1))) {
    expect_invisible(plot(ref))
    expect_identical(par("mfrow"), before)
    plot(ref, which = "maxima", probs = c(0.1, 0.9), main = "bands")
    plot(ref, which = "suprema")
    plot(ref, probs = 0.5)
  }
})

test_that("plot() titles each panel and takes observed statistics", {
  ref <- simulate_bridge()
  pdf(NULL)
  on.exit(dev.off())
  # Two panels keep their own titles under `main`, in an outer margin that
  # is given back afterwards.
  plot(ref, main = "Both")
  expect_identical(par("oma"), c(0, 0, 0, 0))
  observed <- observed_statistics(ref, seq(0, 1, length.out = 20))
  expect_invisible(plot(ref, observed = observed, main = "Both"))
  expect_error(plot(ref, observed = observed_statistics(ref, rbind(1:20, 20:1) / 20)),
    "`observed` holds 2 series", class = "kestrun_bad_argument")
  for (which in list("power", c("maxima", "maxima"), 1)) {
    expect_error(plot(ref, which = which),
      "`which` must name the panels to draw, \"maxima\" and/or \"suprema\"",
      class = "kestrun_bad_argument")
  }
  expect_identical(check_panels("sup", NULL), "suprema")
  expect_identical(check_panels(c("suprema", "maxima"), NULL), c("maxima", "suprema"))
})

test_that("the suprema's legend shows each curve and mark as it is drawn", {
  ref <- simulate_bridge()
  # The styles of the lines that the panel draws (the curves and the
  # observed values; not the guides at 0 and 1) and of its legend's
  # swatches, caught on their way to graphics.
  seen <- new.env()
  record <- function(what, style) {
    style <- lapply(style[c("col", "lty", "lwd")], unname)
    seen[[what]] <- c(seen[[what]], list(style))
  }
  given <- function(frame, names) {
    lapply(stats::setNames(nm = names), function(name) {
      if (!eval(call("missing", as.name(name)), frame)) get(name, frame)
    })
  }
  tracers <- list(
    lines = bquote(.(record)("drawn", list(...))),
    abline = bquote(if (!is.null(v)) .(record)("drawn", list(...))),
    legend = bquote({
      key <- .(given)(environment(), c("legend", "col", "lty", "lwd"))
      for (i in seq_along(key$legend)) {
        .(record)("swatches", lapply(key[c("col", "lty", "lwd")], `[[`, i))
      }
    }))
  for (name in names(tracers)) {
    suppressMessages(trace(name, tracer = tracers[[name]], print = FALSE,
      where = asNamespace("kestrun")))
  }
  on.exit(for (name in names(tracers)) {
    suppressMessages(untrace(name, where = asNamespace("kestrun")))
  }, add = TRUE)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  curves <- list(list(col = "black", lty = 1, lwd = 2),
    list(col = "firebrick", lty = 2, lwd = 2))
  cases <- list(
    list(observed = NULL, marks = list()),
    list(observed = c(constant = 1.2),
      marks = list(list(col = "black", lty = 1, lwd = 3.5))),
    list(observed = list(power = c(2, 3)),
      marks = list(list(col = "firebrick", lty = 2, lwd = 3.5))),
    list(observed = c(power = 3, constant = 1.2),
      marks = list(list(col = "black", lty = 1, lwd = 3.5),
        list(col = "firebrick", lty = 2, lwd = 3.5))))
  for (case in cases) {
    seen$drawn <- list()
    seen$swatches <- list()
    plot(ref, which = "suprema", observed = case$observed)
    expect_identical(unique(seen$drawn), c(curves, case$marks))
    expect_identical(seen$swatches, c(curves, case$marks))
  }
})

test_that("order-statistic intervals take the tightest ranks that keep 95% coverage", {
  for (draws in c(1, 5, 71, 72, 300, 368, 1000)) {
    # The draws are their own ranks, so the bounds read as ranks.
    set.seed(draws)
    values <- as.double(sample(draws))
    probs <- c(0, 0.01, 0.05, 0.5, 0.9, 0.95, 0.99, 1)
    bounds <- order_statistic_interval(values, probs)
    for (i in seq_along(probs)) {
      p <- probs[i]
      label <- sprintf("D = %d, p = %s", draws, p)
      # Ranks beyond the draws stand for unbounded sides.
      low <- if (is.na(bounds$lower[i])) 0 else bounds$lower[i]
      high <- if (is.na(bounds$upper[i])) draws + 1 else bounds$upper[i]
      # The quantile is missed below with probability P(K < low), above with
      # P(K >= high), K ~ binomial(draws, p): each at most 2.5%, and moving
      # either bound inwards by one rank would break that.
      below <- stats::pbinom(low - 1, draws, p)
      above <- 1 - stats::pbinom(high - 1, draws, p)
      expect_lte(below, 0.025, label = label)
      expect_lte(above, 0.025 + 1e-12, label = label)
      if (low < draws) expect_gt(stats::pbinom(low, draws, p), 0.025, label = label)
      if (high > 1) expect_gt(1 - stats::pbinom(high - 2, draws, p), 0.025, label = label)
      expect_lte(low, high, label = label)
    }
  }
  # The smallest reference whose 99% quantile has an upper bound.
  expect_identical(is.na(order_statistic_interval(1:367, 0.99)$upper), TRUE)
  expect_identical(order_statistic_interval(as.double(1:368), 0.99)$upper, 368)
})

test_that("summary() and print() show each quantile with its interval", {
  ref <- simulate_bridge(draws = 100)
  probs <- c(0.5, 0.95, 0.99)
  s <- summary(ref, probs)
  expect_s3_class(s, "summary.kestrun_reference")
  columns <- c(list(ref$constant, ref$power),
    lapply(seq_along(ref$grid), function(g) ref$maxima[, g]))
  for (side in c("lower", "upper")) {
    expected <- t(vapply(columns, function(v) {
      order_statistic_interval(v, probs)[[side]]
    }, numeric(3)))
    dimnames(expected) <- list(NULL, c("50%", "95%", "99%"))
    expect_identical(attr(s, side), expected)
  }
  expect_identical(attr(s, "draws"), 100L)
  # 100 draws bound the 99% quantile only from below.
  expect_true(all(is.na(attr(s, "upper")[, "99%"])))
  expect_false(anyNA(attr(s, "lower")))

  # The quantiles, then their intervals in a table of the same rows, each
  # within 80 columns, then what the statistics' names mean.
  shown <- capture.output(print(s))
  expect_identical(shown[1], "Quantiles of 100 draws:")
  expect_identical(sum(shown == "with distribution-free 95% intervals from the draws:"), 1L)
  expect_lte(max(nchar(shown)), 80)
  shown_number <- function(v) formatC(v, digits = 3, format = "fg", flag = "#")
  expect_match(shown, sprintf("^ +constant +%s ", shown_number(s[["50%"]][1])),
    all = FALSE)
  cell <- sprintf("[%s, %s]", shown_number(attr(s, "lower")[1, 1]),
    shown_number(attr(s, "upper")[1, 1]))
  expect_match(shown, cell, fixed = TRUE, all = FALSE)
  expect_match(shown, ", NA]", fixed = TRUE, all = FALSE)
  expect_identical(tail(shown, 4), statistic_key())
  # A part of the summary prints as the data frame it is.
  expect_identical(capture.output(print(s[1:2, ])),
    capture.output(print.data.frame(s[1:2, ])))

  printed <- capture.output(print(ref))
  expect_lte(max(nchar(printed)), 80)
  expect_identical(tail(printed, 3), statistic_key(c("constant", "power")))
  expect_match(printed, "distribution-free 95% intervals", all = FALSE)
  expect_match(printed, "^constant +\\[[0-9.]+, [0-9.]+\\]", all = FALSE)
  expect_match(printed, "^power +\\[[0-9.]+, [0-9.]+\\]", all = FALSE)
})

test_that("as.data.frame() gives one row per draw with every statistic", {
  ref <- simulate_bridge(grid = c(0, 0.5, 0.5, 2), draws = 13)
  draws <- as.data.frame(ref)
  expect_identical(class(draws), "data.frame")
  expect_identical(names(draws), c("draw", "constant", "power", "maxima_0.0",
    "maxima_0.5", "maxima_0.5_1", "maxima_2.0"))
  expect_identical(draws$draw, 1:13)
  expect_identical(draws$constant, ref$constant)
  expect_identical(draws$power, ref$power)
  expect_identical(unname(as.matrix(draws[4:7])), ref$maxima)
  expect_identical(attr(draws, "row.names"), 1:13)
  named <- as.data.frame(ref, row.names = paste0("d", 1:13))
  expect_identical(rownames(named), paste0("d", 1:13))
  expect_identical(names(as.data.frame(simulate_bridge(grid = 1, draws = 1))),
    c("draw", "constant", "power", "maxima_1"))
})

test_that("plot() marks observed statistics and checks them", {
  pdf(NULL)
  on.exit(dev.off())
  ref <- simulate_bridge()
  maxima <- c(2, 1.5, 1, 0.5)
  # Marks beyond the draws widen the panels instead of falling off them.
  plot(ref, observed = list(constant = 9, power = c(1, 2), maxima = maxima * 5))
  expect_identical(par("usr")[2] >= 9, TRUE)
  expect_invisible(plot(ref, observed = c(constant = 1.2, power = 3)))
  plot(ref, which = "maxima", observed = list(maxima = maxima))
  plot(simulate_bridge(grid = 0.5, draws = 1), observed = c(maxima = 1))

  cases <- list(
    list(c(1, 2), "`observed` must name each element once after the statistic it holds"),
    list(c(constant = 1, sup = 2), "`observed` must name each element once"),
    list(list(power = 1, power = 2), "`observed` must name each element once"),
    list(list(maxima = 1:3), "`observed\\$maxima` has 3 elements where `x` has 4 grid levels"),
    list(list(power = NA_real_), "`observed\\$power` must not contain missing values"),
    list(c(constant = Inf), "`observed` must be finite"),
    list(c(maxima = 1), "`observed` must hold the maxima as one list element"),
    list(data.frame(constant = 1), "`observed` must be a list or a named numeric vector, not a data frame"),
    list("1", "`observed` must be a list or a named numeric vector, not a character vector")
  )
  for (case in cases) {
    expect_error(plot(ref, observed = case[[1]]), case[[2]],
      class = "kestrun_bad_argument")
  }
})

test_that("a replayed plot() lays its legends and their room out again", {
  # The panels' legends keep their rows, and the room above the data is
  # measured again for the new height, so a legend drawn for one device
  # neither overlaps its columns nor covers the data on another.
  ref <- simulate_bridge()
  seen <- new.env()
  seen$calls <- list()
  suppressMessages(trace("draw_top_key", exit = bquote(assign("calls",
    c(get("calls", .(seen)), list(list(labels = key$legend, rows = rows,
      usr = par("usr"), pin = par("pin"), cex = cex))), envir = .(seen))),
    print = FALSE, where = asNamespace("kestrun")))
  on.exit(suppressMessages(untrace("draw_top_key",
    where = asNamespace("kestrun"))), add = TRUE)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file), add = TRUE)
  png(file, width = 800, height = 500)
  dev.control("enable")
  plot(ref)
  recorded <- recordPlot()
  dev.off()
  png(file, width = 400, height = 300)
  replayPlot(recorded)
  dev.off()
  expect_length(seen$calls, 4)
  for (panel in 1:2) {
    drawn <- seen$calls[[panel]]
    replayed <- seen$calls[[panel + 2]]
    expect_identical(replayed$labels, drawn$labels)
    expect_identical(replayed$rows, drawn$rows)
    expect_lt(replayed$pin[1], drawn$pin[1])
    # A shorter panel gives the legend's rows a larger share of its height,
    # so more room above the data.
    expect_gt(replayed$usr[4], drawn$usr[4])
    expect_gte(replayed$cex, kestrun:::legend_cex_min)
  }
})

test_that("a recorded plot() replays on a device of another size", {
  ref <- simulate_bridge()
  observed <- observed_statistics(ref, seq(0, 1, length.out = 20))
  record <- tempfile(fileext = ".png")
  replay <- tempfile(fileext = ".png")
  on.exit(unlink(c(record, replay)))
  for (which in list(c("maxima", "suprema"), "suprema")) {
    png(record, width = 7, height = 7, units = "in", res = 72)
    dev.control("enable")
    plot(ref, which = which, observed = observed)
    recorded <- recordPlot()
    dev.off()
    png(replay, width = 1400, height = 866)
    expect_no_error(replayPlot(recorded))
    dev.off()
    expect_gt(file.size(replay), 0)
  }
  # Without legends, and with a flag that is not one.
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(ref, legend = FALSE))
  expect_error(plot(ref, legend = NA), "`legend` must be TRUE or FALSE",
    class = "kestrun_bad_argument")
})
