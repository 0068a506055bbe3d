// The dynamic programme of Bai and Perron (Journal of Applied Econometrics
// 18, 2003, section 3): for every m up to M, the partition of n observations
// into m + 1 regimes of at least h observations each that minimises the sum
// of the regimes' residual sums of squares, for one linear regression whose
// coefficients all change at the breaks.
//
// Bai and Perron store the RSS of every segment, an n x n table. Here the
// programme runs over the segments' last observations from the end of the
// sample backwards: for a last observation e, one pass adds the rows e, e - 1,
// ..., 1 to a least squares fit, so that after row s it holds the RSS of the
// segment s..e, which is used at once and forgotten. What the programme keeps
// is, for every start s and every m, the best RSS of the observations s..n
// in m + 1 regimes and the end of its first regime: memory O(n M), time
// O(n^2 (k^2 + M)).
//
// The fit adds rows by Gentleman's square-root-free Givens rotations (Applied
// Statistics 22, 1973, and algorithm AS 75, 1974): each row's residual after
// the rows before it is its recursive residual, and their squares, weighted,
// sum to the RSS. Rank deficiency on the way (a segment's first k rows) is
// absorbed exactly: a row meets an empty pivot and is installed there.
//
// Ties: the passes run from the last end to the first, and a candidate
// replaces the best so far when it is no larger, so the earliest end of a
// first regime wins among equal sums. The partition that backtracking gives
// is then the one whose first break is earliest, then its second, and so on:
// the first in lexicographic order among those of least RSS.

#include "kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "../rounded_products.h"

namespace {

// The least squares fit of rows added one at a time: d, rbar and theta of
// AS 75 (R = D^(1/2) Rbar, Rbar unit upper triangular, row by row), the
// running RSS, and the sums of squares of the columns for the rank check.
// Its storage is scratch of breaks_fit_size(k) doubles.
struct row_fit {
    int k;
    double* d;
    double* rbar;
    double* theta;
    double* x;
    double* norms;
    double rss;

    row_fit(int k, double* storage)
        : k(k), d(storage), rbar(storage + k), theta(rbar + k * (k - 1) / 2),
          x(theta + k), norms(x + k), rss(0) {}

    void reset() {
        std::fill(d, norms + k, 0.0);
        rss = 0;
    }

    // Adds the row `row` (k values) with response y.
    template <bool track_norms>
    void add(const double* row, double y) {
        if (track_norms)
            for (int c = 0; c < k; ++c) norms[c] += row[c] * row[c];
        std::copy(row, row + k, x);
        double w = 1;
        double* r = rbar;
        for (int c = 0; c < k; ++c) {
            const double xi = x[c];
            if (xi == 0) {
                r += k - c - 1;
                continue;
            }
            const double di = d[c];
            const double dpi = di + w * xi * xi;
            const double cbar = di / dpi;
            const double sbar = w * xi / dpi;
            w *= cbar;
            d[c] = dpi;
            for (int j = c + 1; j < k; ++j, ++r) {
                const double xk = x[j];
                x[j] = xk - xi * *r;
                *r = cbar * *r + sbar * xk;
            }
            const double yk = y;
            y = yk - xi * theta[c];
            theta[c] = cbar * theta[c] + sbar * yk;
            // An empty pivot took the row whole: nothing is left of it.
            if (w == 0) return;
        }
        rss += w * y * y;
    }

    // Whether the rows so far have columns that are linearly dependent: a
    // pivot that is (nearly) nothing of its column, as qr()'s tolerance of
    // 1e-7 judges, with no pivoting.
    bool singular() const {
        for (int c = 0; c < k; ++c)
            if (!(d[c] > 1e-14 * norms[c])) return true;
        return false;
    }
};

// The mean: a design of ones, whose fit is Welford's running mean. A segment
// whose values are equal has an RSS of exactly 0.
struct mean_fit {
    double count = 0, mean = 0, rss = 0;

    void reset() {
        count = 0;
        mean = 0;
        rss = 0;
    }

    bool singular() const { return false; }

