// Shared pieces of the numerical unit: the descending order of positions by
// penalty, the row envelope that turns one row of intercepts into profile
// maxima, and allocation of R results that unwinds the C++ stack on failure.
#ifndef KESTRUN_H
#define KESTRUN_H

#include <Rcpp.h>
#include <vector>

// Positions 0 .. count-1 sorted so that a precedes b when penalty[a] > penalty[b].
// Equal penalties (0.0 and -0.0 included) come in no fixed order. Positions
// whose penalty is NaN are placed first, in increasing position order: the
// comparison is no ordering for them, and a NaN line taken first is removed by
// the next line, so it cannot disturb the envelope of the others. Always a
// permutation of 0 .. count-1. `penalty` must have at least `count` elements.
std::vector<int> descending_order(const Rcpp::NumericVector& penalty, int count);

// Number of doubles of envelope storage that fill_profile_row needs for a row of
// `positions` intercepts; allocate it once per call and reuse it for every row.
inline std::size_t envelope_size(std::size_t positions) {
    return 3 * (positions + 1);
}

// Writes out[g * out_stride], g = 0 .. G-1, with the value at grid[g] of the
// upper envelope of the lines intercepts[k] - penalty[k] * x, k = 0 .. count-1,
// and the base line y = base. With non-negative penalties and a non-decreasing
// grid that is max(base, max_k intercepts[k] - penalty[k] * grid[g]); other
// input goes through the same steps and gets what they give (a NaN level
// writes NaN, a descending level reuses the line reached for its predecessor).
// `order` is descending_order(penalty, count); `out` points at the row's first
// element and `out_stride` is the distance between its levels (the row count,
// for a row of a column-major matrix); `envelope` holds envelope_size(count)
// doubles of scratch whose contents on entry do not matter. Work is
// O(count + G); nothing is allocated.
void fill_profile_row(const double* intercepts, int count,
                      const Rcpp::NumericVector& penalty,
                      const Rcpp::NumericVector& grid, double* out,
                      R_xlen_t out_stride, const std::vector<int>& order,
                      double base, std::vector<double>& envelope);

// A zero-filled rows x columns double matrix with a "dim" attribute. R reports a
// failed allocation with a long jump that would skip every live C++
// destructor; here it becomes a C++ exception, so the caller's storage and
// handles are released before R's error goes on.
Rcpp::NumericMatrix zero_matrix(int rows, int columns);

// A zero-filled double vector, allocated like zero_matrix.
Rcpp::NumericVector zero_vector(R_xlen_t length);

// Profile maxima of each row of `values` over `grid`, with the zero line as
// base. Stops with "Invalid profile dimensions." unless penalty has one
// element per column, there is at least one column and grid has 1 to
// 2^31 - 1 levels. Returns a new rows x G matrix whose only attribute is "dim".
Rcpp::NumericMatrix direct_profile_cpp(Rcpp::NumericMatrix values,
                                       Rcpp::NumericVector penalty,
                                       Rcpp::NumericVector grid);

// Simulates `draws` draws of the Gaussian reference process over the n
// positions of the seven vectors, taking 2n standard normal deviates per draw
// from R's generator. Stops with "Invalid Gaussian reference dimensions or
// scale." before drawing or allocating anything when the shapes or scales are
// invalid. Returns the list "maxima" (draws x G), "paths" (draws x n, or 0 x 0
// when not kept), "constant" and "power" (draws each).
Rcpp::List direct_gaussian_cpp(Rcpp::NumericVector cumulative_weights,
                               Rcpp::NumericVector total_weights,
                               Rcpp::NumericVector levels,
                               Rcpp::NumericVector total_loadings,
                               Rcpp::NumericVector penalty,
                               Rcpp::NumericVector weight_base,
                               Rcpp::NumericVector drift, double scale,
                               Rcpp::NumericVector grid, int draws,
                               bool keep_paths, bool absolute, double exponent,
                               double weight_floor);

#endif
