#' OLS-based CUSUM test of a change
#'
#' `cusum_test()` tests a series for a change in its mean, or a linear
#' regression for a change in its coefficients, from the cumulated sums of
#' its residuals. In one call it computes the data's CUSUM path, simulates
#' the distribution of its statistics under no change for the data's own
#' design, and reports both CUSUM statistics with Monte Carlo p-values, the
#' estimated date of the change and penalised CUSUM statistics.
#'
#' @usage
#' \method{cusum_test}{default}(x, sigma = "residual",
#'   statistic = c("cusum", "standardised"),
#'   trim = 0.15, penalty = NULL,
#'   grid = seq(0, 1, by = 0.25), draws = 9999,
#'   reference = NULL, chunks = 1,
#'   threads = kestrun_threads(),
#'   bootstrap = c("none", "wild", "dependent",
#'     "recursive", "sieve"),
#'   errors = NULL, bandwidth = NULL, lags = NULL,
#'   max_order = NULL,
#'   residuals = c("ols", "recursive"), ...)
#'
#' \method{cusum_test}{formula}(formula, data, subset,
#'   weights, na.action, ..., index)
#'
#' \method{cusum_test}{lm}(x, ..., index)
#'
#' @details
#' ## Which test to use
#' * A change anywhere in the sample: the **CUSUM** statistic (the
#'   default), most sensitive to a change in the middle.
#' * A change that may lie near either end: the **standardised CUSUM**
#'   (`statistic = "standardised"`), which weighs every position alike.
#' * A change early in the sample, or a test whose every step uses only the
#'   past: the **recursive CUSUM** (`residuals = "recursive"`).
#' * A change in a slope: with stationary regressors the OLS-based CUSUM
#'   sees a change in the coefficients only as far as it moves the mean of
#'   the response (Ploberger and Krämer, 1992); [supf_test()] sees any.
#'
#' And the reference for the errors at hand:
#' * independent, with a constant variance: the default, **exact in finite
#'   samples** under normal errors;
#' * with a variance that changes: `bootstrap = "wild"`;
#' * autocorrelated: `bootstrap = "dependent"` or `"sieve"`, or
#'   `sigma = "hac"`;
#' * a model with lags of the response among its regressors:
#'   `bootstrap = "recursive"`.
#'
#' These others are **valid as `n` grows**, not exact.
#'
#' ## The path and its statistics
#' With residuals `e[1], ..., e[n]` (the series less its mean, or the OLS
#' residuals of the regression) and an estimate `sigma` of their standard
#' deviation, the CUSUM path is
#'
#' `P[j] = (e[1] + ... + e[j]) / (sigma sqrt(n))`, `j = 1, ..., n`,
#'
#' the empirical fluctuation process of Ploberger and Krämer (1992). Under
#' no change it fluctuates around 0; a change makes it drift away, and it
#' peaks near the change.
#' * **CUSUM**: `max |P[j]|` (Ploberger and Krämer, 1992). Where it is
#'   reached estimates the date of the change.
#' * **Standardised CUSUM**: `max |P[j]| / sd(P[j])` over the positions
#'   with `trim <= j / n <= 1 - trim`, `sd(P[j])` being the exact standard
#'   deviation of the path under no change (see "Reference"): the weighted
#'   CUSUM of Csörgő and Horváth (1997). The variance vanishes at the ends,
#'   hence the trimming; the default of 15% at each end is that of Andrews
#'   (1993).
#' * **Penalised CUSUM** (profile maxima): at each level `x` of `grid`,
#'   `max |P[j]| - x penalty[j]`, by default with the penalty
#'   `abs(2 j / n - 1)`, 0 in the middle and 1 at the ends. Level 0 is the
#'   CUSUM. See "Penalised CUSUM statistics".
#'
#' A statistic that is 0 everywhere has no location.
#'
#' ## Reference
#' The p-values come from `draws` simulations of the same statistics under
#' no change, computed as the data's are, by the same code: independent
#' standard normal errors `u`, their OLS residuals `e = M u` for the data's
#' model matrix `X` (`M = I - X (X'X)^-1 X'`; for a change in mean `e = u -
#' mean(u)`), the path `cumsum(e) / (sigma* sqrt(n))`, and every statistic
#' from it.
#' * `sigma = "residual"`: `sigma*` is each draw's own residual standard
#'   deviation, so the draws are studentised as the data are. Under
#'   independent normal errors and fixed regressors the test is **exact in
#'   finite samples**, for every `n` and every design with an intercept.
#' * A given number: the draws take the scale as known (`sigma* = 1`);
#'   exact when it is the errors' true standard deviation.
#' * `sigma = "hac"`: the draws take the estimated long-run scale as known.
#'   **Not exact**; for stationary, weakly dependent errors **valid as `n`
#'   grows** (the limit is a Brownian bridge, Ploberger and Krämer, 1992).
#'
#' "Fixed regressors" means that the test conditions on `X`. With a lag of
#' the response among them that is an approximation, poor in small samples
#' (with `y[t] = 1 + 0.8 y[t-1] + e[t]` at `n = 60` the standardised CUSUM
#' rejects some 17% of the time at a nominal 5%): the print then names the
#' lags and points to `bootstrap = "recursive"`.
#'
#' The exact standard deviation of the path at `j` is `sqrt((j -
#' ||Q'1_j||^2) / n)`, with `Q` an orthonormal basis of the columns of `X`
#' and `1_j` the indicator of the first `j` observations (`sqrt((j / n) (1 -
#' j / n))` for a change in mean).
#'
#' Each draw takes `n` standard normal numbers from R's random number
#' stream, as `rnorm(n)` would (see [gaussian_reference()]): `set.seed()`
#' before the call reproduces the result, for any `chunks` under
#' L'Ecuyer-CMRG and any number of threads. Memory grows with `n` and with
#' `draws`, never with their product.
#'
#' `reference =` reuses the draws of an earlier test of the same design
#' (the `reference` element of its result): the same model matrix, whatever
#' the response is called, `trim`, `penalty`, `grid` and kind of scale.
#'
#' ## Scale
#' `sigma = "residual"` estimates the standard deviation as `sqrt(sum(e^2) /
#' (n - k))` for `k` coefficients (1 for a change in mean). Under positive
#' autocorrelation that understates the long-run scale of the cumulated
#' sums, and the test rejects too often.
#'
#' `sigma = "hac"` then uses the long-run variance of the residuals from
#' [sandwich::kernHAC()]: the Quadratic Spectral kernel with the AR(1)
#' plug-in bandwidth of Andrews (1991), without prewhitening or
#' small-sample adjustment; the bandwidth is reported in the result. A
#' change itself looks like persistence to that estimator, which inflates
#' it and costs power.
#'
#' A positive number is taken as the standard deviation itself, in the
#' response's units. Otherwise the units change nothing: the same data in
#' other units give the same statistics and p-values.
#'
#' ## Bootstrap references
#' `bootstrap` chooses the errors of the reference's draws, for every test
#' of the package alike. Each draw still takes its randomness from R's
#' stream alone, so `set.seed()` reproduces it and neither `chunks` nor
#' threads change a number. A bootstrap reference is made from the data's
#' residuals `e`, so it is for these data alone: `reference =` refuses it
#' for others, and several series get a reference each (`reference =`
#' then takes their list, the `reference` attribute of the table).
#' * `"none"` (the default): independent standard normal errors, the
#'   regressors fixed; **exact in finite samples** under independent normal
#'   errors, as "Reference" says.
#' * `"wild"`: errors `e[i] v[i]`, the design fixed, with independent
#'   multipliers `v[i]` of mean 0 and variance 1 (Wu, 1986; Liu, 1988):
#'   Rademacher signs (`errors = "rademacher"`, the default), standard
#'   normal (`"normal"`) or Mammen's (1993) two-point law (`"mammen"`).
#'   **Valid as `n` grows** for independent errors whose variance changes
#'   in any way.
#' * `"dependent"`: the dependent wild bootstrap of Shao (2010), errors
#'   `e[i] v[i]` with `v` a stationary Gaussian series whose correlation at
#'   lag `h` is Bartlett's `1 - h / L`: `v[i]` is the sum of `L` consecutive
#'   standard normal numbers over `sqrt(L)`. `L` is `bandwidth` rounded (at
#'   least 1), by default from Andrews's (1991) AR(1) plug-in rule for a
#'   Bartlett-kernel HAC estimator of the fit's scores. **Valid as `n`
#'   grows** for weakly dependent errors, heteroskedastic or not.
#' * `"recursive"`: for a dynamic model, the recursive bootstrap (Freedman,
#'   1984; Davison and Hinkley, 1997, section 8.2). Each draw rebuilds the
#'   response from the fitted model, `y*[t] = x*[t]' b + u*[t]`: the
#'   regressors that are lags of the response take the draw's own `y*[t -
#'   l]` (the data's values before `t = l + 1`), the others stay the data's.
#'   `u*[t]` is a residual drawn with replacement and rescaled by `sqrt(n /
#'   (n - k))` (`errors = "resample"`, the default) or normal with the
#'   residual standard deviation (`"normal"`). Each draw refits the model to
#'   its own regressors. The lags are found from the data or named by
#'   `lags`. **Valid as `n` grows** for a stable dynamic model with
#'   independent errors.
#' * `"sieve"`: the sieve bootstrap of Bühlmann (1997) for autocorrelated
#'   errors, the design fixed. An autoregression of order 0 to `max_order`
#'   (by default 8, at most `n - 1`) is fitted to `e` by Yule-Walker, the
#'   order chosen by AIC as `ar(e, aic = TRUE, order.max = max_order, method
#'   = "yule-walker")` chooses it. A draw filters `100 + n` innovations
#'   resampled from its centred residuals, from zeros, and keeps the last
#'   `n`; each innovation is picked by where a standard normal number falls
#'   among the normal quantiles of `1/m, ..., (m - 1)/m` for `m`
#'   innovations. The order is reported (`bootstrap$order`). **Valid as `n`
#'   grows** for stationary, linearly dependent errors (such as invertible
#'   ARMA errors) with a constant variance. Yule-Walker's fit is always
#'   stationary, so no draw explodes.
#'
#' With a known scale (`sigma` given or `"hac"`), each bootstrap draw is
#' divided by the data's scale; with `sigma = "residual"`, by its own
#' residual standard deviation.
#'
#' ## Recursive residuals
#' `residuals = "recursive"` gives the recursive CUSUM test of Brown, Durbin
#' and Evans (1975). The recursive residuals are the standardised errors of
#' one-step predictions, each observation predicted by the regression
#' fitted to the observations before it:
#'
#' `w[t] = (y[t] - x[t]' b[t-1]) / sqrt(1 + x[t]' (X[t-1]'X[t-1])^-1 x[t])`,
#' `t = s + 1, ..., n`,
#'
#' with `b[t-1]` the OLS coefficients of the first `t - 1` observations and
#' `s` the first number of observations whose regressors have full rank
#' (`k`, unless the first rows are linearly dependent). With `m = n - s` of
#' them and `sigma_w` their standard deviation (`sd(w)`, or the given
#' `sigma`), the path is `W(r) = (w[s+1] + ... + w[s+r]) / (sigma_w
#' sqrt(m))`, `1 <= r <= m`, and
#' * **recursive CUSUM**: `max |W(r)| / (1 + 2 r / m)`, the path against
#'   the linear boundary of Brown, Durbin and Evans (1975), which widens
#'   towards the end, where the path's variance is largest;
#' * **standardised recursive CUSUM** (`statistic = "standardised"`):
#'   `max |W(r)| / sqrt(r / m)` over `trim <= r / m`, a boundary
#'   proportional to `sqrt(t)` (Zeileis, 2004), which weighs every position
#'   alike and so sees an early change sooner. It is trimmed at the start
#'   only.
#'
#' Its location is where the statistic is reached, the path's peak, which
#' comes after the change (the fits take time to catch up): the print and
#' plot call it the peak rather than a date ([breaks_fit()] dates a change).
#'
#' Under independent normal errors with fixed regressors the recursive
#' residuals are independent `N(0, sigma^2)` whatever the design (Brown,
#' Durbin and Evans, 1975), so the reference (`bootstrap = "none"`) is
#' **exact in finite samples**. With lags of the response among the
#' regressors it is valid as `n` grows only, and the print says so. The
#' reference depends on the design only through `m` and `trim`:
#' `reference =` reuses it for any design with as many recursive residuals
#' and the same trim. `penalty`, `grid` and `sigma = "hac"` belong to the
#' OLS residuals' path and are refused here; the bootstraps all apply.
#'
#' ## Penalised CUSUM statistics
#' They are this package's own, not a published test: the CUSUM statistic
#' with each position charged a penalty, profiled over a grid of levels as
#' Haynes, Eckley and Fearnhead (2017) profile a penalised cost over a range
#' of penalties. Their p-values are adjusted for the grid by the
#' single-step min-p method of Westfall and Young (1993) (see
#' [p_values()]), from the test's own draws.
#'
#' Use them when a change near either end is less plausible, or matters
#' less, than one in the middle (a start-up period, recent figures still
#' to be revised): a change that stays significant as the level rises does
#' not rest on the ends. They are a sensitivity analysis beside the test,
#' not a replacement: a level chosen after looking at the table needs the
#' adjusted p-values. `summary()` of the result prints them; they are kept
#' in `maxima`.
#'
#' ## Errors
#' Each of these stops with a condition of class `kestrun_bad_argument`
#' naming the argument:
#' * data: not numeric (logical values included); missing values in a
#'   series (a formula's rows go through `na.action`, and one that keeps
#'   them, such as [na.pass()], is refused); infinite values (named by
#'   variable and row); fewer than 3 observations; no variation (residuals
#'   0 up to the rounding of the response);
#' * model: no intercept, linearly dependent regressors, negative weights;
#' * arguments: one that no method takes (named without being evaluated);
#'   `threads` not a whole number of at least 1; a `bandwidth` below 0;
#' * reference: `draws` beside a `reference` of another number of draws; a
#'   `reference` of another design or other data (a bootstrap reference);
#' * bootstrap: `"recursive"` for a model with no lagged response, `lags`
#'   that are not lags of the response, `errors` that it does not draw.
#'
#' @references
#' Brown, R. L., Durbin, J. and Evans, J. M. (1975). Techniques for testing
#' the constancy of regression relationships over time. *Journal of the
#' Royal Statistical Society, Series B*, 37(2), 149–192.
#'
#' Zeileis, A. (2004). Alternative boundaries for CUSUM tests. *Statistical
#' Papers*, 45(1), 123–131.
#'
#' Ploberger, W. and Krämer, W. (1992). The CUSUM test with OLS residuals.
#' *Econometrica*, 60(2), 271–285.
#'
#' Haynes, K., Eckley, I. A. and Fearnhead, P. (2017). Computationally
#' efficient changepoint detection for a range of penalties. *Journal of
#' Computational and Graphical Statistics*, 26(1), 134–143.
#'
#' Westfall, P. H. and Young, S. S. (1993). *Resampling-Based Multiple
#' Testing: Examples and Methods for p-Value Adjustment*. Wiley.
#'
#' Csörgő, M. and Horváth, L. (1997). *Limit Theorems in Change-Point
#' Analysis*. Wiley.
#'
#' Andrews, D. W. K. (1991). Heteroskedasticity and autocorrelation
#' consistent covariance matrix estimation. *Econometrica*, 59(3), 817–858.
#'
#' Andrews, D. W. K. (1993). Tests for parameter instability and structural
#' change with unknown change point. *Econometrica*, 61(4), 821–856.
#'
#' Davison, A. C. and Hinkley, D. V. (1997). *Bootstrap Methods and their
#' Application*. Cambridge University Press.
#'
#' Bühlmann, P. (1997). Sieve bootstrap for time series. *Bernoulli*, 3(2),
#' 123–148.
#'
#' Freedman, D. A. (1984). On bootstrapping two-stage least-squares
#' estimates in stationary linear models. *Annals of Statistics*, 12(3),
#' 827–842.
#'
#' Liu, R. Y. (1988). Bootstrap procedures under some non-i.i.d. models.
#' *Annals of Statistics*, 16(4), 1696–1708.
#'
#' Mammen, E. (1993). Bootstrap and wild bootstrap for high dimensional
#' linear models. *Annals of Statistics*, 21(1), 255–285.
#'
#' Shao, X. (2010). The dependent wild bootstrap. *Journal of the American
#' Statistical Association*, 105(489), 218–235.
#'
#' Wu, C. F. J. (1986). Jackknife, bootstrap and other resampling methods in
#' regression analysis. *Annals of Statistics*, 14(4), 1261–1295.
#'
#' @param x A numeric vector, `ts` or zoo (or xts) series, tested for a
#'   change in its mean; or a matrix, multivariate `ts` or zoo series whose
#'   columns are series, each tested for a change in its mean against one
#'   common reference. No missing values. The times of a `ts` or the index
#'   of a zoo series date the change. Or a linear model fitted by [lm()],
#'   taken as its model: the rows, weights and offset it was fitted with,
#'   and the times of its data where they are a `ts` or zoo series.
#' @param formula A formula `response ~ regressors` for a linear regression
#'   with an intercept, tested for a change in its coefficients through its
#'   OLS residuals, in the order of the data. Several responses bound by
#'   `cbind()` (`cbind(mdeaths, fdeaths) ~ 1`) are each tested, against one
#'   common reference.
#' @param data,subset,na.action As for [lm()]: where the variables are found,
#'   which rows to use and what to do with missing values (by default
#'   [na.omit()], dropping incomplete rows).
#' @param weights As for [lm()]: non-negative weights of weighted least
#'   squares. The test is then that of the model with the response and the
#'   regressors multiplied by the square roots of the weights, whose errors
#'   have a common variance: the reference is exact for it. Observations of
#'   weight 0 are left out, as [lm()] leaves them out of its residual
#'   degrees of freedom.
#' @param sigma How to scale the path: `"residual"` (the default),
#'   `"hac"` (or `"HAC"`; needs the suggested package sandwich), or a
#'   positive number (or
#'   one per series). See "Scale".
#' @param statistic The headline statistic of the result, the test's:
#'   `"cusum"` (the default) or `"standardised"` (also spelt
#'   `"standardized"`). Both are computed and kept either way.
#' @param trim The positions at each end that the standardised statistic
#'   leaves out: a share of them, from 0 to below 0.5 (by default 0.15), or
#'   a whole number of them (`trim = 10` keeps positions 10 to n - 10).
#' @param penalty The penalty of each position in the penalised CUSUM
#'   statistics: `NULL` (the default) for `abs(2 j / n - 1)`, or
#'   non-negative numbers, one per observation or a single one.
#' @param grid The penalty levels: a non-empty, non-decreasing vector, by
#'   default `c(0, 0.25, 0.5, 0.75, 1)`.
#' @param draws The number of simulated paths, by default 9999, which pins a
#'   p-value of 0.05 within about 0.004 (see [p_values()]). Given beside
#'   `reference`, it must be the reference's own number of draws.
#' @param reference The `reference` element of an earlier test of the same
#'   design (the same model matrix, `trim`, `penalty`, `grid` and kind of
#'   scale; the response may differ), or several pooled with `c()` (see
#'   [c.kestrun_reference()]), used instead of simulating one. `chunks` and
#'   `threads` then do nothing.
#' @param chunks,threads How the draws are run: in `chunks` parts through
#'   future.apply, on `threads` threads, as for [gaussian_reference()];
#'   neither changes a number.
#' @param bootstrap The errors of the reference's draws: `"none"` (the
#'   default; independent normal errors, the exact reference), `"wild"`,
#'   `"dependent"`, `"recursive"` or `"sieve"` (bootstraps of the data's
#'   residuals). See "Bootstrap references".
#' @param errors How a bootstrap draw's errors are made: for `"wild"` the
#'   multipliers, `"rademacher"` (the default), `"normal"` or `"mammen"`;
#'   for `"recursive"` `"resample"` (the default) or `"normal"`; for
#'   `"sieve"` `"resample"` alone; `NULL` for the default.
#' @param bandwidth For `bootstrap = "dependent"`: the multipliers'
#'   bandwidth in observations, a number from 0 (rounded, at least 1);
#'   `NULL` (the default) chooses it from the data by Andrews's (1991)
#'   rule.
#' @param lags For `bootstrap = "recursive"`: the regressors that are lags
#'   of the response, as names of the model matrix's columns (their lag
#'   orders found from the data) or as named lag orders (`c(y1 = 1, y12 =
#'   12)`, checked against the data); `NULL` (the default) finds every
#'   regressor equal to the response shifted by some `l`.
#' @param max_order For `bootstrap = "sieve"`: the largest order of the
#'   autoregression fitted to the residuals, a whole number from 0 to `n -
#'   1`; `NULL` (the default) takes 8 (or `n - 1` when smaller).
#' @param residuals `"ols"` (the default) for the OLS-based CUSUM test,
#'   `"recursive"` for the recursive CUSUM test of Brown, Durbin and Evans
#'   (1975), whose `statistic = "standardised"` is the path against a
#'   boundary proportional to `sqrt(t)`. See "Recursive residuals".
#' @param ... For the methods other than the default (a formula's, an
#'   [lm()] fit's), the default method's arguments after `x`, by name. An
#'   argument that no method takes (a misspelt name, say) stops with an
#'   error naming it.
#' @param index For a formula or an [lm()] fit whose data are a data frame:
#'   the column holding the observations' times (a `Date`, `POSIXct` or
#'   numeric column), unquoted or by its name as a string (`index = date` or
#'   `index = "date"`), or a vector of times, one per row of the data. The
#'   rows must be in its order (each after the one before). Dates are then
#'   reported in its class: the estimated date, the print, `confint()`,
#'   `tidy()` and the plot's axis. Named in full.
#'
#' @return For one series, an object of class `c("kestrun_cusum_test",
#'   "kestrun_test", "htest")`, which prints as R's tests do and which
#'   `broom::tidy()` turns into one row. Besides `statistic` (named `"CUSUM"`
#'   or `"standardised CUSUM"`), `p.value`, `method`, `data.name`,
#'   `alternative`, `parameter` (the HAC bandwidth, for `sigma = "hac"`) and
#'   `estimate` (the estimated date of the change, where the headline
#'   statistic is reached: its time, in the class of the data's times, so a
#'   `Date` for a zoo series of Dates; without times, the row of the data,
#'   counted with the rows that `subset`, `na.action` or weights of 0 left
#'   out, named `"break index"`; `NULL` where the statistic is 0
#'   everywhere), it holds
#'   * `statistics`: a data frame with a row for `"CUSUM"` and one for
#'     `"standardised CUSUM"` and columns `statistic`, `value`, `p_value`,
#'     `mc_lower`, `mc_upper` (the 95% Monte Carlo interval of the p-value),
#'     `location` and `time` (for a monthly or quarterly `ts`, the date as
#'     the print shows it, `"Mar 1976"`, with its decimal time in a further
#'     column `time_value`; so too the table of several series);
#'   * `maxima`: the penalised CUSUM statistics, a data frame with a row per
#'     level and columns `level`, `value`, `location`, `time`, `p_value`,
#'     `adjusted`, `mc_lower`, `mc_upper`;
#'   * `location`, `time`: the estimated location (the position among the
#'     observations used) and its time;
#'   * `sigma`, `sigma_method`, and `bandwidth` for `"hac"`;
#'   * `path`, `time_points`, `variance` (the path's variance at each
#'     position under the hypothesis), `window` (`TRUE` at the positions the
#'     standardised statistic looks at), `penalty`, `trim`;
#'   * `reference` (the `kestrun_test_reference` used, reusable through
#'     `reference =`), `reference_type` (what the reference assumes and
#'     whether it is exact in finite samples or valid as `n` grows, in
#'     words), `bootstrap` (its `type`, `errors`, `window` and `bandwidth`
#'     for `"dependent"`, `lags`: the regressors found to be lags of the
#'     response, a data frame with `column`, `name` and `order`, and for
#'     `"sieve"` the autoregression's `order` and `max_order`) and
#'     `design` (`"mean"` or `"regression"`);
#'   * `model`: the response, model matrix, offset and weights, from which
#'     `coef()`, `fitted()` and `residuals()` fit the two regimes at the
#'     estimated date (see "Regimes" in [plot.kestrun_test()]).
#'
#'   For several series, a data frame of class `kestrun_cusum_tests` with a
#'   row per series and columns `series`, `cusum`, `cusum_p_value`,
#'   `standardised`, `standardised_p_value`, `location`, `time` and `sigma`;
#'   its attribute `tests` holds each series' test as above, and `reference`
#'   the common reference.
#'
#' @seealso [plot.kestrun_test()] for the path against its boundaries;
#'   [supf_test()] for the F tests on the same inputs;
#'   [gaussian_reference()] and [observed_statistics()] for other processes.
#' @export
#' @examples
#' set.seed(1)
#' nile <- cusum_test(Nile, draws = 999)
#' nile
#' nile$statistics
#' plot(nile)
#'
#' # A regression on a quadratic trend: the exact reference of its own
#' # design; the ts response keeps the years.
#' t <- time(LakeHuron) - 1920
#' cusum_test(LakeHuron ~ t + I(t^2), draws = 999)$statistics
#'
#' # An lm() fit is taken as its model:
#' fit <- lm(LakeHuron ~ t + I(t^2))
#' cusum_test(fit, draws = 999)$estimate
#'
#' # Several series against one reference, and the penalised statistics:
#' deaths <- cusum_test(cbind(mdeaths, fdeaths) ~ 1, draws = 999)
#' deaths
#' summary(attr(deaths, "tests")$mdeaths)
#'
#' # The recursive CUSUM, against its linear boundary:
#' rec <- cusum_test(Nile, residuals = "recursive", draws = 999)
#' rec
#' plot(rec)
#'
#' # A dynamic model: the level on its own lag, the lag redrawn.
#' huron <- data.frame(level = as.numeric(LakeHuron)[-1],
#'   lag1 = as.numeric(LakeHuron)[-98])
#' dynamic <- cusum_test(level ~ lag1, data = huron, bootstrap = "recursive",
#'   draws = 999)
#' writeLines(strwrap(dynamic$reference_type, width = 70))
cusum_test <- function(x, ...) {
  UseMethod("cusum_test")
}

