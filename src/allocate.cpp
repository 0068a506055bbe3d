// R results allocated so that a failure unwinds the C++ stack.
//
// R reports a failed allocation with a long jump, which would skip the
// destructors of every live C++ object (handles, scratch vectors, a thread
// team). Under R_UnwindProtect the jump becomes a C++ exception first; the
// call wrapper resumes R's unwind once everything is released.

#include "kestrun.h"

SEXP unwinding(const std::function<SEXP()>& body) {
    return Rcpp::unwindProtect(body);
}

Rcpp::NumericMatrix result_matrix(int rows, int columns) {
    return Rcpp::NumericMatrix(unwinding([&] { return Rf_allocMatrix(REALSXP, rows, columns); }));
}

Rcpp::NumericVector result_vector(R_xlen_t length) {
    return Rcpp::NumericVector(unwinding([&] { return Rf_allocVector(REALSXP, length); }));
}

Rcpp::List named_list(std::initializer_list<std::pair<const char*, SEXP>> elements) {
    SEXP x = unwinding([&] {
        const R_xlen_t size = static_cast<R_xlen_t>(elements.size());
        SEXP list = PROTECT(Rf_allocVector(VECSXP, size));
        SEXP names = PROTECT(Rf_allocVector(STRSXP, size));
        R_xlen_t i = 0;
        for (const auto& element : elements) {
            SET_VECTOR_ELT(list, i, element.second);
            SET_STRING_ELT(names, i, Rf_mkChar(element.first));
            ++i;
        }
        Rf_setAttrib(list, R_NamesSymbol, names);
        UNPROTECT(2);
        return list;
    });
    return Rcpp::List(x);
}
