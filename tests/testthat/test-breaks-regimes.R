# Inference on the regimes of breaks_fit(): the factor of regimes refitted by
# lm(), vcov() of each type against lm() and sandwich on the regime-
# interacted design, summary()'s table, bad input.

# The regime-interacted design of `fit`'s partition with m breaks, built from
# regimes() alone: the fixed columns, then each regime's changing columns.
interacted_design <- function(fit, m, fixed = character(0)) {
  f <- regimes(fit, breaks = m)
  changing <- setdiff(colnames(fit$X), fixed)
  blocks <- lapply(levels(f), function(level) {
    block <- fit$X[, changing, drop = FALSE] * (f == level)
    colnames(block) <- paste0(level, ":", changing)
    block
  })
  do.call(cbind, c(list(fit$X[, fixed, drop = FALSE]), blocks))
}

# Block-diagonal matrix of square blocks.
block_diagonal <- function(blocks) {
  sizes <- vapply(blocks, nrow, 1L)
  out <- matrix(0, sum(sizes), sum(sizes))
  at <- 0
  for (block in blocks) {
    rows <- at + seq_len(nrow(block))
    out[rows, rows] <- block
    at <- at + nrow(block)
  }
  out
}

regime_cases <- function() {
  set.seed(5)
  n <- 30
  d <- data.frame(x = rnorm(n), z = rnorm(n))
  d$y <- 1 + d$x + 0.5 * d$z + c(rep(0, 12), rep(2, 18)) * (1 + d$x) +
    rnorm(n, sd = 0.5) * rep(c(1, 3), c(12, 18))
  list(
    nile = list(fit = breaks_fit(Nile, max_breaks = 3), m = 1:2),
    regression = list(fit = breaks_fit(y ~ x + z, data = d, trim = 6,
      max_breaks = 2), m = 0:2),
    partial = list(fit = breaks_fit(y ~ x + z, data = d, trim = 6,
      max_breaks = 2, fixed = ~ z), m = 1:2, fixed = "z")
  )
}

test_that("regimes() refits with lm() to coef(), a level per regime named as coef()'s rows", {
  for (case in regime_cases()) {
    fit <- case$fit
    # lm() takes no factor of one level: m = 0 is the plain model.
    for (m in setdiff(case$m, 0)) {
      f <- regimes(fit, breaks = m)
      coefficients <- coef(fit, breaks = m)
      expect_identical(levels(f), rownames(coefficients))
      expect_identical(as.vector(table(f)),
        diff(c(0L, if (m > 0) fit$breakpoints[[m]], fit$n)))
      y <- fit$y
      X <- fit$X
      fixed <- case$fixed %||% character(0)
      refit <- if (length(fixed) == 0) {
        lm(y ~ 0 + f:X)
      } else {
        Z <- X[, fixed, drop = FALSE]
        W <- X[, setdiff(colnames(X), fixed), drop = FALSE]
        lm(y ~ 0 + Z + f:W)
      }
      estimate <- coef(refit)
      changing <- setdiff(colnames(X), fixed)
      # lm() orders f:X by column, then regime.
      by_regime <- matrix(estimate[length(fixed) + seq_len(length(changing) *
        (m + 1))], m + 1)
      expect_equal(unname(coefficients[, changing, drop = FALSE]), by_regime,
        tolerance = 1e-10)
      for (name in fixed) {
        expect_identical(length(unique(coefficients[, name])), 1L)
        expect_equal(coefficients[[1, name]], unname(estimate[[1]]),
          tolerance = 1e-10)
      }
    }
  }
})

test_that("vcov() of each type is lm()'s and sandwich's on the interacted design", {
  skip_if_not_installed("sandwich")
  for (case in regime_cases()) {
    fit <- case$fit
    for (m in case$m) {
      D <- interacted_design(fit, m, case$fixed %||% character(0))
      model <- lm(fit$y ~ 0 + D)
      unprefixed <- function(V) {
        dimnames(V) <- list(colnames(D), colnames(D))
        V
      }
      expect_equal(vcov(fit, breaks = m), unprefixed(vcov(model)),
        tolerance = 1e-10)
      expect_equal(vcov(fit, breaks = m, type = "HC"),
        unprefixed(sandwich::vcovHC(model, type = "HC0")), tolerance = 1e-10)
      expect_equal(vcov(fit, breaks = m, type = "HAC"),
        unprefixed(sandwich::kernHAC(model, kernel = "Quadratic Spectral",
          prewhite = FALSE, adjust = FALSE)), tolerance = 1e-10)
      # A variance per regime: each regime's own lm() where nothing is fixed.
      if (is.null(case$fixed)) {
        f <- regimes(fit, breaks = m)
        blocks <- lapply(levels(f), function(level) {
          rows <- f == level
          vcov(lm(fit$y[rows] ~ 0 + fit$X[rows, , drop = FALSE]))
        })
        expected <- block_diagonal(blocks)
        expect_equal(unname(vcov(fit, breaks = m, sigma = "regime")),
          expected, tolerance = 1e-10)
      }
    }
  }
})

test_that("summary() gives each regime's coefficients with lm()'s standard errors, t and p", {
  fit <- regime_cases()$regression$fit
  s <- summary(fit, breaks = 1)
  D <- interacted_design(fit, 1)
  expected <- coef(summary(lm(fit$y ~ 0 + D)))
  expect_equal(unname(s$table), unname(expected), tolerance = 1e-10)
  expect_identical(rownames(s$table), colnames(D))
  expect_identical(s$df, fit$n - 6L)
  hc <- summary(fit, breaks = 1, type = "HC")$table
  expect_equal(hc[, "Std. Error"]^2, diag(vcov(fit, breaks = 1, type = "HC")),
    tolerance = 1e-14)
  expect_output(print(s), "Standard errors of one constant error variance")
  expect_output(print(summary(fit, breaks = 1, type = "HAC")),
    "robust to heteroskedasticity and autocorrelation")
})

test_that("bad arguments of vcov(), summary() and regimes() stop naming them", {
  fit <- breaks_fit(Nile, max_breaks = 2)
  cases <- list(
    list(quote(vcov(fit, type = "HC3")),
      "`type` must be one of \"const\", \"HC\", \"HAC\""),
    list(quote(vcov(fit, sigma = "each")),
      "`sigma` must be one of \"common\", \"regime\""),
    list(quote(summary(fit, type = 1)), "`type` must be one of"),
    list(quote(regimes(fit, breaks = 3)),
      "`breaks` must be a whole number from 0 to 2"),
    list(quote(vcov(fit, breaks = 1.5)),
      "`breaks` must be a whole number from 0 to 2")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
      class = "kestrun_bad_argument", label = deparse1(case[[1]]))
  }
})