    void add(double y) {
        count += 1;
        const double deviation = y - mean;
        mean += deviation / count;
        rss += deviation * (y - mean);
    }
};

constexpr double infinity = std::numeric_limits<double>::infinity();

// The programme with the fit `Fit`, which is row_fit or mean_fit; `tracking`
// keeps the ends of the first regimes, the prefix RSS and the rank check.
template <bool tracking, class Add, class Fit>
void run_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                   double* best, double* next, Fit& fit, Add add) {
    const int n = design.n, h = design.h, M = design.M, width = M + 1;
    std::fill(best, best + static_cast<std::size_t>(n) * width, infinity);
    if (tracking && out.singular != nullptr) {
        out.singular[0] = 0;
        out.singular[1] = 0;
    }
    for (int e = n - 1; e >= h - 1; --e) {
        // Only a call for the data tracks, on the interpreter's thread; a
        // pass adds up to n rows, so polls come every few milliseconds at
        // most, and never in a draw.
        if (tracking && e % 128 == 0) Rcpp::checkUserInterrupt();
        const int after = n - 1 - e;
        const bool last = after == 0;
        if (!last && after < h) continue;
        // Breaks the rest of the sample, e + 1 .. n - 1, can hold, plus one.
        const int top = last ? 0 : std::min(M, after / h);
        for (int m = 1; m <= top; ++m)
            next[m - 1] = best[static_cast<std::size_t>(e + 1) * width + (m - 1)];
        fit.reset();
        bool checked = false;
        for (int s = e; s >= 0; --s) {
            add(fit, s, y[s]);
            if (e - s + 1 < h) continue;
            // A regime starts at the first observation or after h others.
            const bool start = s == 0 || s >= h;
            if (tracking && start && !checked && design.k > 1) {
                // The shortest regime that ends at e: every longer one holds it.
                checked = true;
                if (out.singular != nullptr && out.singular[0] == 0 && fit.singular()) {
                    out.singular[0] = s + 1;
                    out.singular[1] = e + 1;
                }
            }
            const double rss = fit.rss;
            if (tracking && s == 0 && out.prefix != nullptr) out.prefix[e] = rss;
            if (!start) continue;
            double* row = best + static_cast<std::size_t>(s) * width;
            if (last) {
                row[0] = rss;
                continue;
            }
            // After a start s > 0 come at most M - 1 breaks: one precedes it.
            const int most = s == 0 ? top : std::min(top, M - 1);
            for (int m = 1; m <= most; ++m) {
                const double candidate = rss + next[m - 1];
                if (candidate <= row[m]) {
                    row[m] = candidate;
                    if (tracking && out.ends != nullptr)
                        out.ends[static_cast<std::size_t>(s) * width + m] = e;
                }
            }
        }
    }
    for (int m = 0; m <= M; ++m) out.rss[m] = best[m];
}

// The least squares fit's own scratch, in doubles.
std::size_t fit_size(int k) {
    return static_cast<std::size_t>(k) * (k + 7) / 2;
}

} // namespace

breaks_design make_breaks_design(const double* basis, int n, int k, int h, int M) {
    // In doubles: M + 1 and k + 1 overflow an int at its largest.
    if (n < 2 || k < 1 || M < 0 || static_cast<double>(h) < static_cast<double>(k) + 1 ||
        (static_cast<double>(M) + 1) * h > n)
        throw std::invalid_argument(
            "The breaks' design: n, k, h and M must satisfy h > k and (M + 1) h <= n.");
    breaks_design design{n, k, h, M, std::vector<double>(static_cast<std::size_t>(n) * k)};
    for (int c = 0; c < k; ++c)
        for (int i = 0; i < n; ++i)
            design.rows[static_cast<std::size_t>(i) * k + c] = basis[i + static_cast<R_xlen_t>(c) * n];
    return design;
}

std::size_t breaks_scratch_size(const breaks_design& design) {
    return static_cast<std::size_t>(design.n) * (design.M + 1) + design.M + fit_size(design.k);
}

void breaks_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                      double* scratch) {
    const bool tracking = out.ends != nullptr || out.prefix != nullptr || out.singular != nullptr;
    double* best = scratch;
    double* next = best + static_cast<std::size_t>(design.n) * (design.M + 1);
    double* storage = next + design.M;
    const int k = design.k;
    const double* rows = design.rows.data();
    if (k == 1) {
        mean_fit fit;
        auto add = [](mean_fit& f, int, double value) { f.add(value); };
        if (tracking) {
            run_programme<true>(design, y, out, best, next, fit, add);
        } else {
            run_programme<false>(design, y, out, best, next, fit, add);
        }
        return;
    }
    row_fit fit(k, storage);
    if (tracking) {
        auto add = [rows, k](row_fit& f, int s, double value) {
            f.add<true>(rows + static_cast<std::size_t>(s) * k, value);
        };
        run_programme<true>(design, y, out, best, next, fit, add);
    } else {
        auto add = [rows, k](row_fit& f, int s, double value) {
            f.add<false>(rows + static_cast<std::size_t>(s) * k, value);
        };
        run_programme<false>(design, y, out, best, next, fit, add);
    }
}

