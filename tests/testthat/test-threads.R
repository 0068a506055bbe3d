# Threads never change a number: both routines against one thread, the fast
# normal deviates against R's own, and the thread count's checks.

uniform_kinds <- c("Wichmann-Hill", "Marsaglia-Multicarry", "Super-Duper",
  "Mersenne-Twister", "Knuth-TAOCP", "Knuth-TAOCP-2002", "L'Ecuyer-CMRG")
normal_kinds <- c("Buggy Kinderman-Ramage", "Ahrens-Dieter", "Box-Muller",
  "Inversion", "Kinderman-Ramage")

test_that("every generator gives the same draws and stream on any number of threads", {
  # Batches of 1 draw, of 3 (groups cut at batch ends) and of 8 (whole groups).
  cases <- list(
    list(draws = 1, keep_paths = TRUE, batch_draws = 1),
    list(draws = 70, keep_paths = FALSE, batch_draws = 8),
    list(draws = 23, keep_paths = TRUE, batch_draws = 3)
  )
  for (kind in uniform_kinds) for (normal_kind in normal_kinds) {
    with_generator(kind, normal_kind, {
      for (case in cases) {
        inputs <- gaussian_inputs(5, keep_paths = case$keep_paths, absolute = FALSE)
        one <- with_test_threads(1, draws_and_stream(inputs, case$draws))
        for (threads in c(2, 3, 8)) {
          many <- with_test_threads(threads, batch_draws = case$batch_draws,
            draws_and_stream(inputs, case$draws))
          expect_identical(many, one, label = sprintf("%s/%s, %d threads, %d draws",
            kind, normal_kind, threads, case$draws))
        }
      }
    })
  }
})

test_that("draws around the interrupt polls and batch ends agree with one thread", {
  inputs <- gaussian_inputs(2, keep_paths = TRUE)
  for (draws in c(999, 1000, 1001, 2001)) {
    one <- with_test_threads(1, draws_and_stream(inputs, draws, seed = draws))
    for (batch_draws in list(NULL, 7, 1000)) {
      three <- with_test_threads(3, batch_draws = batch_draws,
        draws_and_stream(inputs, draws, seed = draws))
      expect_identical(three, one, label = paste(draws, "draws"))
    }
  }
  # Threads started without the test settings, on a call big enough for them.
  inputs <- gaussian_inputs(400, keep_paths = FALSE)
  old <- options(kestrun.threads = 1)
  one <- draws_and_stream(inputs, 300)
  options(kestrun.threads = 2)
  expect_identical(draws_and_stream(inputs, 300), one)
  options(old)
})

test_that("profile rows are the same on any number of threads, with ties and NaN penalties", {
  set.seed(5)
  rows <- 300  # several blocks of rows
  values <- matrix(sample(-6:6, rows * 40, replace = TRUE), rows, 40)
  storage.mode(values) <- "double"
  penalty <- as.double(sample(0:3, 40, replace = TRUE))
  grid <- seq(0, 5, by = 0.25)
  nan_penalty <- replace(penalty, c(2, 9, 30), NaN)
  expected <- list(brute_profile(values, penalty, grid),
    brute_profile(values[, -c(2, 9, 30)], penalty[-c(2, 9, 30)], grid))
  for (threads in c(1, 2, 3, 8)) {
    with_test_threads(threads, {
      expect_identical(profile_call(values, penalty, grid), expected[[1]])
      expect_identical(profile_call(values, nan_penalty, grid), expected[[2]])
      expect_identical(profile_call(values[0, , drop = FALSE], penalty, grid),
        matrix(0, 0, length(grid)))
    })
  }
})

# With these inputs the kept path is P[1] = x1 / sqrt(2), P[2] = P[1] +
# x2 / sqrt(2): every first-series deviate shows in the result exactly.
deviate_inputs <- list(cumulative_weights = c(1, 1), total_weights = c(0, 0),
  levels = c(0, 0), total_loadings = c(0, 0), penalty = c(0, 0),
  weight_base = c(1, 1), drift = c(0, 0), scale = 1, grid = 0,
  keep_paths = TRUE, absolute = TRUE, exponent = 0, weight_floor = 1)

expected_paths <- function(deviates) {
  x <- matrix(deviates, 4)[c(1, 3), , drop = FALSE]
  first <- x[1, ] / sqrt(2)
  cbind(first, first + x[2, ] / sqrt(2), deparse.level = 0)
}

