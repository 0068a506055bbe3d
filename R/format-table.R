# Tables whose last column is a list of dates, printed in one block at any
# width: the fixed columns as print() of a data frame aligns them, the dates
# wrapped after them, a continuation line indented to the dates' column.
# print() of a data frame would instead cut a wide table into blocks of
# columns, which puts each partition's dates far from its row.

# Lines of the table. `columns` a named list of equally long character
# vectors (right-aligned under their names), `items` a list with a character
# vector per row (the dates, kept whole: "Mar 1976" never split), `heading`
# the last column's name.
wrapped_table_lines <- function(columns, items, heading,
                                width = getOption("width")) {
  cells <- lapply(names(columns), function(name) {
    formatC(c(name, columns[[name]]), width = max(nchar(c(name,
      columns[[name]]), type = "width")))
  })
  fixed <- do.call(paste, c(cells, sep = " "))
  indent <- nchar(fixed[1], type = "width") + 1
  room <- max(width - indent, 20)
  rows <- lapply(seq_along(items), function(i) {
    wrapped <- wrap_items(items[[i]], room)
    more <- wrapped[-1]
    c(paste(fixed[i + 1], wrapped[1]),
      if (length(more) > 0) paste0(strrep(" ", indent), more))
  })
  sub(" +$", "", c(paste(fixed[1], heading), unlist(rows)))
}

# Items joined by ", " into lines of at most `room` characters where they
# fit; an item is never split. "" for none.
wrap_items <- function(items, room) {
  if (length(items) == 0) return("")
  lines <- character(0)
  line <- items[1]
  for (item in items[-1]) {
    if (nchar(line) + 2 + nchar(item) + 1 > room) {
      lines <- c(lines, paste0(line, ","))
      line <- item
    } else {
      line <- paste0(line, ", ", item)
    }
  }
  c(lines, line)
}

# A sentence that ends with dates, "<lead>, at <dates>", on one line where
# it fits, else with the dates on lines of their own, indented; a date is
# never split ("Mar" from "1976").
lines_with_dates <- function(lead, dates, width = getOption("width")) {
  one <- paste0(lead, " at ", paste(dates, collapse = ", "))
  if (nchar(one, type = "width") <= width) return(one)
  c(paste0(lead, " at"), paste0("  ", wrap_items(dates, width - 2)))
}

# breaks_fit()'s "selected by BIC: 2 breaks, at 1898, 1920", its dates
# wrapped to the console's width.
describe_selected <- function(x) {
  lead <- sprintf("selected by %s:", describe_criterion(x))
  m <- x$selected
  if (m == 0) return(paste(lead, "no break"))
  lines_with_dates(sprintf("%s %d break%s,", lead, m, if (m == 1) "" else "s"),
    format_breaks(x, x$breakpoints[[m]]))
}
