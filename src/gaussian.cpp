// The Gaussian reference simulation: validation, results, and each draw's
// path and statistics through the shared draw loop (draw_loop.cpp), which
// takes 2 n deviates a draw (two series of n) from R's stream, on one thread
// or on a team of threads.
//
// An interrupted call leaves R's generator past the deviates drawn so far;
// under L'Ecuyer-CMRG with Inversion, 4 n (b + 1) uniforms past the start, b
// the last of draws 0, 1000, 2000, ... handed out when the interrupt was
// seen.

#include "kestrun.h"

#include <climits>

namespace {

// Elementary steps of one draw, for deciding whether threads pay and when to
// poll.
double draw_cost(int n, R_xlen_t levels) {
    return 40.0 * n + 2.0 * static_cast<double>(levels);
}

} // namespace

Rcpp::List direct_gaussian_cpp(const gaussian_settings& settings) {
    Rcpp::RNGScope rng_scope;
    const Rcpp::NumericVector& cumulative_weights = settings.cumulative_weights;
    const Rcpp::NumericVector& grid = settings.grid;
    const double scale = settings.scale;
    const int draws = settings.draws;
    const bool keep_paths = settings.keep_paths;
    const double weight_floor = settings.weight_floor;

    const R_xlen_t length = cumulative_weights.size();
    // n = INT_MAX would overflow the envelope's count + 1.
    bool valid = length > 1 && length < INT_MAX;
    for (const Rcpp::NumericVector* v :
         {&settings.total_weights, &settings.levels, &settings.total_loadings,
          &settings.penalty, &settings.weight_base, &settings.drift})
        valid = valid && v->size() == length;
    valid = valid && draws > 0 && grid.size() > 0 && grid.size() <= INT_MAX &&
            R_finite(scale) && !(scale <= 0) && R_finite(weight_floor) &&
            !(weight_floor <= 0);
    if (!valid) Rcpp::stop("Invalid Gaussian reference dimensions or scale.");
    const int requested = requested_threads();

    const int n = static_cast<int>(length);
    const int levels_count = static_cast<int>(grid.size());

    // Every element of the results is written by its draw before they reach
    // R, so they are not zero-filled first. Declared in reverse order of
    // release on an exception.
    Rcpp::NumericMatrix maxima = result_matrix(draws, levels_count);
    Rcpp::NumericMatrix paths = keep_paths ? result_matrix(draws, n) : result_matrix(0, 0);
    Rcpp::NumericVector power = result_vector(draws);
    Rcpp::NumericVector constant = result_vector(draws);
    const draw_setup setup = make_draw_setup(settings);
    const draw_results results{maxima.begin(), keep_paths ? paths.begin() : nullptr,
                               constant.begin(), power.begin(), draws};
    std::vector<draw_scratch> scratch;
    const draw_plan plan{n, 2, draws, draw_cost(n, levels_count),
                         [&](int members) {
                             scratch.reserve(static_cast<std::size_t>(members));
                             for (int m = 0; m < members; ++m) scratch.emplace_back(n);
                         },
                         [&](R_xlen_t b, double* deviates, int member) {
                             simulate_draw(setup, deviates, b, results,
                                           scratch[static_cast<std::size_t>(member)]);
                         }};
    run_draws(plan, requested);

    return named_list({{"maxima", maxima}, {"paths", paths},
                       {"constant", constant}, {"power", power}});
}