test_that("fast deviates are R's rnorm() bit for bit over millions, under every generator", {
  draws <- 250000  # a million deviates
  for (kind in uniform_kinds) {
    with_generator(kind, "Inversion", {
      set.seed(2026)
      paths <- native_draws(deviate_inputs, draws)$paths
      after_call <- .Random.seed
      set.seed(2026)
      expect_identical(paths, expected_paths(rnorm(4 * draws)), label = kind)
      expect_identical(after_call, .Random.seed, label = kind)
    })
  }
})

test_that("fast deviates match R's far into both tails", {
  skip_on_os("windows")
  # A user-supplied uniform generator that cycles through extreme values
  # (R adds no fixup to them): the quantiles reach the tails' own branches.
  source <- file.path(tempdir(), "extreme_uniforms.c")
  writeLines(c(
    "static const double table[] = {1e-300, 1e-300, 0.5, 0.5, 1 - 0x1p-53,",
    "  1 - 0x1p-53, 0x1p-27, 0.25, 1e-12, 0.999999999, 0.975, 1e-200,",
    "  0.3, 0.7, 4.9406564584124654e-324, 0.1};",
    "static unsigned int position = 0;",
    "static double value;",
    "double *user_unif_rand(void) {",
    "  value = table[position++ % (sizeof table / sizeof table[0])];",
    "  return &value;",
    "}",
    "void user_unif_init(unsigned int seed) { position = seed; }"), source)
  library_file <- sub("\\.c$", .Platform$dynlib.ext, source)
  built <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", shQuote(source)),
    stdout = FALSE, stderr = FALSE)
  skip_if(built != 0, "no C compiler")
  dll <- dyn.load(library_file)
  on.exit(dyn.unload(library_file), add = TRUE)
  with_generator("user-supplied", "Inversion", {
    for (seed in 0:3) {
      set.seed(seed)
      simulated <- native_draws(deviate_inputs, 40)
      set.seed(seed)
      # The oracle's maxima are exact for finite statistics only.
      expected <- gaussian_oracle(deviate_inputs, 40)
      parts <- c("paths", "constant", "power")
      expect_identical(simulated[parts], expected[parts], label = seed)
    }
    set.seed(0)
    expect_true(any(abs(rnorm(160)) > 30))
  })
})

test_that("a mismatch of R's Inversion falls back to R's own deviates, with a warning", {
  expect_fallback(gaussian_inputs(6, absolute = FALSE), 5,
    "kestrun.simulate_inversion_mismatch",
    "R's Inversion normal deviates differ from kestrun's fast path")
})

test_that("no call starts more threads than the cores the process may run on", {
  taskset <- Sys.which("taskset")
  skip_if(!nzchar(taskset), "taskset is not available")
  skip_under_thread_sanitizer("a child process of its own")
  # A process confined to some cores runs on as many threads at most, as the
  # trace hook prints, however many it asks for, with the same numbers.
  script <- tempfile(fileext = ".R")
  saved <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, saved)), add = TRUE)
  writeLines(c(
    "library(kestrun)",
    "options(kestrun.trace_threads = 1, kestrun.thread_min_work = 0)",
    "values <- matrix(sin(seq_len(640 * 3)), 640)",
    "profile <- profile_maxima(values, c(0, 1, 2), c(0, 0.5), threads = 8)",
    "RNGkind(\"L'Ecuyer-CMRG\")",
    "set.seed(4)",
    "n <- 5",
    "ref <- gaussian_reference(1, 1, 0, seq_len(n) / n, weight_base = 1,",
    "  drift = 0, scale = 1, draws = 200, weight_floor = 1, threads = 8)",
    sprintf("saveRDS(list(profile, ref$constant), '%s')", saved)), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  run <- function(cores) {
    unlink(saved)
    libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
    out <- system2(taskset, c("-c", cores, rscript, "--vanilla", script),
      stdout = TRUE, stderr = TRUE,
      env = paste0("R_LIBS=", shQuote(libraries)))
    list(trace = out, numbers = readRDS(saved))
  }
  one <- run("0")
  expect_identical(one$trace, rep("kestrun: 1 thread", 2))
  cores <- suppressWarnings(system2(taskset, c("-c", "0,1", "true"),
    stdout = FALSE, stderr = FALSE))
  if (identical(cores, 0L)) {
    two <- run("0,1")
    expect_identical(two$trace, rep("kestrun: 2 threads", 2))
    expect_identical(two$numbers, one$numbers)
  }
})

