// The tests' kernels' interface to R: the .Call wrappers and the routine
// table of the library kestrun_kernels, which the package loads beside its
// library kestrun.
//
// Only the package's own R code calls these routines (see R/kernels.R), with
// arguments of the types below, checked here again: a wrong type stops with
// a message naming the argument. Each wrapper converts its arguments in
// separate statements, from the last to the first, and BEGIN_RCPP / END_RCPP
// give the exception handlers, as in the other library's wrappers: every
// handle, thread and random-number scope is released before a handler runs.

#include "kernels.h"

#include <R_ext/Rdynload.h>

#include <stdexcept>

namespace {

// The text names the argument between backquotes: `wrong("draws", "a single integer")` throws
// "`draws` must be a single integer." Since it cannot return, the helpers below read the value
// right after their test without an else branch. It throws a C++ exception, so it may be called
// only between BEGIN_RCPP and END_RCPP, which turn it into an R error.
[[noreturn]] void wrong(const char* name, const char* wanted) {
    throw std::invalid_argument(std::string("`") + name + "` must be " + wanted + ".");
}

// The type test must come before the Rcpp constructor, which would coerce an integer matrix into a
// new double one instead of failing. A double matrix is wrapped in place, so writing through the
// handle would change the caller's R object.
Rcpp::NumericMatrix double_matrix(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) wrong(name, "a double matrix");
    return Rcpp::NumericMatrix(x);
}

// Only the type is tested: a vector of length 0 passes, and so does a double matrix.
Rcpp::NumericVector double_vector(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP) wrong(name, "a double vector");
    return Rcpp::NumericVector(x);
}

// NA and NaN pass, unlike in `single_int`, because both are ordinary double values that the callee
// can test for.
double single_double(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1) wrong(name, "a single double");
    return REAL_ELT(x, 0);
}

// The length is tested before the element is read, so an empty vector is refused without being
// touched. NA_INTEGER is the smallest int in C and would otherwise pass as a huge negative number.
// A double such as 5 is refused; the R caller must pass 5L.
int single_int(SEXP x, const char* name) {
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER_ELT(x, 0) == NA_INTEGER)
        wrong(name, "a single integer");
    return INTEGER_ELT(x, 0);
}

// NA_STRING is one shared object, so comparing pointers finds it; without the test a missing
// string would read as the text "NA". The result is a copy, independent of R's memory.
std::string single_string(SEXP x, const char* name) {
    if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
        wrong(name, "a single string");
    return CHAR(STRING_ELT(x, 0));
}

// Returns the same handle without protecting it, which is enough because R keeps the arguments of
// a .Call alive until the call returns.
SEXP named_list_of(SEXP x, const char* name) {
    if (TYPEOF(x) != VECSXP) wrong(name, "a named list");
    return x;
}

} // namespace

// `result` is declared before the other handles and so destroyed after them: it keeps the returned
// object protected from R's garbage collector while they are released. The other wrappers follow
// the same pattern.
extern "C" SEXP _kestrun_kernels_test_reference_cpp(SEXP kernel_, SEXP setup_, SEXP basis_,
                                                     SEXP draws_, SEXP scale_, SEXP source_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    SEXP source = named_list_of(source_, "source");
    const double scale = single_double(scale_, "scale");
    const int draws = single_int(draws_, "draws");
    Rcpp::NumericMatrix basis = double_matrix(basis_, "basis");
    SEXP setup = named_list_of(setup_, "setup");
    const std::string kernel = single_string(kernel_, "kernel");
    result = test_reference_cpp(kernel, setup, basis, draws, scale, source);
    return result;
    END_RCPP
}

