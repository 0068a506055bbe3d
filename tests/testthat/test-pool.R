# Pooling references with c(): the draws in order, the record that replays
# each part, and every refusal.

pool_inputs <- function(scale = 1.5, grid = c(0, 0.5, 2)) {
  n <- 8
  q <- seq_len(n) / n
  list(cumulative_weights = rep(1, n), total_weights = rep(1, n),
    levels = q, total_loadings = q, penalty = abs(2 * q - 1),
    weight_base = q * (1 - q), drift = rep(0.25, n), scale = scale,
    grid = grid, keep_paths = TRUE, absolute = TRUE, exponent = 0.5,
    weight_floor = 0.05)
}

simulate_part <- function(draws, chunks = 1, inputs = pool_inputs()) {
  do.call(gaussian_reference, c(inputs, draws = draws, chunks = chunks))
}

# Sets the generator state (and with it the kinds) until the calling test ends.
local_generator <- function(envir = parent.frame()) {
  saved <- get0(".Random.seed", envir = globalenv())
  kinds <- RNGkind()
  do.call(on.exit, list(bquote({
    RNGkind(.(kinds[1]), .(kinds[2]), .(kinds[3]))
    if (is.null(.(saved))) {
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", .(saved), envir = globalenv())
    }
  }), add = TRUE), envir = envir)
}

# The message of the kestrun_bad_argument condition `code` stops with: one
# line (the console wraps it; a message of several would show a literal
# "\n" where it is printed as a string), naming no argument as `..1`.
refusal <- function(code, label = NULL) {
  condition <- tryCatch({
    code
    NULL
  }, kestrun_bad_argument = identity)
  expect_s3_class(condition, "kestrun_bad_argument")
  message <- conditionMessage(condition)
  expect_false(grepl("\n", message, fixed = TRUE), label = label)
  expect_false(grepl("\\.\\.[0-9]", message), label = label)
  message
}

test_that("c() stacks the draws in order and every part replays from its record", {
  local_generator()
  set.seed(17)
  parts <- list(simulate_part(7), simulate_part(5))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(18)
  parts <- c(parts, list(simulate_part(4)))
  chunked <- requireNamespace("future.apply", quietly = TRUE) &&
    requireNamespace("progressr", quietly = TRUE)
  if (chunked) parts <- c(parts, list(simulate_part(6, chunks = 2)))

  pooled <- do.call(c, parts)
  expect_s3_class(pooled, "kestrun_reference")
  stacked <- function(name) do.call(rbind, lapply(parts, `[[`, name))
  expect_identical(pooled$maxima, stacked("maxima"))
  expect_identical(pooled$paths, stacked("paths"))
  expect_identical(pooled$constant, unlist(lapply(parts, `[[`, "constant")))
  expect_identical(pooled$power, unlist(lapply(parts, `[[`, "power")))
  sizes <- vapply(parts, `[[`, integer(1), "draws")
  expect_identical(pooled$draws, sum(sizes))
  expect_identical(pooled$parts$draws, sizes)
  expect_identical(pooled$parts$chunks, vapply(parts, `[[`, integer(1), "chunks"))
  expect_identical(pooled$chunks, sum(pooled$parts$chunks))
  expect_identical(pooled$parts$rng_state, lapply(parts, `[[`, "rng_state"))
  expect_null(pooled$rng_state)
  # The parts ran under two generators: no kinds are common to them all.
  expect_true("rng_kind" %in% names(pooled))
  expect_null(pooled$rng_kind)
  expect_identical(pooled$inputs, parts[[1]]$inputs)

  # The replay documented in ?c.kestrun_reference.
  for (k in seq_len(nrow(pooled$parts))) {
    part <- pooled$parts[k, ]
    assign(".Random.seed", part$rng_state[[1]], envir = globalenv())
    again <- do.call(gaussian_reference,
      c(pooled$inputs, draws = part$draws, chunks = part$chunks))
    rows <- sum(pooled$parts$draws[seq_len(k - 1)]) + seq_len(part$draws)
    expect_identical(again$maxima, pooled$maxima[rows, , drop = FALSE])
    expect_identical(again$paths, pooled$paths[rows, , drop = FALSE])
    expect_identical(again$constant, pooled$constant[rows])
    expect_identical(again$power, pooled$power[rows])
    expect_identical(RNGkind(), part$rng_kind[[1]])
  }

  # Pooling is associative, one reference pools to itself, NULL is dropped.
  expect_identical(c(c(parts[[1]], parts[[2]]), do.call(c, parts[-(1:2)])),
    pooled)
  expect_identical(c(parts[[1]]), parts[[1]])
  expect_identical(c(parts[[1]], NULL, parts[[2]]), c(parts[[1]], parts[[2]]))
  expect_identical(c(parts[[1]], parts[[2]])$rng_kind, parts[[1]]$rng_kind)
})

