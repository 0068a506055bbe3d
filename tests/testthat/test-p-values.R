# p_values(): counts, intervals and the min-p adjustment against brute force,
# and the checks of its arguments.

# A reference holding given draws, for cases that need many ties.
reference_of <- function(maxima, constant = maxima[, 1], power = 2 * constant) {
  n <- 3
  inputs <- list(cumulative_weights = rep(1, n), total_weights = rep(1, n),
    levels = rep(0, n), total_loadings = rep(0, n), penalty = rep(1, n),
    weight_base = rep(1, n), drift = rep(0, n), scale = 1,
    grid = seq_len(ncol(maxima)) - 1, keep_paths = FALSE, absolute = TRUE,
    exponent = 0.5, weight_floor = 1)
  raw <- list(maxima = maxima, paths = matrix(0, 0, 0), constant = constant,
    power = power)
  new_kestrun_reference(raw, inputs, nrow(maxima), RNGkind())
}

simulated_reference <- function(draws, grid = c(0, 0.25, 0.5, 1, 3)) {
  n <- 12
  q <- seq_len(n) / n
  set.seed(draws)
  gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
    penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
    scale = 1, grid = grid, draws = draws, weight_floor = 0.05)
}

# The definitions, written out draw by draw.
brute_p_value <- function(values, observed) {
  vapply(observed, function(o) (1 + sum(values >= o)) / (1 + length(values)),
    numeric(1))
}

brute_adjusted <- function(maxima, observed) {
  draws <- nrow(maxima)
  own <- matrix(0, draws, ncol(maxima))
  for (b in seq_len(draws)) {
    for (g in seq_len(ncol(maxima))) {
      own[b, g] <- (1 + sum(maxima[-b, g] >= maxima[b, g])) / draws
    }
  }
  smallest <- apply(own, 1, min)
  p <- vapply(seq_len(ncol(maxima)), function(g) {
    brute_p_value(maxima[, g], observed[g])
  }, numeric(1))
  vapply(p, function(p_g) (1 + sum(smallest <= p_g)) / (1 + draws), numeric(1))
}

test_that("p-values, intervals and the adjustment agree exactly with brute force", {
  set.seed(8)
  ties <- matrix(sample(0:3, 40 * 4, replace = TRUE), 40, 4)
  # Non-increasing rows, as profile maxima are, with ties across levels too.
  ties <- t(apply(ties, 1, sort, decreasing = TRUE))
  references <- list(
    "simulated" = simulated_reference(25),
    "many ties" = reference_of(ties * 1),
    "one draw" = reference_of(matrix(c(2, 1, 1), 1)),
    "all equal" = reference_of(matrix(1, 6, 2))
  )
  for (name in names(references)) {
    ref <- references[[name]]
    draws <- nrow(ref$maxima)
    # Observed values at draws (where >= and > differ), between them, and
    # beyond both ends.
    pick <- function(v) c(v[c(1, draws)], mean(v[c(1, draws)]), max(v) + 1, min(v) - 1)
    for (which in c("constant", "power")) {
      observed <- pick(ref[[which]])
      got <- p_values(ref, observed, which)
      expected_p <- brute_p_value(ref[[which]], observed)
      expect_identical(got$p_value, expected_p, label = name)
      expect_identical(got$adjusted, expected_p, label = name)
      expect_identical(got$observed, observed, label = name)
      expect_identical(got$level, rep(NA_real_, length(observed)), label = name)
      counts <- expected_p * (1 + draws) - 1
      expect_identical(cbind(got$mc_lower, got$mc_upper), t(vapply(counts,
        function(count) binom.test(round(count), draws)$conf.int, numeric(2))),
        label = name)
    }
    for (row in list(1, draws, NULL)) {
      observed <- if (is.null(row)) {
        colMeans(ref$maxima) + rep_len(c(0.01, -0.01), ncol(ref$maxima))
      } else {
        ref$maxima[row, ]
      }
      got <- p_values(ref, observed, "maxima")
      expected_p <- vapply(seq_along(observed), function(g) {
        brute_p_value(ref$maxima[, g], observed[g])
      }, numeric(1))
      expect_identical(got$p_value, expected_p, label = name)
      expect_identical(got$adjusted, brute_adjusted(ref$maxima, observed),
        label = name)
      expect_identical(got$level, ref$grid, label = name)
      expect_true(all(got$adjusted >= got$p_value), label = name)
    }
  }
})

test_that("p_values() returns one row per observed value, in a data frame", {
  ref <- simulated_reference(99)
  got <- p_values(ref, c(0.5, 100))
  expect_identical(names(got), c("statistic", "level", "observed", "p_value",
    "adjusted", "mc_lower", "mc_upper"))
  expect_identical(class(got), c("kestrun_p_values", "data.frame"))
  expect_identical(attr(got, "draws"), 99L)
  expect_identical(class(as.data.frame(got)), "data.frame")
  expect_null(attributes(as.data.frame(got))$draws)
  expect_identical(got$statistic, c("constant", "constant"))
  # Above every draw: the smallest p-value there is, never 0.
  expect_identical(got$p_value[2], 1 / 100)
  expect_identical(got$mc_lower[2], 0)
  expect_identical(got$mc_upper[2], 1 - 0.025^(1 / 99))
  expect_identical(nrow(p_values(ref, numeric(), "power")), 0L)
  expect_identical(p_values(ref, 1:2, "pow"), p_values(ref, c(1, 2), "power"))
  expect_identical(p_values(ref, matrix(ref$maxima[3, ], 1), "maxima"),
    p_values(ref, ref$maxima[3, ], "maxima"))
})

