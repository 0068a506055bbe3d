# Argument checks shared by the exported functions. Each failure is a
# condition of class "kestrun_bad_argument" whose message names the argument
# and says what is wrong, raised before any routine runs, so bad input never
# reaches native code. Checkers that accept a value return it coerced to what
# the routines read; the caller's object is never modified.

stop_bad_argument <- function(arg, problem, call) {
  stop(structure(
    class = c("kestrun_bad_argument", "error", "condition"),
    list(message = paste0("`", arg, "` ", problem), call = call)
  ))
}

# An argument without a name, such as those of c(), named by its place:
# "argument 2 ...".
stop_bad_position <- function(position, problem, call) {
  stop(structure(
    class = c("kestrun_bad_argument", "error", "condition"),
    list(message = sprintf("argument %d %s", position, problem), call = call)
  ))
}

# `call` with its function shown by `name` where it is the function itself,
# as do.call(gaussian_reference, args) makes it: errors then name the
# function instead of printing its body.
named_call <- function(call, name) {
  if (is.call(call) && is.function(call[[1]])) call[[1]] <- as.name(name)
  call
}

# Methods of a generic take `...`; an argument none of them knows (a
# misspelt name, or one lm() takes and the tests do not, such as `weights`)
# stops instead of vanishing there, named without being evaluated, with the
# argument among `choices` that it most resembles, if one does.
check_no_dots <- function(..., call, choices = NULL) {
  if (...length() > 0) {
    given <- names(substitute(list(...)))[-1]
    unknown <- if (is.null(given)) "" else given[1]
    near <- if (nzchar(unknown)) nearest_name(unknown, choices)
    stop_bad_argument("...", sprintf(
      "must be empty: %s is not an argument of this function%s",
      if (nzchar(unknown)) paste0("`", unknown, "`") else "an unnamed value",
      if (length(near) == 1) sprintf("; did you mean `%s`?", near) else ""),
      call)
  }
}

# The one of `choices` that `name` most resembles, within a letter's edit
# (two for a name of six letters or more) and of about its length (a
# misspelling, not a different word), or nothing.
nearest_name <- function(name, choices) {
  for (edits in seq_len(if (nchar(name) >= 6) 2 else 1)) {
    close <- choices[agrepl(name, choices, max.distance = list(all = edits),
      fixed = TRUE) & abs(nchar(choices) - nchar(name)) <= edits]
    if (length(close) > 0) return(close[1])
  }
  character(0)
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.object(x)) return(sprintf("an object of class \"%s\"", class(x)[1]))
  if (is.list(x)) return("a list")
  sprintf("a %s %s", typeof(x), if (is.matrix(x)) "matrix" else "vector")
}

# Where the first offending element sits, in the terms a user indexes by.
position_of <- function(x, i) {
  if (is.matrix(x)) {
    at <- arrayInd(i, dim(x))
    sprintf("row %d, column %d", at[1], at[2])
  } else {
    sprintf("element %d", i)
  }
}

# Double and integer input is accepted as numbers; logical input is not,
# though the routines would read TRUE as 1: a flag given where a number is
# asked for is a mistake more often than a number. Factors, dates and other
# classed vectors are not numbers here either.
is_plain_number <- function(x) {
  (is.double(x) || is.integer(x)) && !is.object(x)
}

# Numbers that the arithmetic can use: no missing values, nothing infinite.
check_finite <- function(x, arg, call) {
  # Positions are sought only on failure, so valid input costs one scan each.
  if (anyNA(x)) {
    missing_at <- which(is.na(x))
    stop_bad_argument(arg, sprintf(
      "must not contain missing values (NA or NaN); %s is %s",
      position_of(x, missing_at[1]), format(x[missing_at[1]])), call)
  }
  if (!all(is.finite(x))) {
    infinite_at <- which(is.infinite(x))
    stop_bad_argument(arg, sprintf("must be finite; %s is %s",
      position_of(x, infinite_at[1]), format(x[infinite_at[1]])), call)
  }
  invisible(x)
}

# A vector of finite numbers, returned as a plain double vector.
check_numbers <- function(x, arg, call) {
  if (!is_plain_number(x)) {
    stop_bad_argument(arg, paste("must be a numeric vector, not", describe(x)),
      call)
  }
  check_finite(x, arg, call)
  as.double(x)
}

check_length <- function(x, arg, expected, of, call) {
  if (length(x) != expected) {
    stop_bad_argument(arg, sprintf("has %d element%s where %s",
      length(x), if (length(x) == 1) "" else "s", of), call)
  }
  invisible(x)
}

