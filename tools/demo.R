# A tour of the API on realistic examples: the CUSUM test of the Nile's flow
# for a change (plotted to a PNG file), the profile maxima of a small matrix,
# then a Gaussian reference distribution for the CUSUM statistics of a search
# for a change in mean, printed.
# Usage: Rscript tools/demo.R [plot.png]
library(kestrun)
args <- commandArgs(trailingOnly = TRUE)
png_path <- if (length(args) > 0) args[1] else "kestrun-demo.png"

cat("== Is there a change in the Nile's annual flow (datasets::Nile)?\n")
set.seed(1898)
nile <- cusum_test(Nile)
print(nile)

cat("== Profile maxima: best penalised gain of each series over penalty levels\n\n")
gains <- rbind(
  series_a = c(0.8, 3.1, 3.6),
  series_b = c(2.2, 2.4, 2.5),
  series_c = c(0.1, 0.3, 0.2)
)
parameters <- c(1, 2, 3)
levels <- c(0, 0.5, 1, 2, 3)
cat("gains (one column per model):\n"); print(gains)
cat("\npenalty (extra parameters):", parameters, "\ngrid:", levels,
  "\n\nprofile maxima:\n")
print(profile_maxima(gains, parameters, levels))

cat("\n== Gaussian reference for a CUSUM search for a change in mean\n\n")
n <- 200
q <- seq_len(n) / n
set.seed(2024)
ref <- gaussian_reference(
  cumulative_weights = rep(1, n), total_weights = 1, levels = 0,
  total_loadings = q, penalty = abs(2 * q - 1), weight_base = q * (1 - q),
  drift = 0, scale = 1, grid = seq(0, 2, by = 0.25), draws = 5000,
  weight_floor = 1 / n)
print(ref)
cat("\n95% critical values of the profile maxima, level by level:\n")
print(quantile(ref, 0.95, which = "maxima"), digits = 4)

png(png_path, width = 900, height = 420, res = 96)
plot(nile)
invisible(dev.off())
cat("\nthe Nile's CUSUM path written to", normalizePath(png_path),
  "\nvignette(\"kestrun\") walks through the package\n")
