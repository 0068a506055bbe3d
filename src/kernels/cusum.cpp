// The CUSUM kernel: the OLS-based CUSUM path of residuals (Ploberger and
// Kramer, Econometrica 60, 1992), its largest absolute value, the largest of
// its absolute values over their standard deviations within the window
// (Csorgo and Horvath, Limit Theorems in Change-Point Analysis, 1997), and
// its profile maxima over a grid of penalty levels through the row envelope.
//
// Row: CUSUM, standardised CUSUM, then the profile maximum at each level.
// Path: P[j] = (e[1] + ... + e[j]) / (sigma sqrt(n)).

#include "kernels.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "../rounded_products.h"

namespace {

class cusum_kernel : public statistics_kernel {
  public:
    explicit cusum_kernel(SEXP setup) {
        R_xlen_t n = 0;
        standardising_ = setup_doubles(setup, "cusum", "standardising", -1, &n);
        if (n < 2 || n >= INT_MAX) throw std::invalid_argument(
            "The setup of the cusum kernel: `standardising` must have 2 or more positions.");
        n_ = static_cast<int>(n);
        penalty_ = setup_doubles(setup, "cusum", "penalty", n);
        R_xlen_t levels = 0;
        grid_ = setup_doubles(setup, "cusum", "grid", -1, &levels);
        if (levels < 1 || levels > INT_MAX - 2) throw std::invalid_argument(
            "The setup of the cusum kernel: `grid` must have 1 or more levels.");
        levels_ = static_cast<int>(levels);
        residual_df_ = setup_count(setup, "cusum", "residual_df", 1, n_);
        trim_ = setup_doubles(setup, "cusum", "trim", 1)[0];
        root_n_ = std::sqrt(static_cast<double>(n_));
        order_ = descending_order(penalty_, n_);
    }

    int positions() const override { return n_; }
    int width() const override { return 2 + levels_; }
    int path_length() const override { return n_; }
    std::size_t scratch_size() const override {
        return static_cast<std::size_t>(n_) + envelope_size(static_cast<std::size_t>(n_));
    }
    double cost() const override { return 8.0 * n_ + 4.0 * levels_; }

    double compute(const double* e, double sigma, const kernel_row& out,
                   double* scratch) const override {
        return compute_in_design(e, sigma, out, scratch, standardising_);
    }

    std::size_t design_size() const override { return static_cast<std::size_t>(n_); }

    // The standardising factors of a design, as cusum_standard_deviations()
    // forms the data's: the path's variance (j - ||Q'1_j||^2) / n, and 1 /
    // its root within the window, 0 outside.
    bool form_design(const double* Q, int k, double* design, double* scratch) const override {
        const int n = n_;
        // k < n doubles of the scratch, which compute() overwrites after.
        double* running = scratch;
        std::fill(running, running + k, 0.0);
        double largest = 0;
        for (int j = 0; j < n; ++j) {
            double squares = 0;
            for (int c = 0; c < k; ++c) {
                running[c] += Q[j + static_cast<R_xlen_t>(c) * n];
                squares += running[c] * running[c];
            }
            const double variance =
                j == n - 1 ? 0.0 : std::max((static_cast<double>(j + 1) - squares) / n, 0.0);
            design[j] = variance;
            largest = std::max(largest, variance);
        }
        const double floor = std::sqrt(DBL_EPSILON) * largest;
        for (int j = 0; j < n; ++j) {
            const double q = static_cast<double>(j + 1) / n;
            const bool window = q >= trim_ && q <= 1 - trim_ && design[j] > floor;
            design[j] = window ? 1 / std::sqrt(design[j]) : 0.0;
        }
        return true;
    }

    double compute_in_design(const double* e, double sigma, const kernel_row& out,
                             double* scratch, const double* standardising) const override {
        const int n = n_;
        if (std::isnan(sigma)) sigma = residual_sigma(e, n, residual_df_);
        double* size = scratch;
        cusum_path(e, n, sigma * root_n_, size);
        double cusum = 0, standardised = 0;
        int cusum_at = 0, standardised_at = 0;
        for (int j = 0; j < n; ++j) {
            const double p = size[j];
            const double a = std::fabs(p);
            size[j] = a;
            if (out.path != nullptr) out.path[j * out.stride] = p;
            if (a > cusum) {
                cusum = a;
                cusum_at = j + 1;
            }
            // 0 outside the window, where it can neither win nor be located.
            const double s = a * standardising[j];
            if (s > standardised) {
                standardised = s;
                standardised_at = j + 1;
            }
        }
        out.values[0] = cusum;
        out.values[out.stride] = standardised;
        fill_profile_row(size, n, penalty_, grid_, levels_, out.values + 2 * out.stride,
                         out.stride, order_.data(), 0.0, scratch + n);
        if (out.locations != nullptr) {
            out.locations[0] = cusum_at;
            out.locations[out.stride] = standardised_at;
            for (int g = 0; g < levels_; ++g) {
                // The first position whose penalised value is the largest
                // above 0, as the envelope's maximum is.
                double best = 0;
                int at = 0;
                for (int j = 0; j < n; ++j) {
                    const double v = size[j] - grid_[g] * penalty_[j];
                    if (v > best) {
                        best = v;
                        at = j + 1;
                    }
                }
                out.locations[(2 + g) * out.stride] = at;
            }
        }
        return sigma;
    }

  private:
    int n_ = 0, levels_ = 0, residual_df_ = 0;
    double root_n_ = 0, trim_ = 0;
    const double* standardising_ = nullptr;
    const double* penalty_ = nullptr;
    const double* grid_ = nullptr;
    std::vector<int> order_;
};

} // namespace

double residual_sigma(const double* e, int n, int df) {
    double squares = 0;
    for (int i = 0; i < n; ++i) squares += e[i] * e[i];
    return std::sqrt(squares / df);
}

void cusum_path(const double* e, int n, double divisor, double* path) {
    // Each value from the running sum, not from the value before it: the
    // rounding of one division never carries into the next.
    double running = 0;
    for (int j = 0; j < n; ++j) {
        running += e[j];
        path[j] = running / divisor;
    }
}

std::unique_ptr<statistics_kernel> make_cusum_kernel(SEXP setup) {
    return std::unique_ptr<statistics_kernel>(new cusum_kernel(setup));
}
