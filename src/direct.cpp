// Profile maxima over a penalty grid and the Gaussian reference simulation.
//
// Both reduce a row of K values to the upper envelope of K lines
// a(k) - p(k) x plus a horizontal base line. Taking the lines in descending
// order of penalty gives their slopes in non-decreasing order, so one stack
// pass builds the envelope (the convex-hull trick) and one forward walk over
// an ascending grid evaluates it: O(K + G) per row instead of O(K G).
//
// Arithmetic is IEEE double in exactly the order and grouping written here;
// results are reproducible bit for bit from the state of R's generator.

#include "kestrun.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

namespace {

// Runs an R allocation under R_UnwindProtect; see zero_matrix in kestrun.h.
SEXP unwinding(const std::function<SEXP()>& allocate) {
    return Rcpp::unwindProtect(allocate);
}

SEXP zero_filled(SEXP x) {
    std::fill(REAL(x), REAL(x) + XLENGTH(x), 0.0);
    return x;
}

} // namespace

Rcpp::NumericMatrix zero_matrix(int rows, int columns) {
    SEXP x = unwinding([&] { return zero_filled(Rf_allocMatrix(REALSXP, rows, columns)); });
    return Rcpp::NumericMatrix(x);
}

Rcpp::NumericVector zero_vector(R_xlen_t length) {
    SEXP x = unwinding([&] { return zero_filled(Rf_allocVector(REALSXP, length)); });
    return Rcpp::NumericVector(x);
}

std::vector<int> descending_order(const Rcpp::NumericVector& penalty, int count) {
    const double* key = penalty.begin();
    std::vector<int> order(count);
    // std::sort needs a strict weak ordering, which NaN breaks (and libstdc++'s
    // insertion step may then run off the array): set NaN keys aside first.
    int front = 0;
    for (int k = 0; k < count; ++k)
        if (std::isnan(key[k])) order[front++] = k;
    int back = front;
    for (int k = 0; k < count; ++k)
        if (!std::isnan(key[k])) order[back++] = k;
    std::sort(order.begin() + front, order.end(),
              [key](int a, int b) { return key[a] > key[b]; });
    return order;
}

// Keep products rounded before sums (no FMA), so any compiler or -march gives
// the same bits. Placed after the sort, whose comparator GCC would not inline.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

void fill_profile_row(const double* intercepts, int count,
                      const Rcpp::NumericVector& penalty,
                      const Rcpp::NumericVector& grid, double* out,
                      R_xlen_t out_stride, const std::vector<int>& order,
                      double base, std::vector<double>& envelope) {
    const double* intercept = intercepts;
    const double* key = penalty.begin();
    const int* position = order.data();

    // The envelope, left to right: slopes, heights at 0, and the level from
    // which each line is on top (the first from -Inf).
    double* slope = envelope.data();
    double* height = slope + (count + 1);
    double* start = height + (count + 1);
    std::ptrdiff_t top = 0;  // number of lines in the envelope

    for (int d = 0; d <= count; ++d) {
        double m, b;
        if (d < count) {
            const int j = position[d];
            m = -key[j];
            b = intercept[j];
        } else {
            m = 0.0;
            b = base;
        }
        if (top > 0 && m == slope[top - 1]) {
            // Parallel to the top line: keep the higher (ties keep the earlier).
            if (height[top - 1] >= b) continue;
            --top;
        }
        // Pop every top line that the candidate overtakes at or before that
        // line's own start; a NaN crossing pops as well.
        double from = R_NegInf;
        while (top > 0) {
            const double x = (height[top - 1] - b) / (m - slope[top - 1]);
            if (x > start[top - 1]) {
                from = x;
                break;
            }
            --top;
        }
        slope[top] = m;
        height[top] = b;
        start[top] = from;
        ++top;
    }

    const double* level = grid.begin();
    const R_xlen_t levels = grid.size();
    std::ptrdiff_t i = 0;
    for (R_xlen_t g = 0; g < levels; ++g) {
        const double x = level[g];
        while (i + 1 < top && start[i + 1] <= x) ++i;
        const double tilt = slope[i] * x;
        out[out_stride * g] = height[i] + tilt;
    }
}

Rcpp::NumericMatrix direct_profile_cpp(Rcpp::NumericMatrix values,
                                       Rcpp::NumericVector penalty,
                                       Rcpp::NumericVector grid) {
    const int columns = values.ncol();
    const R_xlen_t levels = grid.size();
    if (columns != penalty.size() || columns <= 0 || levels == 0 ||
        levels > INT_MAX)
        Rcpp::stop("Invalid profile dimensions.");
    const int rows = values.nrow();
    const int levels_count = static_cast<int>(levels);

    Rcpp::NumericMatrix result = zero_matrix(rows, levels_count);
    std::vector<double> row_values(columns);
    std::vector<int> order = descending_order(penalty, columns);
    std::vector<double> envelope(envelope_size(columns));

    const double* value = values.begin();
    double* maxima = result.begin();
    for (int j = 0; j < rows; ++j) {
        for (int k = 0; k < columns; ++k)
            row_values[k] = value[j + static_cast<R_xlen_t>(rows) * k];
        fill_profile_row(row_values.data(), columns, penalty, grid, maxima + j, rows,
                         order, 0.0, envelope);
    }
    return result;
}

namespace {

// R's generic vector with the given names, allocated like zero_matrix.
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

} // namespace

