# R's L'Ecuyer-CMRG stream: the start of each chunk, and where two stretches
# of one stream meet.
#
# The generator (MRG32k3a as R has it) keeps two components of three words,
# x mod m1 = 2^32 - 209 and y mod m2 = 2^32 - 22853; a step multiplies each
# by its 3 x 3 companion matrix, so k steps are its k-th power (L'Ecuyer,
# Simard, Chen and Kelton, Operations Research 50, 2002). The jumps are the
# compiled ones its threads use (lecuyer_advance(), lecuyer_orbit()); here
# states are six words held as doubles, a state a column.
#
# A draw of the Gaussian reference takes 4 n uniforms under R's Inversion
# (two deviates of two uniforms each), a draw of a test's reference 2 n:
# draw f of a run starts f times that many steps after its first.

lecuyer_moduli <- c(4294967087, 4294944443)

# The six words of a 7-integer L'Ecuyer-CMRG .Random.seed, as doubles in
# [0, 2^32): R keeps them as signed ints, so the word 2^31 is stored as the
# bit pattern of NA_integer_, which R's generator reads as a word like any
# other.
stream_words <- function(seed) {
  words <- as.double(seed[2:7])
  words[is.na(words)] <- -2147483648
  words + 4294967296 * (words < 0)
}

# Whether `seed` is a .Random.seed of L'Ecuyer-CMRG holding a valid state:
# each component's words below its modulus and not all zero.
is_stream_seed <- function(seed) {
  if (!is.integer(seed) || length(seed) != 7 || anyNA(seed[1]) ||
      seed[1] %% 100L != 7L) {
    return(FALSE)
  }
  words <- stream_words(seed)
  all(words < rep(lecuyer_moduli, each = 3)) && any(words[1:3] > 0) &&
    any(words[4:6] > 0)
}

# A .Random.seed of the given kind code holding six words. The word 2^31
# becomes -2^31, which as.integer() cannot hold: its bit pattern is
# NA_integer_, written as such.
stream_seed <- function(words, code) {
  signed <- words - 4294967296 * (words > 2147483647)
  seed <- rep(NA_integer_, 7)
  seed[1] <- as.integer(code)
  fits <- signed != -2147483648
  seed[c(FALSE, fits)] <- as.integer(signed[fits])
  seed
}

# The words `draws` runs of `steps` steps on from `words`.
jump_words <- function(words, steps, draws = 1) {
  as.vector(lecuyer_advance(matrix(words, 6), steps, draws))
}

# The words at the starts of consecutive runs of `sizes` runs of `steps`
# steps from `words`, and after the last: a list of length(sizes) + 1.
run_starts <- function(words, steps, sizes) {
  starts <- vector("list", length(sizes) + 1)
  starts[[1]] <- words
  for (i in seq_along(sizes)) {
    starts[[i + 1]] <- jump_words(starts[[i]], steps, sizes[i])
  }
  starts
}

# The longest stretch, in uniforms, that stream_overlaps() places: its baby
# steps then number 2^20.5 a part at most (48 MB of states for one part).
stream_search_limit <- 2^41

# The most states stream_overlaps() makes at once, 48 MB of them.
stream_block_states <- 2^20

