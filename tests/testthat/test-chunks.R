# Simulations cut into chunks: the split, the checks, the exact combination of
# the parts, independence from the future plan, progress and errors.

chunk_inputs <- function(keep_paths = TRUE, scale = 1.5) {
  n <- 6
  list(
    cumulative_weights = seq_len(n) / n, total_weights = rep(1, n),
    levels = c(0.5, 1.25, 0.75, 2, 1.5, 1), total_loadings = rep(0.2, n),
    penalty = c(0, 1, 2, 0.5, 1, 3), weight_base = c(0.05, 0.2, 0.4, 0.6, 0.8, 1),
    drift = seq_len(n) / n, scale = scale, grid = c(0, 0.25, 1, 4),
    keep_paths = keep_paths, absolute = TRUE, exponent = 0.5, weight_floor = 0.1
  )
}

test_that("draws are split into nearly equal positive sizes in order", {
  expect_identical(split_draws(10, 3), c(4L, 3L, 3L))
  expect_identical(split_draws(7, 1), 7L)
  expect_identical(split_draws(1000L, 4L), rep(250L, 4))
  cases <- expand.grid(draws = c(1, 2, 5, 97, 1000, .Machine$integer.max),
    chunks = c(1, 2, 3, 7, 96, 1001))
  for (i in seq_len(nrow(cases))) {
    draws <- cases$draws[i]
    chunks <- cases$chunks[i]
    sizes <- split_draws(draws, chunks)
    label <- sprintf("draws = %s, chunks = %s", draws, chunks)
    expect_type(sizes, "integer")
    expect_identical(length(sizes), as.integer(min(draws, chunks)), label = label)
    expect_identical(sum(as.numeric(sizes)), as.numeric(draws), label = label)
    expect_true(all(sizes >= 1L) && all(diff(sizes) %in% c(-1L, 0L)), label = label)
  }
})

test_that("gaussian_reference() checks chunks and runs the chunked simulation", {
  args <- c(chunk_inputs(), draws = 7)
  bad <- list(
    list("2", "`chunks` must be a single number, not a character vector"),
    list(c(2, 3), "`chunks` must be a single number, not 2 numbers"),
    list(NA_real_, "`chunks` must be a finite number, not NA"),
    list(0, "`chunks` must be a whole number from 1 to 2147483647, not 0"),
    list(2.5, "`chunks` must be a whole number from 1 .* not 2.5")
  )
  for (case in bad) {
    expect_error(do.call(gaussian_reference, c(args, chunks = list(case[[1]]))),
      case[[2]], class = "kestrun_bad_argument")
  }

  set.seed(5)
  expected <- chunked_draws(gaussian_job(chunk_inputs()), 7L, 3L)
  set.seed(5)
  state <- .Random.seed
  reference <- do.call(gaussian_reference, c(args, chunks = 3))
  expect_identical(reference[c("maxima", "paths", "constant", "power")], expected)
  expect_identical(reference$chunks, 3L)
  expect_identical(reference$rng_state, state)
  # The result replays from its record, the stream derived again.
  assign(".Random.seed", reference$rng_state, envir = globalenv())
  expect_identical(do.call(gaussian_reference,
    c(reference$inputs, draws = reference$draws, chunks = reference$chunks)), reference)
  # More chunks than draws run one draw per chunk.
  expect_identical(do.call(gaussian_reference, c(args, chunks = 50))$chunks, 7L)
})

test_that("one chunk is the native routine on the caller's own stream", {
  for (case in list(c(draws = 5, chunks = 1), c(draws = 1, chunks = 4))) {
    inputs <- chunk_inputs()
    set.seed(11)
    expected <- native_draws(inputs, case[["draws"]])
    after <- runif(1)
    set.seed(11)
    expect_identical(chunked_draws(gaussian_job(inputs), case[["draws"]], case[["chunks"]]), expected)
    expect_identical(runif(1), after)
  }
})

test_that("one chunk loads nothing more, and more chunks attach nothing", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  # A fresh session, since this one may have loaded the packages already.
  script <- c(
    sprintf(".libPaths(%s)", deparse1(.libPaths())),
    "inputs <- list(cumulative_weights = 1:3, total_weights = 1:3, levels = 1:3,",
    "  total_loadings = 1:3, penalty = 1:3, weight_base = 1:3, drift = 1:3,",
    "  scale = 1, grid = 0, keep_paths = FALSE, absolute = TRUE, exponent = 1,",
    "  weight_floor = 1)",
    "attached <- search()",
    "x <- kestrun:::chunked_draws(kestrun:::gaussian_job(inputs), 3, 1)",
    "cat(intersect(c('future', 'future.apply', 'progressr'), loadedNamespaces()), '\\n')",
    "x <- kestrun:::chunked_draws(kestrun:::gaussian_job(inputs), 3, 2)",
    "cat(setdiff(search(), attached), '\\n')"
  )
  file <- tempfile(fileext = ".R")
  on.exit(unlink(file), add = TRUE)
  writeLines(script, file)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", file),
    stdout = TRUE, stderr = TRUE)
  expect_identical(trimws(out), c("", ""))
})