test_that("the thread count is checked where it is given", {
  inputs <- gaussian_inputs(3)
  args <- c(inputs[c("cumulative_weights", "total_weights", "levels",
    "total_loadings", "penalty", "weight_base", "drift", "scale", "grid")],
    weight_floor = 1, draws = 2)
  bad <- list(list(0, "not 0"), list(-2, "not -2"), list(1.5, "not 1.5"),
    list(NA_real_, "a finite number, not NA"), list(NA, "not a logical vector"),
    list("2", "not a character vector"), list(c(1, 2), "not 2 numbers"),
    list(Inf, "a finite number, not Inf"))
  for (case in bad) {
    expect_error(profile_maxima(matrix(1), 1, 0, threads = case[[1]]),
      paste0("^`threads` must be .*", case[[2]]), class = "kestrun_bad_argument")
    expect_error(do.call(gaussian_reference, c(args, threads = list(case[[1]]))),
      paste0("^`threads` must be .*", case[[2]]), class = "kestrun_bad_argument")
    withr_option <- options(kestrun.threads = case[[1]])
    expect_error(profile_maxima(matrix(1), 1, 0),
      paste0("^`options\\(kestrun.threads\\)` must be .*", case[[2]]),
      class = "kestrun_bad_argument")
    expect_error(kestrun_threads(), "^`options\\(kestrun.threads\\)` must be",
      class = "kestrun_bad_argument")
    # The routines' own check, for calls that bypass the R functions.
    set.seed(1)
    expect_native_error(profile_call(matrix(1), 1, 0), "Rcpp::exception",
      "The option kestrun.threads must be a whole number of threads from 1 to 2147483647; set it with options(kestrun.threads = ).")
    expect_native_error(gaussian_call(gaussian_args(inputs, 2)), "Rcpp::exception",
      "The option kestrun.threads must be a whole number of threads from 1 to 2147483647; set it with options(kestrun.threads = ).")
    expect_identical(runif(1), {set.seed(1); runif(1)})
    options(withr_option)
  }
  options(kestrun.threads = 3L)
  expect_identical(kestrun_threads(), 3L)
  options(kestrun.threads = NULL)
  expect_identical(kestrun_threads(), max(1L, as.integer(parallelly::availableCores())))
  # The count kept for the process follows a change of mc.cores.
  old_cores <- options(mc.cores = 1)
  expect_identical(kestrun_threads(), 1L)
  options(old_cores)
  expect_identical(kestrun_threads(), max(1L, as.integer(parallelly::availableCores())))
  # More threads than work, or than any machine has, still give the numbers.
  expect_identical(profile_maxima(matrix(1:6, 3), c(1, 2), 0:2, threads = 1e6),
    profile_maxima(matrix(1:6, 3), c(1, 2), 0:2, threads = 1))
})

test_that("a forked child runs threaded calls after its parent did, without hanging", {
  skip_on_os("windows")
  skip_under_thread_sanitizer("it does not support threads started after a fork")
  inputs <- gaussian_inputs(8)
  values <- matrix(as.double(1:600), 200)
  with_test_threads(2, {
    parent <- list(draws_and_stream(inputs, 40, seed = 3),
      profile_call(values, c(1, 2, 3), c(0, 1)))
    job <- parallel::mcparallel(list(draws_and_stream(inputs, 40, seed = 3),
      profile_call(values, c(1, 2, 3), c(0, 1))))
    child <- parallel::mccollect(job, wait = FALSE, timeout = 60)
    if (is.null(child)) tools::pskill(job$pid, tools::SIGKILL)
    expect_identical(unname(child), list(parent))
  })
  skip_if_not_installed("future")
  local_plan(future::multicore, workers = 2)
  with_test_threads(2, {
    run <- future::future(draws_and_stream(inputs, 40, seed = 3), seed = NULL)
    waited <- 0
    while (!future::resolved(run) && waited < 60) {
      Sys.sleep(0.1)
      waited <- waited + 0.1
    }
    expect_true(future::resolved(run))
    expect_identical(future::value(run), parent[[1]])
  })
})

# --- L'Ecuyer-CMRG: the package's own generator ------------------------------

lecuyer_moduli <- c(4294967087, 4294944443)