# The pairs of stretches of one L'Ecuyer-CMRG stream that share a uniform:
# stretch p takes the `lengths[p]` uniforms from the six words in column p
# of `starts` (6 x k), all of `lengths` at most stream_search_limit. A data
# frame of pairs `first` < `second` (column numbers), empty when there are
# none. `block_states` bounds the states made at once (and so memory).
#
# Stretches p and q share a uniform when q starts d steps after p (d < 0:
# before) with -lengths[q] < d < lengths[p], so |d| < w, the longest
# length. Every start is placed at once relative to every other within w,
# by baby-step giant-step on all of them together: with s about sqrt(w)
# baby steps A^j start[p] (j < s) and g giant steps A^(i s) start[q] (i <=
# g, g s >= w), a giant state equal to a baby state puts q at d = j - i s
# from p, so every pair within w shows in one order or the other. The
# period of each component, above 2^95, dwarfs every distance searched, so
# a state met is the same position: no distance is found that is not
# there. Cost: k (s + g) states, linear in the parts; each part meets only
# its near neighbours.
stream_overlaps <- function(starts, lengths, block_states = stream_block_states) {
  none <- data.frame(first = integer(), second = integer())
  k <- ncol(starts)
  if (k < 2) return(none)
  w <- max(lengths)
  s <- max(1, min(ceiling(sqrt(w)), floor(block_states / k)))
  g <- ceiling(w / s)
  baby <- lecuyer_orbit(starts, 1, s)
  baby_part <- rep(seq_len(k), s)
  baby_step <- rep(seq_len(s) - 1, each = k)
  # Babies sorted by their first two words, so each key's babies are a run.
  order_baby <- order(baby[1, ], baby[2, ], method = "radix")
  baby <- baby[, order_baby, drop = FALSE]
  baby_part <- baby_part[order_baby]
  baby_step <- baby_step[order_baby]
  keys <- complex(real = baby[1, ], imaginary = baby[2, ])
  run_start <- which(c(TRUE, keys[-1] != keys[-length(keys)]))
  run_length <- diff(c(run_start, length(keys) + 1))
  run_keys <- keys[run_start]

  found <- list()
  block <- max(1, floor(block_states / k))
  block_start <- starts
  first <- 0
  while (first <= g) {
    count <- min(block, g + 1 - first)
    giant <- lecuyer_orbit(block_start, s, count)
    run <- match(complex(real = giant[1, ], imaginary = giant[2, ]), run_keys)
    hit <- which(!is.na(run))
    if (length(hit) > 0) {
      # Every baby of the run each giant hit.
      size <- run_length[run[hit]]
      giant_at <- rep(hit, size)
      # sequence(size, from = ...) but for R before 4.0.
      baby_at <- rep(run_start[run[hit]], size) + seq_along(giant_at) -
        rep(cumsum(size) - size, size) - 1L
      same <- colSums(giant[, giant_at, drop = FALSE] ==
        baby[, baby_at, drop = FALSE]) == 6
      giant_at <- giant_at[same]
      baby_at <- baby_at[same]
      p <- baby_part[baby_at]
      q <- (giant_at - 1) %% k + 1
      i <- first + (giant_at - 1) %/% k
      d <- baby_step[baby_at] - i * s
      keep <- p != q & -lengths[q] < d & d < lengths[p]
      found[[length(found) + 1]] <- data.frame(
        first = as.integer(pmin(p, q)[keep]), second = as.integer(pmax(p, q)[keep]))
    }
    first <- first + count
    if (first <= g) {
      block_start <- lecuyer_advance(block_start, s, count)
    }
  }
  found <- do.call(rbind, c(list(none), found))
  found[!duplicated(found), , drop = FALSE]
}

# The code of a .Random.seed of L'Ecuyer-CMRG with Inversion and the
# session's sample kind.
inversion_stream_code <- function() {
  7L + 100L * 4L + 10000L * as.integer(RNGkind()[3] == "Rejection")
}

# The L'Ecuyer-CMRG stream whose uniforms a simulation of `chunks` parts
# takes, as a 7-integer .Random.seed; NULL when its draws are no stretch of
# one such stream (normal kinds other than Inversion, or one chunk under
# another uniform kind). Under L'Ecuyer-CMRG it is the session's own state,
# taken as it stands. Under another uniform kind with chunks > 1, the
# session's generator gives the stream in one step: six uniforms u from
# runif(6) make the words floor(u * m), m1 for the first three and m2 for
# the last three (a component all zero, which has probability below 2^-95,
# gets 1 as its last word). That moves the session's stream on by those six
# uniforms, as a replay from the same state does again.
#
# With chunks > 1 the packages that chunks need are checked first (the error
# reported against `call`), so that a missing one moves no stream.
draw_stream <- function(chunks, call = sys.call(-1L)) {
  if (chunks > 1) require_chunk_packages(call = call)
  kinds <- RNGkind()
  if (kinds[2] != "Inversion") return(NULL)
  if (kinds[1] == "L'Ecuyer-CMRG") {
    seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (is_stream_seed(seed)) return(seed)
    if (chunks == 1) return(NULL)
    stop(".Random.seed holds no valid L'Ecuyer-CMRG state; call set.seed() first",
      call. = FALSE)
  }
  if (chunks == 1) return(NULL)
  words <- floor(stats::runif(6) * rep(lecuyer_moduli, each = 3))
  if (all(words[1:3] == 0)) words[3] <- 1
  if (all(words[4:6] == 0)) words[6] <- 1
  stream_seed(words, inversion_stream_code())
}

# Evaluates `code`, which runs chunks from `stream` and leaves the session's
# generator where they end, with a stand-in for the session's .Random.seed
# while it runs when `needed` and the seed holds a word stored as
# NA_integer_ (the word 2^31). future.apply checks that the session's state
# is unchanged by comparing it with itself, which fails on such a word,
# though R's generator reads it as any other. The stand-in replaces that
# word with 1, so it too is a valid state, and is never drawn from: the
# chunks draw from their own seeds. Where `code` leaves the stand-in in
# place (it puts the session's own state back under other uniform kinds, or
# stops before moving the stream on), the session's state is put back.
with_plain_session_seed <- function(needed, code) {
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (!needed || !is.integer(seed) || !anyNA(seed)) return(code)
  stand_in <- seed
  stand_in[is.na(stand_in)] <- 1L
  assign(".Random.seed", stand_in, envir = globalenv())
  on.exit({
    now <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (identical(now, stand_in)) assign(".Random.seed", seed, envir = globalenv())
  })
  code
}
