# Records the results of both native routines on a fixed table of cases into
# tests/testthat/fixtures/native-reference.rds, which test-compilers.R compares
# bit for bit against whatever build is installed. Run it against the default
# build (`make reference`) and only when the arithmetic changes on purpose.
library(kestrun)

source(file.path("tests", "testthat", "helper-fuzz.R"))  # dotcall_profile(), dotcall_gaussian()

# Inputs are stored with the results, so the table does not depend on how R
# generates them; only the Gaussian deviates come from set.seed(seed).
profile_case <- function(seed, rows, columns, levels, spread = 1) {
  set.seed(seed)
  penalty <- round(runif(columns, 0, 2), 1)  # rounding makes ties
  penalty[1] <- 0
  list(values = matrix(rnorm(rows * columns, sd = 3 * spread), rows, columns),
       penalty = penalty,
       grid = sort(c(0, runif(levels - 1, 0, 4 * spread))))
}

gaussian_case <- function(seed, n, draws, levels, keep_paths, absolute, exponent) {
  set.seed(seed)
  list(cumulative_weights = runif(n, 0.5, 2), total_weights = runif(n, 0.5, 2),
       levels = cumsum(runif(n)), total_loadings = runif(n, -1, 1),
       penalty = sort(runif(n, 0, 3)), weight_base = (seq_len(n) / n) * (1 - seq_len(n) / n),
       drift = seq_len(n) / n, scale = 1.3, grid = sort(c(0, runif(levels - 1, 0, 2))),
       draws = draws, keep_paths = keep_paths, absolute = absolute,
       exponent = exponent, weight_floor = 0.05)
}

cases <- list(
  list(name = "profile, small", routine = "profile", args = profile_case(11, 7, 9, 13)),
  list(name = "profile, wide", routine = "profile", args = profile_case(12, 30, 60, 40, spread = 7)),
  list(name = "profile, more levels than columns", routine = "profile", args = profile_case(13, 5, 3, 50)),
  list(name = "gaussian, signed, paths", routine = "gaussian", seed = 21,
       args = gaussian_case(31, 25, 20, 8, TRUE, FALSE, 0.5)),
  list(name = "gaussian, absolute, paths", routine = "gaussian", seed = 22,
       args = gaussian_case(32, 12, 40, 5, TRUE, TRUE, 1.7)),
  list(name = "gaussian, long, no paths", routine = "gaussian", seed = 23,
       args = gaussian_case(33, 300, 6, 20, FALSE, TRUE, 0.25)),
  # kestrun's own L'Ecuyer-CMRG, its uniforms in four stretches of 15 pairs
  # and one pair left over.
  list(name = "gaussian, L'Ecuyer-CMRG", routine = "gaussian", seed = 24,
       kind = "L'Ecuyer-CMRG", args = gaussian_case(34, 61, 12, 6, TRUE, TRUE, 0.5))
)

for (i in seq_along(cases)) {
  case <- cases[[i]]
  if (case$routine == "profile") {
    case$result <- dotcall_profile(case$args)
  } else {
    kinds <- RNGkind()
    if (!is.null(case$kind)) RNGkind(case$kind)
    set.seed(case$seed)
    case$result <- dotcall_gaussian(case$args)
    RNGkind(kinds[1])
  }
  cases[[i]] <- case
}

path <- file.path("tests", "testthat", "fixtures", "native-reference.rds")
saveRDS(cases, path, compress = "xz")
cat(sprintf("Recorded %d cases in %s (%d bytes)\n", length(cases), path, file.size(path)))
