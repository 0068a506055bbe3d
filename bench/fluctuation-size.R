# Size and power of the fluctuation tests through the user functions: the
# OLS-CUSUM, the recursive CUSUM, the OLS and recursive MOSUM, the moving
# estimates (h = 0.15) and sup-F, at a nominal 5%.
#   size: the share of null series (independent N(0, 1) errors) rejected,
#         which should be within two standard errors of 0.05;
#   power: the share rejected with one shift of one standard deviation in
#         the mean after observation n / 2.
# Designs: y ~ x with x drawn once and held fixed, and y ~ t (a trend). Each
# test simulates one exact reference per design and n and reuses it
# (reference =) for every series, so that a replication costs one kernel
# pass per test.
# Rscript bench/fluctuation-size.R [quick]   (quick: 200 series, 999 draws,
# n = 30 and 100; otherwise 2000 series, 9999 draws, n = 30, 100, 500)
library(kestrun)
quick <- identical(commandArgs(TRUE)[1], "quick")
replications <- if (quick) 200 else 2000
draws <- if (quick) 999 else 9999
sizes <- if (quick) c(30, 100) else c(30, 100, 500)
level <- 0.05

tests <- list(
  "OLS-CUSUM" = function(f, ...) cusum_test(f, ...),
  "recursive CUSUM" = function(f, ...) cusum_test(f, residuals = "recursive", ...),
  "OLS-MOSUM" = function(f, ...) mosum_test(f, ...),
  "recursive MOSUM" = function(f, ...) mosum_test(f, residuals = "recursive", ...),
  "ME" = function(f, ...) me_test(f, ...),
  "sup-F" = function(f, ...) supf_test(f, ...))

designs <- list(
  "y ~ x" = function(n) rnorm(n),
  "y ~ t" = function(n) seq_len(n) / n)

cat(sprintf(paste("R %s, kestrun %s, %d threads; %d series per cell,",
  "references of %d draws; two standard errors of %s: %.4f\n"),
  getRversion(), packageVersion("kestrun"), kestrun_threads(), replications,
  draws, format(level), 2 * sqrt(level * (1 - level) / replications)))
started <- proc.time()[["elapsed"]]
rows <- list()
for (design in names(designs)) for (n in sizes) {
  set.seed(n)
  x <- designs[[design]](n)
  shift <- rep(0:1, c(n %/% 2, n - n %/% 2))
  # One reference per test for this design, from a first null series.
  y <- rnorm(n)
  references <- lapply(tests, function(test) {
    test(y ~ x, draws = draws)$reference
  })
  size <- power <- setNames(numeric(length(tests)), names(tests))
  for (r in seq_len(replications)) {
    u <- rnorm(n)
    for (name in names(tests)) {
      y <- u
      size[[name]] <- size[[name]] +
        (tests[[name]](y ~ x, reference = references[[name]])$p.value <= level)
      y <- u + shift
      power[[name]] <- power[[name]] +
        (tests[[name]](y ~ x, reference = references[[name]])$p.value <= level)
    }
  }
  size <- size / replications
  rows[[length(rows) + 1]] <- data.frame(design = design, n = n,
    test = names(tests), size = size,
    within = abs(size - level) <= 2 * sqrt(level * (1 - level) / replications),
    power = power / replications, row.names = NULL)
}
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
cat(sprintf("%.0f seconds\n", proc.time()[["elapsed"]] - started))
