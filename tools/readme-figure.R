# The README's example, run: prints the test whose output the README shows
# and draws its figure, man/figures/README-nile.png (which pkgdown also puts
# on the site's home page). Run after installing kestrun, from the package
# directory: Rscript tools/readme-figure.R
# Paste what it prints into README.md when it changes.
library(kestrun)
set.seed(1898)
nile <- cusum_test(Nile)
print(nile)

# 4.5 x 3.4 inches, as the site's other plots (see _pkgdown.yml): a phone's
# screen shows it at some 0.8 of that size, its legend still readable. At
# twice the pixels for screens that have them, shown 432 pixels wide (the
# README's <img width>).
file <- file.path("man", "figures", "README-nile.png")
grDevices::png(file, width = 4.5, height = 3.4, units = "in", res = 192)
plot(nile)
invisible(grDevices::dev.off())
cat("\nWrote", file, sprintf("(%.0f kB)\n", file.size(file) / 1024))
