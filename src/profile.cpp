// Profile maxima of the rows of a matrix over a penalty grid.
//
// Each row is independent: its entries are gathered into scratch and the row
// envelope writes its maxima. Threads claim blocks of consecutive rows, so
// each writes whole cache lines of the column-major result, mostly; which
// thread takes a row changes no number.

#include "kestrun.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace {

// Rows per claim: enough that neighbouring threads rarely share a cache line
// of the result, few enough to balance the load.
constexpr int rows_per_block = 64;

} // namespace

Rcpp::NumericMatrix direct_profile_cpp(Rcpp::NumericMatrix values,
                                       Rcpp::NumericVector penalty,
                                       Rcpp::NumericVector grid) {
    const int columns = values.ncol();
    const R_xlen_t levels = grid.size();
    // INT_MAX columns would overflow the envelope's count + 1.
    if (columns != penalty.size() || columns <= 0 || columns == INT_MAX || levels == 0 ||
        levels > INT_MAX)
        Rcpp::stop("Invalid profile dimensions.");
    const int rows = values.nrow();
    const int requested = requested_threads();

    // Every element is written below, so the result is not zero-filled first:
    // the threads touch its pages first, in parallel.
    Rcpp::NumericMatrix result = result_matrix(rows, static_cast<int>(levels));
    const std::vector<int> order = descending_order(penalty.begin(), columns);

    const R_xlen_t blocks = (static_cast<R_xlen_t>(rows) + rows_per_block - 1) / rows_per_block;
    const int threads = threads_for(requested, blocks,
                                    rows_per_block * (static_cast<double>(columns) + levels));
    // Scratch of each thread: the row's values, then the envelope.
    const std::size_t scratch_size = columns + envelope_size(columns);
    std::vector<double> scratch(scratch_size * threads);

    const double* value = values.begin();
    const double* key = penalty.begin();
    const double* level = grid.begin();
    double* maxima = result.begin();
    std::atomic<R_xlen_t> next_block(0);
    std::atomic<int> next_scratch(0);

    auto work = [&]() {
        double* row_values = scratch.data() + scratch_size * next_scratch.fetch_add(1);
        double* envelope = row_values + columns;
        for (R_xlen_t block; (block = next_block.fetch_add(1)) < blocks;) {
            // In R_xlen_t: the last block's bound may pass INT_MAX.
            const R_xlen_t first = block * rows_per_block;
            const R_xlen_t last = std::min(first + rows_per_block, static_cast<R_xlen_t>(rows));
            for (R_xlen_t j = first; j < last; ++j) {
                for (int k = 0; k < columns; ++k)
                    row_values[k] = value[j + static_cast<R_xlen_t>(rows) * k];
                fill_profile_row(row_values, columns, key, level, levels, maxima + j,
                                 rows, order.data(), 0.0, envelope);
            }
        }
    };
    run_team(threads, work, work, [] {});
    return result;
}
