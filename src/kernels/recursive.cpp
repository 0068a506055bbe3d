// Recursive residuals (Brown, Durbin and Evans, "Techniques for testing the
// constancy of regression relationships over time", JRSS B 37, 1975) and the
// recursive CUSUM kernel built on them.
//
// The residuals come from the recursive least squares update: with the
// triangular factor R_t of the first t rows (R_t'R_t = X_t'X_t), f_t^2 = 1 +
// ||R_{t-1}^-T x_t||^2 and the gain g_t = R_{t-1}^-1 R_{t-1}^-T x_t / f_t^2,
// w_t = (y_t - x_t' b_{t-1}) / f_t and b_t = b_{t-1} + g_t f_t w_t. The
// factor grows a row at a time by Givens rotations, so it is that of a QR
// decomposition and never of the cross-products; the gains depend on the
// design alone and are formed once, leaving O(k) work per observation of a
// series. The first fit, on the first `start` rows, rotates the series by the
// same rotations (stored) and solves the triangle, as a QR fit would.
//
// Under normal errors with fixed regressors the w_t are independent N(0,
// sigma^2) whatever the design, so the data's and the draws' statistics have
// one distribution for each n - start.
//
// The recursive CUSUM (Brown, Durbin and Evans 1975): W(r) = (w_1 + ... +
// w_r) / (sigma_w sqrt(m)), r = 1 .. m = n - start, sigma_w the standard
// deviation of the w about their mean (denominator m - 1). Row: the largest
// |W(r)| / (1 + 2 r/m) (the linear boundary's statistic), then the largest
// |W(r)| / sqrt(r/m) over r/m >= trim (the boundary proportional to sqrt(t):
// it is trimmed at the start only, where |W| / sqrt(t) is a single
// standardised residual at t = 1/m and its supremum over all t would grow
// with m and weigh the first few residuals alone). Locations: the
// observation start + r. Path: W(1 .. m).

#include "kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// Where each part of a design lies in its doubles (T: double when it is
// formed, const double when it is read).
template <typename T>
struct recursive_parts {
    T* rows;       // n x k, row-major
    T* factor;     // k x k, upper triangle of R_start
    T* rotations;  // start x k pairs (cosine, sine)
    T* factors;    // f_t, t = start .. n - 1
    T* gains;      // m x k, row-major
};

template <typename T>
recursive_parts<T> parts_of(T* design, int n, int k, int start) {
    const std::size_t nk = static_cast<std::size_t>(n) * k;
    const std::size_t kk = static_cast<std::size_t>(k) * k;
    recursive_parts<T> parts;
    parts.rows = design;
    parts.factor = parts.rows + nk;
    parts.rotations = parts.factor + kk;
    parts.factors = parts.rotations + 2 * static_cast<std::size_t>(start) * k;
    parts.gains = parts.factors + (n - start);
    return parts;
}

} // namespace

std::size_t recursive_design_size(int n, int k, int start) {
    const std::size_t m = static_cast<std::size_t>(n - start);
    return static_cast<std::size_t>(n) * k + static_cast<std::size_t>(k) * k +
           2 * static_cast<std::size_t>(start) * k + m * (k + 1);
}

std::size_t recursive_design_scratch(int k) {
    return static_cast<std::size_t>(k) * k + 3 * static_cast<std::size_t>(k);
}

