# The robust F statistics of supf_test() in their two forms, measured:
# vcov_residuals = "null" (the covariance from the residuals of the fit
# without a change, the default) against "alternative" (from each split's own
# residuals, the field's Wald statistic).
#   size   rejection rates of sup-F at a nominal 5% over null series, with
#          the exact reference (bootstrap = "none", one reference of the
#          design for all series) and with the bootstrap made for the
#          covariance ("wild" for HC, "dependent" for HAC; each series its
#          own), Monte Carlo standard errors sqrt(r (1 - r) / series);
#   power  size-adjusted: the share of series with a shift whose sup-F
#          exceeds the 95% quantile of sup-F over the null series, a shift
#          of the intercept by 1 (the errors' first standard deviation)
#          after 0.5 n and after 0.3 n;
#   cost   seconds for one reference of 999 draws of each form, one thread.
# Data: errors independent normal with standard deviation 1 up to n / 2 and
# 2 after (the spread doubled at the middle); a mean (y ~ 1) and a
# regression (y = 1 + x + e, y ~ x, x standard normal drawn once for each n
# and kept: fixed regressors); n = 100 and 400. HAC with the fixed
# bandwidth 4 (n / 100)^(2/9) (Newey and West's rule), so that one exact
# reference serves every series of a design.
# Rscript bench/robust-f.R [quick]   (quick: 100 series, 99 draws, n = 100;
#   else 1000 series, 199 draws)
library(kestrun)
quick <- identical(commandArgs(TRUE)[1], "quick")
series <- if (quick) 100 else 1000
draws <- if (quick) 99 else 199
sizes <- if (quick) 100 else c(100, 400)
cat(sprintf("R %s, %s, %d cores; %d series, %d draws a reference%s\n",
  getRversion(), R.version$platform, parallel::detectCores(), series, draws,
  if (quick) " (quick)" else ""))
options(kestrun.threads = 1, width = 120)

errors <- function(n) rnorm(n) * rep(c(1, 2), c(n / 2, n - n / 2))
shift <- function(n, at) as.numeric(seq_len(n) > round(at * n))

designs <- list(mean = y ~ 1, regression = y ~ x)
forms <- c("null", "alternative")

cell <- function(design, n, vcov) {
  set.seed(n)
  x <- rnorm(n)
  make <- function(at) {
    d <- data.frame(x = x, y = 1 + errors(n))
    if (design == "regression") d$y <- d$y + x
    if (!is.na(at)) d$y <- d$y + shift(n, at)
    d
  }
  bandwidth <- if (vcov == "HAC") 4 * (n / 100)^(2 / 9)
  boot <- if (vcov == "HC") "wild" else "dependent"
  formula <- designs[[design]]
  test <- function(d, form, ...) {
    supf_test(formula, data = d, vcov = vcov, vcov_residuals = form,
      bandwidth = bandwidth, ...)
  }
  # One exact reference of each form for the design.
  references <- lapply(stats::setNames(forms, forms), function(form) {
    set.seed(1)
    test(make(NA), form, draws = draws)$reference
  })
  out <- list()
  for (form in forms) {
    set.seed(2)
    null <- t(vapply(seq_len(series), function(i) {
      d <- make(NA)
      exact <- test(d, form, reference = references[[form]])
      booted <- test(d, form, draws = draws, bootstrap = boot)
      c(exact$statistic, exact$p.value, booted$p.value)
    }, numeric(3)))
    critical <- stats::quantile(null[, 1], 0.95, names = FALSE)
    power <- vapply(c(0.5, 0.3), function(at) {
      set.seed(3)
      mean(vapply(seq_len(series), function(i) {
        test(make(at), form, reference = references[[form]])$statistic
      }, 1) > critical)
    }, 1)
    out[[form]] <- c(size_exact = mean(null[, 2] <= 0.05),
      size_boot = mean(null[, 3] <= 0.05), power_0.5 = power[1],
      power_0.3 = power[2])
  }
  out
}

se <- function(r) sqrt(r * (1 - r) / series)
rows <- list()
for (n in sizes) for (design in names(designs)) for (vcov in c("HC", "HAC")) {
  started <- proc.time()[["elapsed"]]
  result <- cell(design, n, vcov)
  for (form in forms) {
    r <- result[[form]]
    rows[[length(rows) + 1]] <- data.frame(design = design, n = n,
      vcov = vcov, residuals = form,
      size_none = sprintf("%.3f (%.3f)", r[["size_exact"]], se(r[["size_exact"]])),
      size_boot = sprintf("%.3f (%.3f)", r[["size_boot"]], se(r[["size_boot"]])),
      power_0.5n = sprintf("%.3f", r[["power_0.5"]]),
      power_0.3n = sprintf("%.3f", r[["power_0.3"]]))
  }
  cat(sprintf("  %s, n = %d, %s: %.0f s\n", design, n, vcov,
    proc.time()[["elapsed"]] - started))
}
cat("\nsup-F at a nominal 5%: size with the exact reference (size_none) and",
  "with\nthe wild (HC) or dependent (HAC) bootstrap (size_boot), rate (s.e.);",
  "size-adjusted\npower against a shift of 1 after 0.5 n and 0.3 n\n")
print(do.call(rbind, rows), row.names = FALSE)

# Cost: one reference of 999 draws of each form, one thread.
cat("\nSeconds for one reference of 999 draws, one thread (y ~ x)\n")
cost <- vapply(sizes, function(n) {
  set.seed(4)
  d <- data.frame(x = rnorm(n), y = errors(n))
  vapply(c("HC", "HAC"), function(vcov) vapply(forms, function(form) {
    unname(system.time(supf_test(y ~ x, data = d, vcov = vcov,
      vcov_residuals = form, draws = 999, threads = 1))[["elapsed"]])
  }, 1), numeric(2))
}, matrix(0, 2, 2))
dimnames(cost) <- list(forms, c("HC", "HAC"), paste0("n = ", sizes))
print(round(ftable(cost, row.vars = 3:2), 2))
