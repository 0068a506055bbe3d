# Installs both libraries of the package, kestrun and kestrun_kernels (see
# Makevars), where R looks for a package's native libraries. R's own copying
# strips the libraries when _R_SHLIB_STRIP_ is true; with this file in place
# it is done here, in the same way. Any step that fails stops the install:
# a package missing a library would install "successfully" and fail only when
# loaded, or when a test first reaches the kernels.
libraries <- paste0(c("kestrun", "kestrun_kernels"), SHLIB_EXT)
destination <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
install_failed <- function(...) {
  stop("kestrun's libraries were not installed: ", ..., call. = FALSE)
}
missing <- libraries[!file.exists(libraries)]
if (length(missing) > 0) {
  install_failed(paste(missing, collapse = " and "), " was not built in ", getwd())
}
if (!dir.exists(destination) &&
    !dir.create(destination, recursive = TRUE, showWarnings = FALSE)) {
  install_failed("cannot create ", destination)
}
files <- c(libraries, if (file.exists("symbols.rds")) "symbols.rds")
copied <- file.copy(files, destination, overwrite = TRUE)
if (!all(copied)) {
  install_failed("cannot copy ", paste(files[!copied], collapse = " and "),
    " to ", destination)
}
strip <- Sys.getenv("R_STRIP_SHARED_LIB")
if (tolower(Sys.getenv("_R_SHLIB_STRIP_", "false")) %in% c("true", "yes", "1") &&
    nzchar(strip)) {
  command <- paste(c(strip, shQuote(file.path(destination, libraries))), collapse = " ")
  status <- system(command)
  if (status != 0) install_failed("`", command, "` exited with status ", status)
}
