# Monte Carlo p-values as text, shown to the precision the draws support.
#
# A p-value from D draws is (1 + c) / (1 + D) for c draws at least the
# observed value, so it moves in steps of 1 / (1 + D): decimals beyond
# those of the step carry no information, and the smallest value, at c = 0,
# says only that no draw came up to the data. Printing that floor as
# "1e-04" would read as an exact small number; format.pval() writes a
# bound as "< eps", and the floor is written here as "<= floor", because
# the estimate equals the floor and the probability it estimates is at
# most about that.

# Each p-value of `p` (from `draws` draws, one count or one per p-value) as
# a string: `digits` significant digits, no more decimals than the step
# 1 / (1 + draws) has, and "<= floor" at the floor, the floor rounded up so
# that the bound still holds. NA stays "NA".
format_p_value <- function(p, draws, digits = 3) {
  if (length(p) == 0) return(character())
  draws <- rep_len(draws, length(p))
  step <- 1 / (draws + 1)
  shown <- format_p_bound(p, draws, digits)
  # The floor is computed as p_values() computes it, so equality is exact;
  # the tolerance only admits a floor computed some other way.
  at_floor <- !is.na(p) & p <= step * (1 + 1e-9)
  bound <- ceiling_signif(step, digits)
  shown[at_floor] <- paste("<=", trimws(formatC(bound[at_floor], digits = digits,
    format = "fg")))
  shown[is.na(p)] <- "NA"
  shown
}

# `x` rounded up to `digits` significant digits.
ceiling_signif <- function(x, digits) {
  power <- 10^(digits - 1 - floor(log10(x)))
  # signif() first, so that a number already at `digits` digits (1e-04 as
  # 1 / 10000 in floating point) is not pushed up by its last bit.
  rounded <- signif(x, digits)
  ifelse(rounded >= x, rounded, ceiling(x * power) / power)
}

# What the engine's names of the statistics mean, in the field's words, as
# lines to print under a table that shows them: "constant" and "power" are
# names from the simulation's weights, which a reader would otherwise take
# for a constant and for a test's power. `absolute` is the reference's.
statistic_key <- function(statistics = c("constant", "power", "maxima"),
                          absolute = TRUE) {
  path <- if (isTRUE(absolute)) "|path|" else "path"
  key <- list(
    constant = sprintf(
      "constant: unweighted supremum, max over positions of %s / scale", path),
    power = c(sprintf(
      "power:    weighted supremum, max of %s / (scale weight_base^exponent),",
      path), "          such as the standardised CUSUM"),
    maxima = paste("maxima:   profile maxima, the penalised statistics",
      "at each level"))
  unlist(key[intersect(names(key), statistics)], use.names = FALSE)
}

# A bound of a Monte Carlo interval for a p-value from `draws` draws (one
# count or one per value), to `digits` significant digits and no more
# decimals than the step 1 / (1 + draws) has, with no "<=": 0 and 1 are
# exact. format_p_value() writes p-values the same way away from the floor.
format_p_bound <- function(p, draws, digits = 3) {
  if (length(p) == 0) return(character())
  decimals <- ceiling(log10(draws + 1))
  trimws(formatC(round(signif(p, digits), decimals), digits = digits,
    format = "fg"))
}
