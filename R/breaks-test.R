#' Tests of multiple breaks: sup-F(m), UDmax, WDmax and sequential sup-F(l+1|l)
#'
#' `breaks_test()` tests a series for changes in its mean, or a linear
#' regression for changes in all its coefficients, at any number of unknown
#' dates up to `max_breaks`, with the tests of Bai and Perron (1998): for each
#' m the F test of no break against the best partition into m + 1 regimes,
#' the largest of them (UDmax) and a weighted largest (WDmax), and the
#' sequential tests of l breaks against l + 1. Every p-value is a Monte Carlo
#' p-value from one set of draws, each of which runs the whole dynamic
#' programme of [breaks_fit()] on the data's design.
#'
#' @section The statistics:
#' With `RSS_m` the least residual sum of squares of a partition of the `n`
#' observations into `m + 1` regimes of at least `h` observations each (the
#' dynamic programme of Bai and Perron, 2003; see [breaks_fit()]), and `k`
#' coefficients,
#' * **sup-F(m)** `= ((RSS_0 - RSS_m) / (m k)) / (RSS_m / (n - (m + 1) k))`,
#'   the F statistic of no break against the best m breaks, in the scaling of
#'   Bai and Perron (1998, section 5.1): sup-F(1) is [supf_test()]'s sup-F
#'   (the Wald form) over `k`;
#' * **UDmax** `= max_m sup-F(m)`, the test's headline: no break against an
#'   unknown number of breaks up to `max_breaks` (Bai and Perron, 1998,
#'   section 5.2);
#' * **WDmax** `= max_m (c_1 / c_m) sup-F(m)`, with `c_m` the critical value
#'   of sup-F(m) at `level`, here the `1 - level` quantile of its draws
#'   ([stats::quantile()]), so that each m weighs alike at that level (Bai
#'   and Perron, 1998, give the weights from asymptotic critical values);
#' * **sup-F(l+1|l)**, `l = 1, ..., max_breaks - 1`: with the `l` dates of
#'   the best partition into `l + 1` regimes fixed, the F statistic of the one
#'   further break that lowers the RSS most, in any of those regimes
#'   (sub-regimes of at least `h` observations), against the `l`-break
#'   partition: `((RSS_l - RSS*) / k) / (RSS* / (n - (l + 2) k))`, `RSS*` the
#'   RSS with that break (Bai and Perron, 1998, section 5.3; the variance is
#'   that of the larger model, as in sup-F(m), so sup-F(1|0) would be
#'   sup-F(1)). Where no regime of the l-break partition has the `2 h`
#'   observations that a further break needs, sup-F(l+1|l) cannot be
#'   computed: it is `NA`, with its p-value, and the print says why.
#'
#' `estimate` is the number of breaks that the sequential procedure finds at
#' `level`: 0 unless sup-F(1) rejects; otherwise the first `l` at which
#' sup-F(l+1|l) does not reject or cannot be computed (at most
#' `max_breaks`).
#'
#' @section Reference:
#' Every statistic is a function of the OLS residuals of the model without a
#' break: each regime's columns span the model's, so a segment's residual sum
#' of squares is the same for the residuals as for the response. A draw takes
#' `n` independent standard normal errors, their residuals for the data's
#' design, and computes every statistic from them by the same code that
#' computes the data's, the dynamic programme included. The
#' statistics are free of the errors' scale, so under independent normal
#' errors with fixed regressors sup-F(m), UDmax and WDmax are **exact in
#' finite samples**. sup-F(l+1|l) takes the l estimated dates as if they
#' had been fixed in advance: its draws split their residuals at the data's
#' own dates, where the residuals of each regime's own design are those of
#' the errors. That the dates are estimated from the same data is not part
#' of its reference, so it is not exact: the dates fit the data's regimes
#' best, which leaves less to find in them, and the test errs on the side
#' of fewer breaks. Over 1000 series of a dynamic model without a change
#' (`bench/breaks-dynamic.R`, n = 60 and 120), sup-F(2|1) rejected at 3.6%
#' with the fixed-regressor reference and at 1.6 to 1.7% with the recursive
#' one, at the 5% level. A
#' lagged response among the regressors makes "fixed regressors" an
#' approximation: `bootstrap = "recursive"` redraws the lags. Draws, chunks,
#' threads and `set.seed()` are those of
#' [cusum_test()].
#'
#' `reference =` reuses the draws of an earlier test of the same design,
#' `trim`, `max_breaks` and `level`, whatever its response. sup-F(m), UDmax
#' and WDmax take its draws as they are. The sequential tests condition on
#' the data's own dates: where the reference was made for other dates (for
#' another series of the same design), their draws are computed again at
#' these data's dates from the same errors, drawn again from the generator
#' states that the reference keeps, by splitting each draw's residuals at
#' the dates (some n k^2 operations a draw, where the dynamic programme
#' takes some n^2). They are then what a reference simulated from the same
#' seed for these data would hold, and R's random number stream is left
#' where it was. A reference made for the same dates is used as it is.
#' References made for different dates do not pool ([c()]).
#'
#' Several series (the columns of a matrix, or responses bound by
#' `cbind()`) share one reference of independent normal errors: the first
#' series' reference is simulated (or given), and serves every series, with
#' each one's sequential tests conditioned on its own dates as above. Each
#' series' results are those of testing it alone with `reference =` the
#' first one's, and 100 series cost one run of the programme's draws, not
#' 100. A bootstrap (`bootstrap` other than `"none"`) resamples each series'
#' own residuals, so each series is then tested against a reference of its
#' own, simulated one after the other.
#'
#' @section Partial structural change:
#' With `fixed = ~ terms`, the `p` coefficients of those terms stay the same
#' in every regime and the other `q` change (Bai and Perron, 1998, 2003):
#' `sup-F(m) = ((RSS_0 - RSS_m) / (m q)) / (RSS_m / (n - (m + 1) q - p))`,
#' against the model without a break, with `RSS_m` the partition of
#' [breaks_fit()] with the same `fixed` (exact for one break, Bai and
#' Perron's iteration for more), and UDmax and WDmax from them. Every `RSS_m`
#' is a function of the residuals of the model without a break, and each
#' draw's residuals go through the same computation, so the references are
#' exact under independent normal errors with fixed regressors, for the
#' statistics as computed. The sequential tests, `bootstrap`, `reference`
#' and several series are not offered with `fixed`; the draws run in R, one
#' iteration per draw and m, and take longer than those of the compiled
#' programme. The result has class `c("kestrun_partial_breaks_test",
#' "htest")` with `statistics`, `breakpoints`, `dates`, `rss`, `iterations`
#' and `fixed`.
#'
#' @references
#' Bai, J. and Perron, P. (1998). Estimating and testing linear models with
#' multiple structural changes. *Econometrica*, 66(1), 47–78.
#'
#' Bai, J. and Perron, P. (2003). Computation and analysis of multiple
#' structural change models. *Journal of Applied Econometrics*, 18(1), 1–22.
#'
#' @inheritParams cusum_test
#' @param x A numeric vector, `ts` or zoo (or xts) series, tested for
#'   changes in its mean; or a matrix, multivariate `ts` or zoo series whose
#'   columns are series, each tested, all against one reference (see
#'   "Reference"). No missing values. The times of a `ts` or the index of a
#'   zoo series date the breaks. Or a linear model fitted by [lm()], taken
#'   as its model (its rows and offset, and the times of its data where
#'   they are a `ts` or zoo series).
#' @param formula A formula `response ~ regressors` for a linear regression
#'   with an intercept, tested for changes in all its coefficients, in the
#'   order of the data. Several responses bound by `cbind()` are each
#'   tested, all against one reference (see "Reference").
#' @param ... For the formula and `lm()` methods, the default method's
#'   arguments after `x`, by name. An argument that no method takes (a
#'   misspelt name, say) stops with an error naming it.
#' @param trim The least length of a regime: a share of the observations
#'   (above 0, below 1; `floor(trim n)` observations), by default 0.15, or a
#'   whole number of observations. Either way at least `k + 1` for `k`
#'   coefficients.
#' @param max_breaks The most breaks: by default as many as `trim` allows
#'   (`floor(n / h) - 1` for regimes of `h`), but no more than 5.
#' @param level The significance level of the sequential procedure (the
#'   `estimate`) and of the critical values that weigh WDmax: by default
#'   0.05. For `confint()`, the confidence level of the dates' intervals: by
#'   default 0.95.
#' @param bootstrap The errors of the reference's draws: `"none"` (the
#'   default; independent normal errors, the exact reference), `"wild"`,
#'   `"dependent"` or `"sieve"` (bootstraps of the data's residuals with the
#'   design fixed, as for [cusum_test()], see its "Bootstrap references"), or
#'   `"recursive"` for a dynamic model: each draw rebuilds the response from
#'   its lags (the regressors equal to the response shifted by l
#'   observations, found in the model matrix) and the data's initial values,
#'   refits its own model matrix and runs the whole programme on it, as
#'   [cusum_test()]'s recursive bootstrap does. It is valid as n grows, not
#'   exact.
#' @param errors,bandwidth,max_order As for [cusum_test()].
#' @param fixed For a formula: a one-sided formula of the model's terms whose
#'   coefficients stay the same in every regime, as for [breaks_fit()]; see
#'   "Partial structural change".
#' @param reference The `reference` element of an earlier `breaks_test()` of
#'   the same design, `trim`, `max_breaks` and `level` (the `reference`
#'   attribute of an earlier table of several series), used instead of
#'   simulating one; the sequential tests' draws are computed again for the
#'   data's own break dates where they differ (see "Reference"). Several
#'   series take one reference, which serves them all, or a list of one per
#'   series; with a bootstrap, the list of their own references. `draws` and
#'   `chunks` then do nothing.
#'
#' @return For one series, an object of class `c("kestrun_breaks_test",
#'   "kestrun_test", "htest")`: `statistic` (UDmax), `p.value`, `method`,
#'   `data.name`, `alternative`, `estimate` (the number of breaks, named
#'   `"number of breaks"`), and
#'   * `statistics`: a data frame with a row per statistic (UDmax, WDmax,
#'     sup-F(1) ... sup-F(M), sup-F(2|1) ... sup-F(M|M-1)) and columns
#'     `statistic`, `value`, `p_value`, `mc_lower`, `mc_upper` (the 95% Monte
#'     Carlo interval of the p-value), `location` and `time` (both `NA`: a
#'     statistic of several breaks has no one date);
#'   * `breaks` (the number found), `breakpoints` (a list named `"1"` ...
#'     `"M"`: element m the last observation of each of the first m regimes of
#'     the best m-break partition), `dates` (their times), `rss` (named
#'     `"0"` ... `"M"`), `weights` (WDmax's), `level`, `h`, `max_breaks`;
#'   * `f`: the F statistic of one break after each candidate observation
#'     `h` ... `n - h` (their positions in `breaks_at`), which `plot()`
#'     draws against the critical value of sup-F(1);
#'   * `reference`, `reference_type` and `design`, as for [cusum_test()].
#'
#'   For several series, a data frame of class `kestrun_breaks_tests` with a
#'   row per series: each statistic and its p-value, `location` and `time`
#'   (`NA`), and `breaks`, the number found; its attribute `tests` holds
#'   each series' test, and `reference` the reference they share (the
#'   first series'; each test's `reference` holds the sequential tests'
#'   draws at its own dates), or with a bootstrap the list of their own.
#'
#' @section Errors:
#' Bad input stops with a condition of class `kestrun_bad_argument` naming
#' the argument, as for [cusum_test()]: a `trim` that leaves regimes of fewer
#' than `k + 1` observations, or no room for a break, or lets a regime's
#' regressors be linearly dependent, names `trim`; a `max_breaks` that `n`
#' and `trim` cannot hold names `max_breaks`.
#'
#' @seealso [breaks_fit()] for the dates, their confidence intervals and the
#'   criteria; [supf_test()] for one break.
#' @export
#' @examples
#' set.seed(1)
#' nile <- breaks_test(Nile, draws = 199)
#' nile
#' nile$statistics
breaks_test <- function(x, ...) {
  UseMethod("breaks_test")
}

