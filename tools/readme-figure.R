# The README's example, run: prints the test whose output the README shows
# and draws its figure, man/figures/README-nile.png (which pkgdown also puts
# on the site's home page). Run after installing kestrun, from the package
# directory: Rscript tools/readme-figure.R
# Paste what it prints into README.md when it changes.
library(kestrun)
set.seed(1898)
nile <- cusum_test(Nile)
print(nile)

# 700 x 350 pixels reads on a phone (the site scales it to the column) and
# keeps the file small; the plot lays its legend out for any size.
file <- file.path("man", "figures", "README-nile.png")
grDevices::png(file, width = 700, height = 350, res = 96)
plot(nile)
invisible(grDevices::dev.off())
cat("\nWrote", file, sprintf("(%.0f kB)\n", file.size(file) / 1024))