# A .Random.seed of L'Ecuyer-CMRG with Inversion holding the given six words
# (whole numbers below 2^32); R keeps the word 2^31 as NA_integer_.
lecuyer_seed <- function(words) {
  signed <- words - 4294967296 * (words > 2147483647)
  seed <- rep(NA_integer_, 6)
  seed[signed != -2^31] <- as.integer(signed[signed != -2^31])
  c(10407L, seed)
}

# Six words from the set.seed() of each seed, and states at the edges of the
# reduction: words just below the moduli, zeros, and the largest products.
lecuyer_starts <- function(seeds) {
  from_seeds <- lapply(seeds, function(seed) {
    with_generator("L'Ecuyer-CMRG", "Inversion", {
      set.seed(seed)
      .Random.seed
    })
  })
  m1 <- lecuyer_moduli[1]
  m2 <- lecuyer_moduli[2]
  edges <- list(
    c(m1 - 1, m1 - 1, m1 - 1, m2 - 1, m2 - 1, m2 - 1),
    c(0, 0, 1, 0, 0, 1),
    c(m1 - 1, 0, 0, m2 - 1, 0, 0),
    c(0, m1 - 1, 0, 0, 0, m2 - 1),
    c(1, 2^31 + 1, 2^32 - 210, 2^31 - 1, 2^31 + 1, 2^32 - 22854),
    c(2^31, 2^31, 5, 2^31, 0, 2^31)
  )
  c(from_seeds, lapply(edges, lecuyer_seed))
}

# deviate_inputs over n positions: the kept path is the running sum of the
# first-series deviates over sqrt(n), every other term 0.
deviate_inputs_of <- function(n) {
  inputs <- lapply(deviate_inputs, function(x) if (length(x) == 2) rep_len(x, n) else x)
  inputs$total_weights <- rep(0, n)
  inputs
}

expected_paths_of <- function(deviates, n) {
  x <- matrix(deviates, 2 * n)[c(TRUE, FALSE), , drop = FALSE]
  paths <- matrix(0, ncol(x), n)
  running <- 0
  for (j in seq_len(n)) {
    running <- running + x[j, ] / sqrt(n)
    paths[, j] <- running
  }
  paths
}

test_that("under L'Ecuyer-CMRG the deviates are R's bit for bit from any state, and so is the state after", {
  # n = 2 makes its uniforms in one stretch; n = 61 in four stretches of 15
  # pairs and one left over. 480 000 uniforms a start, 5.8 million in all.
  starts <- lecuyer_starts(c(1, 42, 2024, 987654321, -7, 31337, 0))
  for (i in seq_along(starts)) {
    threads <- c(1, 3)[i %% 2 + 1]
    n <- c(2, 61)[(i %/% 2) %% 2 + 1]
    draws <- 120000 %/% n
    with_generator("L'Ecuyer-CMRG", "Inversion", with_test_threads(threads, {
      assign(".Random.seed", starts[[i]], envir = globalenv())
      paths <- native_draws(deviate_inputs_of(n), draws)$paths
      after_call <- .Random.seed
      assign(".Random.seed", starts[[i]], envir = globalenv())
      label <- sprintf("start %d, n = %d, %d threads", i, n, threads)
      expect_identical(paths, expected_paths_of(rnorm(2 * n * draws), n), label = label)
      expect_identical(after_call, .Random.seed, label = label)
    }))
  }
})

test_that("the R jump-ahead is R's stepping, near and far", {
  jump_words <- kestrun:::jump_words
  stream_words <- kestrun:::stream_words
  for (start in lecuyer_starts(c(3, 77))) {
    words <- stream_words(start)
    # steps, draws: steps * draws uniforms on
    for (case in list(c(0, 1), c(1, 1), c(2, 1), c(3, 1), c(1000, 0), c(4 * 7, 13),
                      c(65537, 3), c(2^20 + 3, 1))) {
      with_generator("L'Ecuyer-CMRG", "Inversion", {
        assign(".Random.seed", start, envir = globalenv())
        runif(case[1] * case[2])
        expect_identical(kestrun:::stream_seed(jump_words(words, case[1], case[2]), 10407L),
          .Random.seed, label = paste(case, collapse = " x "))
      })
    }
    # Beyond 2^53 steps: jumps compose.
    far <- jump_words(words, 2^40, 2^20)
    expect_identical(jump_words(jump_words(words, 2^40, 2^19), 2^40, 2^19), far)
    expect_identical(jump_words(jump_words(far, 12345), 2^52 - 12345), jump_words(far, 2^52))
  }
})

