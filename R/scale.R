# The scale that the CUSUM path divides by (see "Scale" in ?cusum_test), and
# how the reference treats it: "residual" when each draw is studentised by
# its own residual standard deviation as the data are (sigma NULL: computed
# with the statistics), "known" when the draws take it as known. `e` holds
# the residuals, a series a column, in `units` of each series' response (see
# run_test()): the sigma returned is in those units.
cusum_scale <- function(e, sigma, coefficients, call, units = rep(1, ncol(e))) {
  n <- nrow(e)
  if (is.character(sigma)) {
    method <- check_choice(sigma, c("residual", "hac"), "sigma", call,
      ignore_case = TRUE)
    if (method == "residual") {
      return(list(kind = "residual", sigma = NULL,
        method = "residual standard deviation", bandwidth = NULL))
    }
    if (!requireNamespace("sandwich", quietly = TRUE)) {
      stop_bad_argument("sigma", paste(
        "= \"hac\" needs the package sandwich: install.packages(\"sandwich\")"),
        call)
    }
    estimates <- apply(e, 2, hac_sigma, call = call)
    return(list(kind = "known", sigma = estimates[1, ],
      method = "long-run (HAC) standard deviation",
      bandwidth = estimates[2, ]))
  }
  if (!is_plain_number(sigma) || is.logical(sigma) ||
      !(length(sigma) %in% c(1, ncol(e)))) {
    stop_bad_argument("sigma", sprintf(
      "must be \"residual\", \"hac\" or positive numbers (one, or one per series), not %s",
      describe(sigma)), call)
  }
  check_finite(sigma, "sigma", call)
  if (any(sigma <= 0)) {
    stop_bad_argument("sigma", "must be positive", call)
  }
  list(kind = "known", sigma = rep_len(as.double(sigma), ncol(e)) / units,
    method = "given", bandwidth = NULL)
}

# The long-run standard deviation of one series of residuals, and the
# bandwidth used: Quadratic Spectral kernel, Andrews's AR(1) plug-in
# bandwidth, no prewhitening, no small-sample adjustment. kernHAC() gives the
# variance of the mean, n times smaller.
# A series the estimator cannot take (its AR(1) fit fails on residuals
# with next to no variation, say) stops naming `sigma`.
hac_sigma <- function(residuals, call = NULL) {
  fail <- function(problem) {
    stop_bad_argument("sigma", paste0("= \"hac\" cannot estimate the ",
      "long-run scale of these residuals (", problem, "): give the scale ",
      "as a number, or use \"residual\""), call)
  }
  estimate <- tryCatch({
    fit <- stats::lm(residuals ~ 1)
    bandwidth <- sandwich::bwAndrews(fit, kernel = "Quadratic Spectral",
      prewhite = 0)
    variance <- length(residuals) * sandwich::kernHAC(fit,
      kernel = "Quadratic Spectral", bw = bandwidth, prewhite = FALSE,
      adjust = FALSE)
    c(sqrt(drop(variance)), bandwidth)
  }, error = function(e) fail(conditionMessage(e)))
  if (!all(is.finite(estimate)) || estimate[1] <= 0) {
    fail(sprintf("it gives %s", format(estimate[1])))
  }
  estimate
}
