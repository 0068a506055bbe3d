// The moving-estimates kernel (Chu, Hornik and Kuan, "The moving-estimates
// test for parameter stability", Econometric Theory 11, 1995): the
// coefficients fitted on windows of `width` observations against those of
// the whole sample.
//
// The process at window l (observations l + 1 .. l + width, l = 0 .. n -
// width) is
//   Z(l) = sqrt(width) / (sigma sqrt(n)) (X'X / n)^{1/2} (b_l - b),
// b_l the OLS coefficients on the window, b on the whole sample, sigma the
// residual standard deviation (denominator n - k) and (X'X)^{1/2} the
// symmetric square root, as the paper scales the process so that its limit
// has k independent components. From the OLS residuals e the difference
// b_l - b is the window's OLS fit of e (X b fits the window exactly). With Q
// an orthonormal basis of X's columns, X = Q T, the fit of e on the window
// is T^-1 A_l^-1 c_l, A_l and c_l the sums of Q_i Q_i' and Q_i e_i over the
// window; and (X'X)^{1/2} T^-1 = U is orthogonal (U = V W' for T = W D V').
// So
//   Z(l) = sqrt(width) / (sigma n) U A_l^-1 c_l,
// U A_l^-1 depends on the design alone (me_weights(), formed once), and
// c_l slides along the series, a row added and a row removed: O(k^2) work a
// window for each series.
//
// Row: the largest |Z_j(l)| over windows and coefficients, then the largest
// over windows for each coefficient j = 1 .. k. Locations: the first
// observation of the window that reaches it (l + 1). Path: Z_j(l), the
// windows of coefficient 1, then those of coefficient 2, and so on.

#include "kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

class me_kernel : public statistics_kernel {
  public:
    explicit me_kernel(SEXP setup) {
        k_ = setup_count(setup, "me", "k", 1, 1000);
        R_xlen_t size = 0;
        const double* basis = setup_doubles(setup, "me", "basis", -1, &size);
        if (size % k_ != 0 || size / k_ < k_ + 1 || size / k_ >= INT_MAX)
            throw std::invalid_argument(
                "The setup of the me kernel: `basis` must be n x k with n > k.");
        n_ = static_cast<int>(size / k_);
        width_ = setup_count(setup, "me", "width", k_, n_);
        residual_df_ = setup_count(setup, "me", "residual_df", 1, n_);
        windows_ = n_ - width_ + 1;
        const std::size_t kk = static_cast<std::size_t>(k_) * k_;
        weights_ = setup_doubles(setup, "me", "weights", static_cast<R_xlen_t>(kk) * windows_);
        rows_.resize(static_cast<std::size_t>(n_) * k_);
        for (int i = 0; i < n_; ++i)
            for (int c = 0; c < k_; ++c)
                rows_[static_cast<std::size_t>(i) * k_ + c] = basis[i + static_cast<R_xlen_t>(c) * n_];
    }

    int positions() const override { return n_; }
    int width() const override { return 1 + k_; }
    int path_length() const override { return windows_ * k_; }
    std::size_t scratch_size() const override { return 2 * static_cast<std::size_t>(k_); }
    double cost() const override {
        return 2.0 * n_ + windows_ * (4.0 * k_ + 2.0 * k_ * k_);
    }

