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
// The robust forms replace F by the Wald statistic with a sandwich
// covariance of the two regimes' coefficients, from the residuals of the fit
// without a change (one pass for every j) or from each split's own (a pass
// per j).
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

#include "../rounded_products.h"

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
        vcov_ = setup_count(setup, "supf", "vcov", 0, 2);
        split_residuals_ = setup_count(setup, "supf", "residuals", 0, 1) == 1;
        const double bandwidth = setup_doubles(setup, "supf", "bandwidth", 1)[0];
        if (!(bandwidth >= 0 && std::isfinite(bandwidth)))
            throw std::invalid_argument(
                "The setup of the supf kernel: `bandwidth` must be a number from 0.");
        // Bartlett's weights 1 - h / bandwidth at the lags h >= 1 below the
        // bandwidth (Newey and West, 1987); none for White's covariance.
        if (vcov_ == 2)
            for (int h = 1; h < n_ && h < bandwidth; ++h) lag_weights_.push_back(1 - h / bandwidth);
        df_ = static_cast<double>(n_ - 2 * k_);
        exact_ = 8.0 * n_ * DBL_EPSILON;
        for (int b = 0; b < k_; ++b)
            for (int a = 0; a <= b; ++a) {
                pair_first_.push_back(a);
                pair_second_.push_back(b);
            }
        if (vcov_ > 0) {
            // The regimes' inverse cross-products, one by one: the robust
            // covariance sandwiches each between them.
            inverses_.resize(2 * inverse_size());
            std::vector<double> scratch(scratch_size());
            if (!regime_inverses(basis_, inverses_.data(), scratch.data()))
                throw std::invalid_argument(
                    "The setup of the supf kernel: a regime's cross-products are singular.");
        }
    }

    int positions() const override { return n_; }
    int width() const override { return 3; }
    int path_length() const override { return candidates_; }
    std::size_t scratch_size() const override {
        const std::size_t k = static_cast<std::size_t>(k_);
        return k + static_cast<std::size_t>(candidates_) + static_cast<std::size_t>(n_) * k +
               8 * k * k + 4 * k;
    }
    double cost() const override {
        const double lags = 1.0 + 2.0 * lag_weights_.size();
        const double robust =
            vcov_ == 0 ? 0.0
                       : 8.0 * candidates_ * k_ * k_ * k_ +
                             4.0 * n_ * k_ * k_ * lags +
                             (split_residuals_ ? 4.0 * candidates_ * n_ * k_ * k_ * lags : 0.0);
        return 2.0 * n_ * k_ + 3.0 * candidates_ * pairs_ + 20.0 * candidates_ + robust;
    }

    double compute(const double* e, double sigma, const kernel_row& out,
                   double* scratch) const override {
        return evaluate(e, out, scratch, basis_, weights_, inverses_.data());
    }

    // The design of a draw: its basis, its weights, and (always, as the
    // weights need them) the regimes' inverse cross-products.
    std::size_t design_size() const override {
        return static_cast<std::size_t>(n_) * k_ +
               static_cast<std::size_t>(candidates_) * pairs_ + 2 * inverse_size();
    }

    bool form_design(const double* Q, int k, double* design, double* scratch) const override {
        if (k != k_) return false;
        const std::size_t basis_size = static_cast<std::size_t>(n_) * k_;
        std::copy(Q, Q + basis_size, design);
        double* weights = design + basis_size;
        double* inverses = weights + static_cast<std::size_t>(candidates_) * pairs_;
        if (!regime_inverses(design, inverses, scratch)) return false;
        const std::size_t kk = static_cast<std::size_t>(k_) * k_;
        for (int c = 0; c < candidates_; ++c) {
            const double* before = inverses + c * kk;
            const double* after = inverses + inverse_size() + c * kk;
            for (int p = 0; p < pairs_; ++p) {
                const int a = pair_first_[p], b = pair_second_[p];
                const double entry = before[a + b * k_] + after[a + b * k_];
                weights[c + static_cast<R_xlen_t>(p) * candidates_] = a == b ? entry : 2 * entry;
            }
        }
        return true;
    }

    double compute_in_design(const double* e, double, const kernel_row& out, double* scratch,
                             const double* design) const override {
        const std::size_t basis_size = static_cast<std::size_t>(n_) * k_;
        const double* weights = design + basis_size;
        return evaluate(e, out, scratch, design, weights,
                        weights + static_cast<std::size_t>(candidates_) * pairs_);
    }

  private:
    std::size_t inverse_size() const {
        return static_cast<std::size_t>(candidates_) * k_ * k_;
    }

    // The inverses of A_j and B_j, the cross-products of the basis's rows up
    // to candidate j and after it, into `inverses` (all A's, then all B's,
    // k x k each); false when one is singular.
    bool regime_inverses(const double* Q, double* inverses, double* scratch) const {
        const int n = n_, k = k_;
        const std::size_t kk = static_cast<std::size_t>(k) * k;
        double* running = scratch;
        double* held = scratch + kk;
        double* work = held + kk;
        double* after = inverses + inverse_size();
        // The cross-products after each candidate, summed from the end, are
        // held where their inverses go.
        std::fill(running, running + kk, 0.0);
        for (int i = n - 1; i >= first_; --i) {
            add_row_products(Q, i, running);
            if (i <= last_) std::copy(running, running + kk, after + (i - first_) * kk);
        }
        std::fill(running, running + kk, 0.0);
        for (int i = 0; i < last_; ++i) {
            add_row_products(Q, i, running);
            const int j = i + 1;
            if (j < first_) continue;
            const std::size_t at = static_cast<std::size_t>(j - first_) * kk;
            std::copy(after + at, after + at + kk, held);
            if (!spd_inverse(running, k, inverses + at, work) ||
                !spd_inverse(held, k, after + at, work))
                return false;
        }
        return true;
    }

    void add_row_products(const double* Q, int i, double* sum) const {
        for (int b = 0; b < k_; ++b) {
            const double qb = Q[i + static_cast<R_xlen_t>(b) * n_];
            for (int a = 0; a < k_; ++a) sum[a + b * k_] += Q[i + static_cast<R_xlen_t>(a) * n_] * qb;
        }
    }

    double evaluate(const double* e, const kernel_row& out, double* scratch, const double* basis,
                    const double* weights, const double* inverses) const {
        double* f = scratch + k_;
        if (vcov_ == 0) {
            classical_path(e, scratch, basis, weights);
        } else if (split_residuals_) {
            split_robust_path(e, scratch, basis, inverses);
        } else {
            robust_path(e, scratch, basis, inverses);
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

    // F[j] with the errors' variance estimated from the two regimes' fits.
    void classical_path(const double* e, double* scratch, const double* basis,
                        const double* weights) const {
        const int n = n_, k = k_;
        double squares = 0;
        for (int i = 0; i < n; ++i) squares += e[i] * e[i];
        double* scores = scratch;
        double* f = scratch + k;
        std::fill(scores, scores + k, 0.0);
        for (int i = 0; i < last_; ++i) {
            for (int c = 0; c < k; ++c) scores[c] += basis[i + static_cast<R_xlen_t>(c) * n] * e[i];
            if (i + 1 < first_) continue;
            const int candidate = i + 1 - first_;
            double reduction = 0;
            for (int p = 0; p < pairs_; ++p)
                reduction += scores[pair_first_[p]] * scores[pair_second_[p]] *
                             weights[candidate + static_cast<R_xlen_t>(p) * candidates_];
            // RSS1 + RSS2 is a difference of two sums, each rounded by up
            // to some n eps of its size: below that it is rounding, of
            // either sign, and so is any F computed from it. Two regimes
            // that fit exactly, whose remainder is 0 but for rounding, then
            // get F infinite however the rounding falls.
            const double remaining = squares - reduction;
            f[candidate] = remaining <= exact_ * squares ? R_PosInf
                                                         : reduction / (remaining / df_);
        }
    }

    // F[j] as the Wald statistic of the change, d' V^-1 d, with d = b1 - b2 =
    // (A^-1 + B^-1) S_j and V its covariance sandwiched from the scores g_t =
    // q_t e_t of the fit without a change: A^-1 O11 A^-1 + B^-1 O22 B^-1 -
    // A^-1 O12 B^-1 - (A^-1 O12 B^-1)', with O11, O22 the weighted sums of
    // g_t g_s' within each regime and O12 across them (Bartlett's weights at
    // |t - s|, 1 at t = s; only t = s for White's). O11 and O12 move on by
    // the lags around j as j moves, O22 is the total less the others: one
    // pass for every j.
    void robust_path(const double* e, double* scratch, const double* basis,
                     const double* inverses) const {
        const int n = n_, k = k_;
        const int lags = static_cast<int>(lag_weights_.size());
        const std::size_t kk = static_cast<std::size_t>(k) * k;
        double* scores = scratch;
        double* f = scratch + k;
        double* g = f + candidates_;
        double* within = g + static_cast<std::size_t>(n) * k;
        double* across = within + kk;
        double* total = across + kk;
        double* other = total + kk;
        double* covariance = other + kk;
        for (int c = 0; c < k; ++c)
            for (int t = 0; t < n; ++t)
                g[t + static_cast<R_xlen_t>(c) * n] = basis[t + static_cast<R_xlen_t>(c) * n] * e[t];
        auto score = [&](int t, int c) { return g[t + static_cast<R_xlen_t>(c) * n]; };
        // sum += w (g_t g_s' + g_s g_t') or, for t = s, g_t g_t'.
        auto add_pair = [&](double* sum, int t, int s, double w) {
            for (int b = 0; b < k; ++b)
                for (int a = 0; a < k; ++a)
                    sum[a + b * k] += t == s ? score(t, a) * score(t, b)
                                             : w * (score(t, a) * score(s, b) +
                                                    score(s, a) * score(t, b));
        };
        std::fill(total, total + kk, 0.0);
        for (int t = 0; t < n; ++t) {
            add_pair(total, t, t, 1);
            for (int h = 1; h <= lags && h <= t; ++h) add_pair(total, t, t - h, lag_weights_[h - 1]);
        }
        std::fill(scores, scores + k, 0.0);
        std::fill(within, within + kk, 0.0);
        std::fill(across, across + kk, 0.0);
        for (int i = 0; i < last_; ++i) {
            for (int c = 0; c < k; ++c) scores[c] += score(i, c);
            add_pair(within, i, i, 1);
            for (int h = 1; h <= lags && h <= i; ++h) add_pair(within, i, i - h, lag_weights_[h - 1]);
            // Pairs (i, s > i) join the sum across; pairs (t < i, i) leave it.
            for (int h = 1; h <= lags; ++h) {
                const double w = lag_weights_[h - 1];
                for (int b = 0; b < k; ++b)
                    for (int a = 0; a < k; ++a) {
                        double change = 0;
                        if (i + h < n) change += w * score(i, a) * score(i + h, b);
                        if (i - h >= 0) change -= w * score(i - h, a) * score(i, b);
                        across[a + b * k] += change;
                    }
            }
            if (i + 1 < first_) continue;
            const int candidate = i + 1 - first_;
            const double* before = inverses + candidate * kk;
            const double* after = inverses + inverse_size() + candidate * kk;
            for (int b = 0; b < k; ++b)
                for (int a = 0; a < k; ++a) {
                    const int p = a + b * k;
                    other[p] = total[p] - within[p] - across[p] - across[b + a * k];
                }
            f[candidate] = wald(scores, before, after, within, other, across, covariance);
        }
    }

    // d' V^-1 d for the change at a candidate, d = (A^-1 + B^-1) S_j from the
    // cumulated scores `scores`, and V = A^-1 O11 A^-1 + B^-1 O22 B^-1 -
    // A^-1 O12 B^-1 - (A^-1 O12 B^-1)' from the blocks `within` (O11),
    // `other` (O22) and `across` (O12). `covariance` is scratch for 2 k^2 +
    // 3 k doubles.
    double wald(const double* scores, const double* before, const double* after,
                const double* within, const double* other, const double* across,
                double* covariance) const {
        const int k = k_;
        const std::size_t kk = static_cast<std::size_t>(k) * k;
        double* left = covariance + kk;
        double* difference = left + kk;
        double* solved = difference + k;
        double* column = solved + k;
        for (int a = 0; a < k; ++a) {
            double d = 0;
            for (int c = 0; c < k; ++c) d += (before[a + c * k] + after[a + c * k]) * scores[c];
            difference[a] = d;
        }
        std::fill(covariance, covariance + kk, 0.0);
        sandwich_into(covariance, before, within, before, 1.0, left, column);
        sandwich_into(covariance, after, other, after, 1.0, left, column);
        sandwich_into(covariance, before, across, after, -1.0, left, column);
        for (int b = 0; b < k; ++b)
            for (int a = 0; a <= b; ++a) covariance[a + b * k] -= left[b + a * k];
        bool nonzero = false;
        for (int a = 0; a < k; ++a) {
            solved[a] = difference[a];
            nonzero = nonzero || difference[a] != 0;
        }
        // No variance left to weigh a difference by.
        if (!cholesky_factor(covariance, k)) return nonzero ? R_PosInf : 0.0;
        cholesky_solve(covariance, k, solved);
        double statistic = 0;
        for (int a = 0; a < k; ++a) statistic += difference[a] * solved[a];
        return statistic;
    }

    // F[j] as robust_path() has it, but with the covariance sandwiched from
    // the scores of the fit with the change at j: each regime's own
    // residuals, e_t - q_t' A^-1 S_j up to j and e_t + q_t' B^-1 S_j after
    // it (the full fit's residuals less the regime's shift of the
    // coefficients). The scores change with j as a whole, so each candidate
    // sums its blocks afresh: n (1 + lags) k^2 steps a candidate.
    void split_robust_path(const double* e, double* scratch, const double* basis,
                           const double* inverses) const {
        const int n = n_, k = k_;
        const int lags = static_cast<int>(lag_weights_.size());
        const std::size_t kk = static_cast<std::size_t>(k) * k;
        double* scores = scratch;
        double* f = scratch + k;
        double* g = f + candidates_;
        double* within = g + static_cast<std::size_t>(n) * k;
        double* across = within + kk;
        double* other = across + kk;
        double* shift = other + kk;
        double* covariance = shift + 2 * k;
        auto score = [&](int t, int c) { return g[t + static_cast<R_xlen_t>(c) * n]; };
        std::fill(scores, scores + k, 0.0);
        for (int i = 0; i < last_; ++i) {
            for (int c = 0; c < k; ++c) scores[c] += basis[i + static_cast<R_xlen_t>(c) * n] * e[i];
            if (i + 1 < first_) continue;
            const int j = i + 1;
            const int candidate = j - first_;
            const double* before = inverses + candidate * kk;
            const double* after = inverses + inverse_size() + candidate * kk;
            // The shifts of the coefficients: A^-1 S_j in the first regime,
            // -B^-1 S_j in the second (the second's scores sum to -S_j).
            double* first_shift = shift;
            double* second_shift = shift + k;
            for (int a = 0; a < k; ++a) {
                double up = 0, down = 0;
                for (int c = 0; c < k; ++c) {
                    up += before[a + c * k] * scores[c];
                    down += after[a + c * k] * scores[c];
                }
                first_shift[a] = up;
                second_shift[a] = -down;
            }
            for (int t = 0; t < n; ++t) {
                const double* moved = t < j ? first_shift : second_shift;
                double fitted = 0;
                for (int c = 0; c < k; ++c) fitted += basis[t + static_cast<R_xlen_t>(c) * n] * moved[c];
                const double residual = e[t] - fitted;
                for (int c = 0; c < k; ++c)
                    g[t + static_cast<R_xlen_t>(c) * n] = basis[t + static_cast<R_xlen_t>(c) * n] * residual;
            }
            std::fill(within, within + kk, 0.0);
            std::fill(across, across + kk, 0.0);
            std::fill(other, other + kk, 0.0);
            // Each pair (t, s = t - h) once: within a regime both ways
            // (g_t g_s' + g_s g_t'), across it as O12's g_s g_t' (s before
            // the date, t after).
            for (int t = 0; t < n; ++t) {
                double* own = t < j ? within : other;
                for (int b = 0; b < k; ++b)
                    for (int a = 0; a < k; ++a) own[a + b * k] += score(t, a) * score(t, b);
                for (int h = 1; h <= lags && h <= t; ++h) {
                    const int s = t - h;
                    const double w = lag_weights_[h - 1];
                    if ((s < j) == (t < j)) {
                        for (int b = 0; b < k; ++b)
                            for (int a = 0; a < k; ++a)
                                own[a + b * k] += w * (score(t, a) * score(s, b) +
                                                       score(s, a) * score(t, b));
                    } else {
                        for (int b = 0; b < k; ++b)
                            for (int a = 0; a < k; ++a)
                                across[a + b * k] += w * score(s, a) * score(t, b);
                    }
                }
            }
            f[candidate] = wald(scores, before, after, within, other, across, covariance);
        }
    }

    // sum += sign L M R over the upper triangle, and `product` = L M R in
    // full (all k x k); `column` is scratch for k values, column b of M R.
    void sandwich_into(double* sum, const double* L, const double* M, const double* R,
                       double sign, double* product, double* column) const {
        const int k = k_;
        for (int b = 0; b < k; ++b) {
            for (int c = 0; c < k; ++c) {
                double inner = 0;
                for (int d = 0; d < k; ++d) inner += M[c + d * k] * R[d + b * k];
                column[c] = inner;
            }
            for (int a = 0; a < k; ++a) {
                double entry = 0;
                for (int c = 0; c < k; ++c) entry += L[a + c * k] * column[c];
                product[a + b * k] = entry;
            }
        }
        for (int b = 0; b < k; ++b)
            for (int a = 0; a <= b; ++a) sum[a + b * k] += sign * product[a + b * k];
    }

    int n_ = 0, k_ = 0, first_ = 0, last_ = 0, candidates_ = 0, pairs_ = 0, vcov_ = 0;
    // The robust covariance from each split's own residuals (the model with
    // the change) rather than those of the fit without it.
    bool split_residuals_ = false;
    double df_ = 0, exact_ = 0;
    const double* basis_ = nullptr;
    const double* weights_ = nullptr;
    std::vector<int> pair_first_, pair_second_;
    std::vector<double> lag_weights_, inverses_;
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

} // namespace

Rcpp::IntegerVector count_vector(int value) {
    return Rcpp::IntegerVector(unwinding([value] { return Rf_ScalarInteger(value); }));
}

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
