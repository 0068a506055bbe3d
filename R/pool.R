#' Pool reference distributions
#'
#' `c()` stacks the draws of references simulated from identical inputs,
#' say on different days or machines, into one reference whose quantiles and
#' p-values use them all.
#'
#' @section What is kept:
#' The result is a `kestrun_reference` whose `maxima`, `paths`, `constant`
#' and `power` hold the draws of every argument in the order given, with
#' `draws` their total and `chunks` the total of the parts' chunks. Each
#' argument contributes its parts (a reference from [gaussian_reference()] is
#' one part, a pooled one brings all of its own), recorded in `parts`: a data
#' frame with one row per part, in draw order, and columns
#' * `draws`, `chunks`: the part's number of draws and of chunks;
#' * `rng_kind`, `rng_state`: list columns holding the part's [RNGkind()] and
#'   the `.Random.seed` its draws started from;
#' * `stream`: a list column holding the L'Ecuyer-CMRG `.Random.seed` whose
#'   next `4 * n * draws` uniforms the part took, or `NULL` (see "What each
#'   generator gives" in [gaussian_reference()]).
#'
#' Part `k` replays on its own, as a reference from [gaussian_reference()]
#' does:
#'
#' ```
#' part <- x$parts[k, ]
#' assign(".Random.seed", part$rng_state[[1]], envir = globalenv())
#' again <- do.call(gaussian_reference,
#'   c(x$inputs, draws = part$draws, chunks = part$chunks))
#' ```
#'
#' gives the rows `sum(x$parts$draws[seq_len(k - 1)]) + seq_len(part$draws)`
#' of the pooled draws, bit for bit. No single generator state replays the
#' whole: `rng_state` and `stream` are `NULL`, and `rng_kind` is the parts'
#' common [RNGkind()], or `NULL` when they differ. Any other element is the
#' first argument's.
#'
#' @section What is refused:
#' Only draws from the same distribution pool: the `inputs` of every argument
#' must be identical (the arguments of [gaussian_reference()] other than
#' `draws` and `chunks`). Nor may two parts share draws; pooling the same
#' draws twice would make every Monte Carlo interval look tighter than it
#' is.
#'
#' Parts that are stretches of L'Ecuyer-CMRG streams (their `stream` is set:
#' under the Inversion normal kind, with `RNGkind("L'Ecuyer-CMRG")` or with
#' `chunks > 1`) are compared exactly: they are refused when their
#' stretches of `4 * n * draws` uniforms share a uniform, wherever each
#' starts, and pool otherwise. So after `set.seed(1)`, `a <- sim(1000)` and
#' `b <- sim(1000)` pool, while a `sim(2000)` after `set.seed(1)` again
#' repeats both, although it starts where `b` does not. Every part is
#' placed on its stream once, relative to all the others at once, by baby
#' steps and giant steps along it, about twice the square root of the
#' longest part's uniforms for each part; so the time grows with the number
#' of parts, not with the number of pairs. A part of more than 2^41
#' uniforms (say, 5 * 10^7 draws of 10^4 positions) is not placed: it is
#' refused only when it starts at the same state as another part, with a
#' warning.
#'
#' Other parts (other normal kinds, or one chunk under a uniform kind other
#' than L'Ecuyer-CMRG) are compared by where they start: two parts that
#' start from the same generator state with the same kinds hold the same
#' draws when they have the same number of chunks (the one with fewer draws
#' repeats the start of the other), and also when both run in more than one
#' chunk, because the chunks' streams are derived from the starting state
#' one after the other whatever their number. A part of a stream and a part
#' of no stream draw from different generators and pool.
#'
#' @section References of the tests:
#' The `reference` elements of results of [cusum_test()] or [supf_test()]
#' pool in the same way: their draws stack (every statistic, in the order
#' given) and their parts are recorded in `parts` and checked for repeated
#' draws as above, a draw taking `2 * n` uniforms. They must be references
#' of the same test for the same model matrix, `trim`, kind of scale and
#' settings (`penalty` and `grid` of the CUSUM test): the references that
#' `reference =` of one test accepts. The pooled reference serves that test
#' with all the draws.
#'
#' @param ... `kestrun_reference` objects, or the `reference` elements of
#'   tests' results; `NULL` arguments are dropped, as by [c()].
#'
#' @return A `kestrun_reference` (see above), or a `kestrun_test_reference`
#'   for tests' references; a single argument is returned as it is.
#'
#' @section Errors:
#' An argument that is not a `kestrun_reference`, references whose inputs
#' differ (the message names the first argument of [gaussian_reference()]
#' that differs), test references for another test or design, and a part
#' that repeats another part's draws stop with a condition of class
#' `kestrun_bad_argument`. Arguments are named by their place ("argument
#' 2").
#'
#' @seealso [gaussian_reference()], whose "Reproducibility" section has the
#'   replay of a single reference.
#' @export
#' @examples
#' n <- 30
#' q <- seq_len(n) / n
#' simulate <- function(draws) {
#'   gaussian_reference(rep(1, n), rep(1, n), rep(0, n), q,
#'     penalty = abs(2 * q - 1), weight_base = q * (1 - q),
#'     drift = rep(0, n), scale = 1, grid = c(0, 1), draws = draws,
#'     weight_floor = 0.05)
#' }
#' set.seed(1)
#' monday <- simulate(300)
#' tuesday <- simulate(200)   # the stream has moved on: new draws
#' both <- c(monday, tuesday)
#' both
#' both$parts[, c("draws", "chunks")]
#' p_values(both, 1.4)
#'
#' # The same draws twice are refused:
#' message <- tryCatch(c(monday, monday), kestrun_bad_argument = conditionMessage)
#' writeLines(strwrap(message, width = 70))
c.kestrun_reference <- function(...) {
  call <- sys.call()
  references <- list(...)
  references <- references[!vapply(references, is.null, logical(1))]
  for (i in seq_along(references)) {
    if (!inherits(references[[i]], "kestrun_reference")) {
      stop_bad_position(i, paste(
        "must be a kestrun_reference from gaussian_reference(), not",
        describe(references[[i]])), call)
    }
  }
  if (length(references) == 1) return(references[[1]])

  first <- references[[1]]
  for (i in seq_along(references)[-1]) {
    differs <- first_difference(first$inputs, references[[i]]$inputs)
    if (!is.na(differs)) {
      stop_bad_argument(differs, sprintf(paste(
        "differs between the references pooled (arguments 1 and %d):",
        "only references simulated from identical inputs pool"), i), call)
    }
  }
  pooled <- pool_parts(references, 4 * first$n, call)
  draw_elements <- c("maxima", "paths", "constant", "power")
  stacked <- stack_parts(lapply(references, `[`, draw_elements))
  pooled[names(stacked)] <- stacked
  pooled
}