bool recursive_design(const double* Q, int n, int k, int start, double* design,
                      double* scratch) {
    const recursive_parts<double> parts = parts_of(design, n, k, start);
    double* R = scratch;
    double* x = R + static_cast<std::size_t>(k) * k;
    double* a = x + k;
    double* lengths = a + k;
    std::fill(R, R + static_cast<std::size_t>(k) * k, 0.0);
    std::fill(lengths, lengths + k, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < k; ++c) {
            x[c] = Q[i + static_cast<R_xlen_t>(c) * n];
            parts.rows[static_cast<std::size_t>(i) * k + c] = x[c];
        }
        if (i == start) {
            for (int j = 0; j < k; ++j)
                if (!(std::fabs(R[j + j * k]) > 1e-7 * std::sqrt(lengths[j]))) return false;
            std::copy(R, R + static_cast<std::size_t>(k) * k, parts.factor);
        }
        if (i >= start) {
            // R'a = x, then R u = a: u = (X'X)^-1 x over the rows before i.
            double squares = 0;
            for (int j = 0; j < k; ++j) {
                double v = x[j];
                for (int p = 0; p < j; ++p) v -= R[p + j * k] * a[p];
                a[j] = v / R[j + j * k];
                squares += a[j] * a[j];
            }
            for (int j = k - 1; j >= 0; --j) {
                double v = a[j];
                for (int p = j + 1; p < k; ++p) v -= R[j + p * k] * a[p];
                a[j] = v / R[j + j * k];
            }
            const double f2 = 1 + squares;
            const int t = i - start;
            parts.factors[t] = std::sqrt(f2);
            for (int c = 0; c < k; ++c) parts.gains[static_cast<std::size_t>(t) * k + c] = a[c] / f2;
        }
        for (int c = 0; c < k; ++c) lengths[c] += x[c] * x[c];
        // The row into the factor, its entries zeroed one by one.
        for (int j = 0; j < k; ++j) {
            const double r = R[j + j * k];
            const double rho = std::hypot(r, x[j]);
            const double cosine = rho > 0 ? r / rho : 1.0;
            const double sine = rho > 0 ? x[j] / rho : 0.0;
            if (i < start) {
                double* pair = parts.rotations + 2 * (static_cast<std::size_t>(i) * k + j);
                pair[0] = cosine;
                pair[1] = sine;
            }
            R[j + j * k] = rho;
            for (int l = j + 1; l < k; ++l) {
                const double rl = R[j + l * k];
                R[j + l * k] = cosine * rl + sine * x[l];
                x[l] = cosine * x[l] - sine * rl;
            }
        }
    }
    return true;
}

void recursive_residuals(const double* e, int n, int k, int start, const double* design,
                         double* w, double* b) {
    const recursive_parts<const double> parts = parts_of(design, n, k, start);
    // The first fit: the series rotated as the rows were, then R b = z.
    std::fill(b, b + k, 0.0);
    for (int i = 0; i < start; ++i) {
        double rest = e[i];
        const double* pair = parts.rotations + 2 * static_cast<std::size_t>(i) * k;
        for (int j = 0; j < k; ++j) {
            const double cosine = pair[2 * j], sine = pair[2 * j + 1];
            const double z = b[j];
            b[j] = cosine * z + sine * rest;
            rest = cosine * rest - sine * z;
        }
    }
    const double* R = parts.factor;
    for (int j = k - 1; j >= 0; --j) {
        double v = b[j];
        for (int p = j + 1; p < k; ++p) v -= R[j + p * k] * b[p];
        b[j] = v / R[j + j * k];
    }
    for (int i = start; i < n; ++i) {
        const double* row = parts.rows + static_cast<std::size_t>(i) * k;
        double fitted = 0;
        for (int c = 0; c < k; ++c) fitted += row[c] * b[c];
        const double v = e[i] - fitted;
        const int t = i - start;
        w[t] = v / parts.factors[t];
        const double* gain = parts.gains + static_cast<std::size_t>(t) * k;
        for (int c = 0; c < k; ++c) b[c] += gain[c] * v;
    }
}

double recursive_sigma(const double* w, int m) {
    double sum = 0;
    for (int t = 0; t < m; ++t) sum += w[t];
    const double mean = sum / m;
    double squares = 0;
    for (int t = 0; t < m; ++t) squares += (w[t] - mean) * (w[t] - mean);
    return std::sqrt(squares / (m - 1));
}

