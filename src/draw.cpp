// One draw of the Gaussian reference: the path built from 2n standard normal
// deviates, its centring, the per-position statistics, the two suprema and
// the draw's row of profile maxima.
//
// Arithmetic is IEEE double in exactly the order and grouping written here,
// so results are reproducible bit for bit from the state of R's generator.
// Every term is divided by sqrt(n) (or n) on its own before it is summed, and
// sums run in increasing position order; the terms are formed in loops of
// their own, which the compiler vectorises, before the running sums, which it
// cannot.

#include "kestrun.h"

#include <algorithm>
#include <cmath>

#include "rounded_products.h"

draw_scratch::draw_scratch(int n)
    : path(n), statistics(n), envelope(envelope_size(n)), weighted(n),
      level_weighted(n), noise(n), total_terms(n) {}

draw_setup make_draw_setup(const gaussian_settings& settings) {
    const Rcpp::NumericVector& cumulative_weights = settings.cumulative_weights;
    const Rcpp::NumericVector& total_weights = settings.total_weights;
    const Rcpp::NumericVector& levels = settings.levels;
    const Rcpp::NumericVector& total_loadings = settings.total_loadings;
    const Rcpp::NumericVector& penalty = settings.penalty;
    const Rcpp::NumericVector& weight_base = settings.weight_base;
    const Rcpp::NumericVector& drift = settings.drift;
    const Rcpp::NumericVector& grid = settings.grid;
    const double scale = settings.scale;
    const bool absolute = settings.absolute;
    const double exponent = settings.exponent;
    const double weight_floor = settings.weight_floor;
    draw_setup setup;
    const int n = static_cast<int>(cumulative_weights.size());
    const double n_double = static_cast<double>(n);
    setup.n = n;
    setup.root_n = std::sqrt(n_double);
    setup.cumulative_weights = cumulative_weights.begin();
    setup.total_weights = total_weights.begin();
    setup.levels = levels.begin();
    setup.total_loadings = total_loadings.begin();
    setup.drift = drift.begin();
    setup.penalty = penalty.begin();
    setup.grid = grid.begin();
    setup.grid_levels = grid.size();
    setup.scale = scale;
    setup.absolute = absolute;
    setup.order = descending_order(penalty.begin(), n);

    // What depends on the inputs alone, with the same operations as a draw
    // would make, so the bits are the same.
    setup.level_mean.resize(n);
    setup.share.resize(n);
    setup.next_level.resize(n);
    setup.power_weight.resize(n);
    double mean = 0.0;
    for (int j = 0; j < n; ++j) {
        mean = mean + (levels[j] / n_double);
        setup.level_mean[j] = mean;
        setup.share[j] = (static_cast<double>(j) + 1.0) / n_double;
        setup.next_level[j] = levels[std::min(j + 1, n - 1)];
        const double base = weight_floor > weight_base[j] ? weight_floor : weight_base[j];
        setup.power_weight[j] = std::pow(base, exponent);
    }
    setup.floor_weight = std::pow(weight_floor, exponent);
    return setup;
}