test_that("a pooled reference keeps elements it does not know, and its methods run", {
  set.seed(19)
  first <- simulate_part(3)
  # An element such as a setting that changes no number.
  first$threads <- 2L
  second <- simulate_part(4)
  pooled <- c(first, second)
  expect_identical(pooled$threads, 2L)
  expect_identical(p_values(pooled, 1)$p_value,
    (1 + sum(pooled$constant >= 1)) / 8)
  expect_match(capture.output(print(pooled)), "pooled from 2 parts of 3, 4 draws",
    all = FALSE)
  expect_identical(nrow(as.data.frame(pooled)), 7L)
})

test_that("c() refuses references of other inputs and repeated draws", {
  local_generator()
  set.seed(23)
  base <- simulate_part(5)
  other <- simulate_part(5)
  differ <- list(
    list(simulate_part(5, inputs = pool_inputs(scale = 2)), "scale"),
    list(simulate_part(5, inputs = pool_inputs(grid = c(0, 1))), "grid"),
    list(simulate_part(5, inputs = replace(pool_inputs(), "keep_paths", list(FALSE))), "keep_paths")
  )
  for (case in differ) {
    expect_match(refusal(c(base, other, case[[1]])), paste0("^`", case[[2]],
      "` differs between the references pooled \\(arguments 1 and 3\\)"))
  }
  no_field <- other
  no_field$inputs$exponent <- NULL
  expect_error(c(base, no_field), "^`exponent` differs", class = "kestrun_bad_argument")

  expect_error(c(base, 1), "argument 2 must be a kestrun_reference from gaussian_reference\\(\\), not a double vector",
    class = "kestrun_bad_argument")
  expect_error(c(base, list(base)), "argument 2 must be a kestrun_reference .* not a list",
    class = "kestrun_bad_argument")

  start <- base$rng_state
  from_start <- function(draws, chunks = 1) {
    assign(".Random.seed", start, envir = globalenv())
    simulate_part(draws, chunks)
  }
  repeated <- list(
    list(list(base, base), "argument 2 repeats draws of argument 1"),
    # Fewer draws from the same state are the start of the same draws.
    list(list(base, other, from_start(2)), "argument 3 repeats draws of argument 1"),
    list(list(c(base, other), from_start(9)), "argument 2 repeats draws of argument 1.*parts 1 and 3")
  )
  if (requireNamespace("future.apply", quietly = TRUE) &&
      requireNamespace("progressr", quietly = TRUE)) {
    # The chunks' streams follow from the state whatever their number.
    repeated <- c(repeated, list(
      list(list(from_start(6, 2), from_start(6, 3)), "argument 2 repeats draws of argument 1")))
    # One chunk and several draw from different streams.
    one <- from_start(4)
    several <- from_start(4, 2)
    expect_false(any(several$constant %in% one$constant))
    expect_identical(c(one, several)$draws, 8L)
  }
  for (case in repeated) {
    expect_match(refusal(do.call(c, case[[1]])), case[[2]])
  }
  expect_match(refusal(c(base, base)), "would make every Monte Carlo interval look tighter")
})

