#' Simulate a Gaussian reference distribution
#'
#' `gaussian_reference()` runs `draws` independent draws of a Gaussian
#' process over `n` positions, using R's own random number generator, and
#' returns for each draw two scaled supremum statistics of the centred path,
#' the unweighted supremum (named "constant") and the supremum weighted by
#' `weight_base^exponent` (named "power", such as the standardised CUSUM),
#' and the draw's profile maxima over `grid` (penalised statistics). Their
#' quantiles are critical values for the statistics computed on data; see
#' [quantile.kestrun_reference()].
#'
#' @section One draw:
#' Positions are numbered `1, ..., n`; write `q[j] = j / n`. A draw takes
#' `2 n` standard normal deviates from R's generator, in the order
#' `x[1], y[1], x[2], y[2], ..., x[n], y[n]`, and builds the path
#'
#' `P[j] = W[j] + V[j] - M[j] S - (Y[j] - q[j] S) levels[min(j + 1, n)] - total_loadings[j] T`,
#'
#' where, with every term divided by `sqrt(n)` (or `n` for `M`) before it is
#' summed,
#' * `W[j]` is the running sum of `cumulative_weights[i] x[i]` up to `j` and
#'   `T` the sum of `total_weights[i] x[i]` over all positions;
#' * `V[j]` is the running sum of `levels[i] y[i]`, `Y[j]` that of `y[i]`,
#'   `S = Y[n]` their total, and `M[j]` the running mean of `levels`.
#'
#' With `f(v) = |v| / scale` when `absolute` is `TRUE` and `v / scale`
#' otherwise, and `H = P[n]`, the statistic of position `k` is the larger of
#' `f(P[k] - drift[k] H)` and, for `k < n`, `f(P[k] - drift[k + 1] H)`; the
#' base statistic `L` is `f(-drift[1] H)`, or 0 if that is negative. Then
#' * `constant` is the largest of 0, `L` and the statistics;
#' * `power` is the largest of 0, `L / weight_floor^exponent` and the
#'   statistics divided by `max(weight_floor, weight_base[k])^exponent`;
#' * the row of `maxima` at level `x` of `grid` is the largest of `L` and the
#'   statistics less `x * penalty[k]`, as [profile_maxima()] computes it.
#'
#' For example, with `cumulative_weights` and `total_weights` all 1, `levels`
#' and `drift` all 0 and `total_loadings = q`, the path is a random walk bridge
#' of `n` steps, whose absolute supremum (`constant`) has the Kolmogorov
#' distribution as `n` grows, and `weight_base = q * (1 - q)` with the default
#' exponent makes `power` the supremum of the standardised bridge.
#'
#' @section What the statistics test:
#' In the terms of change-point analysis the path is a fluctuation process:
#' the cumulated sum (CUSUM) of residuals of a model fitted under the
#' hypothesis of no change, scaled by their standard deviation, and the draws
#' are its distribution under that hypothesis. A change shows as a path that
#' strays far from 0, peaking near the change.
#' * `constant` is the **CUSUM statistic**, the largest absolute value of the
#'   path (of its upward values when `absolute = FALSE`): with the bridge
#'   above, the OLS-based CUSUM test of Ploberger and Krämer (1992). It weighs
#'   every position alike, so it is most powerful against a change in the
#'   middle of the series.
#' * `power` is the **standardised CUSUM statistic**: each position's value
#'   divided by its weight, `weight_base^exponent`. With `weight_base` the
#'   variance of the path at each position and `exponent = 0.5`, every
#'   position has variance 1, so a change near either end counts as much as
#'   one in the middle (the weighted statistics of Csörgő and Horváth, 1997,
#'   chapter 1); since the variance vanishes at the ends, such a test keeps to
#'   positions away from them (Andrews, 1993, trims 15% at each end). The
#'   engine cannot leave a position out: every position's statistic enters
#'   `power` (and `constant` and the profile maxima, which no weight
#'   touches). A large `weight_base` only shrinks a statistic, dividing it by
#'   `weight_base^exponent`: at `exponent = 0.5` even `.Machine$double.xmax`
#'   divides by about `1.3e154` only, at `exponent = 0.01` by about 1200, at
#'   0 by 1, so a position given it still counts. To trim, the caller
#'   computes the statistics over the positions it keeps, say from the
#'   draws' `paths` (`keep_paths = TRUE`).
#' * the **profile maxima** are penalised CUSUM statistics: at level `x` of
#'   `grid`, the largest of the position values less `x * penalty`, where
#'   `penalty` says how much less plausible a change is at each position
#'   (for instance `abs(2 * q - 1)`, nothing in the middle and most at the
#'   ends). Level 0 is the CUSUM statistic itself; a higher level asks for
#'   evidence that survives the penalty. Each level is a test of its own, and
#'   [p_values()] adjusts them for the whole grid.
#'
#' [cusum_test()] builds these inputs from data and runs the test in one
#' call; [observed_statistics()] computes the statistics of an observed path
#' exactly as a draw computes them.
#'
#' @references
#' Ploberger, W. and Krämer, W. (1992). The CUSUM test with OLS residuals.
#' *Econometrica*, 60(2), 271–285.
#'
#' Csörgő, M. and Horváth, L. (1997). *Limit Theorems in Change-Point
#' Analysis*. Wiley.
#'
#' Andrews, D. W. K. (1993). Tests for parameter instability and structural
#' change with unknown change point. *Econometrica*, 61(4), 821–856.
#'
#' @section Reproducibility:
#' The draws come from R's random number stream, so `set.seed()` before the
#' call fixes every number, bit for bit: the results are exactly those of the
#' native routine started from the same generator state, and a completed call
#' advances the stream by exactly `2 * n * draws` normal deviates (a call
#' stopped by a bad argument advances it by none). The number of threads
#' changes none of this: every count gives the same numbers and leaves the
#' stream at the same place. The generator kinds and the state the draws
#' started from are kept in the result, so it replays on its own:
#'
#' ```
#' assign(".Random.seed", x$rng_state, envir = globalenv())
#' again <- do.call(gaussian_reference,
#'   c(x$inputs, draws = x$draws, chunks = x$chunks))
#' ```
#'
#' What each generator gives:
#' * Under R's default normal kind, Inversion, a deviate takes two uniforms,
#'   so a draw takes `4 * n`. Under `RNGkind("L'Ecuyer-CMRG")` kestrun makes
#'   these uniforms itself, exactly those of [runif()] (checked against R's
#'   generator once per session; on any difference R's generator draws them,
#'   with a warning), each thread from R's state jumped ahead to its own
#'   draws, and leaves R's state where [rnorm()] would.
#' * With `chunks > 1` and Inversion, the chunks are consecutive stretches of
#'   one L'Ecuyer-CMRG stream: a chunk whose first draw is `f` (counting from
#'   0) starts `4 * n * f` uniforms into it. Under `RNGkind("L'Ecuyer-CMRG")`
#'   that stream is the session's own: every `chunks` gives the numbers of
#'   `chunks = 1` and leaves the generator where it would. Under another
#'   uniform kind (such as the default Mersenne-Twister) the stream is derived
#'   from the session's generator in one step: with `u <- runif(6)`, its state
#'   words are `floor(u * m)`, `m` being 4294967087 for the first three and
#'   4294944443 for the last three, and the session's stream moves on by
#'   those six uniforms alone. Either way the result is the same for every
#'   `chunks > 1`, every [future::plan()], worker count and thread count
#'   (under Mersenne-Twister, `chunks = 1` draws from the session's own
#'   generator instead, and gives other numbers). The result records the
#'   stream in `stream`.
#' * Other normal kinds take no fixed number of uniforms per deviate, so
#'   there are no stretches to cut: `chunks > 1` seeds one L'Ecuyer-CMRG
#'   stream per chunk from the session's (`future.seed = TRUE` of
#'   [future.apply::future_lapply()]), and the numbers depend on `chunks`,
#'   though not on the plan, the workers or the threads.
#'
#' Draws run in blocks of about `2^24 / n` draws (at least one), one call of
#' the compiled routine each; consecutive blocks take consecutive stretches
#' of the stream, so the numbers are those of one block. After each block a
#' progress step is signalled through progressr when it is loaded: wrap the
#' call in `progressr::with_progress()`, or set `progressr::handlers(global
#' = TRUE)`, to see it; without a handler nothing prints.
#'
#' A user interrupt (Ctrl-C) ends a call within about a tenth of a second of
#' work, or after the draw under way when a draw costs more; its results are
#' dropped. R's generator is then left past the deviates drawn so far, or,
#' under L'Ecuyer-CMRG with Inversion (where threads draw their own), past
#' the blocks already done and the first `b + 1` draws of the block under
#' way, `b` being the last of its draws 0, 1000, 2000, ... handed out to a
#' thread before the interrupt was seen. An interrupt pending when a call
#' starts ends it after its first draw, one draw on.
#'
#' @param cumulative_weights Weight of the first deviate series in its running
#'   sum `W`, one per position. Its length `n`, at least 2, is the number of
#'   positions, and every other per-position argument has this length or is
#'   a single value, which stands for that value at every position. When
#'   `cumulative_weights` itself is a single value, `n` is the length of the
#'   longest per-position argument.
#' @param total_weights Weight of the first series in its total `T`, one per
#'   position.
#' @param levels Level of each position: weights the second series in its
#'   running sum `V`, makes up the running mean `M`, and multiplies the bridge
#'   of the second series.
#' @param total_loadings Multiplier of the total `T` subtracted at each
#'   position.
#' @param penalty Non-negative penalty of each position in the profile maxima.
#'   The default, 0 at every position, with the default `grid` of the one
#'   level 0, makes the profile maxima the constant supremum: the suprema
#'   only.
#' @param weight_base Base of each position's power weight, raised to
#'   `exponent` after being floored at `weight_floor`.
#' @param drift Multiplier of the path's final value `H` subtracted at each
#'   position to centre the path.
#' @param scale A finite positive number dividing every statistic, typically
#'   the estimated standard deviation of the data.
#' @param grid The penalty levels at which the profile maxima are taken: a
#'   non-empty, finite, non-decreasing numeric vector; by default the one
#'   level 0.
#' @param draws The number of draws: a whole number of at least 1.
#' @param keep_paths `TRUE` to keep every draw's centred path
#'   `P[k] - drift[k] H` in the result's `paths`; it costs `draws * n` numbers.
#' @param absolute `TRUE` (the default) to take statistics of absolute values,
#'   so that deviations in either direction count, as a two-sided test needs;
#'   `FALSE` for one-sided statistics of upward deviations.
#' @param exponent A finite number, the exponent of the power weight. The
#'   default 0.5 divides each statistic by the square root of its weight base,
#'   which standardises it when `weight_base` holds the variance of the path at
#'   each position (`q * (1 - q)` for a bridge). With 0, `power` equals
#'   `constant`.
#' @param chunks Number of parts the draws are cut into: a whole number of at
#'   least 1, of which at most `draws` are used. With `chunks = 1` (the
#'   default) the draws run in this session from R's own random number stream:
#'   after the same [set.seed()] the result holds exactly the native routine's
#'   numbers, and no other package is loaded. With `chunks > 1` the parts run
#'   through [future.apply::future_lapply()] wherever [future::plan()] sends
#'   them (this session, background R sessions, other machines with kestrun
#'   installed) and are stacked in order. Under the Inversion normal kind (the
#'   default) they are consecutive stretches of one L'Ecuyer-CMRG stream, so
#'   every `chunks > 1` gives the same result under every plan and any number
#'   of workers, and under `RNGkind("L'Ecuyer-CMRG")` the same as
#'   `chunks = 1`; a draw costs what it costs in one piece. Under other
#'   normal kinds each chunk has a stream of its own and another `chunks`
#'   gives other numbers. See "Reproducibility". Progress, one step per
#'   finished chunk, shows under [progressr::with_progress()] or
#'   [progressr::handlers()]. Needs the suggested packages future.apply and
#'   progressr.
#' @param threads The number of threads. Under L'Ecuyer-CMRG with Inversion
#'   each thread makes the uniforms of its own draws; otherwise R's own
#'   thread draws the deviates, in stream order, while the others turn them
#'   into draws. A whole number of at least 1, by default [kestrun_threads()]
#'   (the option `kestrun.threads`, else the cores available); no call
#'   starts more threads than the machine has cores. The numbers, and the
#'   generator's state after the call, are the same for every count. With
#'   `chunks > 1`, an explicit count is used by every chunk; by default each
#'   chunk takes the count of the process that runs it (1 in a worker of a
#'   parallel plan with two or more workers, see [kestrun_threads()]).
#' @param weight_floor A finite positive lower bound for `weight_base`,
#'   which keeps the power weight away from 0 near positions whose base
#'   vanishes; the base statistic `L` is weighted by the floor alone. It has
#'   no default because a sensible floor depends on the scale of `weight_base`
#'   and directly changes `power`.
#'
#' @return An object of class `kestrun_reference`: a list holding the four
#'   results of the routine,
#'   * `maxima`: a `draws` x `length(grid)` matrix, one row of profile maxima
#'     per draw;
#'   * `paths`: a `draws` x `n` matrix of centred paths when `keep_paths` is
#'     `TRUE`, otherwise a 0 x 0 matrix;
#'   * `constant`, `power`: the two suprema, `draws` numbers each, never
#'     negative;
#'
#'   and what produced them: `grid`, `draws`, `n`, `scale`, `keep_paths`,
#'   `absolute`, `exponent`, `weight_floor`, `chunks` (the number of parts
#'   used); `inputs`, the list of the
#'   checked arguments other than `draws`, `chunks` and `threads` (numbers as
#'   doubles), under their
#'   names; `rng_kind`, the value of [RNGkind()]; `rng_state`, the value
#'   of `.Random.seed` the draws started from; and `stream`, for draws that
#'   are a stretch of one L'Ecuyer-CMRG stream (see "Reproducibility"), the
#'   `.Random.seed` of that stretch's first uniform, else `NULL`.
#'
#' @section Errors:
#' Bad input stops with a condition of class `kestrun_bad_argument` whose
#' message names the argument and says what is wrong, before any draw. Every
#' per-position argument must be finite, without missing values.
#'
#' @seealso [print.kestrun_reference()] and the other methods;
#'   [p_values()] for observed statistics; [c()][c.kestrun_reference()] to
#'   pool references, each part replaying as above;
#'   [profile_maxima()]; `vignette("engine", package = "kestrun")`.
#' @export
#' @examples
#' n <- 50
#' q <- seq_len(n) / n
#' set.seed(1)
#' ref <- gaussian_reference(
#'   cumulative_weights = rep(1, n), total_weights = rep(1, n),
#'   levels = rep(0, n), total_loadings = q, penalty = abs(2 * q - 1),
#'   weight_base = q * (1 - q), drift = rep(0, n), scale = 1,
#'   grid = seq(0, 1, by = 0.25), draws = 500, weight_floor = 0.01)
#' ref
#' quantile(ref, 0.95, which = "maxima")
#'
#' # The same seed gives the same numbers:
#' set.seed(1)
#' again <- do.call(gaussian_reference, c(ref$inputs, draws = 500))
#' identical(again$constant, ref$constant)
gaussian_reference <- function(cumulative_weights, total_weights, levels,
                               total_loadings, penalty = 0, weight_base, drift,
                               scale, grid = 0, draws = 1000, keep_paths = FALSE,
                               absolute = TRUE, exponent = 0.5,
                               weight_floor, chunks = 1,
                               threads = kestrun_threads()) {
  call <- named_call(sys.call(), "gaussian_reference")
  threads_given <- !missing(threads)
  # R's own "argument ... is missing, with no default" names neither the
  # function nor what to give; the first argument missing says both.
  required <- c(
    cumulative_weights = "one weight per position",
    total_weights = "one weight per position, or one for all",
    levels = "one level per position, or one for all",
    total_loadings = "one loading per position, or one for all",
    weight_base = "one weight base per position, or one for all",
    drift = "one drift per position, or one for all (0 for none)",
    scale = "a positive number dividing every statistic",
    weight_floor = "a positive lower bound for `weight_base`")
  given <- c(!missing(cumulative_weights), !missing(total_weights),
    !missing(levels), !missing(total_loadings), !missing(weight_base),
    !missing(drift), !missing(scale), !missing(weight_floor))
  if (!all(given)) {
    arg <- names(required)[!given][1]
    stop_bad_argument(arg, paste0("is missing: give ", required[[arg]]), call)
  }
  positions <- list(cumulative_weights = cumulative_weights,
    total_weights = total_weights, levels = levels,
    total_loadings = total_loadings, penalty = penalty,
    weight_base = weight_base, drift = drift)
  for (arg in names(positions)) {
    positions[[arg]] <- check_numbers(positions[[arg]], arg, call)
  }
  check_non_negative(positions$penalty, "penalty", call)
  # The positions are those of `cumulative_weights`, or, when it is a single
  # value, of the longest per-position argument; a single value stands for
  # the same value at every position.
  counts <- lengths(positions)
  defining <- if (counts[[1]] != 1) 1L else which.max(counts)
  n <- counts[[defining]]
  if (n < 2) {
    stop_bad_argument("cumulative_weights", sprintf(
      "must have at least 2 elements, one per position; it has %d%s", counts[[1]],
      if (counts[[1]] == 1) ", and no other per-position argument has more" else ""),
      call)
  }
  for (arg in names(positions)) {
    if (length(positions[[arg]]) == 1) {
      positions[[arg]] <- rep(positions[[arg]], n)
    } else {
      check_length(positions[[arg]], arg, n, sprintf("`%s` has %d",
        names(positions)[defining], n), call)
    }
  }
  scale <- check_number(scale, "scale", call, positive = TRUE)
  grid <- check_grid(grid, call)
  draws <- check_count(draws, "draws", call)
  chunks <- check_count(chunks, "chunks", call)
  keep_paths <- check_flag(keep_paths, "keep_paths", call)
  absolute <- check_flag(absolute, "absolute", call)
  exponent <- check_number(exponent, "exponent", call)
  weight_floor <- check_number(weight_floor, "weight_floor", call,
    positive = TRUE)
  threads <- check_count(threads, "threads", call)
  inputs <- c(positions, list(scale = scale, grid = grid,
    keep_paths = keep_paths, absolute = absolute, exponent = exponent,
    weight_floor = weight_floor))

  run <- recorded_draws(gaussian_job(inputs), draws, chunks,
    threads = if (threads_given) threads, call = call)
  new_kestrun_reference(run$result, inputs, draws, run$rng_kind,
    run$rng_state, chunks = run$chunks, stream = run$stream)
}

