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