test_that("parts on one L'Ecuyer-CMRG stream pool when disjoint and are refused when they overlap", {
  local_generator()
  chunked <- requireNamespace("future.apply", quietly = TRUE) &&
    requireNamespace("progressr", quietly = TRUE)
  per_draw <- 4 * 8  # uniforms a draw takes, n = 8
  from <- function(seed, skip, draws, chunks = 1) {
    set.seed(seed)
    runif(skip)
    simulate_part(draws, chunks)
  }
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  set.seed(1)
  a <- simulate_part(10)
  b <- simulate_part(10)  # the next 10 draws of the same stream
  again <- from(1, 0, 20)  # a and b again
  cases <- list(
    list(list(a, b), NULL),
    list(list(b, a), NULL),
    list(list(b, again), "parts 1 and 2"),
    list(list(a, b, again), "parts 1 and 3"),
    list(list(c(a, b), again), "parts 1 and 3"),
    # Starts between draws, inside another part's stretch or right after it.
    list(list(a, from(1, 5, 3)), "parts 1 and 2"),
    list(list(from(1, 5, 3), a), "parts 1 and 2"),
    list(list(a, from(1, 10 * per_draw - 1, 1)), "parts 1 and 2"),
    list(list(a, from(1, 10 * per_draw, 1)), NULL),
    list(list(from(1, 10 * per_draw, 1), a), NULL),
    list(list(a, from(1, 3 * per_draw + 7, 200)), "parts 1 and 2"),
    # Another seed's stream is elsewhere.
    list(list(a, from(2, 0, 10), again), "parts 1 and 3")
  )
  if (chunked) {
    local_plan(future::sequential)
    cases <- c(cases, list(
      list(list(a, from(1, 0, 20, chunks = 3)), "parts 1 and 2"),
      list(list(from(1, 0, 10, chunks = 2), b), NULL)
    ))
    # Chunks of a stream derived from another uniform kind: the same state
    # gives the same stream, whatever the chunks; later states other streams.
    RNGkind("Mersenne-Twister", "Inversion")
    set.seed(3)
    d <- simulate_part(6, chunks = 2)
    e <- simulate_part(6, chunks = 3)
    expect_identical(c(d, e)$draws, 12L)
    assign(".Random.seed", d$rng_state, envir = globalenv())
    cases <- c(cases, list(list(list(d, e, simulate_part(2, chunks = 2)), "parts 1 and 3")))
  }
  for (case in cases) {
    label <- paste(lengths(lapply(case[[1]], `[[`, "constant")), collapse = ", ")
    if (is.null(case[[2]])) {
      pooled <- expect_no_error(do.call(c, case[[1]]))
      expect_identical(pooled$draws, sum(vapply(case[[1]], `[[`, integer(1), "draws")),
        label = label)
      expect_null(pooled$stream)
    } else {
      expect_match(refusal(do.call(c, case[[1]]), label), paste0("repeats draws of .*",
        case[[2]], " of the pooled draws take some of the same uniforms of one",
        " L'Ecuyer-CMRG stream"), label = label)
    }
  }
  # Each part records the stream its draws took: the session's own here.
  expect_identical(a$stream, a$rng_state)
  expect_identical(c(a, b)$parts$stream, list(a$rng_state, b$rng_state))
})

test_that("parts are placed on their streams: every overlapping pair is found, and no other", {
  origin <- stream_words(local({
    local_generator()
    RNGkind("L'Ecuyer-CMRG")
    set.seed(5)
    .Random.seed
  }))
  elsewhere <- jump_words(origin, 2^50)
  # Stretches as (offset from the origin, length, stream), and the pairs
  # that share a uniform by brute force.
  brute <- function(offset, length, stream) {
    pairs <- matrix(integer(), ncol = 2)
    for (q in seq_along(offset)[-1]) for (p in seq_len(q - 1)) {
      d <- offset[q] - offset[p]
      if (stream[p] == stream[q] && -length[q] < d && d < length[p]) {
        pairs <- rbind(pairs, c(p, q))
      }
    }
    pairs
  }
  set.seed(11)
  cases <- list(
    list(offset = c(0, 10, 20), length = c(10, 10, 10)),
    list(offset = c(20, 0, 10), length = c(10, 10, 11)),
    list(offset = c(0, 0, 5), length = c(1, 3, 1)),
    list(offset = c(100, 0, 97, 3), length = c(1, 100, 4, 1)),
    list(offset = c(0, 1000, 2000), length = c(1000, 1, 3000)),
    list(offset = c(0, 5, 3), length = c(4, 2, 2), stream = c(1, 1, 2)),
    list(offset = sample(0:3000, 60), length = sample(1:120, 60, replace = TRUE)),
    list(offset = cumsum(c(0, rep(32, 199))), length = rep(32, 200)),
    list(offset = c(cumsum(c(0, rep(32, 99))), 31 * 32 + 5), length = c(rep(32, 100), 1))
  )
  for (case in cases) {
    stream <- if (is.null(case$stream)) rep(1, length(case$offset)) else case$stream
    starts <- vapply(seq_along(case$offset), function(i) {
      jump_words(if (stream[i] == 1) origin else elsewhere, case$offset[i])
    }, numeric(6))
    expected <- brute(case$offset, case$length, stream)
    for (block_states in c(2^20, 7, 1)) {
      found <- stream_overlaps(starts, case$length, block_states)
      found <- found[order(found$second, found$first), ]
      found <- cbind(found$first, found$second)
      label <- sprintf("%d parts, %s states at once", ncol(starts), block_states)
      expect_identical(unname(found), expected, label = label)
    }
  }

  # Identical starts repeat whatever their length; a part too long to place
  # is compared by its start alone, with a warning.
  streams <- lapply(c(0, 64, 0, 64 * 2^40), function(offset) {
    stream_seed(jump_words(origin, offset), 10407L)
  })
  parts <- data.frame(draws = c(2L, 2L, 2L, 2L), chunks = 1L)
  parts$rng_kind <- list(NULL)
  parts$rng_state <- list(NULL)
  parts$stream <- streams
  expect_identical(repeated_part(parts[c(1, 2), ], 4 * 8), NULL)
  expect_identical(repeated_part(parts[c(2, 1, 3), ], 4 * 8), list(pair = 2:3, shared = TRUE))
  parts$draws[4] <- 2^37
  expect_warning(expect_identical(repeated_part(parts[c(2, 4), ], 4 * 8), NULL),
    "part 2 of the pooled draws takes more than 2\\^41 uniforms")
  parts$stream[4] <- parts$stream[2]
  expect_warning(expect_identical(repeated_part(parts[c(1, 2, 4), ], 4 * 8),
    list(pair = 2:3, shared = TRUE)), "part 3 of the pooled draws takes more")
})

