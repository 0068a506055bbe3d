#' kestrun: profile maxima and Gaussian reference distributions
#'
#' The native routines are registered with R and reached through `.Call`.
#'
#' @keywords internal
#' @useDynLib kestrun, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