test_that("the Clopper-Pearson interval is binom.test()'s, ends included", {
  cases <- expand.grid(successes = c(0, 1, 7, 500, 999, 1000),
    trials = c(1, 10, 999, 1000))
  cases <- cases[cases$successes <= cases$trials, ]
  got <- clopper_pearson(cases$successes, cases$trials)
  expected <- mapply(function(s, n) binom.test(s, n)$conf.int,
    cases$successes, cases$trials)
  expect_identical(rbind(got$lower, got$upper), expected)
})

test_that("bad arguments of p_values() stop with a message naming them", {
  ref <- simulated_reference(30)
  cases <- list(
    list(list(observed = c(1, NA)), "`observed` must not contain missing values .* element 2 is NA"),
    list(list(observed = NaN), "`observed` must not contain missing values .* element 1 is NaN"),
    list(list(observed = c(1, -Inf)), "`observed` must be finite; element 2 is -Inf"),
    list(list(observed = "1"), "`observed` must be a numeric vector, not a character vector"),
    list(list(observed = NULL), "`observed` must be a numeric vector, not NULL"),
    list(list(observed = 1:4, which = "maxima"), "`observed` has 4 elements where `x` has 5 grid levels: give one observed maximum per level"),
    list(list(observed = 1, which = "maxima"), "`observed` has 1 element where `x` has 5 grid levels"),
    list(list(observed = 1, which = "paths"), "`which` must be one of \"constant\", \"power\", \"maxima\", not \"paths\""),
    list(list(observed = 1, which = c("power", "constant")), "`which` must be one of .*, not a character vector"),
    list(list(observed = 1, which = 1), "`which` must be one of .*, not a double vector"),
    list(list(observed = 1, which = NA_character_), "`which` must be one of .*, not \"NA\""),
    list(list(x = list(constant = 1)), "`x` must be a kestrun_reference from gaussian_reference\\(\\), not a list")
  )
  for (case in cases) {
    args <- replace_arguments(list(x = ref), case[[1]])
    expect_error(do.call(p_values, args), case[[2]],
      class = "kestrun_bad_argument")
  }
  expect_error(p_values(ref), "`observed` is missing", class = "kestrun_bad_argument")
})

test_that("observed statistics get every p-value of every series at once", {
  ref <- simulated_reference(60)
  paths <- rbind(a = sin(seq_len(12)), b = seq_len(12) / 6, c = rep(0.25, 12))
  observed <- observed_statistics(ref, paths)
  got <- p_values(ref, observed)
  levels <- length(ref$grid)
  expect_identical(names(got), c("series", "statistic", "level", "observed",
    "location", "p_value", "adjusted", "mc_lower", "mc_upper"))
  expect_identical(got$series, rep(c("a", "b", "c"), each = 2 + levels))
  expect_identical(got$statistic[1:(2 + levels)],
    c("constant", "power", rep("maxima", levels)))
  # Series by series, the same numbers as one statistic at a time.
  columns <- c("statistic", "level", "observed", "p_value", "adjusted",
    "mc_lower", "mc_upper")
  for (series in rownames(paths)) {
    rows <- got[got$series == series, ]
    expected <- rbind(
      p_values(ref, observed$constant[[series]], "constant"),
      p_values(ref, observed$power[[series]], "power"),
      p_values(ref, observed$maxima[series, ], "maxima"))
    expect_identical(`rownames<-`(as.data.frame(rows[, columns]), NULL),
      as.data.frame(expected), label = series)
    expect_identical(rows$location, c(observed$constant_at[[series]],
      observed$power_at[[series]], unname(observed$maxima_at[series, ])), label = series)
  }
  only_power <- p_values(ref, observed, which = "power")
  expect_identical(only_power$statistic, rep("power", 3))
  expect_identical(only_power$p_value, got$p_value[got$statistic == "power"])
})

test_that("observed statistics of a reference with other inputs are refused", {
  ref <- simulated_reference(40)
  observed <- observed_statistics(ref, seq_len(12) / 12)
  other <- do.call(gaussian_reference, c(replace_arguments(ref$inputs,
    list(drift = rep(0.5, 12))), draws = 40))
  expect_error(p_values(other, observed),
    "`observed` was computed with other inputs than `x` (they differ in `drift`)",
    fixed = TRUE, class = "kestrun_bad_argument")
  # Paths kept or not change no statistic.
  kept <- do.call(gaussian_reference, c(replace_arguments(ref$inputs,
    list(keep_paths = TRUE)), draws = 40))
  expect_identical(p_values(kept, observed)$observed, p_values(ref, observed)$observed)
})