# The first of `references` with the record of all their parts (see "What
# is kept" above): the draws' total, the chunks', the parts and no single
# generator state; the draws themselves are the caller's to stack. Parts
# that repeat each other's draws are refused. A draw takes `uniforms`
# uniforms of its stream.
pool_parts <- function(references, uniforms, call) {
  parts <- lapply(references, reference_parts)
  owner <- rep(seq_along(parts), vapply(parts, nrow, integer(1)))
  parts <- do.call(rbind, parts)
  rownames(parts) <- NULL
  repeated <- repeated_part(parts, uniforms)
  if (!is.null(repeated)) {
    pair <- repeated$pair
    args <- owner[pair]
    stop_bad_position(args[2], sprintf(paste(
      "repeats draws of %s: %s %s. The same draws pooled twice would make",
      "every Monte Carlo interval look tighter than it is; simulate the parts",
      "from different states (for example, one after the other)"),
      if (args[1] == args[2]) "itself" else paste("argument", args[1]),
      sprintf("parts %d and %d of the pooled draws", pair[1], pair[2]),
      if (repeated$shared) {
        "take some of the same uniforms of one L'Ecuyer-CMRG stream"
      } else {
        "start from the same generator state with the same kinds and chunks"
      }), call)
  }
  total <- sum(as.numeric(parts$draws))
  if (total > .Machine$integer.max) {
    stop_bad_argument("...", sprintf(
      "holds %.0f draws in all, more than the %d a reference can hold",
      total, .Machine$integer.max), call)
  }
  pooled <- references[[1]]
  pooled$draws <- as.integer(total)
  pooled$chunks <- sum(parts$chunks)
  kinds <- unique(parts$rng_kind)
  # `pooled$x <- NULL` would drop the element; these two stay, set to NULL.
  pooled["rng_kind"] <- list(if (length(kinds) == 1) kinds[[1]] else NULL)
  pooled["rng_state"] <- list(NULL)
  pooled["stream"] <- list(NULL)
  pooled$parts <- parts
  pooled
}

# The name of the first element in which two lists of inputs differ (an
# element only one of them has counts), or NA when they are identical.
first_difference <- function(a, b) {
  for (name in union(names(a), names(b))) {
    if (!(name %in% names(a) && name %in% names(b)) ||
        !identical(a[[name]], b[[name]])) {
      return(name)
    }
  }
  NA_character_
}

# The same for the inputs the draws' statistics depend on: whether paths
# were kept changes none of them.
statistics_difference <- function(a, b) {
  keep <- function(inputs) inputs[setdiff(names(inputs), "keep_paths")]
  first_difference(keep(a), keep(b))
}

