// The table of the tests' kernels, by the name each test's R kind gives, and
// the reading of a kernel's setup from R. A new test's kernel is a unit of its
// own and one line in the table.

#include "kernels.h"

#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

struct kernel_entry {
    const char* name;
    std::unique_ptr<statistics_kernel> (*make)(SEXP setup);
};

const kernel_entry kernel_table[] = {
    {"cusum", make_cusum_kernel},
    {"supf", make_supf_kernel},
    {"breaks", make_breaks_kernel},
    {"rec_cusum", make_rec_cusum_kernel},
    {"mosum", make_mosum_kernel},
    {"rec_mosum", make_rec_mosum_kernel},
    {"me", make_me_kernel},
};

[[noreturn]] void setup_error(const char* kernel, const char* name, const char* problem) {
    throw std::invalid_argument(std::string("The setup of the ") + kernel + " kernel: `" +
                                name + "` " + problem + ".");
}

SEXP setup_element(SEXP setup, const char* kernel, const char* name) {
    SEXP names = Rf_getAttrib(setup, R_NamesSymbol);
    if (TYPEOF(setup) == VECSXP && TYPEOF(names) == STRSXP) {
        for (R_xlen_t i = 0; i < XLENGTH(setup); ++i)
            if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(setup, i);
    }
    setup_error(kernel, name, "is missing");
}

} // namespace

bool statistics_kernel::form_design(const double*, int, double*, double*) const {
    throw std::logic_error("This kernel keeps the data's design.");
}

double statistics_kernel::compute_in_design(const double*, double, const kernel_row&, double*,
                                            const double*) const {
    throw std::logic_error("This kernel keeps the data's design.");
}

std::unique_ptr<statistics_kernel> make_kernel(const std::string& name, SEXP setup) {
    for (const kernel_entry& entry : kernel_table)
        if (name == entry.name) return entry.make(setup);
    throw std::invalid_argument("No kernel is called \"" + name + "\".");
}

bool setup_has(SEXP setup, const char* name) {
    SEXP names = Rf_getAttrib(setup, R_NamesSymbol);
    if (TYPEOF(setup) != VECSXP || TYPEOF(names) != STRSXP) return false;
    for (R_xlen_t i = 0; i < XLENGTH(setup); ++i)
        if (std::string(CHAR(STRING_ELT(names, i))) == name) return true;
    return false;
}

const double* setup_doubles(SEXP setup, const char* kernel, const char* name,
                            R_xlen_t length, R_xlen_t* found) {
    SEXP element = setup_element(setup, kernel, name);
    if (TYPEOF(element) != REALSXP) setup_error(kernel, name, "must be a double vector");
    if (length >= 0 && XLENGTH(element) != length) setup_error(kernel, name, "has the wrong length");
    if (found != nullptr) *found = XLENGTH(element);
    // A compact (ALTREP) vector allocates its values when first asked for
    // them: under R_UnwindProtect, so that a failure unwinds this stack.
    unwinding([element] {
        REAL(element);
        return element;
    });
    return REAL(element);
}

int setup_count(SEXP setup, const char* kernel, const char* name, int low, int high) {
    SEXP element = setup_element(setup, kernel, name);
    // The type first: XLENGTH() of anything but a vector is an R error.
    double value = NA_REAL;
    if (TYPEOF(element) == INTSXP && XLENGTH(element) == 1 &&
        INTEGER_ELT(element, 0) != NA_INTEGER)
        value = INTEGER_ELT(element, 0);
    if (TYPEOF(element) == REALSXP && XLENGTH(element) == 1) value = REAL_ELT(element, 0);
    if (!(value >= low && value <= high && value == std::floor(value)))
        setup_error(kernel, name, "must be a single whole number in range");
    return static_cast<int>(value);
}
