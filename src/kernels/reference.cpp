// A test's reference under the hypothesis: draws of standard normal
// deviates from R's stream through the package's draw loop, each turned
// into residuals by the reference's source (sources.cpp) and reduced by the
// test's kernel to its row of statistics, so that no draw's residuals
// outlive its computation.

#include "kernels.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "../rounded_products.h"

// Returns a draws x width matrix with one row of statistics for each draw. A source that redraws
// the regressors sends each draw through form_design() and compute_in_design(); otherwise
// compute() reuses the design the kernel holds from its setup.
Rcpp::NumericMatrix test_reference_cpp(const std::string& name, SEXP setup,
                                       Rcpp::NumericMatrix Q, int draws, double scale,
                                       SEXP source_setup) {
    // Loads R's generator state and writes it back on leaving, so it must stay in scope until
    // run_draws() has returned.
    Rcpp::RNGScope rng_scope;
    const std::unique_ptr<statistics_kernel> kernel = make_kernel(name, setup);
    const int n = kernel->positions();
    const int k = Q.ncol();
    if (Q.nrow() != n || k >= n || draws < 1)
        throw std::invalid_argument("The basis or the draws do not fit the kernel's setup.");
    // NaN passes on purpose: the moving-sum, moving-estimates and recursive kernels then estimate
    // sigma from each draw's own residuals.
    if (!std::isnan(scale) && !(scale > 0 && R_finite(scale)))
        throw std::invalid_argument("The scale of a reference must be positive or NaN.");
    const double* basis = Q.begin();
    const std::unique_ptr<residual_source> source = make_source(source_setup, basis, n, k);
    const bool redesigns = source->redesigns();
    if (redesigns && kernel->design_size() == 0)
        throw std::invalid_argument("The " + name +
                                    " kernel cannot form its design per draw, as a reference "
                                    "that redraws the regressors needs.");
    const int requested = requested_threads();
    const int width = kernel->width();
    Rcpp::NumericMatrix results = result_matrix(draws, width);
    // The draws write through this plain pointer, since R's API must not be called from worker
    // threads.
    double* values = results.begin();
    // A member's scratch: the draw's residuals, the source's scratch, the
    // kernel's, and for a source that redesigns the draw's basis and the
    // kernel's design formed from it.
    const std::size_t n_size = static_cast<std::size_t>(n);
    const std::size_t own_basis = redesigns ? n_size * static_cast<std::size_t>(k) : 0;
    const std::size_t own_design = redesigns ? kernel->design_size() : 0;
    // Offsets into one member's buffer, each region starting where the last ends. For rec_cusum
    // with n = 100, k = 3, start = 3 and a source scratch of 50: source at 100, kernel at 150,
    // basis at 150 + 197 = 347, design at 647, and 647 + 715 = 1362 doubles in all.
    const std::size_t source_at = n_size;
    const std::size_t kernel_at = source_at + source->scratch_size();
    const std::size_t basis_at = kernel_at + kernel->scratch_size();
    const std::size_t design_at = basis_at + own_basis;
    const std::size_t scratch_size = design_at + own_design;
    // Redesigning forms the basis's products and the kernel's design anew.
    const double design_cost = redesigns ? kernel->cost() + 4.0 * n * k * k : 0.0;
    std::vector<std::vector<double>> scratch;
    const draw_plan plan{
        source->deviates(), 1, draws, source->cost() + kernel->cost() + design_cost,
        [&](int members) {
            // One buffer for each member, so that draws running at the same time never share
            // working memory.
            scratch.reserve(static_cast<std::size_t>(members));
            for (int m = 0; m < members; ++m) scratch.emplace_back(scratch_size);
        },
        [&](R_xlen_t b, double* deviates, int member) {
            double* own = scratch[static_cast<std::size_t>(member)].data();
            // The matrix is column-major, so a row's statistics lie `draws` apart: with 1000
            // draws, statistic 2 of draw 4 (both from 0) goes to values[2004]. Null locations and
            // path make the kernel skip them.
            const kernel_row row{values + b, nullptr, nullptr, draws};
            double* e = own;
            // Without redesigning, the basis region is empty and this pointer has no room behind
            // it, so the source must not write there.
            bool drawn = source->residuals(deviates, e, own + basis_at, own + source_at);
            // The design has its own region because compute_in_design() reuses the kernel's
            // scratch while reading it. The recursive kernels return false here when the first
            // `start` rows of the drawn basis are rank deficient.
            if (drawn && redesigns)
                drawn = kernel->form_design(own + basis_at, k, own + design_at, own + kernel_at);
            // A draw that could not be formed fills its row with NaN, which keeps it apart from a
            // statistic of 0.
            if (!drawn) {
                for (int w = 0; w < width; ++w) row.values[w * row.stride] = R_NaN;
            } else if (redesigns) {
                kernel->compute_in_design(e, scale, row, own + kernel_at, own + design_at);
            } else {
                kernel->compute(e, scale, row, own + kernel_at);
            }
        }};
    run_draws(plan, requested);
    return results;
}