#' @rdname breaks_test
#' @usage
#' \method{breaks_test}{default}(x, max_breaks = NULL,
#'   trim = 0.15, level = 0.05, draws = 9999,
#'   reference = NULL, chunks = 1,
#'   threads = kestrun_threads(),
#'   bootstrap = c("none", "wild", "dependent",
#'     "recursive", "sieve"),
#'   errors = NULL, bandwidth = NULL,
#'   max_order = NULL, ...)
#' @export
breaks_test.default <- function(x, max_breaks = NULL, trim = 0.15,
                                level = 0.05, draws = 9999, reference = NULL,
                                chunks = 1, threads = kestrun_threads(),
                                bootstrap = c("none", "wild", "dependent",
                                  "recursive", "sieve"),
                                errors = NULL, bandwidth = NULL,
                                max_order = NULL, ...) {
  call <- sys.call()
  check_no_dots(..., call = call, choices = option_names(breaks_test.default))
  options <- method_options(option_names(breaks_test.default))
  input <- series_input(x, deparse1(substitute(x)), call)
  run_test(breaks_kind(), input, options, call)
}

#' @rdname breaks_test
#' @usage
#' \method{breaks_test}{formula}(formula, data, subset,
#'   na.action, fixed = NULL, ..., index)
#' @export
breaks_test.formula <- function(formula, data, subset, na.action, fixed = NULL,
                                ..., index) {
  call <- sys.call()
  options <- test_options(breaks_test.default, ..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call,
    index = if (!missing(index)) substitute(index))
  input$fixed <- fixed_columns(fixed, input$X, stats::terms(formula,
    data = if (!missing(data)) data), call)
  if (length(input$fixed) > 0) {
    return(run_partial_breaks_test(input, options, call))
  }
  run_test(breaks_kind(), input, options, call)
}

