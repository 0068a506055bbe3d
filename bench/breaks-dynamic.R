# Tests of multiple breaks in a dynamic model, measured: sizes at a nominal
# 5% of UDmax and sup-F(2|1) over null series of y on its lag and one
# regressor,
#   y_t = 1 + 0.8 y_(t-1) + 0.5 x_t + e_t,  x_t AR(1) with coefficient 0.5,
# e_t independent standard normal, the first y from the stationary mean,
# n = 60 and 120, trim 0.15, up to 5 breaks. Each series is tested against
# the recursive reference (bootstrap = "recursive", residuals resampled) and
# the fixed-regressor reference (bootstrap = "none"), `draws` draws each,
# with the Monte Carlo standard error sqrt(r (1 - r) / series) of each rate.
# Rscript bench/breaks-dynamic.R [quick]
#   quick: 40 series and 99 draws a reference (a check that it runs); by
#   default 1000 series and 499 draws.
library(kestrun)
quick <- identical(commandArgs(TRUE)[1], "quick")
series <- if (quick) 40 else 1000
draws <- if (quick) 99 else 499
cat(sprintf("R %s, %s, %d cores; %d null series, %d draws a reference%s\n",
  getRversion(), R.version$platform, parallel::detectCores(), series, draws,
  if (quick) " (quick)" else ""))

null_series <- function(n) {
  burn <- 50
  x <- as.numeric(stats::filter(rnorm(n + burn + 1), 0.5, method = "recursive"))
  y <- numeric(n + burn + 1)
  y[1] <- 1 / 0.2
  for (t in 2:(n + burn + 1)) y[t] <- 1 + 0.8 * y[t - 1] + 0.5 * x[t] + rnorm(1)
  keep <- (burn + 2):(n + burn + 1)
  data.frame(y = y[keep], y1 = y[keep - 1], x = x[keep])
}

set.seed(2029)
rows <- list()
for (n in c(60, 120)) {
  rejected <- matrix(0, 2, 2, dimnames = list(c("recursive", "none"),
    c("UDmax", "sup-F(2|1)")))
  started <- proc.time()[["elapsed"]]
  for (s in seq_len(series)) {
    d <- null_series(n)
    for (type in rownames(rejected)) {
      test <- breaks_test(y ~ y1 + x, data = d, draws = draws,
        bootstrap = type, threads = 1)
      p <- test$statistics$p_value[match(colnames(rejected),
        test$statistics$statistic)]
      rejected[type, ] <- rejected[type, ] + (p <= 0.05)
    }
  }
  rate <- rejected / series
  for (type in rownames(rate)) {
    for (statistic in colnames(rate)) {
      r <- rate[type, statistic]
      rows[[length(rows) + 1]] <- data.frame(n = n, reference = type,
        statistic = statistic, size = r, se = sqrt(r * (1 - r) / series))
    }
  }
  cat(sprintf("n = %d: %.0f s\n", n, proc.time()[["elapsed"]] - started))
}
table <- do.call(rbind, rows)
table$size <- format(table$size, digits = 3)
table$se <- format(table$se, digits = 2)
print(table, row.names = FALSE)