check_non_negative <- function(x, arg, call) {
  negative_at <- which(x < 0)
  if (length(negative_at) > 0) {
    stop_bad_argument(arg, sprintf("must be non-negative; %s is %s",
      position_of(x, negative_at[1]), format(x[negative_at[1]])), call)
  }
  invisible(x)
}

# A non-empty, finite, non-decreasing vector of levels, as a double vector.
check_grid <- function(grid, call) {
  grid <- check_numbers(grid, "grid", call)
  if (length(grid) == 0) {
    stop_bad_argument("grid", "must have at least one level", call)
  }
  falls_at <- which(diff(grid) < 0)
  if (length(falls_at) > 0) {
    i <- falls_at[1] + 1
    stop_bad_argument("grid", sprintf(
      "must be non-decreasing; element %d (%s) is below element %d (%s)",
      i, format(grid[i]), i - 1, format(grid[i - 1])), call)
  }
  grid
}

# One finite number; `positive` also refuses zero and below.
check_number <- function(x, arg, call, positive = FALSE) {
  if (!is_plain_number(x) || length(x) != 1) {
    stop_bad_argument(arg, sprintf("must be a single number, not %s",
      if (is_plain_number(x)) {
        sprintf("%d numbers", length(x))
      } else {
        describe(x)
      }), call)
  }
  if (!is.finite(x)) {
    stop_bad_argument(arg, sprintf("must be a finite number, not %s",
      format(x)), call)
  }
  if (positive && x <= 0) {
    stop_bad_argument(arg, sprintf("must be positive, not %s", format(x)),
      call)
  }
  as.double(x)
}

# A whole number from 1 up to the largest integer, returned as an integer.
check_count <- function(x, arg, call) {
  x <- check_number(x, arg, call)
  if (x < 1 || x != trunc(x) || x > .Machine$integer.max) {
    stop_bad_argument(arg, sprintf(
      "must be a whole number from 1 to %d, not %s",
      .Machine$integer.max, format(x, digits = 15)), call)
  }
  as.integer(x)
}

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || length(x) != 1 || is.na(x) || is.object(x)) {
    stop_bad_argument(arg, "must be TRUE or FALSE", call)
  }
  as.vector(x)
}

# A matrix of finite numbers with at least one column, as a double matrix.
check_value_matrix <- function(values, call) {
  if (!is.matrix(values) || !is_plain_number(values)) {
    stop_bad_argument("values", paste("must be a numeric matrix, not",
      describe(values)), call)
  }
  if (ncol(values) == 0) {
    stop_bad_argument("values", "must have at least one column", call)
  }
  check_finite(values, "values", call)
  # Changing the storage mode keeps "dim"; the routine ignores every other
  # attribute. A double matrix goes through as it is, without a copy.
  if (!is.double(values)) storage.mode(values) <- "double"
  values
}

# A result of gaussian_reference() (or of pooling such results).
check_reference <- function(x, arg, call) {
  if (!inherits(x, "kestrun_reference")) {
    stop_bad_argument(arg, paste(
      "must be a kestrun_reference from gaussian_reference(), not",
      describe(x)), call)
  }
  invisible(x)
}

# One of `choices`, which is also the default: a value left at the whole
# vector means its first element, and a unique abbreviation stands for the
# choice it begins, as match.arg() has it; anything else names the choices.
check_choice <- function(x, choices, arg, call, ignore_case = FALSE) {
  if (identical(x, choices)) return(choices[1])
  found <- if (is.character(x) && length(x) == 1 && !is.na(x)) {
    # Where the choices are abbreviations ("HAC"), either case names one.
    if (ignore_case) pmatch(tolower(x), tolower(choices)) else pmatch(x, choices)
  } else {
    NA
  }
  if (is.na(found)) {
    stop_bad_argument(arg, sprintf("must be one of %s, not %s",
      paste0("\"", choices, "\"", collapse = ", "),
      if (is.character(x) && length(x) == 1) {
        paste0("\"", x, "\"")
      } else {
        describe(x)
      }), call)
  }
  choices[found]
}

# A level above 0 and below 1: a significance level, or a confidence level.
check_level <- function(level, call) {
  level <- check_number(level, "level", call)
  if (level <= 0 || level >= 1) {
    stop_bad_argument("level", sprintf("must lie between 0 and 1, not %s",
      format(level)), call)
  }
  level
}
