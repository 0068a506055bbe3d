# What a reader sees of Monte Carlo p-values: rounded to the step of the
# draws, the floor shown as a bound, and tables within 80 columns.

test_that("format_p_value() rounds to the draws' step and bounds the floor", {
  cases <- list(
    # p, draws, shown
    list(1 / 10000, 9999, "<= 0.0001"),
    list(2 / 10000, 9999, "0.0002"),
    list(457 / 10000, 9999, "0.0457"),
    list(12.3 / 10000 * 1, 9999, "0.0012"),
    list(9220 / 10000, 9999, "0.922"),
    list(1, 9999, "1"),
    list(NA_real_, 9999, "NA"),
    list(1 / 20, 19, "<= 0.05"),
    list(2 / 20, 19, "0.1"),
    # The floor rounded up, so the bound still holds.
    list(1 / 3, 2, "<= 0.334"),
    list(1 / 2001, 2000, "<= 0.0005"),
    list(1 / 1000, 999, "<= 0.001")
  )
  for (case in cases) {
    expect_identical(format_p_value(case[[1]], case[[2]]), case[[3]],
      label = sprintf("p = %s of %s draws", case[[1]], case[[2]]))
  }
  # Vectors of p-values, with one count of draws or one each.
  expect_identical(format_p_value(c(1, 11, 101) / 1000, 999),
    c("<= 0.001", "0.011", "0.101"))
  expect_identical(format_p_value(c(1 / 100, 1 / 100), c(99, 999)),
    c("<= 0.01", "0.01"))
  expect_identical(format_p_value(numeric(), 99), character())
  expect_identical(format_p_value(0.012345, 99999, digits = 2), "0.012")
})

test_that("p_values() prints rounded, with the floor as a bound and a key", {
  n <- 12
  q <- seq_len(n) / n
  set.seed(99)
  ref <- gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
    penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
    scale = 1, grid = c(0, 0.5, 1), draws = 99, weight_floor = 0.05)
  got <- p_values(ref, c(0.5, 100))
  shown <- capture.output(expect_invisible(print(got)))
  expect_identical(shown[1], "Monte Carlo p-values from 99 draws:")
  expect_match(shown[4], "^ +constant +100.0 +<= 0.01 +\\[0, 0.04\\]$")
  expect_identical(tail(shown, 1), statistic_key("constant"))
  # Every statistic of several series, each line within 80 columns; the
  # adjusted p-value only where it differs, on the maxima.
  paths <- rbind(first = sin(seq_len(n)), second = seq_len(n) / 3)
  table <- p_values(ref, observed_statistics(ref, paths))
  shown <- capture.output(print(table))
  expect_lte(max(nchar(shown)), 80)
  expect_identical(length(shown), 1L + 1L + nrow(table) + 1L + 4L)
  expect_identical(tail(shown, 4), statistic_key())
  expect_match(shown[2], "series statistic level observed location p-value adjusted")
  expect_match(shown[3], "^ +first +constant +[0-9.]+ +[0-9]+ +[0-9.]+ +\\[")
  # Without its columns, a part prints as the data frame it is.
  expect_identical(capture.output(print(table[, c("series", "p_value")])),
    capture.output(print(as.data.frame(table)[, c("series", "p_value")],
      digits = 3)))
  expect_identical(capture.output(print(got[0, ]))[2], "(no observed values)")
})
