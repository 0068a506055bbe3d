# Builds the vignettes with the installed package and puts them, with their
# sources and R code, in inst/doc (not tracked), from which R CMD INSTALL
# installs them so that vignette("kestrun") finds them. Run from the package
# directory: Rscript tools/build-vignettes.R
tools::buildVignettes(dir = ".", tangle = TRUE, quiet = TRUE)
dir.create(file.path("inst", "doc"), recursive = TRUE, showWarnings = FALSE)
for (source in list.files("vignettes", pattern = "[.]Rmd$", full.names = TRUE)) {
  stem <- sub("[.]Rmd$", "", source)
  file.copy(source, file.path("inst", "doc"), overwrite = TRUE)
  for (output in paste0(stem, c(".html", ".R"))) {
    file.copy(output, file.path("inst", "doc"), overwrite = TRUE)
    unlink(output)
  }
}