#' @rdname cusum_test
#' @usage NULL
#' @export
cusum_test.default <- function(x, sigma = "residual",
                               statistic = c("cusum", "standardised"),
                               trim = 0.15, penalty = NULL,
                               grid = seq(0, 1, by = 0.25), draws = 9999,
                               reference = NULL, chunks = 1,
                               threads = kestrun_threads(),
                               bootstrap = c("none", "wild", "dependent",
                                 "recursive", "sieve"),
                               errors = NULL, bandwidth = NULL, lags = NULL,
                               max_order = NULL,
                               residuals = c("ols", "recursive"), ...) {
  call <- sys.call()
  check_no_dots(..., call = call, choices = option_names(cusum_test.default))
  options <- method_options(option_names(cusum_test.default))
  input <- series_input(x, deparse1(substitute(x)), call)
  run_test(cusum_kind(), input, options, call)
}

#' @rdname cusum_test
#' @usage NULL
#' @export
cusum_test.formula <- function(formula, data, subset, weights, na.action,
                               ..., index) {
  call <- sys.call()
  options <- test_options(cusum_test.default, ..., call = call)
  input <- formula_input(model_frame_call(match.call(expand.dots = FALSE)),
    parent.frame(), formula, if (!missing(data)) data,
    formula_data_name(formula, if (!missing(data)) substitute(data)), call,
    index = if (!missing(index)) substitute(index))
  run_test(cusum_kind(), input, options, call)
}

