// The F kernel: the F (Chow) statistic of a change in all coefficients at
// every candidate date, and its supremum (Andrews, Econometrica 61, 1993),
// average and exponential average (Andrews and Ploberger, Econometrica 62,
// 1994), in one pass over the positions.
//
// With Q an orthonormal basis of the model matrix's columns, residuals e of
// the full fit and the cumulated scores S_j = Q_1 e_1 + ... + Q_j e_j, the
// reduction of the residual sum of squares by a change after observation j
// is S_j' (A_j^-1 + B_j^-1) S_j, A_j and B_j the cross-products of Q's rows
// up to j and after it. The weights A_j^-1 + B_j^-1 depend on the design
// alone and are computed once (f_weights()).
//
// Row: sup-F, ave-F, exp-F. Path: F at each candidate.

#define USE_FC_LEN_T
#include "kernels.h"

#include <R_ext/Lapack.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>

#ifndef FCONE
#define FCONE
#endif

namespace {

// The mean as R's mean() takes it, so that ave-F is mean(F) to the bit: a
// long double sum over the count, then the mean of the deviations from it
// added back.
double mean_of(const double* x, int count) {
    long double sum = 0;
    for (int i = 0; i < count; ++i) sum += x[i];
    if (R_FINITE(static_cast<double>(sum))) {
        sum /= count;
    } else {
        // Perhaps only the sum overflowed: the terms over the count may not.
        sum = 0;
        for (int i = 0; i < count; ++i) sum += x[i] / count;
    }
    if (R_FINITE(static_cast<double>(sum))) {
        long double correction = 0;
        for (int i = 0; i < count; ++i) correction += x[i] - sum;
        sum += correction / count;
    }
    return static_cast<double>(sum);
}

class supf_kernel : public statistics_kernel {
  public:
    explicit supf_kernel(SEXP setup) {
        k_ = setup_count(setup, "supf", "k", 1, 1000);
        R_xlen_t size = 0;
        basis_ = setup_doubles(setup, "supf", "basis", -1, &size);
        if (size % k_ != 0 || size / k_ < 2 * k_ + 1 || size / k_ >= INT_MAX)
            throw std::invalid_argument(
                "The setup of the supf kernel: `basis` must be n x k with n > 2k.");
        n_ = static_cast<int>(size / k_);
        first_ = setup_count(setup, "supf", "first", 1, n_ - 1);
        last_ = setup_count(setup, "supf", "last", first_, n_ - 1);
        candidates_ = last_ - first_ + 1;
        pairs_ = k_ * (k_ + 1) / 2;
        weights_ = setup_doubles(setup, "supf", "weights",
                                 static_cast<R_xlen_t>(candidates_) * pairs_);
        df_ = static_cast<double>(n_ - 2 * k_);
        exact_ = 8.0 * n_ * DBL_EPSILON;
        for (int b = 0; b < k_; ++b)
            for (int a = 0; a <= b; ++a) {
                pair_first_.push_back(a);
                pair_second_.push_back(b);
            }
    }

    int positions() const override { return n_; }
    int width() const override { return 3; }
    int path_length() const override { return candidates_; }
    std::size_t scratch_size() const override {
        return static_cast<std::size_t>(k_) + static_cast<std::size_t>(candidates_);
    }
    double cost() const override {
        return 2.0 * n_ * k_ + 3.0 * candidates_ * pairs_ + 20.0 * candidates_;
    }

    double compute(const double* e, double, const kernel_row& out,
                   double* scratch) const override {
        const int n = n_, k = k_;
        double squares = 0;
        for (int i = 0; i < n; ++i) squares += e[i] * e[i];
        double* scores = scratch;
        double* f = scratch + k;
        std::fill(scores, scores + k, 0.0);
        for (int i = 0; i < last_; ++i) {
            for (int c = 0; c < k; ++c) scores[c] += basis_[i + static_cast<R_xlen_t>(c) * n] * e[i];
            if (i + 1 < first_) continue;
            const int candidate = i + 1 - first_;
            double reduction = 0;
            for (int p = 0; p < pairs_; ++p)
                reduction += scores[pair_first_[p]] * scores[pair_second_[p]] *
                             weights_[candidate + static_cast<R_xlen_t>(p) * candidates_];
            // RSS1 + RSS2 is a difference of two sums, each rounded by up
            // to some n eps of its size: below that it is rounding, of
            // either sign, and so is any F computed from it. Two regimes
            // that fit exactly, whose remainder is 0 but for rounding, then
            // get F infinite however the rounding falls.
            const double remaining = squares - reduction;
            f[candidate] = remaining <= exact_ * squares ? R_PosInf
                                                         : reduction / (remaining / df_);
        }
        double sup = f[0];
        int sup_at = 0;
        for (int j = 0; j < candidates_; ++j) {
            if (f[j] > sup) {
                sup = f[j];
                sup_at = j;
            }
        }
        // Halving is exact, so the largest F / 2 is sup / 2; subtracting it
        // keeps every exponential from overflowing.
        const double largest = sup / 2;
        double exponentials = 0;
        for (int j = 0; j < candidates_; ++j) exponentials += std::exp(f[j] / 2 - largest);
        out.values[0] = sup;
        out.values[out.stride] = mean_of(f, candidates_);
        out.values[2 * out.stride] =
            std::isinf(largest) ? R_PosInf : largest + std::log(exponentials / candidates_);
        if (out.locations != nullptr) {
            out.locations[0] = sup > 0 ? first_ + sup_at : 0;
            out.locations[out.stride] = NA_INTEGER;
            out.locations[2 * out.stride] = NA_INTEGER;
        }
        if (out.path != nullptr)
            for (int j = 0; j < candidates_; ++j) out.path[j * out.stride] = f[j];
        return NA_REAL;
    }

