# Monitoring: the false-alarm rate of monitor_setup()'s boundaries over null
# continuations of histories of 24, 50 and 100 observations with horizon 2
# (want: within two standard errors of the level), and the share of series
# with a shift of one standard deviation at the first monitored observation
# that are detected before the horizon, with the mean delay (observations
# from the shift to the detection) among them, for each process. Two models:
# a mean (y ~ 1, regressors known in advance: the calibration is exact) and
# a regression on a normal regressor (y ~ x: the draws assume the future x
# behave like the history's).
#
# The boundary's constant depends on the design alone, so each model, type
# and history length is calibrated once from `draws` draws (for y ~ x on one
# draw of x, about which the series' own regressors vary); every series is
# then fitted on its own history and watched against that constant.
#
# One calibration's constant is itself random: given it, the false-alarm
# rate is P(C > c), which varies about the level with variance near
# level (1 - level) / (draws + 2). So the rate's standard error counts both
# the series and the calibration, and `expected` gives P(C > c) for the
# calibration used, from `check` further draws of the null process: the
# series' rate should agree with it (the draws simulate the very statistic
# the data give), and it should agree with the level.
#
# Rscript bench/monitor.R          2000 series, 9999 draws (the figures)
# Rscript bench/monitor.R quick    200 series, 999 draws (a check that it runs)
library(kestrun)
quick <- identical(commandArgs(TRUE)[1], "quick")
series <- if (quick) 200 else 2000
draws <- if (quick) 999 else 9999
check <- if (quick) 9999 else 99999
level <- 0.05
types <- c("ols-cusum", "rec-cusum", "ols-mosum", "me")
histories <- c(24, 50, 100)

watch <- function(formula, type, n, calibrated, shift) {
  N <- 2 * n
  data <- data.frame(x = rnorm(N))
  data$y <- 1 + (if (formula == "y ~ x") data$x else 0) + rnorm(N) +
    shift * (seq_len(N) > n)
  setup <- suppressWarnings(monitor_setup(stats::as.formula(formula),
    data[seq_len(n), ], history = n, type = type, draws = 19))
  # The constant of the calibration for this design, in place of the 19
  # draws' own.
  setup$critical <- calibrated$critical
  setup <- kestrun:::monitor_update(setup)
  result <- monitor(setup, data[(n + 1):N, ])
  result$detected - n
}

rows <- list()
set.seed(2028)
for (formula in c("y ~ 1", "y ~ x")) for (type in types) for (n in histories) {
  history <- data.frame(x = rnorm(n), y = rnorm(n))
  calibrated <- monitor_setup(stats::as.formula(formula), history,
    history = n, type = type, draws = draws, level = level)
  more <- monitor_setup(stats::as.formula(formula), history,
    history = n, type = type, draws = check, level = level)
  null <- vapply(seq_len(series), function(i) {
    !is.na(watch(formula, type, n, calibrated, 0))
  }, logical(1))
  delay <- vapply(seq_len(series), function(i) {
    watch(formula, type, n, calibrated, 1)
  }, numeric(1))
  rate <- mean(null)
  se <- sqrt(level * (1 - level) * (1 / series + 1 / (draws + 2)))
  rows[[length(rows) + 1]] <- data.frame(model = formula, type = type,
    n = n, c = round(calibrated$critical, 3),
    expected = round(mean(more$null > calibrated$critical), 4),
    false_alarms = rate,
    within_2se = abs(rate - level) <= 2 * se,
    detected = mean(!is.na(delay)),
    mean_delay = round(mean(delay, na.rm = TRUE), 1))
}
table <- do.call(rbind, rows)
cat(sprintf(paste("Monitoring, horizon 2, level %s: %d series per row,",
  "constants from %d draws (expected: the rate given that constant, from",
  "%d more draws); shift of 1 sd from the first monitored",
  "observation\n"), level, series, draws, check))
cat(sprintf("%s, %s\n\n", R.version.string, Sys.info()[["machine"]]))
print(table, row.names = FALSE)