#' @rdname breaks_test
#' @export
breaks_test.lm <- function(x, ..., index) {
  call <- sys.call()
  options <- test_options(breaks_test.default, ..., call = call)
  run_test(breaks_kind(), lm_input(x, lm_data_name(x), call,
    if (!missing(index)) substitute(index)), options, call)
}

# WDmax's weights c_1 / c_m from the draws of sup-F(1) ... sup-F(M): c_m is
# the 1 - level quantile of sup-F(m)'s draws. A weight that is not a finite
# positive number (a critical value of 0, from draws that never fit a break
# better) is 1.
wdmax_weights <- function(draws, max_breaks, level) {
  critical <- vapply(seq_len(max_breaks), function(m) {
    unname(stats::quantile(draws[[paste0("f", m)]], 1 - level))
  }, 1)
  weights <- critical[1] / critical
  weights[!(is.finite(weights) & weights > 0)] <- 1
  weights
}

# The number of breaks the sequential procedure finds at `level` from the
# p-values of sup-F(1) and sup-F(l+1|l), l = 1 .. M - 1. A test that cannot
# be computed (NA: no regime to split) finds no further break.
sequential_count <- function(p_first, p_next, level) {
  if (p_first > level) return(0L)
  count <- 1L
  for (p in p_next) {
    if (is.na(p) || p > level) break
    count <- count + 1L
  }
  count
}