test_that("threads jump to their draws: every split of the draws gives one thread's numbers", {
  with_generator("L'Ecuyer-CMRG", "Inversion", {
    for (case in list(list(n = 3, draws = 1), list(n = 5, draws = 9),
                      list(n = 2, draws = 2001), list(n = 40, draws = 70),
                      list(n = 15, draws = 33))) {
      inputs <- gaussian_inputs(case$n, keep_paths = TRUE, absolute = FALSE)
      set.seed(case$draws)
      expected <- gaussian_oracle(inputs, case$draws)
      stream <- .Random.seed
      for (threads in c(1, 2, 3, 8)) {
        result <- with_test_threads(threads, draws_and_stream(inputs, case$draws,
          seed = case$draws))
        expect_identical(result, list(result = expected, stream = stream),
          label = sprintf("n = %d, %d draws, %d threads", case$n, case$draws, threads))
      }
    }
  })
})

test_that("a mismatch of R's L'Ecuyer-CMRG falls back to R's generator, with a warning", {
  inputs <- gaussian_inputs(6, absolute = FALSE)
  with_generator("L'Ecuyer-CMRG", "Inversion", {
    expected <- expect_fallback(inputs, 25, "kestrun.simulate_lecuyer_mismatch",
      "R's L'Ecuyer-CMRG uniforms differ from kestrun's own generator")
    # A mismatch of Inversion itself goes back to R's rnorm().
    old <- options(kestrun.simulate_inversion_mismatch = TRUE)
    on.exit(options(old))
    expect_warning(expect_identical(draws_and_stream(inputs, 25), expected),
      "R's Inversion normal deviates differ")
  })
})

test_that("a thread that cannot start is done without, under every path", {
  inputs <- gaussian_inputs(7, keep_paths = TRUE)
  values <- matrix(as.double(1:900), 300)
  expected_profile <- brute_profile(values, c(1, 2, 3), c(0, 1))
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    with_generator(kind, "Inversion", {
      one <- with_test_threads(1, draws_and_stream(inputs, 50))
      for (starts in c(0, 1)) {
        old <- options(kestrun.fail_thread_start = starts)
        with_test_threads(4, {
          expect_identical(draws_and_stream(inputs, 50), one, label = kind)
          expect_identical(profile_call(values, c(1, 2, 3), c(0, 1)), expected_profile)
        })
        options(old)
      }
    })
  }
})

# A draw that throws, through a routine of the kernels' library made for this
# test: on a worker, the exception must come back as an R error on the
# interpreter's thread once the team is joined (uncaught there it ends R), and
# the next call must run as if nothing had happened.
test_that("a draw that throws on any thread is an R error after every thread is joined", {
  failing_draws <- function(n, draws, fail_at, workers_only) {
    .Call("_kestrun_kernels_failing_draws_cpp", as.integer(n), as.integer(draws),
      as.integer(fail_at), as.integer(workers_only), PACKAGE = "kestrun_kernels")
  }
  worker <- "A draw failed on a worker thread."
  either <- "^A draw failed on (a worker thread|the interpreter's thread)\\.$"
  cases <- list(
    list(threads = 1, fail_at = 0, workers_only = FALSE,
      message = "^A draw failed on the interpreter's thread\\.$"),
    list(threads = 3, fail_at = 0, workers_only = FALSE, message = either),
    list(threads = 3, fail_at = 37, workers_only = FALSE, message = either),
    list(threads = 3, fail_at = 63, workers_only = FALSE, message = either),
    list(threads = 3, fail_at = 1, workers_only = TRUE, message = worker),
    list(threads = 4, fail_at = 20, workers_only = TRUE, message = worker)
  )
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) with_generator(kind, "Inversion", {
    set.seed(3)
    expected <- stream_deviates(5, 64, threads = 1)
    for (case in cases) with_test_threads(case$threads, batch_draws = 2, {
      label <- paste(kind, case$threads, "threads, failing from draw", case$fail_at)
      set.seed(3)
      expect_error(failing_draws(5, 64, case$fail_at, case$workers_only),
        if (case$workers_only) worker else case$message,
        fixed = case$workers_only, class = "std::runtime_error", label = label)
      set.seed(3)
      expect_identical(stream_deviates(5, 64), expected, label = label)
    })
    # Without workers nothing fails where only workers fail.
    set.seed(3)
    expect_identical(with_test_threads(1, failing_draws(5, 64, 0, TRUE)), expected)
  })
})