test_that("references pooled by 0.2.0, without streams, pool by the starting states", {
  local_generator()
  set.seed(31)
  a <- simulate_part(4)
  b <- simulate_part(4)
  old <- c(a, b)
  old$parts$stream <- NULL
  old$stream <- NULL
  expect_identical(c(old, simulate_part(3))$draws, 11L)
  expect_match(refusal(c(old, a)), "argument 2 repeats draws of argument 1: parts 1 and 3 of the pooled draws start from the same generator state",
    fixed = TRUE)
})

test_that("c() pools tests' references as reference = takes them", {
  local_generator()
  set.seed(41)
  a <- cusum_test(Nile, draws = 7)
  b <- cusum_test(Nile, draws = 5)
  pooled <- c(a$reference, b$reference)
  expect_s3_class(pooled, "kestrun_test_reference")
  expect_identical(pooled$draws, 12L)
  expect_identical(pooled$statistics$cusum,
    c(a$reference$statistics$cusum, b$reference$statistics$cusum))
  expect_identical(pooled$statistics$maxima,
    rbind(a$reference$statistics$maxima, b$reference$statistics$maxima))
  expect_identical(pooled$parts$draws, c(7L, 5L))
  expect_null(pooled$stream)
  test <- cusum_test(Nile, reference = pooled)
  expect_identical(test$p.value, (1 + sum(pooled$statistics$cusum >=
    test$statistic)) / 13)
  # Each part replays from its record, as a test's own reference does.
  assign(".Random.seed", pooled$parts$rng_state[[2]], envir = globalenv())
  expect_identical(cusum_test(Nile, draws = 5)$reference$statistics,
    b$reference$statistics)
  f <- supf_test(Nile, draws = 5)
  old <- b$reference
  old$layout <- NULL
  refused <- list(
    list(quote(c(a$reference, a$reference)),
      "argument 2 repeats draws of argument 1: parts 1 and 2"),
    list(quote(c(a$reference, f$reference)),
      "argument 2 is for the sup-F test, argument 1 for the CUSUM test"),
    list(quote(c(a$reference, cusum_test(Nile, trim = 0.2, draws = 5)$reference)),
      "argument 2 is for trim 0.2, argument 1 for 0.15"),
    list(quote(c(a$reference, cusum_test(Nile, grid = 0, draws = 5)$reference)),
      "argument 2 is for another grid of penalty levels than argument 1"),
    list(quote(c(a$reference, cusum_test(Nile, sigma = 1, draws = 5)$reference)),
      "argument 2 has its scale known, argument 1 studentised in each draw"),
    list(quote(c(a$reference, cusum_test(window(Nile, end = 1960), draws = 5)$reference)),
      "argument 2 is for 90 observations, argument 1 for 100"),
    list(quote(c(a$reference, list())),
      "argument 2 must be the `reference` element of a test's result"),
    list(quote(c(a$reference, old)),
      "argument 2 was simulated by kestrun 0.4.0"))
  for (case in refused) {
    expect_match(refusal(eval(case[[1]]), deparse1(case[[1]])), case[[2]],
      fixed = TRUE, label = deparse1(case[[1]]))
  }
})

test_that("a pooled reference derives WDmax's weights from all its draws", {
  local_generator()
  set.seed(42)
  a <- breaks_test(Nile, draws = 19, max_breaks = 2)$reference
  b <- breaks_test(Nile, draws = 20, max_breaks = 2)$reference
  pooled <- c(a, b)
  f1 <- c(a$statistics$f1, b$statistics$f1)
  f2 <- c(a$statistics$f2, b$statistics$f2)
  weights <- kestrun:::wdmax_weights(list(f1 = f1, f2 = f2), 2, 0.05)
  expect_false(identical(weights, kestrun:::wdmax_weights(a$statistics, 2, 0.05)))
  expect_identical(pooled$statistics$wdmax, pmax(weights[1] * f1, weights[2] * f2))
})