  private:
    int n_ = 0, k_ = 0, first_ = 0, last_ = 0, candidates_ = 0, pairs_ = 0;
    double df_ = 0, exact_ = 0;
    const double* basis_ = nullptr;
    const double* weights_ = nullptr;
    std::vector<int> pair_first_, pair_second_;
};

// The inverse of the symmetric k x k matrix whose upper triangle is
// `entries` (pairs column by column) into the upper triangle of `inverse`
// (k x k, column-major); false when it is singular as R's solve() judges.
bool invert(const double* entries, int k, std::vector<double>& inverse,
            std::vector<double>& work, std::vector<int>& iwork) {
    int p = 0;
    double norm = 0;
    for (int b = 0; b < k; ++b)
        for (int a = 0; a <= b; ++a, ++p) {
            inverse[a + b * k] = entries[p];
            inverse[b + a * k] = entries[p];
        }
    for (int b = 0; b < k; ++b) {
        double column = 0;
        for (int a = 0; a < k; ++a) column += std::fabs(inverse[a + b * k]);
        norm = std::max(norm, column);
    }
    int info = 0;
    F77_CALL(dpotrf)("U", &k, inverse.data(), &k, &info FCONE);
    if (info != 0) return false;
    double rcond = 0;
    F77_CALL(dpocon)("U", &k, inverse.data(), &k, &norm, &rcond, work.data(), iwork.data(),
                     &info FCONE);
    if (info != 0 || !(rcond >= DBL_EPSILON)) return false;
    F77_CALL(dpotri)("U", &k, inverse.data(), &k, &info FCONE);
    return info == 0;
}

// A single integer, held by the returned handle.
Rcpp::IntegerVector count_vector(int value) {
    return Rcpp::IntegerVector(unwinding([value] { return Rf_ScalarInteger(value); }));
}

} // namespace

std::unique_ptr<statistics_kernel> make_supf_kernel(SEXP setup) {
    return std::unique_ptr<statistics_kernel>(new supf_kernel(setup));
}

SEXP f_weights(const double* Q, int n, int k, int first, int last) {
    const int pairs = k * (k + 1) / 2;
    const int candidates = last - first + 1;
    std::vector<double> products(pairs), before(pairs, 0.0);
    // The cross-products after each candidate, summed from the end.
    std::vector<double> after(static_cast<std::size_t>(candidates) * pairs);
    std::vector<double> running(pairs, 0.0);
    auto row_products = [&](int i) {
        int p = 0;
        for (int b = 0; b < k; ++b)
            for (int a = 0; a <= b; ++a, ++p)
                products[p] = Q[i + static_cast<R_xlen_t>(a) * n] * Q[i + static_cast<R_xlen_t>(b) * n];
    };
    for (int i = n - 1; i >= first; --i) {
        row_products(i);
        for (int p = 0; p < pairs; ++p) running[p] += products[p];
        // Row i (0-based) is the first after candidate j = i (1-based).
        if (i <= last)
            for (int p = 0; p < pairs; ++p)
                after[(i - first) + static_cast<std::size_t>(p) * candidates] = running[p];
    }
    Rcpp::NumericMatrix weights = result_matrix(candidates, pairs);
    std::vector<double> inverse_before(k * k), inverse_after(k * k), entries(pairs),
        work(3 * k);
    std::vector<int> iwork(k);
    for (int i = 0; i < last; ++i) {
        row_products(i);
        for (int p = 0; p < pairs; ++p) before[p] += products[p];
        const int j = i + 1;
        if (j < first) continue;
        const int candidate = j - first;
        for (int p = 0; p < pairs; ++p)
            entries[p] = after[candidate + static_cast<std::size_t>(p) * candidates];
        if (!invert(before.data(), k, inverse_before, work, iwork) ||
            !invert(entries.data(), k, inverse_after, work, iwork))
            return named_list({{"weights", R_NilValue}, {"singular", count_vector(j)}});
        int p = 0;
        for (int b = 0; b < k; ++b)
            for (int a = 0; a <= b; ++a, ++p) {
                const double entry = inverse_before[a + b * k] + inverse_after[a + b * k];
                weights[candidate + static_cast<R_xlen_t>(p) * candidates] =
                    a == b ? entry : 2 * entry;
            }
    }
    return named_list({{"weights", weights}, {"singular", count_vector(0)}});
}
