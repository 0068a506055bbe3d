# observed_statistics(): the draws' own statistics from their own paths, a
# plain-R definition on cases with exact arithmetic, the locations and their
# ties, and the checks of `path`.

# A reference whose draws are made with `changes` to these inputs, paths kept.
observed_reference <- function(changes = list(), draws = 300, n = 30) {
  q <- seq_len(n) / n
  args <- list(cumulative_weights = 0.5 + sin(seq_len(n)),
    total_weights = cos(seq_len(n)), levels = q, total_loadings = q - 0.3,
    penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = 0,
    scale = 1.3, grid = seq(0, 2, by = 0.25), draws = draws,
    weight_floor = 0.05, keep_paths = TRUE)
  set.seed(draws)
  do.call(gaussian_reference, replace_arguments(args, changes))
}

# The statistics of one path, written out position by position from their
# definition (see ?observed_statistics), with the locations' tie rules.
plain_statistics <- function(inputs, path) {
  n <- length(path)
  H <- path[n]
  f <- function(v) (if (inputs$absolute) abs(v) else v) / inputs$scale
  s <- numeric(n)
  for (k in seq_len(n)) {
    s[k] <- f(path[k] - inputs$drift[k] * H)
    if (k < n) s[k] <- max(s[k], f(path[k] - inputs$drift[k + 1] * H))
  }
  L <- max(0, f(-inputs$drift[1] * H))
  w <- pmax(inputs$weight_floor, inputs$weight_base)^inputs$exponent
  located <- function(values, base) {
    best <- max(0, values)
    if (base > best) return(list(value = base, at = 0L))
    list(value = best, at = if (best == 0) 0L else which(values == best)[1])
  }
  constant <- located(s, L)
  power <- located(s / w, if (L > 0) L / inputs$weight_floor^inputs$exponent else 0)
  maxima <- lapply(inputs$grid, function(x) located(s - x * inputs$penalty, L))
  list(constant = constant$value, constant_at = constant$at,
    power = power$value, power_at = power$at,
    maxima = vapply(maxima, `[[`, 1, "value"),
    maxima_at = vapply(maxima, `[[`, 1L, "at"))
}

test_that("a reference's own paths give back its own statistics, bit for bit", {
  cases <- list(
    list(),
    list(absolute = FALSE),
    list(exponent = 0),
    list(exponent = 1, weight_base = 0.01),  # every weight at the floor
    list(exponent = 1.5, scale = 0.7, grid = 0),
    # Weights that underflow to 0 or overflow to Inf. The path's last value
    # is exactly 0 where its weight is 0, so the draw skips a 0 / 0 there.
    list(cumulative_weights = 1, total_weights = 1, levels = 0,
      total_loadings = seq_len(30) / 30, weight_floor = 1e-200, exponent = 3),
    list(cumulative_weights = 1, total_weights = 1, levels = 0,
      total_loadings = seq_len(30) / 30, weight_floor = 1e-200, exponent = 2,
      weight_base = rep_len(c(0.5, 0.25, 0), 30)),
    list(weight_base = c(rep(1e200, 10), rep(0.25, 20)), exponent = 2)
  )
  for (case in cases) {
    ref <- observed_reference(case)
    observed <- observed_statistics(ref, ref$paths)
    label <- deparse1(case)
    expect_identical(unname(observed$constant), ref$constant, label = label)
    expect_identical(unname(observed$power), ref$power, label = label)
    expect_identical(unname(observed$maxima), ref$maxima, label = label)
    expect_false(anyNA(observed$power_at), label = label)
  }
  # A pooled reference and a single row.
  ref <- observed_reference()
  pooled <- c(ref, observed_reference(draws = 40))
  one <- observed_statistics(pooled, pooled$paths[310, ])
  expect_identical(unname(one$power), pooled$power[310])
  expect_identical(one$series, "1")
})

