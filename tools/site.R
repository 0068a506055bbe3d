# Builds the documentation site into .site/ (see _pkgdown.yml) from the
# installed kestrun, with every example and the vignettes run: `make site`.
# Offline: pkgdown's look-up of the package on CRAN and Bioconductor, for a
# link on the home page, is switched off, so the build needs no network.
options(pkgdown.internet = FALSE)
pkgdown::build_site(".", preview = FALSE, install = FALSE, new_process = FALSE)

# The site works without a network, opened from the disk or served. pkgdown's
# template loads its scripts and icons from CDNs, and pkgdown.js stops at
# the first one missing, taking the table of contents and the search with
# it. So each page loads the same scripts from vendor/ (copied there from
# pkgdown/assets/vendor, see LICENSES.md there), the table of contents comes
# from pkgdown/extra.js, and what no page needs goes:
# * Font Awesome, for the copy button's icon alone, which pkgdown/extra.css
#   draws instead;
# * MathJax: no page shows mathematics (formulas are written as code).
#   Debian's pkgdown loads it from the building machine's own file system,
#   a file:/// address no reader of the site has.
# A script or stylesheet from elsewhere that is neither vendored nor known
# to be unneeded stops the build, so a new template's is not missed.
vendored <- c("headroom.min.js", "jQuery.headroom.min.js", "clipboard.min.js",
  "fuse.js", "autocomplete.jquery.min.js", "mark.min.js")
local_names <- c(fuse.js = "fuse.min.js")
unneeded <- c("bootstrap-toc", "font-awesome", "mathjax", "MathJax")
remote_tag <- paste0("<script[^>]*\\ssrc=\"(https?:|file:)[^\"]*\"[^>]*></script>|",
  "<link[^>]*\\shref=\"(https?:|file:)[^\"]*\"[^>]*>")

offline_tag <- function(tag, root) {
  # <link rel="icon"> and the like are not loaded from the network.
  if (startsWith(tag, "<link") && !grepl("rel=\"stylesheet\"", tag, fixed = TRUE)) {
    return(tag)
  }
  url <- sub(".*\\s(src|href)=\"([^\"]*)\".*", "\\2", tag)
  file <- basename(url)
  if (file %in% vendored) {
    name <- if (file %in% names(local_names)) local_names[[file]] else file
    return(sprintf("<script src=\"%svendor/%s\"></script>", root, name))
  }
  if (any(vapply(unneeded, grepl, logical(1), url, fixed = TRUE))) return("")
  stop("The site would load ", url, " from the network: vendor it under ",
    "pkgdown/assets/vendor or leave it out in tools/site.R", call. = FALSE)
}

# The comment of old Internet Explorers, whose script no browser loads now.
old_ie <- "(?s)<!--\\[if lt IE 9\\]>.*?<!\\[endif\\]-->"

pages <- list.files(".site", pattern = "[.]html$", recursive = TRUE)
for (page in pages) {
  path <- file.path(".site", page)
  html <- paste(readLines(path, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  root <- strrep("../", lengths(regmatches(page, gregexpr("/", page))))
  html <- gsub(old_ie, "", html, perl = TRUE)
  # An example's plot gets no alt text from pkgdown: say whose example drew
  # it, for a reader who cannot see it.
  if (startsWith(page, "reference/")) {
    topic <- sub("[.]html$", "", basename(page))
    html <- gsub("<img([^>]*?) alt=\"\"", sprintf(
      "<img\\1 alt=\"A plot drawn by the example of %s above\"", topic),
      html, perl = TRUE)
    html <- gsub("<img((?:(?! alt=)[^>])*)>", sprintf(
      "<img\\1 alt=\"A plot drawn by the example of %s above\">", topic),
      html, perl = TRUE)
  }
  tags <- regmatches(html, gregexpr(remote_tag, html, perl = TRUE))[[1]]
  for (tag in unique(tags)) {
    html <- gsub(tag, offline_tag(tag, root), html, fixed = TRUE)
  }
  writeLines(html, path, useBytes = TRUE)
}

# The search index as a script too, which a page opened from the disk may
# load where it may not fetch a file (see pkgdown/extra.js).
index <- readLines(file.path(".site", "search.json"), warn = FALSE,
  encoding = "UTF-8")
writeLines(c("window.pkgdownSearchIndex = ", index, ";"),
  file.path(".site", "search-index.js"), useBytes = TRUE)

# Evaluating the examples, pkgdown draws on a graphics device of its own whose
# pages it saves as Rplot001.png and on into reference/: empty or stray
# pages that no page shows.
unlink(list.files(".site", pattern = "^Rplot[0-9]+[.]png$", recursive = TRUE,
  full.names = TRUE))
cat(sprintf("Site in %s: %d pages\n", normalizePath(".site"), length(pages)))