namespace {

// The path P_0 .. P_(n-1), into scratch.path.
void build_path(const draw_setup& setup, const double* x, const double* y,
                draw_scratch& scratch) {
    const int n = setup.n;
    const double root_n = setup.root_n;
    const double* cw = setup.cumulative_weights;
    const double* tw = setup.total_weights;
    const double* lv = setup.levels;
    double* noise = scratch.noise.data();
    double* total_terms = scratch.total_terms.data();
    double* weighted = scratch.weighted.data();
    double* level_weighted = scratch.level_weighted.data();
    for (int i = 0; i < n; ++i) {
        noise[i] = y[i] / root_n;
        total_terms[i] = (tw[i] * x[i]) / root_n;
        weighted[i] = (cw[i] * x[i]) / root_n;
        level_weighted[i] = (y[i] * lv[i]) / root_n;
    }
    // The totals of the second series and of the weighted first series.
    double level_total = 0.0, weighted_total = 0.0;
    for (int i = 0; i < n; ++i) {
        level_total = level_total + noise[i];
        weighted_total = weighted_total + total_terms[i];
    }
    const double* mean = setup.level_mean.data();
    const double* share = setup.share.data();
    const double* next_level = setup.next_level.data();
    const double* tl = setup.total_loadings;
    double* p = scratch.path.data();
    double running_weighted = 0.0, running_level = 0.0, running_noise = 0.0;
    for (int j = 0; j < n; ++j) {
        running_weighted = running_weighted + weighted[j];
        running_noise = running_noise + noise[j];
        running_level = running_level + level_weighted[j];
        const double mean_term = mean[j] * level_total;
        const double share_term = share[j] * level_total;
        const double bridge = (running_noise - share_term) * next_level[j];
        const double loading_term = tl[j] * weighted_total;
        p[j] = (((running_weighted + running_level) - mean_term) - bridge) - loading_term;
    }
}

// The statistic of each position into scratch.statistics, and the weighted
// statistics (statistic over power weight) into scratch.weighted.
template <bool absolute>
void form_statistics(const draw_setup& setup, double final_value, draw_scratch& scratch) {
    const int n = setup.n;
    const double scale = setup.scale;
    const double* dr = setup.drift;
    const double* pw = setup.power_weight.data();
    const double* p = scratch.path.data();
    double* s = scratch.statistics.data();
    double* weighted = scratch.weighted.data();
    for (int k = 0; k < n - 1; ++k) {
        const double own_shift = dr[k] * final_value;
        const double centred = p[k] - own_shift;
        const double statistic = (absolute ? std::fabs(centred) : centred) / scale;
        // The same path value, centred with the next position's drift.
        const double next_shift = dr[k + 1] * final_value;
        const double shifted = p[k] - next_shift;
        const double alternative = (absolute ? std::fabs(shifted) : shifted) / scale;
        s[k] = alternative > statistic ? alternative : statistic;
    }
    const double last_shift = dr[n - 1] * final_value;
    const double last = p[n - 1] - last_shift;
    s[n - 1] = (absolute ? std::fabs(last) : last) / scale;
    for (int k = 0; k < n; ++k) weighted[k] = s[k] / pw[k];
}

} // namespace

void simulate_draw(const draw_setup& setup, const double* deviates, R_xlen_t b,
                   const draw_results& results, draw_scratch& scratch) {
    const int n = setup.n;
    build_path(setup, deviates, deviates + n, scratch);

    // Centre by the final value; the kept path is centred with each
    // position's own drift.
    const double* p = scratch.path.data();
    const double* dr = setup.drift;
    const double final_value = p[n - 1];
    if (results.paths != nullptr) {
        double* kept = results.paths + b;
        for (int k = 0; k < n; ++k) {
            const double own_shift = dr[k] * final_value;
            kept[results.draws * k] = p[k] - own_shift;
        }
    }
    if (setup.absolute)
        form_statistics<true>(setup, final_value, scratch);
    else
        form_statistics<false>(setup, final_value, scratch);

    // The suprema: running maxima from 0, replaced only by a strictly greater
    // value, so neither takes up a NaN.
    const double* s = scratch.statistics.data();
    const double* weighted = scratch.weighted.data();
    double constant_sup = 0.0, power_sup = 0.0;
    for (int k = 0; k < n; ++k) {
        if (s[k] > constant_sup) constant_sup = s[k];
        if (weighted[k] > power_sup) power_sup = weighted[k];
    }
    // The centred value before the first position, where the path is 0.
    const double start_shift = dr[0] * final_value;
    const double start_value =
        (setup.absolute ? std::fabs(start_shift) : (-dr[0]) * final_value) / setup.scale;
    const double start_statistic = start_value > 0 ? start_value : 0.0;
    if (start_statistic > 0) {
        const double weighted_start = start_statistic / setup.floor_weight;
        if (weighted_start > power_sup) power_sup = weighted_start;
    }

    fill_profile_row(s, n, setup.penalty, setup.grid, setup.grid_levels, results.maxima + b,
                     results.draws, setup.order.data(), start_statistic,
                     scratch.envelope.data());
    results.constant[b] = start_statistic > constant_sup ? start_statistic : constant_sup;
    results.power[b] = power_sup;
}