# For l = 1 .. M - 1, named as sup-F(l+1|l)'s columns ("seq2" ...): TRUE
# where no regime of the best l-break partition has the 2 h observations a
# further break needs, so that sup-F(l+1|l) cannot be computed.
unsplittable_partitions <- function(breakpoints, n, h, M) {
  if (M < 2) return(logical(0))
  stats::setNames(vapply(seq_len(M - 1), function(l) {
    all(diff(c(0L, breakpoints[[l]], n)) < 2 * h)
  }, NA), paste0("seq", 2:M))
}

# The kind of the tests of multiple breaks with up to `max_breaks` breaks
# (see test_kinds()): its statistics are as many as the breaks, so it
# specialises itself to the data's size and its options. Its kernel
# (src/kernels/breaks.cpp) gives UDmax, sup-F(m), sup-F(l+1|l) and the
# gains of the calibrated criterion; WDmax is derived from the draws. The
# sequential statistics are conditional on each series' own dates, so its
# setup is each series' own; a reference made for other dates is
# conditioned on these (`condition`): its sequential draws are computed
# again from the same deviates at these dates, without the programme, while
# sup-F(m), UDmax and WDmax keep the draws they have.
breaks_kind <- function(max_breaks = 1L) {
  M <- max_breaks
  f_names <- paste0("f", seq_len(M))
  # paste0() of nothing would give "seq".
  seq_names <- if (M > 1) paste0("seq", 2:M) else character(0)
  list(
    name = "breaks",
    parameters = list(max_breaks = M),
    class = "kestrun_breaks_test",
    title = "test of multiple breaks",
    statistics = c(udmax = "UDmax", wdmax = "WDmax",
      stats::setNames(sprintf("sup-F(%d)", seq_len(M)), f_names),
      stats::setNames(sprintf("sup-F(%d|%d)", seq_len(M - 1) + 1,
        seq_len(M - 1)), seq_names)),
    kernel = "breaks",
    redesigns = TRUE,
    specialise = function(options, input, call) {
      settings <- breaks_settings(options$trim, options$max_breaks,
        nrow(input$y), ncol(input$X), call)
      options$level <- check_level(options$level, call)
      options$trim <- settings$share
      options$h <- settings$h
      options$max_breaks <- settings$max_breaks
      list(kind = breaks_kind(settings$max_breaks), options = options)
    },
    own_reference = function(options) TRUE,
    conditioned_on = "dates",
    condition = function(setup) {
      if (M < 2) return(NULL)
      list(kernel = c(setup$kernel, list(sequential_only = 1)),
        columns = stats::setNames(rep(list(1), M - 1), seq_names))
    },
    setup = function(design, options, call, response) {
      partitions <- breaks_partitions(response[, 1], design, options$h, M,
        call)
      dates <- as.integer(unlist(partitions$breakpoints[seq_len(M - 1)]))
      widths <- c(list(udmax = 1),
        stats::setNames(rep(list(1), M), f_names),
        stats::setNames(rep(list(1), M - 1), seq_names),
        list(gains = M))
      list(
        unsplittable = unsplittable_partitions(partitions$breakpoints,
          design$n, options$h, M),
        kernel = list(basis = breaks_basis(design), k = design$k,
          h = options$h, M = M, dates = as.double(dates)),
        columns = widths,
        settings = list(h = options$h, max_breaks = M, level = options$level,
          dates = dates),
        partitions = partitions, level = options$level, h = options$h,
        candidates = seq.int(options$h, design$n - options$h))
    },
    scale = function(e, options, design, call, units = rep(1, ncol(e))) {
      list(kind = "free", sigma = NULL, method = NULL, bandwidth = NULL)
    },
    derive = function(statistics, draws, setup) {
      # From the settings alone, so that a pooled reference derives its own.
      M <- setup$settings$max_breaks
      weights <- wdmax_weights(draws, M, setup$settings$level)
      weighted <- lapply(seq_len(M), function(m) {
        weights[m] * statistics[[paste0("f", m)]]
      })
      statistics$wdmax <- do.call(pmax, weighted)
      # Only the data's statistics have locations. Where none of the data's
      # regimes can be split the kernel's sup-F(l+1|l) is 0, a number it
      # does not have: NA, and so is its p-value. The draws keep their 0s,
      # which nothing reads.
      if (!is.null(statistics$locations)) {
        statistics$locations$wdmax <- rep(NA_integer_, length(statistics$wdmax))
        for (name in names(which(setup$unsplittable %||% logical(0)))) {
          statistics[[name]][] <- NA_real_
        }
      }
      statistics
    },
    reference_problem = function(reference, setup) {
      own <- reference$settings
      wanted <- setup$settings
      # Regimes' least length h follows from n and trim, checked before.
      if (!identical(own$max_breaks, wanted$max_breaks)) {
        sprintf("is for up to %d breaks, not %d", own$max_breaks,
          wanted$max_breaks)
      } else if (!identical(own$level, wanted$level)) {
        sprintf("weighs WDmax at level %s, not %s", format(own$level),
          format(wanted$level))
      } else if (!identical(own$dates, wanted$dates)) {
        # Only pooling meets this: a test conditions the reference on its
        # data's dates (`condition`), but pooled draws would mix two.
        "is for other break dates"
      }
    },
    method = function(design, setup) {
      paste("Tests of multiple breaks (Bai and Perron) in",
        if (design$k == 1) "the mean" else "the coefficients of the regression")
    },
    alternative = function(design) {
      if (design$k == 1) "the mean changes at one or more dates" else
        "the coefficients change at one or more dates"
    },
    assumptions = function(design, scale, draws) {
      paste0(reference_assumptions(design, draws),
        "; the sequential tests take the data's own break dates as fixed")
    },
    result = function(observed, setup, scale, reference, times) {
      level <- setup$level
      weights <- wdmax_weights(reference$statistics, M, level)
      p <- function(name, i) {
        mc_p_values(reference$statistics[[name]], observed[[name]][i])$p_value
      }
      partitions <- setup$partitions
      function(i) {
        count <- sequential_count(p("f1", i),
          vapply(seq_names, p, 1, i = i), level)
        list(estimate = c("number of breaks" = as.double(count)),
          breaks = as.double(count),
          breakpoints = partitions$breakpoints,
          dates = lapply(partitions$breakpoints, times),
          rss = partitions$rss, weights = weights, level = level,
          h = setup$h, max_breaks = M,
          gains = unname(observed$gains[i, ]),
          f = unname(observed$path[i, ]), breaks_at = setup$candidates)
      }
    },
    table_columns = "breaks",
    # The print of several series shows every statistic where they fit,
    # else the headline ones, and each series' number of breaks (a
    # statistic of several breaks has no one date).
    table_statistics = c("udmax", "wdmax"),
    table_print = function(x) list(breaks = as.character(x$breaks)),
    print_extra = function(x, draws, digits, details) NULL,
    drawing = function(x, level, critical) {
      f <- rep(NA_real_, length(x$time_points))
      f[x$breaks_at] <- x$f
      # sup-F(m)'s scale, the Wald F over k (supf_test() draws the Wald F):
      # said on the axis wherever the two differ.
      k <- NCOL(x$model$X)
      label <- if (k == 1) "F of one break" else "F of one break / k"
      list(path = f, ylab = label, path_label = label,
        marks = if (x$breaks > 0) x$breakpoints[[x$breaks]],
        marks_label = if (x$breaks > 0) "estimated break dates",
        bounds = list(list(y = ifelse(is.na(f), NA, critical("f1")),
          mirror = FALSE, col = statistic_colours[["constant"]],
          label = sprintf("sup-F(1) %s critical value",
            format_percent(level)))))
    }
  )
}

