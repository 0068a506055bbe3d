// A test's reference under the hypothesis: draws of n standard normal
// deviates from R's stream through the package's draw loop, each projected
// off the design's columns and reduced by the test's kernel to its row of
// statistics, so that no draw's residuals outlive its computation.

#include "kernels.h"

#include <cmath>
#include <stdexcept>

// Products rounded before sums (no FMA): any compiler or -march gives the
// same bits.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// u less its projection on the columns of Q (n x k, orthonormal), in place:
// the OLS residuals of errors u. `coefficients` holds k doubles of scratch.
void project_out(const double* Q, int n, int k, double* u, double* coefficients) {
    for (int c = 0; c < k; ++c) {
        const double* column = Q + static_cast<R_xlen_t>(c) * n;
        double dot = 0;
        for (int i = 0; i < n; ++i) dot += column[i] * u[i];
        coefficients[c] = dot;
    }
    for (int c = 0; c < k; ++c) {
        const double* column = Q + static_cast<R_xlen_t>(c) * n;
        const double a = coefficients[c];
        for (int i = 0; i < n; ++i) u[i] -= column[i] * a;
    }
}

// Elementary steps of drawing n deviates and projecting them.
double draw_cost(int n, int k) {
    return 20.0 * n + 4.0 * n * k;
}

} // namespace

Rcpp::NumericMatrix test_reference_cpp(const std::string& name, SEXP setup,
                                       Rcpp::NumericMatrix Q, int draws, double scale) {
    Rcpp::RNGScope rng_scope;
    const std::unique_ptr<statistics_kernel> kernel = make_kernel(name, setup);
    const int n = kernel->positions();
    const int k = Q.ncol();
    if (Q.nrow() != n || k >= n || draws < 1)
        throw std::invalid_argument("The basis or the draws do not fit the kernel's setup.");
    if (!std::isnan(scale) && !(scale > 0 && R_finite(scale)))
        throw std::invalid_argument("The scale of a reference must be positive or NaN.");
    const int requested = requested_threads();
    const int width = kernel->width();
    Rcpp::NumericMatrix results = result_matrix(draws, width);
    double* values = results.begin();
    const double* basis = Q.begin();
    const std::size_t scratch_size = kernel->scratch_size() + static_cast<std::size_t>(k);
    std::vector<std::vector<double>> scratch;
    const draw_plan plan{
        n, 1, draws, draw_cost(n, k) + kernel->cost(),
        [&](int members) {
            scratch.reserve(static_cast<std::size_t>(members));
            for (int m = 0; m < members; ++m) scratch.emplace_back(scratch_size);
        },
        [&](R_xlen_t b, double* deviates, int member) {
            double* own = scratch[static_cast<std::size_t>(member)].data();
            project_out(basis, n, k, deviates, own);
            kernel->compute(deviates, scale, kernel_row{values + b, nullptr, nullptr, draws},
                            own + k);
        }};
    run_draws(plan, requested);
    return results;
}

Rcpp::NumericMatrix stream_deviates_cpp(int n, int draws) {
    Rcpp::RNGScope rng_scope;
    if (n < 1 || draws < 1) throw std::invalid_argument("n and draws must be at least 1.");
    const int requested = requested_threads();
    Rcpp::NumericMatrix results = result_matrix(n, draws);
    double* out = results.begin();
    const draw_plan plan{n, 1, draws, 20.0 * n, [](int) {},
                         [&](R_xlen_t b, double* deviates, int) {
                             std::copy(deviates, deviates + n, out + b * n);
                         }};
    run_draws(plan, requested);
    return results;
}
