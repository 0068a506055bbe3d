# Installs both libraries of the package, kestrun and kestrun_kernels (see
# Makevars), where R looks for a package's native libraries. R's own copying
# strips the libraries when _R_SHLIB_STRIP_ is true; with this file in place
# it is done here, in the same way.
libraries <- paste0(c("kestrun", "kestrun_kernels"), SHLIB_EXT)
destination <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(destination, recursive = TRUE, showWarnings = FALSE)
file.copy(libraries, destination, overwrite = TRUE)
if (file.exists("symbols.rds")) {
  file.copy("symbols.rds", destination, overwrite = TRUE)
}
strip <- Sys.getenv("R_STRIP_SHARED_LIB")
if (tolower(Sys.getenv("_R_SHLIB_STRIP_", "false")) %in% c("true", "yes", "1") &&
    nzchar(strip)) {
  system(paste(c(strip, shQuote(file.path(destination, libraries))), collapse = " "))
}
