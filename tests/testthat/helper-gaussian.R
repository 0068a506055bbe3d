# Plain-R transcription of the Gaussian reference simulation, draw by draw,
# with every sum, product and quotient in the same order and grouping as the
# native loop, and fixtures to run it on.

# Inputs for native_draws(): n positions, the given grid, and smooth but
# irregular weights, levels, loadings and drifts so that no two terms cancel.
# Penalties are non-negative with ties and a zero; `weight_base` straddles
# the floor. Weight bases and floor are chosen so that their powers at the
# exponents used with them are exact: R's ^ and the C library's pow may round
# an inexact power differently.
gaussian_inputs <- function(n, grid = c(0, 0.25, 0.5, 1, 2, 4), absolute = TRUE,
                            keep_paths = TRUE, exponent = 0.5,
                            weight_floor = 1, scale = 1.5,
                            weight_base = rep_len(c(4, 0.25, 1, 2.25, 0.0625, 9), n)) {
  k <- seq_len(n)
  list(
    cumulative_weights = 0.5 + sin(k) / 3,
    total_weights = cos(k / 2),
    levels = (k - 1) / (n - 1) + sin(3 * k) / 7,
    total_loadings = k / n - 0.4,
    penalty = rep_len(c(1.5, 0, 0.75, 0.75, 3), n),
    weight_base = weight_base,
    drift = k / n + cos(k) / 5,
    scale = scale,
    grid = grid,
    keep_paths = keep_paths,
    absolute = absolute,
    exponent = exponent,
    weight_floor = weight_floor
  )
}

# The fourteen arguments of the native routine, in its own order.
gaussian_args <- function(inputs, draws) {
  with(inputs, list(cumulative_weights, total_weights, levels, total_loadings,
    penalty, weight_base, drift, scale, grid, draws, keep_paths, absolute,
    exponent, weight_floor))
}

# Calls the routine with exactly these fourteen objects, symbols and calls
# included, unevaluated.
gaussian_call <- function(args) {
  do.call(.Call, c(list(`_kestrun_direct_gaussian_cpp`), unname(args)), quote = TRUE)
}

# Double cells in use by R after a full collection.
vector_cells <- function() {
  gc()
  gc()["Vcells", "used"]
}

# Comparisons the way C makes them: false when either side is NaN.
greater <- function(a, b) isTRUE(a > b)

gaussian_oracle <- function(inputs, draws) {
  with(inputs, {
    n <- length(cumulative_weights)
    n_double <- as.double(n)
    root_n <- sqrt(n_double)
    maxima <- matrix(0, draws, length(grid))
    paths <- if (keep_paths) matrix(0, draws, n) else matrix(0, 0, 0)
    constant <- numeric(draws)
    power <- numeric(draws)
    scaled <- if (absolute) function(v) abs(v) / scale else function(v) v / scale

    for (b in seq_len(draws)) {
      deviates <- rnorm(2 * n)
      x <- deviates[c(TRUE, FALSE)]
      y <- deviates[c(FALSE, TRUE)]

      level_total <- 0
      weighted_total <- 0
      for (i in seq_len(n)) {
        level_total <- level_total + (y[i] / root_n)
        weighted_total <- weighted_total + ((total_weights[i] * x[i]) / root_n)
      }
      W <- 0; V <- 0; M <- 0; Y <- 0
      path <- numeric(n)
      for (j in seq_len(n)) {
        share <- ((j - 1) + 1) / n_double
        W <- W + ((cumulative_weights[j] * x[j]) / root_n)
        Y <- Y + (y[j] / root_n)
        V <- V + ((y[j] * levels[j]) / root_n)
        M <- M + (levels[j] / n_double)
        following <- min(j + 1, n)
        path[j] <- (((W + V) - M * level_total) -
          (Y - share * level_total) * levels[following]) -
          total_loadings[j] * weighted_total
      }

      final <- path[n]
      statistics <- numeric(n)
      I <- 0
      J <- 0
      for (k in seq_len(n)) {
        centred <- path[k] - drift[k] * final
        if (keep_paths) paths[b, k] <- centred
        s <- scaled(centred)
        if (k < n) {
          alternative <- scaled(path[k] - drift[k + 1] * final)
          if (greater(alternative, s)) s <- alternative
        }
        statistics[k] <- s
        if (greater(s, I)) I <- s
        base <- if (greater(weight_floor, weight_base[k])) weight_floor else weight_base[k]
        r <- s / base^exponent
        if (greater(r, J)) J <- r
      }
      start <- if (absolute) abs(drift[1] * final) / scale else ((-drift[1]) * final) / scale
      L <- if (greater(start, 0)) start else 0
      if (L > 0) {
        r <- L / weight_floor^exponent
        if (greater(r, J)) J <- r
      }
      for (g in seq_along(grid)) {
        maxima[b, g] <- max(L, statistics - penalty * grid[g])
      }
      constant[b] <- if (L > I) L else I
      power[b] <- J
    }
    list(maxima = maxima, paths = paths, constant = constant, power = power)
  })
}

# Runs `code` under the given generators, then puts back the caller's kinds
# and stream.
with_generator <- function(kind, normal_kind, code) {
  old_kinds <- RNGkind()
  old_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit({
    RNGkind(old_kinds[1], old_kinds[2], old_kinds[3])
    if (is.null(old_seed)) rm(".Random.seed", envir = globalenv())
    else assign(".Random.seed", old_seed, envir = globalenv())
  })
  suppressWarnings(RNGkind(kind = kind, normal.kind = normal_kind))
  code
}
