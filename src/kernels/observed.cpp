// A test's statistics of the data: the data's residuals through the test's
// kernel, the very computation each draw makes, with where each statistic is
// reached and the path a plot draws.

#include "kernels.h"

#include <stdexcept>

Rcpp::List test_observed_cpp(const std::string& name, SEXP setup,
                             Rcpp::NumericMatrix residuals, Rcpp::NumericVector scales) {
    const std::unique_ptr<statistics_kernel> kernel = make_kernel(name, setup);
    const int n = kernel->positions();
    const int series = residuals.ncol();
    if (residuals.nrow() != n || scales.size() != series)
        throw std::invalid_argument("The residuals or scales do not fit the kernel's setup.");
    const int width = kernel->width();
    const int length = kernel->path_length();
    Rcpp::NumericMatrix values = result_matrix(series, width);
    Rcpp::IntegerMatrix locations(unwinding([&] {
        return Rf_allocMatrix(INTSXP, series, width);
    }));
    Rcpp::NumericMatrix paths = result_matrix(series, length);
    Rcpp::NumericVector used = result_vector(series);
    std::vector<double> scratch(kernel->scratch_size());
    for (int s = 0; s < series; ++s) {
        const kernel_row row{values.begin() + s, locations.begin() + s, paths.begin() + s,
                             series};
        used[s] = kernel->compute(residuals.begin() + static_cast<R_xlen_t>(s) * n, scales[s],
                                  row, scratch.data());
    }
    return named_list({{"values", values}, {"locations", locations}, {"paths", paths},
                       {"scales", used}});
}