recursive_setup::recursive_setup(SEXP setup, const char* kernel) {
    k = setup_count(setup, kernel, "k", 1, 1000);
    R_xlen_t size = 0;
    const double* basis = setup_doubles(setup, kernel, "basis", -1, &size);
    if (size % k != 0 || size / k < k + 2 || size / k >= INT_MAX)
        throw std::invalid_argument(std::string("The setup of the ") + kernel +
                                    " kernel: `basis` must be n x k with n >= k + 2.");
    n = static_cast<int>(size / k);
    start = setup_count(setup, kernel, "start", k, n - 2);
    m = n - start;
    design.resize(recursive_design_size(n, k, start));
    std::vector<double> scratch(recursive_design_scratch(k));
    if (!recursive_design(basis, n, k, start, design.data(), scratch.data()))
        throw std::invalid_argument(std::string("The setup of the ") + kernel +
                                    " kernel: the first `start` rows of `basis` have rank "
                                    "below k.");
}

namespace {

class rec_cusum_kernel : public statistics_kernel {
  public:
    explicit rec_cusum_kernel(SEXP setup) : recursive_(setup, "rec_cusum") {
        trim_ = setup_doubles(setup, "rec_cusum", "trim", 1)[0];
        if (!(trim_ >= 0 && trim_ < 1))
            throw std::invalid_argument(
                "The setup of the rec_cusum kernel: `trim` must be from 0 to below 1.");
        root_m_ = std::sqrt(static_cast<double>(recursive_.m));
    }

    int positions() const override { return recursive_.n; }
    int width() const override { return 2; }
    int path_length() const override { return recursive_.m; }
    std::size_t scratch_size() const override {
        return std::max(2 * static_cast<std::size_t>(recursive_.m) + recursive_.k,
                        recursive_design_scratch(recursive_.k));
    }
    double cost() const override {
        return 4.0 * recursive_.n * recursive_.k + 12.0 * recursive_.m;
    }

    double compute(const double* e, double sigma, const kernel_row& out,
                   double* scratch) const override {
        return compute_in_design(e, sigma, out, scratch, recursive_.design.data());
    }

    std::size_t design_size() const override { return recursive_.design.size(); }

    bool form_design(const double* Q, int k, double* design, double* scratch) const override {
        return k == recursive_.k &&
               recursive_design(Q, recursive_.n, k, recursive_.start, design, scratch);
    }

    double compute_in_design(const double* e, double sigma, const kernel_row& out,
                             double* scratch, const double* design) const override {
        const int m = recursive_.m;
        double* w = scratch;
        double* W = w + m;
        recursive_residuals(e, recursive_.n, recursive_.k, recursive_.start, design, w, W + m);
        if (std::isnan(sigma)) sigma = recursive_sigma(w, m);
        cusum_path(w, m, sigma * root_m_, W);
        double linear = 0, root = 0;
        int linear_at = 0, root_at = 0;
        for (int r = 1; r <= m; ++r) {
            const double t = static_cast<double>(r) / m;
            const double a = std::fabs(W[r - 1]);
            if (out.path != nullptr) out.path[(r - 1) * out.stride] = W[r - 1];
            const double v = a / (1 + 2 * t);
            if (v > linear) {
                linear = v;
                linear_at = r;
            }
            if (t >= trim_) {
                const double s = a / std::sqrt(t);
                if (s > root) {
                    root = s;
                    root_at = r;
                }
            }
        }
        out.values[0] = linear;
        out.values[out.stride] = root;
        if (out.locations != nullptr) {
            out.locations[0] = linear_at == 0 ? 0 : recursive_.start + linear_at;
            out.locations[out.stride] = root_at == 0 ? 0 : recursive_.start + root_at;
        }
        return sigma;
    }

  private:
    recursive_setup recursive_;
    double trim_ = 0, root_m_ = 0;
};

} // namespace

std::unique_ptr<statistics_kernel> make_rec_cusum_kernel(SEXP setup) {
    return std::unique_ptr<statistics_kernel>(new rec_cusum_kernel(setup));
}