// Checks types only; the length of `scales` is not compared with the dimensions of `residuals`
// here.
extern "C" SEXP _kestrun_kernels_test_observed_cpp(SEXP kernel_, SEXP setup_, SEXP residuals_,
                                                    SEXP scales_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::NumericVector scales = double_vector(scales_, "scales");
    Rcpp::NumericMatrix residuals = double_matrix(residuals_, "residuals");
    SEXP setup = named_list_of(setup_, "setup");
    const std::string kernel = single_string(kernel_, "kernel");
    result = test_observed_cpp(kernel, setup, residuals, scales);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_f_weights_cpp(SEXP basis_, SEXP first_, SEXP last_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const int last = single_int(last_, "last");
    const int first = single_int(first_, "first");
    Rcpp::NumericMatrix basis = double_matrix(basis_, "basis");
    const int n = basis.nrow(), k = basis.ncol();
    // `f_weights` receives a bare pointer, so the ranges are tested while the matrix's dimensions
    // are at hand. With n = 100, first = 15 and last = 85 pass, but last = 100 is refused. Equal
    // ends give a single candidate, and n below 2 leaves none that can pass.
    if (k < 1 || first < 1 || first > last || last >= n)
        throw std::invalid_argument("The candidates must lie from 1 to n - 1, first <= last.");
    result = f_weights(basis.begin(), n, k, first, last);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_me_weights_cpp(SEXP basis_, SEXP rotation_, SEXP width_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const int width = single_int(width_, "width");
    Rcpp::NumericMatrix rotation = double_matrix(rotation_, "rotation");
    Rcpp::NumericMatrix basis = double_matrix(basis_, "basis");
    const int n = basis.nrow(), k = basis.ncol();
    if (k < 1 || k >= n) throw std::invalid_argument("`basis` must have from 1 to n - 1 columns.");
    // The rotation too is passed as a bare pointer without its dimensions, so a smaller matrix
    // could be read past its end.
    if (rotation.nrow() != k || rotation.ncol() != k)
        throw std::invalid_argument("`rotation` must be k x k for the basis's k columns.");
    // With k = 3 and n = 50 the widths 3 to 50 pass. The test on k above ensures that this range
    // is not empty and that the width is at least 1.
    if (width < k || width > n)
        throw std::invalid_argument("`width` must be from k to n observations.");
    result = me_weights(basis.begin(), n, k, rotation.begin(), width);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_source_residuals_cpp(SEXP source_, SEXP basis_, SEXP draws_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const int draws = single_int(draws_, "draws");
    Rcpp::NumericMatrix basis = double_matrix(basis_, "basis");
    SEXP source = named_list_of(source_, "source");
    result = source_residuals_cpp(source, basis, draws);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_stream_deviates_cpp(SEXP n_, SEXP draws_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const int draws = single_int(draws_, "draws");
    const int n = single_int(n_, "n");
    result = stream_deviates_cpp(n, draws);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_failing_draws_cpp(SEXP n_, SEXP draws_, SEXP fail_at_,
                                                   SEXP workers_only_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    // The flag travels as an integer, so the R caller passes 0L or 1L; a logical TRUE is refused
    // by `single_int`. Any other nonzero integer counts as true.
    const bool workers_only = single_int(workers_only_, "workers_only") != 0;
    const int fail_at = single_int(fail_at_, "fail_at");
    const int draws = single_int(draws_, "draws");
    const int n = single_int(n_, "n");
    result = failing_draws_cpp(n, draws, fail_at, workers_only);
    return result;
    END_RCPP
}

// `steps` and `times` are doubles because a double holds whole numbers exactly up to 2^53, far
// beyond the int limit of 2^31 - 1. Whether they are whole is not tested here.
extern "C" SEXP _kestrun_kernels_lecuyer_advance_cpp(SEXP words_, SEXP steps_, SEXP times_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const double times = single_double(times_, "times");
    const double steps = single_double(steps_, "steps");
    Rcpp::NumericMatrix words = double_matrix(words_, "words");
    result = lecuyer_advance_cpp(words, steps, times);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_lecuyer_orbit_cpp(SEXP words_, SEXP steps_, SEXP count_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const int count = single_int(count_, "count");
    const double steps = single_double(steps_, "steps");
    Rcpp::NumericMatrix words = double_matrix(words_, "words");
    result = lecuyer_orbit_cpp(words, steps, count);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_breaks_fit_cpp(SEXP basis_, SEXP y_, SEXP h_, SEXP M_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const int M = single_int(M_, "M");
    const int h = single_int(h_, "h");
    Rcpp::NumericVector y = double_vector(y_, "y");
    Rcpp::NumericMatrix basis = double_matrix(basis_, "basis");
    result = breaks_fit_cpp(basis, y, h, M);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_kernels_breaks_search_cpp(SEXP basis_, SEXP y_, SEXP h_, SEXP M_,
                                                   SEXP search_, SEXP track_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    // An R logical is an int with three states, and NA_LOGICAL is nonzero, so without this test NA
    // would become true in the conversion below.
    if (TYPEOF(track_) != LGLSXP || XLENGTH(track_) != 1 || LOGICAL_ELT(track_, 0) == NA_LOGICAL)
        wrong("track", "TRUE or FALSE");
    const bool track = LOGICAL_ELT(track_, 0) != 0;
    const std::string search = single_string(search_, "search");
    const int M = single_int(M_, "M");
    const int h = single_int(h_, "h");
    Rcpp::NumericVector y = double_vector(y_, "y");
    Rcpp::NumericMatrix basis = double_matrix(basis_, "basis");
    result = breaks_search_cpp(basis, y, h, M, search, track);
    return result;
    END_RCPP
}

// Each row gives the name, the address and the argument count, which R compares with the number of
// arguments in a .Call. The cast to DL_FUNC hides the signature from the compiler, so a changed
// parameter list needs its count changed here by hand. The row of NULLs ends the table, and new
// rows go before it.
static const R_CallMethodDef call_routines[] = {
    {"_kestrun_kernels_test_reference_cpp", (DL_FUNC)&_kestrun_kernels_test_reference_cpp, 6},
    {"_kestrun_kernels_test_observed_cpp", (DL_FUNC)&_kestrun_kernels_test_observed_cpp, 4},
    {"_kestrun_kernels_f_weights_cpp", (DL_FUNC)&_kestrun_kernels_f_weights_cpp, 3},
    {"_kestrun_kernels_me_weights_cpp", (DL_FUNC)&_kestrun_kernels_me_weights_cpp, 3},
    {"_kestrun_kernels_source_residuals_cpp", (DL_FUNC)&_kestrun_kernels_source_residuals_cpp, 3},
    {"_kestrun_kernels_stream_deviates_cpp", (DL_FUNC)&_kestrun_kernels_stream_deviates_cpp, 2},
    {"_kestrun_kernels_failing_draws_cpp", (DL_FUNC)&_kestrun_kernels_failing_draws_cpp, 4},
    {"_kestrun_kernels_lecuyer_advance_cpp", (DL_FUNC)&_kestrun_kernels_lecuyer_advance_cpp, 3},
    {"_kestrun_kernels_lecuyer_orbit_cpp", (DL_FUNC)&_kestrun_kernels_lecuyer_orbit_cpp, 3},
    {"_kestrun_kernels_breaks_fit_cpp", (DL_FUNC)&_kestrun_kernels_breaks_fit_cpp, 4},
    {"_kestrun_kernels_breaks_search_cpp", (DL_FUNC)&_kestrun_kernels_breaks_search_cpp, 6},
    {NULL, NULL, 0}};

// R runs this function on loading the library and finds it by name, so the part after `R_init_`
// must stay equal to the library's name.
extern "C" void R_init_kestrun_kernels(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    // Limits lookup by name to the registered routines: a wrapper without a row in the table
    // cannot be reached from R, even though it is extern "C".
    R_useDynamicSymbols(dll, FALSE);
}