# Builds a "kestrun_reference" from the routine's raw result.
#   raw:       the list native_draws() returns for `draws` draws (maxima,
#              paths, constant, power), kept exactly as returned; results
#              simulated in pieces are bound row-wise in draw order first.
#   inputs:    the checked list of 13 arguments that produced it, under the
#              names native_draws() reads.
#   draws:     the total number of draws, an integer.
#   rng_kind:  RNGkind() at the call.
#   rng_state: .Random.seed before the first draw, or NULL when no single
#              state replays the result.
#   chunks:    the number of parts the draws ran in (see chunked_draws()).
#   stream:    the L'Ecuyer-CMRG .Random.seed whose next 4 n draws uniforms
#              the draws took, or NULL (see draw_stream()); c() checks
#              overlap with it.
new_kestrun_reference <- function(raw, inputs, draws, rng_kind,
                                  rng_state = NULL, chunks = 1L,
                                  stream = NULL) {
  structure(
    list(
      maxima = raw$maxima,
      paths = raw$paths,
      constant = raw$constant,
      power = raw$power,
      grid = inputs$grid,
      draws = draws,
      n = length(inputs$cumulative_weights),
      scale = inputs$scale,
      keep_paths = inputs$keep_paths,
      absolute = inputs$absolute,
      exponent = inputs$exponent,
      weight_floor = inputs$weight_floor,
      chunks = chunks,
      inputs = inputs,
      rng_kind = rng_kind,
      rng_state = rng_state,
      stream = stream
    ),
    class = "kestrun_reference"
  )
}