// Column b holds the deviates of draw b just as the draw loop hands them over.
Rcpp::NumericMatrix stream_deviates_cpp(int n, int draws) {
    Rcpp::RNGScope rng_scope;
    if (n < 1 || draws < 1) throw std::invalid_argument("n and draws must be at least 1.");
    const int requested = requested_threads();
    Rcpp::NumericMatrix results = result_matrix(n, draws);
    double* out = results.begin();
    const draw_plan plan{n, 1, draws, 20.0 * n, [](int) {},
                         [&](R_xlen_t b, double* deviates, int) {
                             // b is an R_xlen_t, so b * n does not overflow an int in a large
                             // matrix.
                             std::copy(deviates, deviates + n, out + b * n);
                         }};
    run_draws(plan, requested);
    return results;
}

// Copies deviates as stream_deviates_cpp() does, but throws from draw `fail_at` (from 0) on, with
// `workers_only` on worker threads alone.
Rcpp::NumericMatrix failing_draws_cpp(int n, int draws, int fail_at, bool workers_only) {
    Rcpp::RNGScope rng_scope;
    if (n < 1 || draws < 1) throw std::invalid_argument("n and draws must be at least 1.");
    const int requested = requested_threads();
    Rcpp::NumericMatrix results = result_matrix(n, draws);
    double* out = results.begin();
    const std::thread::id interpreter = std::this_thread::get_id();
    // Atomic because a worker sets it while the interpreter's thread polls it.
    std::atomic<bool> failed{false};
    int members = 1;
    bool waited = false;  // the interpreter's thread's
    const draw_plan plan{n, 1, draws, 20.0 * n, [&](int count) { members = count; },
                         [&](R_xlen_t b, double* deviates, int) {
                             std::copy(deviates, deviates + n, out + b * n);
                             if (b < fail_at) return;
                             const bool worker = std::this_thread::get_id() != interpreter;
                             if (worker || !workers_only) {
                                 failed.store(true);
                                 throw std::runtime_error(worker
                                     ? "A draw failed on a worker thread."
                                     : "A draw failed on the interpreter's thread.");
                             }
                             // Once, and only with a team: alone it would wait in vain.
                             if (members == 1 || waited) return;
                             // Only the interpreter's thread gets here, as a worker has thrown
                             // above, so a plain bool will do. The wait, at least 5000 sleeps of 1
                             // ms unless a failure ends it, gives a worker time to reach a failing
                             // draw.
                             waited = true;
                             for (int wait = 0; wait < 5000 && !failed.load(); ++wait)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         }};
    run_draws(plan, requested);
    return results;
}

// Column b holds the residuals the source forms for draw b, with no kernel applied.
Rcpp::NumericMatrix source_residuals_cpp(SEXP source_setup, Rcpp::NumericMatrix Q, int draws) {
    Rcpp::RNGScope rng_scope;
    const int n = Q.nrow();
    const int k = Q.ncol();
    if (n < 2 || k >= n || draws < 1)
        throw std::invalid_argument("The basis or the draws do not fit a source.");
    const std::unique_ptr<residual_source> source = make_source(source_setup, Q.begin(), n, k);
    const int requested = requested_threads();
    Rcpp::NumericMatrix results = result_matrix(n, draws);
    double* out = results.begin();
    const std::size_t n_size = static_cast<std::size_t>(n);
    // Room for a drawn basis comes first, whether or not the source redraws it, then the source's
    // scratch from n * k on.
    const std::size_t scratch_size = n_size * static_cast<std::size_t>(k) + source->scratch_size();
    std::vector<std::vector<double>> scratch;
    const draw_plan plan{source->deviates(), 1, draws, source->cost(),
                         [&](int members) {
                             for (int m = 0; m < members; ++m) scratch.emplace_back(scratch_size);
                         },
                         [&](R_xlen_t b, double* deviates, int member) {
                             double* own = scratch[static_cast<std::size_t>(member)].data();
                             double* e = out + b * n;
                             // Overwrites the whole column, including whatever the source wrote
                             // before it gave up.
                             if (!source->residuals(deviates, e, own, own + n_size * k))
                                 std::fill(e, e + n, R_NaN);
                         }};
    run_draws(plan, requested);
    return results;
}