Rcpp::List direct_gaussian_cpp(Rcpp::NumericVector cumulative_weights,
                               Rcpp::NumericVector total_weights,
                               Rcpp::NumericVector levels,
                               Rcpp::NumericVector total_loadings,
                               Rcpp::NumericVector penalty,
                               Rcpp::NumericVector weight_base,
                               Rcpp::NumericVector drift, double scale,
                               Rcpp::NumericVector grid, int draws,
                               bool keep_paths, bool absolute, double exponent,
                               double weight_floor) {
    Rcpp::RNGScope rng_scope;

    const R_xlen_t length = cumulative_weights.size();
    bool valid = length > 1 && length <= INT_MAX;
    for (const Rcpp::NumericVector* v :
         {&total_weights, &levels, &total_loadings, &penalty, &weight_base, &drift})
        valid = valid && v->size() == length;
    valid = valid && draws > 0 && grid.size() > 0 && grid.size() <= INT_MAX &&
            R_finite(scale) && !(scale <= 0) && R_finite(weight_floor) &&
            !(weight_floor <= 0);
    if (!valid) Rcpp::stop("Invalid Gaussian reference dimensions or scale.");

    const int n = static_cast<int>(length);
    const int levels_count = static_cast<int>(grid.size());
    const double n_double = static_cast<double>(n);
    const double root_n = std::sqrt(n_double);

    // Declared in reverse order of release on an exception.
    Rcpp::NumericMatrix maxima = zero_matrix(draws, levels_count);
    Rcpp::NumericMatrix paths = keep_paths ? zero_matrix(draws, n) : zero_matrix(0, 0);
    Rcpp::NumericVector power = zero_vector(draws);
    Rcpp::NumericVector constant = zero_vector(draws);
    std::vector<double> weight_noise(n), level_noise(n), path(n), draw_statistics(n);
    std::vector<int> order = descending_order(penalty, n);

    // What depends on the inputs alone is computed once per call, with the
    // same operations as in the draw, so the bits are the same.
    std::vector<double> level_mean(n), share(n), next_level(n), power_weight(n);
    std::vector<double> envelope(envelope_size(n));
    double mean = 0.0;
    for (int j = 0; j < n; ++j) {
        mean = mean + (levels[j] / n_double);
        level_mean[j] = mean;
        share[j] = (static_cast<double>(j) + 1.0) / n_double;
        next_level[j] = levels[std::min(j + 1, n - 1)];
        const double base = weight_floor > weight_base[j] ? weight_floor : weight_base[j];
        power_weight[j] = std::pow(base, exponent);
    }
    const double floor_weight = std::pow(weight_floor, exponent);

    const double* cw = cumulative_weights.begin();
    const double* tw = total_weights.begin();
    const double* lv = levels.begin();
    const double* tl = total_loadings.begin();
    const double* dr = drift.begin();
    double* x = weight_noise.data();
    double* y = level_noise.data();
    double* p = path.data();
    double* s = draw_statistics.data();
    double* kept = paths.begin();
    double* maxima_first = maxima.begin();
    const R_xlen_t path_stride = draws;

    for (R_xlen_t b = 0; b < draws; ++b) {
        // The path: two interleaved deviate series and their totals.
        double level_total = 0.0, weighted_total = 0.0;
        for (int i = 0; i < n; ++i) {
            x[i] = Rf_rnorm(0.0, 1.0);
            y[i] = Rf_rnorm(0.0, 1.0);
            level_total = level_total + (y[i] / root_n);
            weighted_total = weighted_total + ((tw[i] * x[i]) / root_n);
        }
        double running_weighted = 0.0, running_level = 0.0, running_noise = 0.0;
        for (int j = 0; j < n; ++j) {
            running_weighted = running_weighted + ((cw[j] * x[j]) / root_n);
            running_noise = running_noise + (y[j] / root_n);
            running_level = running_level + ((y[j] * lv[j]) / root_n);
            const double mean_term = level_mean[j] * level_total;
            const double share_term = share[j] * level_total;
            const double bridge = (running_noise - share_term) * next_level[j];
            const double loading_term = tl[j] * weighted_total;
            p[j] = (((running_weighted + running_level) - mean_term) - bridge) - loading_term;
        }

        // The statistics: centre by the final value, scale, take the suprema.
        const double final_value = p[n - 1];
        double constant_sup = 0.0, power_sup = 0.0;
        for (int k = 0; k < n; ++k) {
            const double own_shift = dr[k] * final_value;
            const double centred = p[k] - own_shift;
            if (keep_paths) kept[b + path_stride * k] = centred;
            double statistic = (absolute ? std::fabs(centred) : centred) / scale;
            if (k < n - 1) {
                // The same path value, centred with the next position's drift.
                const double next_shift = dr[k + 1] * final_value;
                const double shifted = p[k] - next_shift;
                const double alternative = (absolute ? std::fabs(shifted) : shifted) / scale;
                if (alternative > statistic) statistic = alternative;
            }
            s[k] = statistic;
            if (statistic > constant_sup) constant_sup = statistic;
            const double weighted = statistic / power_weight[k];
            if (weighted > power_sup) power_sup = weighted;
        }
        // The centred value before the first position, where the path is 0.
        const double start_shift = dr[0] * final_value;
        const double start_value =
            (absolute ? std::fabs(start_shift) : (-dr[0]) * final_value) / scale;
        const double start_statistic = start_value > 0 ? start_value : 0.0;
        if (start_statistic > 0) {
            const double weighted = start_statistic / floor_weight;
            if (weighted > power_sup) power_sup = weighted;
        }

        fill_profile_row(s, n, penalty, grid, maxima_first + b, draws, order,
                         start_statistic, envelope);
        constant[b] = start_statistic > constant_sup ? start_statistic : constant_sup;
        power[b] = power_sup;

        if (b % 1000 == 0) Rcpp::checkUserInterrupt();
    }

    return named_list({{"maxima", maxima}, {"paths", paths},
                       {"constant", constant}, {"power", power}});
}
