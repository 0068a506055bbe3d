# Every kind of plot the package draws, as PNG files to look at: each drawn
# at 400 x 300 and at 800 x 500 pixels, and each recorded and replayed at
# the other size, as knitr, pkgdown and a resized window redraw a plot.
# Usage: Rscript tools/plot-gallery.R [folder] (default plot-gallery), with
# kestrun installed. The files are named KIND-SIZE.png for a plot drawn at
# that size and KIND-SIZE-replayed.png for one drawn at SIZE, shown at the
# other.
library(kestrun)
folder <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(folder)) folder <- "plot-gallery"
dir.create(folder, showWarnings = FALSE, recursive = TRUE)

set.seed(1)
n <- 50
q <- seq_len(n) / n
simulated <- gaussian_reference(cumulative_weights = rep(1, n),
  total_weights = rep(1, n), levels = rep(0, n), total_loadings = q,
  penalty = abs(2 * q - 1), weight_base = q * (1 - q), drift = rep(0, n),
  scale = 1, grid = seq(0, 1, by = 0.25), draws = 500, weight_floor = 0.01)
setup <- monitor_setup(Nile ~ 1, history = 1890, draws = 199)
plots <- list(
  cusum = cusum_test(Nile, draws = 499),
  cusum_several = cusum_test(cbind(mdeaths, fdeaths, ldeaths), draws = 499),
  supf = supf_test(Nile, draws = 499),
  recursive_cusum = cusum_test(Nile, residuals = "recursive", draws = 499),
  mosum = mosum_test(Nile, draws = 499),
  moving_estimates = me_test(LakeHuron ~ time(LakeHuron), draws = 499),
  breaks_test = breaks_test(Nile, draws = 199),
  breaks_fit = breaks_fit(Nile),
  monitor = monitor(setup, window(Nile, start = 1891, end = 1910)),
  test_reference = supf_test(Nile, draws = 499)$reference,
  reference = simulated
)
observed <- list(reference = list(constant = 1.5, power = 3.2,
  maxima = c(1.5, 1.1, 0.8, 0.6, 0.5)))

sizes <- list(`400x300` = c(400, 300), `800x500` = c(800, 500))
for (kind in names(plots)) {
  draw <- function() {
    if (kind %in% names(observed)) {
      plot(plots[[kind]], observed = observed[[kind]])
    } else {
      plot(plots[[kind]])
    }
  }
  for (size in names(sizes)) {
    other <- setdiff(names(sizes), size)
    grDevices::png(file.path(folder, sprintf("%s-%s.png", kind, size)),
      sizes[[size]][1], sizes[[size]][2])
    grDevices::dev.control("enable")
    draw()
    recorded <- grDevices::recordPlot()
    grDevices::dev.off()
    grDevices::png(file.path(folder, sprintf("%s-%s-replayed.png", kind, size)),
      sizes[[other]][1], sizes[[other]][2])
    grDevices::replayPlot(recorded)
    grDevices::dev.off()
  }
}
cat(sprintf("%d plots in %s\n", 4 * length(plots), normalizePath(folder)))
