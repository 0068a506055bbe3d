# Builds the documentation site into .site/ (see _pkgdown.yml) from the
# installed kestrun, with every example and the vignette run: `make site`.
# Offline: pkgdown's look-up of the package on CRAN and Bioconductor, for a
# link on the home page, is switched off, so the build needs no network.
options(pkgdown.internet = FALSE)
pkgdown::build_site(".", preview = FALSE, install = FALSE, new_process = FALSE)

# Debian's pkgdown loads MathJax from the building machine's own file system
# (a file:/// address no reader of the site has, which browsers also refuse
# to load from a page for want of CORS). No page here shows mathematics, so
# the tag goes.
pages <- list.files(".site", pattern = "[.]html$", recursive = TRUE,
  full.names = TRUE)
for (page in pages) {
  html <- readLines(page, warn = FALSE, encoding = "UTF-8")
  local <- grepl("<script src=\"file:///[^\"]*\"[^>]*></script>", html)
  if (any(local)) {
    html <- gsub("<script src=\"file:///[^\"]*\"[^>]*></script>", "", html)
    writeLines(html, page, useBytes = TRUE)
  }
}
cat(sprintf("Site in %s: %d pages\n", normalizePath(".site"), length(pages)))
