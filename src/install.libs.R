# Installs both libraries of the package, kestrun and kestrun_kernels (see
# Makevars), where R looks for a package's native libraries.
libraries <- paste0(c("kestrun", "kestrun_kernels"), SHLIB_EXT)
destination <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(destination, recursive = TRUE, showWarnings = FALSE)
file.copy(libraries, destination, overwrite = TRUE)
if (file.exists("symbols.rds")) {
  file.copy("symbols.rds", destination, overwrite = TRUE)
}
