# Draws the hexagon that the documentation site shows, man/figures/logo.png
# (the quantile bands of profile maxima falling across a penalty grid, with
# observed values over them, as plot() draws them), and its favicons in
# pkgdown/favicon/ at the sizes pkgdown's pages link to; pkgdown would
# otherwise send the logo to a web service to make them. Rscript tools/logo.R
draw_logo <- function(file, width, height = round(width * 1.16),
                      label = TRUE) {
  png(file, width = width, height = height, bg = "transparent",
    res = 96 * width / 240)
  par(mar = c(0, 0, 0, 0))
  plot(NULL, xlim = c(-1, 1), ylim = c(-1.155, 1.155), asp = 1, axes = FALSE,
    xlab = "", ylab = "")
  angles <- pi / 2 + seq(0, 2 * pi, length.out = 7)[-7]
  polygon(cos(angles) * 1.15, sin(angles) * 1.15, col = "#1f3b57",
    border = "#0f2236", lwd = 4 * width / 240)
  x <- seq(-0.7, 0.7, length.out = 40)
  centre <- 0.05 + 0.45 * exp(-2.2 * (x + 0.7))
  for (band in list(list(0.32, "#7d97b0"), list(0.16, "#b8c8d8"))) {
    polygon(c(x, rev(x)), c(centre + band[[1]], rev(centre - band[[1]] / 2)),
      col = band[[2]], border = NA)
  }
  lines(x, centre, lwd = 3 * width / 240, col = "white")
  points(c(-0.7, -0.35, 0, 0.35, 0.7), c(0.78, 0.52, 0.38, 0.3, 0.26),
    pch = 19, col = "#f2b134", cex = 1.1)
  if (label) text(0, -0.55, "kestrun", col = "white", cex = 1.6, font = 2)
  invisible(dev.off())
}

dir.create("man/figures", showWarnings = FALSE, recursive = TRUE)
draw_logo("man/figures/logo.png", 240)
dir.create("pkgdown/favicon", showWarnings = FALSE, recursive = TRUE)
for (size in c(16, 32)) {
  draw_logo(sprintf("pkgdown/favicon/favicon-%dx%d.png", size, size), size,
    size, label = FALSE)
}
draw_logo("pkgdown/favicon/apple-touch-icon.png", 180, 180, label = FALSE)
for (size in c(60, 76, 120)) {
  draw_logo(sprintf("pkgdown/favicon/apple-touch-icon-%dx%d.png", size, size),
    size, size, label = FALSE)
}
