// The MOSUM kernels: moving sums of residuals over windows of `width`
// observations (Chu, Hornik and Kuan, "MOSUM tests for parameter constancy",
// Biometrika 82, 1995), of OLS residuals ("mosum") or of recursive residuals
// ("rec_mosum", see recursive.cpp).
//
// OLS: M(l) = (e_{l+1} + ... + e_{l+width}) / (sigma sqrt(n)), l = 0 .. n -
// width, sigma the residual standard deviation (denominator n - k).
// Recursive: M(l) = (w_{l+1} + ... + w_{l+width}) / (sigma_w sqrt(m)), l = 0
// .. m - width, over the m = n - start recursive residuals, sigma_w their
// standard deviation about their mean (denominator m - 1).
//
// Each moving sum is a difference of the CUSUM path (cusum_path()): M(l) =
// P(l + width) - P(l), with P(0) = 0.
//
// Row: the largest |M(l)|. Location: the first observation of its window
// (l + 1; start + l + 1 for recursive residuals). Path: M(0 .. last).

#include "kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

class mosum_kernel : public statistics_kernel {
  public:
    // The OLS moving sums.
    explicit mosum_kernel(SEXP setup) {
        n_ = setup_count(setup, "mosum", "n", 2, INT_MAX - 1);
        residual_df_ = setup_count(setup, "mosum", "residual_df", 1, n_);
        length_ = n_;
        width_ = setup_count(setup, "mosum", "width", 1, n_);
    }

    // The recursive moving sums.
    explicit mosum_kernel(std::unique_ptr<recursive_setup> recursive, SEXP setup)
        : recursive_(std::move(recursive)) {
        n_ = recursive_->n;
        length_ = recursive_->m;
        offset_ = recursive_->start;
        width_ = setup_count(setup, "rec_mosum", "width", 1, length_);
    }

    int positions() const override { return n_; }
    int width() const override { return 1; }
    int path_length() const override { return length_ - width_ + 1; }
    std::size_t scratch_size() const override {
        // The path; for recursive residuals also the residuals and the fit.
        const std::size_t own =
            static_cast<std::size_t>(length_) +
            (recursive_ ? static_cast<std::size_t>(length_) + recursive_->k : 0);
        return recursive_ ? std::max(own, recursive_design_scratch(recursive_->k)) : own;
    }
    double cost() const override {
        return (recursive_ ? 4.0 * n_ * recursive_->k : 0.0) + 10.0 * length_;
    }

    double compute(const double* e, double sigma, const kernel_row& out,
                   double* scratch) const override {
        return compute_in_design(e, sigma, out, scratch,
                                 recursive_ ? recursive_->design.data() : nullptr);
    }

    std::size_t design_size() const override {
        return recursive_ ? recursive_->design.size() : 0;
    }

    bool form_design(const double* Q, int k, double* design, double* scratch) const override {
        if (!recursive_) return statistics_kernel::form_design(Q, k, design, scratch);
        return k == recursive_->k &&
               recursive_design(Q, n_, k, recursive_->start, design, scratch);
    }

    double compute_in_design(const double* e, double sigma, const kernel_row& out,
                             double* scratch, const double* design) const override {
        const double* series = e;
        double* path = scratch;
        if (recursive_) {
            double* w = scratch + length_;
            recursive_residuals(e, n_, recursive_->k, recursive_->start, design, w,
                                w + length_);
            if (std::isnan(sigma)) sigma = recursive_sigma(w, length_);
            series = w;
        } else if (std::isnan(sigma)) {
            sigma = residual_sigma(e, n_, residual_df_);
        }
        cusum_path(series, length_, sigma * std::sqrt(static_cast<double>(length_)), path);
        double largest = 0;
        int at = 0;
        for (int l = 0; l + width_ <= length_; ++l) {
            const double moving = path[l + width_ - 1] - (l > 0 ? path[l - 1] : 0.0);
            if (out.path != nullptr) out.path[l * out.stride] = moving;
            const double a = std::fabs(moving);
            if (a > largest) {
                largest = a;
                at = l + 1;
            }
        }
        out.values[0] = largest;
        if (out.locations != nullptr) out.locations[0] = at == 0 ? 0 : offset_ + at;
        return sigma;
    }

  private:
    std::unique_ptr<recursive_setup> recursive_;
    int n_ = 0, residual_df_ = 0, length_ = 0, width_ = 0, offset_ = 0;
};

} // namespace

std::unique_ptr<statistics_kernel> make_mosum_kernel(SEXP setup) {
    return std::unique_ptr<statistics_kernel>(new mosum_kernel(setup));
}

std::unique_ptr<statistics_kernel> make_rec_mosum_kernel(SEXP setup) {
    std::unique_ptr<recursive_setup> recursive(new recursive_setup(setup, "rec_mosum"));
    return std::unique_ptr<statistics_kernel>(new mosum_kernel(std::move(recursive), setup));
}
