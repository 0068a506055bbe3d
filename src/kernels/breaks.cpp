// The multiple-breaks kernel: the tests of Bai and Perron (Econometrica 66,
// 1998, section 5) from one run of the dynamic programme (breaks_dp.cpp) on
// a series' residuals: sup-F(m) of no break against m breaks, m = 1 .. M,
// their largest (UDmax), and the sequential sup-F(l + 1 | l) of l breaks
// against l + 1 at the data's own l dates. WDmax weighs sup-F(m) by critical
// values that only the whole reference knows, so R derives it from the
// draws (see R/breaks-test.R).
//
// The residuals e of the model without a break serve for every statistic:
// each regime's columns span X's, so a segment's RSS of e is that of the
// response, and within the data's l regimes the residuals of e are those of
// the errors (each regime's own design).
//
// Row: UDmax; sup-F(1) .. sup-F(M); sup-F(2|1) .. sup-F(M|M-1); the gains
// (Q0 - Qm) / s0^2, m = 1 .. M, with s0^2 = Q0 / (n - k), which the
// calibrated criterion reads. Path: F of one break after each observation
// j = h .. n - h.
//
// With `sequential_only` set in the setup, the row is sup-F(2|1) ..
// sup-F(M|M-1) alone and no programme runs: a reference made for other
// dates gets its sequential draws for these dates from the same deviates
// at O(n k^2) a date set instead of the programme's O(n^2) (see
// condition_reference() in R/test-reference.R).

#include "kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "../rounded_products.h"

namespace {

class breaks_kernel : public statistics_kernel {
  public:
    explicit breaks_kernel(SEXP setup) {
        const int k = setup_count(setup, "breaks", "k", 1, 1000);
        R_xlen_t size = 0;
        const double* basis = setup_doubles(setup, "breaks", "basis", -1, &size);
        if (size % k != 0 || size / k < 2 || size / k >= INT_MAX)
            throw std::invalid_argument("The setup of the breaks kernel: `basis` must be n x k.");
        const int n = static_cast<int>(size / k);
        const int h = setup_count(setup, "breaks", "h", k + 1, n / 2);
        const int M = setup_count(setup, "breaks", "M", 1, n / h - 1);
        design_ = make_breaks_design(basis, n, k, h, M);
        sequential_only_ = setup_has(setup, "sequential_only") &&
                           setup_count(setup, "breaks", "sequential_only", 0, 1) == 1;
        if (sequential_only_ && M < 2)
            throw std::invalid_argument(
                "The setup of the breaks kernel: `sequential_only` needs M of 2 or more.");
        const double* dates = setup_doubles(setup, "breaks", "dates",
                                            static_cast<R_xlen_t>(M) * (M - 1) / 2);
        // The l dates of l breaks, l = 1 .. M - 1, one after the other.
        for (int l = 1, at = 0; l < M; ++l) {
            int previous = 0;
            for (int i = 0; i < l; ++i, ++at) {
                const double date = dates[at];
                if (!(date == std::floor(date) && date >= previous + h && date <= n - h))
                    throw std::invalid_argument(
                        "The setup of the breaks kernel: `dates` must leave regimes of h or more.");
                previous = static_cast<int>(date);
                dates_.push_back(previous);
            }
        }
    }

    int positions() const override { return design_.n; }
    int width() const override { return sequential_only_ ? design_.M - 1 : 3 * design_.M; }
    int path_length() const override { return design_.n - 2 * design_.h + 1; }
    std::size_t scratch_size() const override {
        return 2 * static_cast<std::size_t>(design_.n) + design_.M + 1 +
               breaks_scratch_size(design_) + segment_split_size(design_);
    }
    double cost() const override {
        const double n = design_.n, k = design_.k, M = design_.M;
        // Each l sweeps every observation once each way.
        if (sequential_only_) return (M - 1) * n * (k == 1 ? 20 : 2 * (2 * k * k + 6 * k + 6));
        // The mean's pruned search keeps a few candidates for each start.
        if (k == 1) return 250 * n * M;
        const double row = 2 * k * k + 6 * k + 6;
        return 0.5 * n * n * (row + M) + M * M * n * row;
    }

    double compute(const double* e, double, const kernel_row& out,
                   double* scratch) const override {
        return compute_with(design_, e, out, scratch);
    }

