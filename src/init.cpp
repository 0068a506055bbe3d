// The library's interface to R: the two .Call wrappers and the routine table.
//
// Each wrapper converts its arguments from the last to the first, so that with
// several bad arguments the error concerns the last one; the conversions are
// separate statements because C++ leaves the evaluation order of call
// arguments unspecified. BEGIN_RCPP / END_RCPP give the exception handlers:
// interrupt, long jump, Rcpp::exception, std::exception, anything else.
// Every handle and the random-number scope are destroyed before a handler
// runs, so no hold outlives the call.

#include "kestrun.h"

#include <R_ext/Rdynload.h>

namespace {

bool coercible(SEXP x) {
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void not_compatible(SEXP x, SEXPTYPE target) {
    throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                               Rf_type2char(TYPEOF(x)), Rf_type2char(target));
}

// Rf_coerceVector under R_UnwindProtect: a failed allocation of the copy
// unwinds the handles converted so far instead of jumping over them.
SEXP coerce(SEXP x, SEXPTYPE target) {
    return Rcpp::unwindProtect([&] { return Rf_coerceVector(x, target); });
}

// A double vector is used as it is; other atomic numeric types are copied.
// A compact (ALTREP) vector, the caller's or a coercion's, is expanded here
// under R_UnwindProtect, because the handle asks for its data pointer and the
// expansion allocates.
SEXP as_doubles(SEXP x) {
    if (TYPEOF(x) != REALSXP && !coercible(x)) not_compatible(x, REALSXP);
    return Rcpp::unwindProtect([&] {
        SEXP doubles = PROTECT(TYPEOF(x) == REALSXP ? x : Rf_coerceVector(x, REALSXP));
        REAL(doubles);
        UNPROTECT(1);
        return doubles;
    });
}

// A length-one vector of type `target`; the length is tested before the type.
SEXP single_value(SEXP x, SEXPTYPE target) {
    const int extent = Rf_length(x);
    if (extent != 1)
        throw Rcpp::not_compatible("Expecting a single value: [extent=%i].", extent);
    if (TYPEOF(x) == target) return x;
    if (!coercible(x)) not_compatible(x, target);
    return coerce(x, target);
}

// The element is read without a data pointer, which a compact vector would
// have to allocate.
double as_double(SEXP x) {
    return REAL_ELT(single_value(x, REALSXP), 0);
}

int as_int(SEXP x) {
    return INTEGER_ELT(single_value(x, INTSXP), 0);  // NA arrives as INT_MIN
}

bool as_bool(SEXP x) {
    return LOGICAL_ELT(single_value(x, LGLSXP), 0) != 0;  // NA counts as true
}

} // namespace

extern "C" SEXP _kestrun_direct_profile_cpp(SEXP values_, SEXP penalty_, SEXP grid_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    Rcpp::NumericVector grid(as_doubles(grid_));
    Rcpp::NumericVector penalty(as_doubles(penalty_));
    Rcpp::NumericMatrix values(as_doubles(values_));
    result = direct_profile_cpp(values, penalty, grid);
    return result;
    END_RCPP
}

extern "C" SEXP _kestrun_direct_gaussian_cpp(
    SEXP cumulative_weights_, SEXP total_weights_, SEXP levels_,
    SEXP total_loadings_, SEXP penalty_, SEXP weight_base_, SEXP drift_,
    SEXP scale_, SEXP grid_, SEXP draws_, SEXP keep_paths_, SEXP absolute_,
    SEXP exponent_, SEXP weight_floor_) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const double weight_floor = as_double(weight_floor_);
    const double exponent = as_double(exponent_);
    const bool absolute = as_bool(absolute_);
    const bool keep_paths = as_bool(keep_paths_);
    const int draws = as_int(draws_);
    Rcpp::NumericVector grid(as_doubles(grid_));
    const double scale = as_double(scale_);
    Rcpp::NumericVector drift(as_doubles(drift_));
    Rcpp::NumericVector weight_base(as_doubles(weight_base_));
    Rcpp::NumericVector penalty(as_doubles(penalty_));
    Rcpp::NumericVector total_loadings(as_doubles(total_loadings_));
    Rcpp::NumericVector levels(as_doubles(levels_));
    Rcpp::NumericVector total_weights(as_doubles(total_weights_));
    Rcpp::NumericVector cumulative_weights(as_doubles(cumulative_weights_));
    const gaussian_settings settings{cumulative_weights, total_weights, levels,
                                     total_loadings, penalty, weight_base, drift,
                                     scale, grid, draws, keep_paths, absolute,
                                     exponent, weight_floor};
    result = direct_gaussian_cpp(settings);
    return result;
    END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_kestrun_direct_gaussian_cpp", (DL_FUNC)&_kestrun_direct_gaussian_cpp, 14},
    {"_kestrun_direct_profile_cpp", (DL_FUNC)&_kestrun_direct_profile_cpp, 3},
    {NULL, NULL, 0}};

extern "C" void R_init_kestrun(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