namespace {

// forward[t - a]: the RSS of a..t; backward[t - a]: that of t..b.
template <typename Fit, typename Add>
void sweep_both_ways(Fit& fit, Add add, int a, int b, double* forward, double* backward) {
    fit.reset();
    for (int t = a; t <= b; ++t) {
        add(fit, t);
        forward[t - a] = fit.rss;
    }
    fit.reset();
    for (int t = b; t >= a; --t) {
        add(fit, t);
        backward[t - a] = fit.rss;
    }
}

} // namespace

double segment_split(const breaks_design& design, const double* y, int a, int b,
                     double* whole, double* scratch) {
    const int h = design.h, k = design.k;
    const double* rows = design.rows.data();
    double* forward = scratch;
    double* backward = scratch + (b - a + 1);
    double* storage = backward + (b - a + 1);
    if (k == 1) {
        mean_fit fit;
        sweep_both_ways(fit, [y](mean_fit& f, int t) { f.add(y[t]); }, a, b, forward, backward);
    } else {
        row_fit fit(k, storage);
        sweep_both_ways(fit, [y, rows, k](row_fit& f, int t) {
            f.add<false>(rows + static_cast<std::size_t>(t) * k, y[t]);
        }, a, b, forward, backward);
    }
    *whole = forward[b - a];
    double least = infinity;
    for (int t = a + h - 1; t + h <= b; ++t) least = std::min(least, forward[t - a] + backward[t + 1 - a]);
    return least;
}

std::size_t segment_split_size(const breaks_design& design) {
    return 2 * static_cast<std::size_t>(design.n) + fit_size(design.k);
}

int power_of_two_scale(const double* y, int n, double* scaled) {
    double largest = 0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(y[i]));
    const int exponent = largest > 0 && std::isfinite(largest) ? std::ilogb(largest) : 0;
    for (int i = 0; i < n; ++i) scaled[i] = std::ldexp(y[i], -exponent);
    return exponent;
}

Rcpp::List breaks_fit_cpp(Rcpp::NumericMatrix basis, Rcpp::NumericVector y, int h, int M) {
    const int n = basis.nrow(), k = basis.ncol();
    if (y.size() != n) throw std::invalid_argument("The response does not fit the basis.");
    const breaks_design design = make_breaks_design(basis.begin(), n, k, h, M);
    const int width = M + 1;
    std::vector<double> scaled(n), rss(width);
    std::vector<double> scratch(breaks_scratch_size(design));
    std::vector<int> ends(static_cast<std::size_t>(n) * width, -1);
    int singular[2] = {0, 0};
    const int exponent = power_of_two_scale(y.begin(), n, scaled.data());
    breaks_programme(design, scaled.data(),
                     breaks_outputs{rss.data(), ends.data(), nullptr, singular},
                     scratch.data());
    Rcpp::NumericVector rss_out = result_vector(width);
    for (int m = 0; m < width; ++m) rss_out[m] = std::ldexp(rss[m], 2 * exponent);
    // Row m - 1, column i - 1: the last observation (1-based) of regime i of
    // the best partition with m breaks; NA beyond m.
    Rcpp::IntegerMatrix breaks(unwinding([&] {
        return Rf_allocMatrix(INTSXP, M, M);
    }));
    std::fill(breaks.begin(), breaks.end(), NA_INTEGER);
    for (int m = 1; m <= M; ++m) {
        int s = 0;
        for (int i = 0; i < m; ++i) {
            const int e = ends[static_cast<std::size_t>(s) * width + (m - i)];
            breaks[(m - 1) + static_cast<R_xlen_t>(i) * M] = e + 1;
            s = e + 1;
        }
    }
    Rcpp::IntegerVector regime(unwinding([] { return Rf_allocVector(INTSXP, 2); }));
    regime[0] = singular[0];
    regime[1] = singular[1];
    return named_list({{"rss", rss_out}, {"breaks", breaks}, {"singular", regime}});
}