    // The recursive bootstrap's draws have their own lags of the response,
    // so their own basis: kept as the draw formed it, the programme's rows
    // laid out from it when the draw is computed.
    std::size_t design_size() const override {
        return static_cast<std::size_t>(design_.n) * design_.k;
    }

    bool form_design(const double* Q, int k, double* design, double*) const override {
        if (k != design_.k) return false;
        std::copy(Q, Q + static_cast<std::size_t>(design_.n) * k, design);
        return true;
    }

    double compute_in_design(const double* e, double, const kernel_row& out, double* scratch,
                             const double* design) const override {
        const breaks_design own = make_breaks_design(design, design_.n, design_.k, design_.h,
                                                     design_.M);
        return compute_with(own, e, out, scratch);
    }

  private:
    double compute_with(const breaks_design& design, const double* e, const kernel_row& out,
                        double* scratch) const {
        const int n = design.n, k = design.k, h = design.h, M = design.M;
        double* y = scratch;
        double* prefix = y + n;
        double* rss = prefix + n;
        double* programme = rss + M + 1;
        double* split = programme + breaks_scratch_size(design);
        power_of_two_scale(e, n, y);
        if (sequential_only_) {
            // The same scaled y and the same sweeps as below: the numbers of
            // the full row's sequential columns, bit for bit.
            for (int l = 1, at = 0; l < M; at += l, ++l)
                out.values[(l - 1) * out.stride] = sequential(design, y, l, dates_.data() + at, split);
            if (out.locations != nullptr)
                for (int w = 0; w < width(); ++w) out.locations[w * out.stride] = NA_INTEGER;
            if (out.path != nullptr)
                for (int j = 0; j < path_length(); ++j) out.path[j * out.stride] = NA_REAL;
            return NA_REAL;
        }
        breaks_programme(design, y,
                         breaks_outputs{rss, nullptr, out.path != nullptr ? prefix : nullptr, nullptr},
                         programme);
        const double q0 = rss[0];
        const R_xlen_t stride = out.stride;
        double udmax = 0;
        for (int m = 1; m <= M; ++m) {
            const double f = (std::max(q0 - rss[m], 0.0) / (m * k)) /
                             (rss[m] / (n - (m + 1) * k));
            out.values[m * stride] = f;
            out.values[(2 * M - 1 + m) * stride] =
                std::max(q0 - rss[m], 0.0) / (q0 / (n - k));
            udmax = m == 1 ? f : std::max(udmax, f);
        }
        out.values[0] = udmax;
        for (int l = 1, at = 0; l < M; at += l, ++l) {
            out.values[(M + l) * stride] = sequential(design, y, l, dates_.data() + at, split);
        }
        if (out.locations != nullptr)
            for (int w = 0; w < width(); ++w) out.locations[w * stride] = NA_INTEGER;
        if (out.path != nullptr) {
            const int width_m = M + 1;
            for (int j = h; j <= n - h; ++j) {
                const double separate = prefix[j - 1] + programme[static_cast<std::size_t>(j) * width_m];
                out.path[(j - h) * stride] =
                    (std::max(q0 - separate, 0.0) / k) / (separate / (n - 2 * k));
            }
        }
        return NA_REAL;
    }

    // sup-F(l + 1 | l) at the l dates: the F statistic of the one break that
    // lowers the RSS of the l-break partition most, in any of its regimes,
    // against that partition; 0 when no regime is long enough for a break.
    double sequential(const breaks_design& design, const double* y, int l, const int* dates,
                      double* scratch) const {
        const int n = design.n, k = design.k;
        double total = 0, gain = -1;
        for (int i = 0; i <= l; ++i) {
            const int a = i == 0 ? 0 : dates[i - 1];
            const int b = i == l ? n - 1 : dates[i] - 1;
            double whole = 0;
            const double parts = segment_split(design, y, a, b, &whole, scratch);
            total += whole;
            if (parts != R_PosInf) gain = std::max(gain, whole - parts);
        }
        if (gain < 0) return 0;
        const double remaining = total - gain;
        return (gain / k) / (std::max(remaining, 0.0) / (n - (l + 2) * k));
    }

    breaks_design design_;
    std::vector<int> dates_;
    bool sequential_only_ = false;
};

} // namespace

std::unique_ptr<statistics_kernel> make_breaks_kernel(SEXP setup) {
    return std::unique_ptr<statistics_kernel>(new breaks_kernel(setup));
}