test_that("under Inversion the chunks are sub-streams of one L'Ecuyer-CMRG stream", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  local_plan(future::sequential)
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) for (keep_paths in c(TRUE, FALSE)) {
    RNGkind(kind, "Inversion")
    inputs <- chunk_inputs(keep_paths)
    n <- length(inputs$cumulative_weights)
    draws <- 11
    sizes <- split_draws(draws, 4)
    set.seed(29)
    stream <- draw_stream(4)
    after_stream <- .Random.seed
    set.seed(29)
    result <- chunked_draws(gaussian_job(inputs), draws, 4)
    after <- .Random.seed
    label <- paste(kind, keep_paths)

    # The stream: under L'Ecuyer-CMRG the session's own; otherwise six of its
    # uniforms, which is all the session's stream moves on by.
    set.seed(29)
    if (kind == "L'Ecuyer-CMRG") {
      expect_identical(stream, .Random.seed, label = label)
      native_draws(inputs, draws)
      expect_identical(after, .Random.seed, label = label)
    } else {
      words <- floor(runif(6) * rep(c(4294967087, 4294944443), each = 3))
      expect_identical(stream_words(stream), words, label = label)
      expect_identical(stream[1], 10407L)
      expect_identical(after, after_stream, label = label)
    }

    # Each chunk is the native routine from the stream, its first draw on.
    last <- cumsum(sizes)
    assign(".Random.seed", stream, envir = globalenv())
    one_piece <- native_draws(inputs, draws)
    expect_identical(result, one_piece, label = label)
    for (i in seq_along(sizes)) {
      assign(".Random.seed", stream_seed(jump_words(stream_words(stream), 4 * n,
        last[i] - sizes[i]), 10407L), envir = globalenv())
      part <- native_draws(inputs, sizes[i])
      rows <- (last[i] - sizes[i] + 1):last[i]
      expect_identical(result$constant[rows], part$constant, label = label)
      expect_identical(result$maxima[rows, , drop = FALSE], part$maxima, label = label)
    }
  }
})

test_that("a L'Ecuyer-CMRG word of 2^31, stored as NA, is read and written exactly", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  local_plan(future::sequential)
  # R stores the word 2^31 as NA_integer_ and its generator takes it.
  words <- c(2^31, 123456789, 2^31, 2^31, 987654321, 42)
  expect_identical(stream_words(stream_seed(words, 10407L)), words)
  expect_identical(stream_seed(words, 10407L),
    c(10407L, NA, 123456789L, NA, NA, 987654321L, 42L))
  expect_true(is_stream_seed(stream_seed(words, 10407L)))
  start <- stream_seed(words, 10407L)
  jumped <- jump_words(words, 4 * 6, 5)
  with_generator("L'Ecuyer-CMRG", "Inversion", {
    assign(".Random.seed", start, envir = globalenv())
    runif(4 * 6 * 5)
    expect_identical(stream_seed(jumped, 10407L), .Random.seed)

    args <- c(chunk_inputs(), draws = 7)
    assign(".Random.seed", start, envir = globalenv())
    expected <- gaussian_oracle(chunk_inputs(), 7)
    after <- .Random.seed
    for (chunks in c(1, 3)) for (threads in c(1, 2)) {
      label <- sprintf("%d chunks, %d threads", chunks, threads)
      assign(".Random.seed", start, envir = globalenv())
      reference <- with_test_threads(threads,
        do.call(gaussian_reference, c(args, chunks = chunks)))
      expect_identical(reference[c("maxima", "paths", "constant", "power")],
        expected, label = label)
      expect_identical(reference$stream, start, label = label)
      expect_identical(.Random.seed, after, label = label)
    }
  })
})

test_that("other normal kinds run each chunk from a stream of its own", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  local_plan(future::sequential)
  # Replaying a chunk's stream switches the session to L'Ecuyer-CMRG.
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  for (keep_paths in c(TRUE, FALSE)) {
    RNGkind("Mersenne-Twister", "Box-Muller")
    inputs <- chunk_inputs(keep_paths)
    draws <- 11
    sizes <- split_draws(draws, 4)
    set.seed(29)
    streams <- future.apply::future_lapply(seq_along(sizes),
      function(i) get(".Random.seed", envir = globalenv()), future.seed = TRUE)
    set.seed(29)
    result <- chunked_draws(gaussian_job(inputs), draws, 4)

    one_piece <- native_draws(inputs, draws)
    expect_identical(lapply(result, attributes), lapply(one_piece, attributes))
    last <- cumsum(sizes)
    for (i in seq_along(sizes)) {
      assign(".Random.seed", streams[[i]], envir = globalenv())
      part <- native_draws(inputs, sizes[i])
      rows <- (last[i] - sizes[i] + 1):last[i]
      expect_identical(result$maxima[rows, , drop = FALSE], part$maxima)
      expect_identical(result$constant[rows], part$constant)
      expect_identical(result$power[rows], part$power)
      if (keep_paths) expect_identical(result$paths[rows, , drop = FALSE], part$paths)
    }
  }
})