# The parts of a reference as rows of the `parts` data frame that c() keeps:
# its own record when pooled, else the reference itself as one part. Parts
# pooled by kestrun 0.2.0 have no `stream`: they count as parts of no stream.
reference_parts <- function(x) {
  if (!is.null(x$parts)) {
    parts <- x$parts
    if (is.null(parts$stream)) parts$stream <- vector("list", nrow(parts))
    return(parts)
  }
  parts <- data.frame(draws = as.integer(x$draws), chunks = as.integer(x$chunks))
  parts$rng_kind <- list(x$rng_kind)
  parts$rng_state <- list(x$rng_state)
  parts$stream <- list(x$stream)
  parts
}

# The first pair of parts (row numbers, earlier first; pairs ordered by
# their later part, then their earlier one) that repeat each other's draws,
# see "What is refused" above, with `shared` TRUE when they are stretches of
# one L'Ecuyer-CMRG stream that overlap; NULL when there is none. A draw
# takes `uniforms` uniforms of its stream (4 n for the Gaussian reference's
# of n positions, 2 n for a test's of n observations). A part too
# long to place on its stream (see stream_overlaps()) is compared with the
# other parts of streams by its start alone, with a warning.
repeated_part <- function(parts, uniforms) {
  on_stream <- which(!vapply(parts$stream, is.null, logical(1)))
  off_stream <- setdiff(seq_len(nrow(parts)), on_stream)
  lengths <- uniforms * as.numeric(parts$draws[on_stream])
  long <- on_stream[lengths > stream_search_limit]
  if (length(on_stream) > 1 && length(long) > 0) {
    warning(sprintf(paste("part%s %s of the pooled draws take%s",
      "more than 2^41 uniforms, too many to check for overlap on the",
      "L'Ecuyer-CMRG stream: only distinct starts are checked for %s"),
      if (length(long) == 1) "" else "s", paste(long, collapse = ", "),
      if (length(long) == 1) "s" else "", if (length(long) == 1) "it" else "them"),
      call. = FALSE)
  }
  shared <- stream_repeats(parts$stream[on_stream], lengths)
  shared <- matrix(on_stream[shared], ncol = 2)
  started <- start_repeats(parts[off_stream, , drop = FALSE])
  started <- matrix(off_stream[started], ncol = 2)
  pairs <- rbind(shared, started)
  if (nrow(pairs) == 0) return(NULL)
  best <- order(pairs[, 2], pairs[, 1])[1]
  list(pair = pairs[best, ], shared = best <= nrow(shared))
}

# The overlapping pairs among stretches of L'Ecuyer-CMRG streams, as a
# two-column matrix of indices (earlier first): `streams` holds each one's
# .Random.seed and `lengths` its uniforms. Stretches that start at the same
# state overlap whatever their length (of those, the first two of each start
# are enough to find the first pair); the others are placed on their stream
# by stream_overlaps(), all but those too long for it.
stream_repeats <- function(streams, lengths) {
  none <- matrix(integer(), ncol = 2)
  if (length(streams) < 2) return(none)
  starts <- vapply(streams, stream_words, numeric(6))
  key <- do.call(paste, as.data.frame(t(starts)))
  same <- lapply(split(seq_along(key), factor(key, unique(key))),
    function(members) if (length(members) > 1) members[1:2])
  same <- matrix(as.integer(unlist(same)), ncol = 2, byrow = TRUE)
  placed <- which(lengths <= stream_search_limit)
  near <- stream_overlaps(starts[, placed, drop = FALSE], lengths[placed])
  rbind(none, same, cbind(placed[near$first], placed[near$second]))
}

# The first pair (by later part) of each generator state among parts of no
# stream that repeat each other's draws: the same state and kinds, with the
# same chunks or more than one chunk each. A state of three parts or more
# always has one, so each state's parts are scanned only up to it.
start_repeats <- function(parts) {
  if (nrow(parts) < 2) return(matrix(integer(), ncol = 2))
  key <- vapply(seq_len(nrow(parts)), function(i) {
    paste(c(parts$rng_kind[[i]], "|", parts$rng_state[[i]]), collapse = " ")
  }, character(1))
  chunks <- parts$chunks
  pairs <- lapply(split(seq_along(key), factor(key, unique(key))), function(members) {
    for (j in members[-1]) {
      earlier <- members[members < j]
      same <- earlier[chunks[earlier] == chunks[j] |
        (chunks[earlier] > 1 & chunks[j] > 1)]
      if (length(same) > 0) return(c(same[1], j))
    }
    NULL
  })
  matrix(as.integer(unlist(pairs)), ncol = 2, byrow = TRUE)
}