#' @rdname breaks_test
#' @param digits Significant digits to print.
#' @export
print.kestrun_breaks_test <- function(x, digits = getOption("digits"), ...) {
  shown <- max(3, digits - 3)
  draws <- x$reference$draws
  print_heading(x, draws, digits)
  count <- x$breaks
  found <- sprintf("estimated number of breaks: %d (sequential tests at level %s%s)",
    as.integer(count), format(x$level), if (!draws_reach(draws, x$level)) {
      sprintf(", which they cannot reach with %d draws", draws)
    } else "")
  if (count > 0) {
    found <- lines_with_dates(paste0(found, ","),
      format_breaks(x, x$breakpoints[[count]]))
  }
  cat(found, sep = "\n")
  print_statistics(x, x$statistics[1, ], sprintf(
    "UDmax, the largest sup-F(m) for m = 1 to %d", x$max_breaks), draws,
    shown, at = FALSE)
  missing <- x$statistics$statistic[is.na(x$statistics$value)]
  if (length(missing) > 0) {
    cat(strwrap(sprintf(paste("%s: NA, since no regime of the best",
      "partition it starts from has the %d observations (twice the least",
      "regime) that a further break needs."),
      paste(missing, collapse = ", "), 2L * x$h)), sep = "\n")
  }
  cat(sprintf("\nBest partitions (regimes of at least %d observations):\n",
    x$h))
  cat(wrapped_table_lines(list(m = as.character(seq_along(x$breakpoints))),
    lapply(x$breakpoints, format_breaks, x = x), "dates"), sep = "\n")
  cat("\n")
  invisible(x)
}