    double compute(const double* e, double sigma, const kernel_row& out,
                   double* scratch) const override {
        const int k = k_;
        if (std::isnan(sigma)) sigma = residual_sigma(e, n_, residual_df_);
        const double scale = std::sqrt(static_cast<double>(width_)) / (sigma * n_);
        double* sums = scratch;
        double* z = sums + k;
        std::fill(sums, sums + k, 0.0);
        for (int i = 0; i < width_; ++i)
            for (int c = 0; c < k; ++c) sums[c] += rows_[static_cast<std::size_t>(i) * k + c] * e[i];
        const std::size_t kk = static_cast<std::size_t>(k) * k;
        // The overall largest first, then each coefficient's.
        for (int j = 0; j <= k; ++j) {
            out.values[j * out.stride] = 0;
            if (out.locations != nullptr) out.locations[j * out.stride] = 0;
        }
        for (int l = 0; l < windows_; ++l) {
            if (l > 0) {
                const double* added = rows_.data() + static_cast<std::size_t>(l + width_ - 1) * k;
                const double* removed = rows_.data() + static_cast<std::size_t>(l - 1) * k;
                const double in = e[l + width_ - 1], off = e[l - 1];
                for (int c = 0; c < k; ++c) sums[c] += added[c] * in - removed[c] * off;
            }
            const double* weights = weights_ + l * kk;
            for (int j = 0; j < k; ++j) {
                double v = 0;
                for (int p = 0; p < k; ++p) v += weights[j + p * k] * sums[p];
                z[j] = scale * v;
            }
            for (int j = 0; j < k; ++j) {
                if (out.path != nullptr)
                    out.path[(static_cast<R_xlen_t>(j) * windows_ + l) * out.stride] = z[j];
                const double a = std::fabs(z[j]);
                double* best = out.values + (1 + j) * out.stride;
                if (a > *best) {
                    *best = a;
                    if (out.locations != nullptr) out.locations[(1 + j) * out.stride] = l + 1;
                }
            }
        }
        // The first coefficient of the largest maxima.
        for (int j = 0; j < k; ++j) {
            const double a = out.values[(1 + j) * out.stride];
            if (a > out.values[0]) {
                out.values[0] = a;
                if (out.locations != nullptr)
                    out.locations[0] = out.locations[(1 + j) * out.stride];
            }
        }
        return sigma;
    }

  private:
    int n_ = 0, k_ = 0, width_ = 0, residual_df_ = 0, windows_ = 0;
    const double* weights_ = nullptr;
    std::vector<double> rows_;
};

// Adds a * (row row') to the k x k matrix `sum` (column-major, both
// triangles).
void add_products(double* sum, const double* row, int k, double a) {
    for (int q = 0; q < k; ++q)
        for (int p = 0; p < k; ++p) sum[p + q * k] += a * row[p] * row[q];
}

} // namespace

std::unique_ptr<statistics_kernel> make_me_kernel(SEXP setup) {
    return std::unique_ptr<statistics_kernel>(new me_kernel(setup));
}

SEXP me_weights(const double* Q, int n, int k, const double* rotation, int width) {
    const int windows = n - width + 1;
    const std::size_t kk = static_cast<std::size_t>(k) * k;
    std::vector<double> rows(static_cast<std::size_t>(n) * k);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < k; ++c)
            rows[static_cast<std::size_t>(i) * k + c] = Q[i + static_cast<R_xlen_t>(c) * n];
    Rcpp::NumericMatrix weights = result_matrix(static_cast<int>(kk), windows);
    std::vector<double> sums(kk), inverse(kk), work(kk);
    for (int l = 0; l < windows; ++l) {
        if (l % 32 == 0) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int i = l; i < l + width; ++i)
                add_products(sums.data(), rows.data() + static_cast<std::size_t>(i) * k, k, 1.0);
        } else {
            add_products(sums.data(), rows.data() + static_cast<std::size_t>(l + width - 1) * k,
                         k, 1.0);
            add_products(sums.data(), rows.data() + static_cast<std::size_t>(l - 1) * k, k,
                         -1.0);
        }
        if (!spd_inverse(sums.data(), k, inverse.data(), work.data()))
            return named_list({{"weights", R_NilValue}, {"singular", count_vector(l + 1)}});
        double* out = weights.begin() + static_cast<std::size_t>(l) * kk;
        for (int q = 0; q < k; ++q)
            for (int p = 0; p < k; ++p) {
                double v = 0;
                for (int s = 0; s < k; ++s) v += rotation[p + s * k] * inverse[s + q * k];
                out[p + q * k] = v;
            }
    }
    return named_list({{"weights", weights}, {"singular", count_vector(0)}});
}