#' @rdname cusum_test
#' @usage NULL
#' @export
cusum_test.lm <- function(x, ..., index) {
  call <- sys.call()
  options <- test_options(cusum_test.default, ..., call = call)
  input <- lm_input(x, lm_data_name(x), call,
    if (!missing(index)) substitute(index))
  run_test(cusum_kind(), input, options, call)
}

# The CUSUM test as the shared layers run it (see test_kinds()). Its kernel
# (src/kernels/cusum.cpp) gives the CUSUM and standardised CUSUM statistics
# and the profile maxima of |P| over the grid; the path is P.
cusum_kind <- function() list(
  name = "cusum",
  parameters = list(),
  class = "kestrun_cusum_test",
  title = "CUSUM test",
  statistics = c(cusum = "CUSUM", standardised = "standardised CUSUM"),
  kernel = "cusum",
  # Its kernel forms the path's standard deviations for each draw's own
  # design, as bootstrap = "recursive" needs.
  redesigns = TRUE,
  # Recursive residuals make a kind of their own (rec-cusum.R).
  specialise = function(options, input, call) {
    residuals <- check_choice(options$residuals %||% "ols",
      c("ols", "recursive"), "residuals", call)
    if (residuals == "recursive") return(rec_cusum_specialise(options, input, call))
    list(kind = cusum_kind(), options = options)
  },
  setup = function(design, options, call, response) {
    n <- design$n
    standard <- cusum_standard_deviations(design)
    if (!any(standard$window)) {
      stop_bad_argument("trim", sprintf(paste(
        "= %s leaves the standardised statistic no position of the %d",
        "observations: use a smaller trim"), format(design$trim), n), call)
    }
    penalty <- options$penalty
    if (is.null(penalty)) {
      penalty <- abs(2 * seq_len(n) / n - 1)
    } else {
      penalty <- check_non_negative(check_numbers(penalty, "penalty", call),
        "penalty", call)
      if (length(penalty) == 1) penalty <- rep(penalty, n)
      check_length(penalty, "penalty", n,
        sprintf("the data have %d observations", n), call)
    }
    grid <- check_grid(options$grid, call)
    list(
      kernel = list(standardising = standard$standardising, penalty = penalty,
        grid = grid, residual_df = design$n - design$k, trim = design$trim),
      columns = list(cusum = 1, standardised = 1, maxima = length(grid)),
      settings = list(penalty = penalty, grid = grid),
      variance = standard$variance, window = standard$window,
      penalty = penalty, grid = grid)
  },
  scale = function(e, options, design, call, units = rep(1, ncol(e))) {
    cusum_scale(e, options$sigma, design$k, call, units)
  },
  reference_problem = function(reference, setup) {
    if (!identical(reference$settings$penalty, setup$settings$penalty)) {
      "is for another penalty"
    } else if (!identical(reference$settings$grid, setup$settings$grid)) {
      "is for another grid of penalty levels"
    }
  },
  method = function(design, setup) {
    paste("OLS-based CUSUM test for a change in",
      if (design$k == 1) "the mean" else "the coefficients of the regression")
  },
  alternative = function(design) {
    if (design$k == 1) "the mean changes at some point" else
      "the coefficients change at some point"
  },
  assumptions = function(design, scale, draws) {
    hac <- identical(scale$method, "long-run (HAC) standard deviation")
    resampled <- draws$type != "none"
    reference_assumptions(design, draws,
      scale_words = if (scale$kind == "residual") {
        "each draw studentised by its own residual standard deviation, as the data are"
      } else if (resampled) {
        sprintf("each draw divided by the data's %s scale",
          if (hac) "long-run (HAC)" else "given")
      } else if (hac) {
        "the long-run scale estimated (HAC) and taken as known by the draws"
      } else {
        "the given sigma taken as the errors' standard deviation"
      },
      exact_scale = !hac)
  },
  result = function(observed, setup, scale, reference, times) {
    # The penalised statistics' p-values, adjusted for the grid (see
    # p_values()), for every series at once.
    draws <- reference$draws
    counts <- maxima_exceedances(maxima_null(reference$statistics$maxima),
      observed$maxima)
    interval <- clopper_pearson(counts$at_least, draws)
    shape <- function(v) matrix(v, nrow(counts$at_least))
    p_value <- (1 + counts$at_least) / (1 + draws)
    adjusted <- (1 + counts$adjusted) / (1 + draws)
    lower <- shape(interval$lower)
    upper <- shape(interval$upper)
    at <- observed$locations$maxima
    function(i) {
      list(
        maxima = new_data_frame(list(level = setup$grid,
          value = observed$maxima[i, ], location = at[i, ],
          time = times(at[i, ]), p_value = p_value[i, ],
          adjusted = adjusted[i, ], mc_lower = lower[i, ],
          mc_upper = upper[i, ])),
        sigma = observed$sigma[i] * (scale$units[i] %||% 1),
        sigma_method = scale$method,
        bandwidth = scale$bandwidth[i], path = unname(observed$path[i, ]),
        variance = setup$variance, window = setup$window,
        penalty = setup$penalty)
    }
  },
  table_columns = "sigma",
  print_extra = function(x, draws, digits, details) {
    shown <- max(3, digits - 3)
    maxima <- x$maxima
    if (details) {
      cat("\n")
      cat(strwrap(sprintf(paste(
        "Penalised CUSUM statistics (profile maxima): the CUSUM statistic",
        "with each position charged its penalty times the level, so that a",
        "change near the ends must show more; p-values adjusted for the %d",
        "level%s (single-step min-p):"), nrow(maxima),
        if (nrow(maxima) == 1) "" else "s")), sep = "\n")
      print(data.frame(level = maxima$level,
        value = format_number(maxima$value, shown),
        at = format_location(maxima$location, x),
        `p-value` = format_p_value(maxima$p_value, draws),
        adjusted = format_p_value(maxima$adjusted, draws),
        check.names = FALSE), right = TRUE, row.names = FALSE)
    }
    cat(sprintf("\nsigma = %s (%s%s)\n", format(x$sigma, digits = digits),
      x$sigma_method, if (is.null(x$bandwidth)) "" else
        sprintf(", bandwidth %s", format(x$bandwidth, digits = 3))))
    if (!details) {
      cat(sprintf(paste("Penalised CUSUM statistics at %d level%s:",
        "summary() shows them.\n"), nrow(maxima),
        if (nrow(maxima) == 1) "" else "s"))
    }
  },
  drawing = function(x, level, critical) {
    list(path = x$path, ylab = "CUSUM path", path_label = "CUSUM path",
      symmetric = TRUE, bounds = list(
        list(y = rep(critical("cusum"), length(x$path)), mirror = TRUE,
          col = statistic_colours[["constant"]],
          label = sprintf("CUSUM %s boundary", format_percent(level))),
        list(y = critical("standardised") *
            ifelse(x$window, sqrt(pmax(x$variance, 0)), NA), mirror = TRUE,
          col = statistic_colours[["power"]],
          label = sprintf("standardised %s boundary",
            format_percent(level)))))
  }
)

# The CUSUM path's variance under the hypothesis, position by position:
# Var(e[1] + ... + e[j]) / (n s^2) = (j - ||Q'1_j||^2) / n, ||Q'1_j||^2 the
# squares of the running sums of Q's rows (0 at n); the window of the
# standardised statistic (trim <= j / n <= 1 - trim, and a variance
# clearly above 0), and 1 / sqrt(variance) there, 0 outside it, which the
# kernel multiplies |P| by.
cusum_standard_deviations <- function(design) {
  n <- design$n
  cumulated <- apply(design$Q, 2, cumsum)
  dim(cumulated) <- c(n, design$k)
  j <- seq_len(n)
  variance <- pmax((j - rowSums(cumulated^2)) / n, 0)
  # With a constant among the columns the path ends at 0, its variance there
  # a rounding error; a weighted design's need not.
  if (variance[n] <= sqrt(.Machine$double.eps) * max(variance)) variance[n] <- 0
  q <- j / n
  window <- q >= design$trim & q <= 1 - design$trim &
    variance > sqrt(.Machine$double.eps) * max(variance)
  list(variance = variance, window = window,
    standardising = ifelse(window, 1 / sqrt(variance), 0))
}