# Break dates as print() shows them: the time of the last observation of
# each regime before a break (a ts's as print(ts) has it), else its index.
format_breaks <- function(x, at) {
  trimws(format_location(at, x))
}

# The dates of a partition's breaks, as print() shows them: "1898, 1953".
format_partition <- function(x, at) {
  paste(format_breaks(x, at), collapse = ", ")
}

#' @rdname breaks_test
#' @param main,xlab,ylab,legend For `plot()`, as for
#'   [plot()][plot.kestrun_test]; `level` there is the level of the critical
#'   values, by default 0.95.
#' @details `plot()` draws what the print reports, in two panels: above, the
#'   F statistic of one break at each candidate date against the critical
#'   value of sup-F(1), with the dates of the estimated number of breaks as
#'   dotted lines; below, sup-F(m) against the number of breaks m, each with
#'   its own critical value, and the estimated number marked. Both are on
#'   the scale of sup-F(m): the Wald F of [supf_test()] over the number of
#'   coefficients `k` (the axis says so where `k` is above 1).
#' @usage
#' \method{plot}{kestrun_breaks_test}(x, level = 0.95,
#'   main = x$data.name, xlab = NULL, ylab = NULL,
#'   legend = TRUE, ...)
#' @export
plot.kestrun_breaks_test <- function(x, level = 0.95, main = x$data.name,
                                     xlab = NULL, ylab = NULL, legend = TRUE,
                                     ...) {
  call <- sys.call()
  level <- check_level(level, call)
  legend <- check_flag(legend, "legend", call)
  drawing <- test_drawing(x, level)
  m <- seq_len(x$max_breaks)
  values <- x$statistics$value[match(sprintf("sup-F(%d)", m),
    x$statistics$statistic)]
  critical <- vapply(m, function(j) {
    unname(stats::quantile(x$reference$statistics[[paste0("f", j)]], level))
  }, 1)
  col <- statistic_colours[["constant"]]
  # One legend for both panels, below the lower one: the critical values and
  # the marks of the count are drawn alike in both.
  key <- data.frame(label = c(drawing$path_label, "sup-F(m)",
      sprintf("%s critical values", format_percent(level)),
      if (x$breaks > 0) "estimated breaks"),
    col = c("black", "black", col, if (x$breaks > 0) "gray40"),
    lty = c(1, 1, 2, if (x$breaks > 0) 3), lwd = 1.5, kind = "line")
  old <- par(no.readonly = TRUE)
  on.exit(par(old))
  graphics::layout(matrix(1:2), heights = c(1.25, 1))
  par(mgp = c(2, 0.7, 0), oma = c(0, 0, 0, 0), mar = c(3.1, 4.1, 2, 1.1))
  plot(drawing$xlim, drawing$span, type = "n", main = "",
    xlab = xlab %||% time_label(x), ylab = ylab %||% drawing$ylab,
    xaxt = if (is_dated(drawing$xlim)) "n" else par("xaxt"), ...)
  date_axis(drawing$xlim)
  draw_test(x, drawing, level)
  fit_title(main, line = 0.6)
  par(mar = c(3.1 + if (legend) margin_legend_lines(key) else 0, 4.1, 0.8,
    1.1))
  span <- range(values, critical, finite = TRUE)
  plot(range(m) + c(-0.3, 0.3), span + diff(span) * c(-0.06, 0.06),
    type = "n", xaxt = "n", xlab = "number of breaks m",
    ylab = sprintf("sup-F(m)%s", if (NCOL(x$model$X) > 1) " (F / k)" else ""),
    main = "")
  graphics::axis(1, at = m)
  graphics::segments(m - 0.3, critical, m + 0.3, critical, lty = 2, lwd = 1.5,
    col = col)
  lines(m, values, type = "b", pch = 19, lwd = 1.5)
  if (x$breaks > 0) {
    usr <- par("usr")
    graphics::segments(x$breaks, usr[3], x$breaks, usr[4], lty = 3,
      col = "gray40")
  }
  if (legend) margin_legend(key, par("mgp")[1] + 1.2)
  invisible(x)
}