test_that("every number of chunks and threads gives the same result and state, under any plan", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  inputs <- chunk_inputs(keep_paths = TRUE)
  run <- function(chunks, threads) {
    set.seed(61)
    result <- with_test_threads(threads, chunked_draws(gaussian_job(inputs), 23, chunks))
    list(result = result, stream = .Random.seed)
  }
  local_plan(future::sequential)
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    RNGkind(kind, "Inversion")
    expected <- run(2, 1)
    for (chunks in c(2, 3, 7)) for (threads in 1:3) {
      expect_identical(run(chunks, threads), expected,
        label = sprintf("%s, %d chunks, %d threads", kind, chunks, threads))
    }
    if (kind == "L'Ecuyer-CMRG") expect_identical(run(1, 2), expected)
  }
  # In two background sessions, with the threads given to each chunk.
  future::plan(future::multisession, workers = 2)
  for (chunks in c(3, 7)) {
    set.seed(61)
    expect_identical(list(result = chunked_draws(gaussian_job(inputs), 23, chunks, threads = 2L),
      stream = .Random.seed), expected, label = paste(chunks, "chunks, multisession"))
  }
})

test_that("the 0.2.0 replay of a chunked result gives its numbers", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  local_plan(future::sequential)
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  # Recorded by kestrun 0.2.0: set.seed(2020), then chunk_inputs() with
  # draws = 11, chunks = 3 under plan(sequential).
  old <- readRDS(test_path("fixtures", "chunked-0.2.0.rds"))
  expect_identical(old$inputs, chunk_inputs())
  # The recipe in NEWS.md.
  assign(".Random.seed", old$rng_state, envir = globalenv())
  k <- old$chunks
  seeds <- future.apply::future_lapply(seq_len(k), function(i) .Random.seed,
    future.seed = TRUE)
  sizes <- old$draws %/% k + (seq_len(k) <= old$draws %% k)
  parts <- lapply(seq_len(k), function(i) {
    assign(".Random.seed", seeds[[i]], envir = globalenv())
    do.call(gaussian_reference, c(old$inputs, draws = sizes[i], chunks = 1))
  })
  for (name in c("maxima", "paths")) {
    expect_identical(do.call(rbind, lapply(parts, `[[`, name)), old[[name]])
  }
  for (name in c("constant", "power")) {
    expect_identical(unlist(lapply(parts, `[[`, name)), old[[name]])
  }
})

test_that("the same seed and chunks give the same result under any plan", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  inputs <- chunk_inputs()
  bad <- chunk_inputs(scale = -1)
  run <- function() {
    set.seed(47)
    result <- chunked_draws(gaussian_job(inputs), 9, 3)
    list(result = result, next_number = runif(1),
      error = tryCatch(chunked_draws(gaussian_job(bad), 9, 3), error = identity))
  }
  local_plan(future::sequential)
  sequential <- run()
  future::plan(future::multisession, workers = 2)
  multisession <- run()

  expect_identical(multisession$result, sequential$result)
  # future limits each of several background workers to one core.
  expect_identical(future::value(future::future(kestrun::kestrun_threads())), 1L)
  # A single multisession worker is this session, with all of its cores.
  future::plan(future::multisession, workers = 1)
  expect_identical(future::value(future::future(kestrun::kestrun_threads())),
    kestrun_threads())
  expect_identical(multisession$next_number, sequential$next_number)
  native <- tryCatch(native_draws(bad, 9), error = identity)
  for (error in list(sequential$error, multisession$error)) {
    expect_identical(class(error), class(native))
    expect_identical(conditionMessage(error), conditionMessage(native))
  }
})

test_that("progress has one step per chunk and prints nothing by itself", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  local_plan(future::sequential)
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  for (case in list(c(draws = 10, chunks = 4), c(draws = 3, chunks = 5))) {
    steps <- 0
    expect_silent(withCallingHandlers(
      chunked_draws(gaussian_job(chunk_inputs()), case[["draws"]], case[["chunks"]]),
      progression = function(condition) {
        if (identical(condition$type, "update")) steps <<- steps + condition$amount
      }))
    expect_identical(steps, min(case[["draws"]], case[["chunks"]]))
  }
})

test_that("a missing package for chunks stops with what to install", {
  expect_error(
    require_chunk_packages(needed = c("future.apply", "kestrunAbsentPackage")),
    "install kestrunAbsentPackage first: install.packages(\"kestrunAbsentPackage\")",
    fixed = TRUE)
})