test_that("the statistics and locations follow their definition", {
  # Halves and quarters keep every operation exact, so the compiled envelope
  # and the direct maximum agree to the bit.
  n <- 6
  base <- list(cumulative_weights = rep(1, n), total_weights = 1, levels = 0,
    total_loadings = 0, penalty = c(2, 1, 0, 0.5, 1, 2),
    weight_base = c(0.25, 1, 4, 4, 1, 0.25), drift = 0, scale = 2,
    grid = c(0, 0.5, 1, 4), draws = 1, weight_floor = 0.5)
  paths <- rbind(
    rising = c(1, 3, 2, 4, -1, 2),
    falling = c(-1, -3, -2, -4, 1, -2),
    ties = c(2, 4, 4, -1, -2, 2),
    late = c(0.5, -1, 0, 0.5, -0.5, 4),
    flat = rep(0, n)
  )
  base_above <- list(drift = c(2, 0, 0, 0, 0, 0))
  cases <- list(
    list(),
    list(drift = c(0.5, 0.25, 0, 0.5, 1, 0.5)),
    list(drift = c(0.5, 0.25, 0, 0.5, 1, 0.5), absolute = FALSE),
    list(drift = -1, absolute = FALSE),
    base_above,
    list(exponent = 0),
    list(exponent = 1, weight_floor = 4)  # every weight at the floor
  )
  for (case in cases) {
    set.seed(1)
    ref <- do.call(gaussian_reference, replace_arguments(base, case))
    observed <- observed_statistics(ref, paths)
    for (series in rownames(paths)) {
      expected <- plain_statistics(ref$inputs, paths[series, ])
      label <- paste(series, deparse1(case))
      for (name in names(expected)) {
        value <- observed[[name]]
        value <- if (is.matrix(value)) value[series, ] else value[[series]]
        expect_identical(unname(value), expected[[name]],
          label = paste(label, name))
      }
    }
  }
  # Positions 2 and 3 share the largest statistic and the earliest wins; a
  # penalty moves the maximum to the position that pays least. The base
  # statistic of `late` is above every position; `flat` reaches 0 only.
  set.seed(1)
  observed <- observed_statistics(do.call(gaussian_reference, base), paths)
  expect_identical(unname(observed$constant_at), c(4L, 4L, 2L, 6L, 0L))
  expect_identical(unname(observed$maxima_at["ties", ]), c(2L, 3L, 3L, 3L))
  expect_identical(unname(observed$maxima["ties", ]), c(2, 2, 2, 2))
  set.seed(1)
  above <- observed_statistics(do.call(gaussian_reference,
    replace_arguments(base, base_above)), paths["late", ])
  expect_identical(unname(c(above$constant, above$constant_at)), c(4, 0))
  expect_identical(unname(above$maxima_at[1, ]), rep(0L, 4))
})

test_that("observed statistics keep the series' names and the inputs they used", {
  ref <- observed_reference(list(keep_paths = FALSE))
  path <- rbind(a = seq(0, 1, length.out = 30), b = -seq(0, 2, length.out = 30))
  observed <- observed_statistics(ref, path)
  expect_s3_class(observed, "kestrun_observed")
  expect_identical(observed$series, c("a", "b"))
  expect_identical(names(observed$power), c("a", "b"))
  expect_identical(dimnames(observed$maxima), list(c("a", "b"),
    format(ref$grid, trim = TRUE)))
  expect_identical(observed$inputs, ref$inputs)
  expect_output(print(observed), "statistics of 2 series over n = 30 positions")
  expect_identical(observed_statistics(ref, path[2, ])$power, c(`1` = observed$power[["b"]]))
})

test_that("a bad path stops naming it and the first bad position", {
  ref <- observed_reference(list(keep_paths = FALSE), draws = 5)
  good <- seq_len(30) / 30
  cases <- list(
    list(replace(good, 7, NA), "`path` must not contain missing values (NA or NaN); element 7 is NA"),
    list(replace(good, 3, -Inf), "`path` must be finite; element 3 is -Inf"),
    list(rbind(good, replace(good, 5, NaN)), "`path` must not contain missing values (NA or NaN); row 2, column 5 is NaN"),
    list(good[-1], "`path` has 29 elements where the reference has n = 30 positions"),
    list(matrix(good, 2), "`path` has 15 columns where the reference has n = 30 positions"),
    list(matrix(0, 0, 30), "`path` has no rows"),
    list(as.character(good), "`path` must be a numeric vector or a matrix with one row per series, not a character vector"),
    list(data.frame(x = good), "`path` must be a numeric vector or a matrix with one row per series, not a data frame"),
    list(good > 0.5, "`path` must be a numeric vector or a matrix with one row per series, not a logical vector")
  )
  for (case in cases) {
    expect_error(observed_statistics(ref, case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument")
  }
  expect_error(observed_statistics(ref), "`path` is missing", class = "kestrun_bad_argument")
  expect_error(observed_statistics(list(), good), "`x` must be a kestrun_reference",
    class = "kestrun_bad_argument")
})
