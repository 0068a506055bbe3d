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
// A pass is one long chain of dependent steps (each row's update waits for
// the one before), so the passes of up to eight consecutive ends run side by
// side (block_pass()): their chains are independent, the processor overlaps
// them and the compiler packs the mean's into vector instructions. Each lane
// computes what its own pass computes, operation for operation, and offers
// its candidates in the same order, so the table is the same bit for bit as
// that of the passes one after the other, which stay as the plain programme
// (breaks_search::passes) that the tests compare it with.
//
// The fit adds rows by Gentleman's square-root-free Givens rotations (Applied
// Statistics 22, 1973, and algorithm AS 75, 1974): each row's residual after
// the rows before it is its recursive residual, and their squares, weighted,
// sum to the RSS. Rank deficiency on the way (a segment's first k rows) is
// absorbed exactly: a row meets an empty pivot and is installed there.
//
// Ties: totals that are equal in exact arithmetic come out of different
// sums with different rounding, so "equal" means within a relative
// breaks_tie (kernels.h) of the least. For a start s and m breaks, the end
// of the first regime is the earliest candidate whose total is within that
// of the least total; the passes run from the last end to the first, so
// they keep the least so far and the chosen, and a new (earlier) candidate v
// becomes the chosen when v <= least (1 + breaks_tie), which is exactly
// that rule. The table keeps the chosen's total, so the RSS reported is
// that of the partition reported. Backtracking then gives the earliest
// first break among near-least totals, then, for the rest of the sample,
// the earliest second break, and so on.

#include "kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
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

// Two doubles in one vector register (SSE2, which every x86-64 has; other
// processors' compilers lower them to what they have), with the operations
// of GCC's and clang's vector extensions: element by element, each rounded
// as the scalar operation is.
typedef double pair __attribute__((vector_size(16)));
typedef long long pair_mask __attribute__((vector_size(16)));

inline pair load(const double* from) {
    pair v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void store(double* to, pair v) { std::memcpy(to, &v, sizeof v); }

// a where the mask is set, b elsewhere, bit for bit.
inline pair pick(pair_mask mask, pair a, pair b) {
    return (pair)(((pair_mask)a & mask) | ((pair_mask)b & ~mask));
}

// Row fits of B segments at once, lane j in element j of each array: the
// segments that end at B consecutive observations and grow backwards
// together, so that B independent recurrences run side by side. A lane does
// exactly what row_fit::add() does, step for step; where add() skips a
// column (a zero entry) or stops (an empty pivot took the row), a lane keeps
// its old values by selection, which the compiler turns into blends rather
// than branches.
template <int B>
struct row_lanes {
    int k;
    double* d;
    double* rbar;
    double* theta;
    double* x;
    double* norms;
    double* w;
    double* y;
    double* rss;

    row_lanes(int k, double* storage)
        : k(k), d(storage), rbar(d + k * B), theta(rbar + k * (k - 1) / 2 * B),
          x(theta + k * B), norms(x + k * B), w(norms + k * B), y(w + B), rss(y + B) {}

    static std::size_t size(int k) {
        return static_cast<std::size_t>(B) * (static_cast<std::size_t>(k) * (k + 7) / 2 + 3);
    }

    void reset() { std::fill(d, rss + B, 0.0); }

    // Adds the row `row` with response `value` to the lanes first .. last - 1.
    template <bool track_norms>
    void add(int first, int last, const double* row, double value) {
        for (int c = 0; c < k; ++c) {
            const double v = row[c];
            for (int j = first; j < last; ++j) {
                x[c * B + j] = v;
                if (track_norms) norms[c * B + j] += v * v;
            }
        }
        for (int j = first; j < last; ++j) {
            w[j] = 1;
            y[j] = value;
        }
        double* r0 = rbar;
        for (int c = 0; c < k; ++c) {
            double* r = r0;
            bool active[B];
            double cbar[B], sbar[B], xi[B];
            for (int j = first; j < last; ++j) {
                const double xc = x[c * B + j];
                const double wj = w[j];
                const double di = d[c * B + j];
                active[j] = xc != 0 && wj != 0;
                const double dpi = di + wj * xc * xc;
                cbar[j] = di / dpi;
                sbar[j] = wj * xc / dpi;
                xi[j] = xc;
                w[j] = active[j] ? wj * cbar[j] : wj;
                d[c * B + j] = active[j] ? dpi : di;
            }
            for (int col = c + 1; col < k; ++col, r += B) {
                for (int j = first; j < last; ++j) {
                    const double xk = x[col * B + j];
                    const double rk = r[j];
                    x[col * B + j] = active[j] ? xk - xi[j] * rk : xk;
                    r[j] = active[j] ? cbar[j] * rk + sbar[j] * xk : rk;
                }
            }
            for (int j = first; j < last; ++j) {
                const double yk = y[j];
                const double tk = theta[c * B + j];
                y[j] = active[j] ? yk - xi[j] * tk : yk;
                theta[c * B + j] = active[j] ? cbar[j] * tk + sbar[j] * yk : tk;
            }
            r0 += (k - c - 1) * B;
        }
        for (int j = first; j < last; ++j) rss[j] = w[j] != 0 ? rss[j] + w[j] * y[j] * y[j] : rss[j];
    }

    // add() on every lane, two lanes to a vector: the same operations on
    // each element, so the same bits; a selection by mask does the skips.
    template <bool track_norms>
    void add_all(const double* row, double value) {
        constexpr int V = B / 2;
        for (int c = 0; c < k; ++c) {
            const double v = row[c];
            for (int j = 0; j < B; ++j) {
                x[c * B + j] = v;
                if (track_norms) norms[c * B + j] += v * v;
            }
        }
        for (int j = 0; j < B; ++j) {
            w[j] = 1;
            y[j] = value;
        }
        const pair zero = {0.0, 0.0};
        double* r = rbar;
        for (int c = 0; c < k; ++c) {
            pair_mask active[V];
            pair cbar[V], sbar[V], xi[V];
            for (int p = 0; p < V; ++p) {
                const int at = c * B + 2 * p;
                const pair xc = load(x + at), wj = load(w + 2 * p), di = load(d + at);
                active[p] = (pair_mask)(xc != zero) & (pair_mask)(wj != zero);
                const pair dpi = di + wj * xc * xc;
                cbar[p] = di / dpi;
                sbar[p] = wj * xc / dpi;
                xi[p] = xc;
                store(w + 2 * p, pick(active[p], wj * cbar[p], wj));
                store(d + at, pick(active[p], dpi, di));
            }
            for (int col = c + 1; col < k; ++col, r += B) {
                for (int p = 0; p < V; ++p) {
                    const pair xk = load(x + col * B + 2 * p), rk = load(r + 2 * p);
                    store(x + col * B + 2 * p, pick(active[p], xk - xi[p] * rk, xk));
                    store(r + 2 * p, pick(active[p], cbar[p] * rk + sbar[p] * xk, rk));
                }
            }
            for (int p = 0; p < V; ++p) {
                const pair yk = load(y + 2 * p), tk = load(theta + c * B + 2 * p);
                store(y + 2 * p, pick(active[p], yk - xi[p] * tk, yk));
                store(theta + c * B + 2 * p, pick(active[p], cbar[p] * tk + sbar[p] * yk, tk));
            }
        }
        for (int p = 0; p < V; ++p) {
            const pair wj = load(w + 2 * p), yj = load(y + 2 * p), old = load(rss + 2 * p);
            store(rss + 2 * p, pick((pair_mask)(wj != zero), old + wj * yj * yj, old));
        }
    }

    bool singular(int j) const {
        for (int c = 0; c < k; ++c)
            if (!(d[c * B + j] > 1e-14 * norms[c * B + j])) return true;
        return false;
    }
};

// Welford's running mean in B lanes, as mean_fit does it.
template <int B>
struct mean_lanes {
    double* count;
    double* mean;
    double* rss;

    explicit mean_lanes(double* storage) : count(storage), mean(storage + B), rss(storage + 2 * B) {}

    static std::size_t size(int) { return 3 * static_cast<std::size_t>(B); }

    void reset() { std::fill(count, rss + B, 0.0); }

    template <bool>
    void add(int first, int last, const double*, double value) {
        for (int j = first; j < last; ++j) {
            count[j] += 1;
            const double deviation = value - mean[j];
            mean[j] += deviation / count[j];
            rss[j] += deviation * (value - mean[j]);
        }
    }

    template <bool track_norms>
    void add_all(const double* row, double value) {
        add<track_norms>(0, B, row, value);
    }

    bool singular(int) const { return false; }
};

constexpr double infinity = std::numeric_limits<double>::infinity();

// One pass of the programme: the segments that end at e, grown backwards to
// the first observation, each offered as the first regime of the
// observations from its start. `fit` is row_fit or mean_fit; `tracking`
// keeps the ends of the first regimes, the prefix RSS and the rank check.
template <bool tracking, class Add, class Fit>
void single_pass(const breaks_design& design, const double* y, const breaks_outputs& out,
                 double* best, double* least, double* next, Fit& fit, Add add, int e) {
    const int n = design.n, h = design.h, M = design.M, width = M + 1;
    const int after = n - 1 - e;
    const bool last = after == 0;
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
        double* low = least + static_cast<std::size_t>(s) * width;
        for (int m = 1; m <= most; ++m) {
            const double candidate = rss + next[m - 1];
            if (candidate <= low[m] * breaks_tie_factor) {
                row[m] = candidate;
                if (tracking && out.ends != nullptr)
                    out.ends[static_cast<std::size_t>(s) * width + m] = e;
            }
            low[m] = std::min(low[m], candidate);
        }
    }
}

// The passes of the ends e0, e0 - 1, .. e0 - B + 1 at once, lane j that of
// e0 - j. A pass reads the best partitions of the observations after its
// end, which only passes of ends h or more later write: with B <= h those
// came in earlier blocks, and the block writes no row that it reads. Lane j
// first takes the rows e0 - j .. e0 - B + 2 alone (fewer than h, so no
// regime yet); then every lane takes the same row s together. At each start
// the lanes offer their candidates in the order of their ends, latest
// first, exactly as single passes one after the other would: the same
// comparisons in the same order, so the same table, ties and all.
template <int B, bool tracking, class Lanes>
void block_pass(const breaks_design& design, const double* y, const breaks_outputs& out,
                double* best, double* least, double* next, Lanes& lanes, int e0) {
    const int n = design.n, h = design.h, M = design.M, k = design.k, width = M + 1;
    const double* rows = design.rows.data();
    auto row_of = [rows, k](int s) { return rows + static_cast<std::size_t>(s) * k; };
    int top[B];
    for (int j = 0; j < B; ++j) {
        const int e = e0 - j;
        top[j] = std::min(M, (n - 1 - e) / h);
        for (int m = 1; m <= top[j]; ++m)
            next[j * M + m - 1] = best[static_cast<std::size_t>(e + 1) * width + (m - 1)];
    }
    lanes.reset();
    const int low = e0 - B + 1;
    for (int j = 0; j + 1 < B; ++j)
        for (int s = e0 - j; s > low; --s) lanes.template add<tracking>(j, j + 1, row_of(s), y[s]);
    bool checked[B] = {};
    for (int s = low; s >= 0; --s) {
        lanes.template add_all<tracking>(row_of(s), y[s]);
        // Lane j holds a regime of h or more once e0 - j - s + 1 >= h.
        const int lanes_on = std::min(B, e0 - s + 2 - h);
        if (lanes_on <= 0) continue;
        const bool start = s == 0 || s >= h;
        if (tracking && start && k > 1) {
            for (int j = 0; j < lanes_on; ++j) {
                if (checked[j]) continue;
                checked[j] = true;
                if (out.singular != nullptr && out.singular[0] == 0 && lanes.singular(j)) {
                    out.singular[0] = s + 1;
                    out.singular[1] = e0 - j + 1;
                }
            }
        }
        if (tracking && s == 0 && out.prefix != nullptr)
            for (int j = 0; j < lanes_on; ++j) out.prefix[e0 - j] = lanes.rss[j];
        if (!start) continue;
        double* row = best + static_cast<std::size_t>(s) * width;
        double* low = least + static_cast<std::size_t>(s) * width;
        for (int j = 0; j < lanes_on; ++j) {
            const double rss = lanes.rss[j];
            const double* own = next + j * M;
            const int most = s == 0 ? top[j] : std::min(top[j], M - 1);
            for (int m = 1; m <= most; ++m) {
                const double candidate = rss + own[m - 1];
                if (candidate <= low[m] * breaks_tie_factor) {
                    row[m] = candidate;
                    if (tracking && out.ends != nullptr)
                        out.ends[static_cast<std::size_t>(s) * width + m] = e0 - j;
                }
                low[m] = std::min(low[m], candidate);
            }
        }
    }
}

// The programme with the fit `Fit`, which is row_fit or mean_fit, and its
// lanes `Lanes` (B of them; none when B is 0: every pass on its own).
template <int B, bool tracking, class Add, class Fit, class Lanes>
void run_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                   double* best, double* least, double* next, Fit& fit, Add add, Lanes& lanes) {
    const int n = design.n, h = design.h, M = design.M, width = M + 1;
    std::fill(best, best + static_cast<std::size_t>(n) * width, infinity);
    std::fill(least, least + static_cast<std::size_t>(n) * width, infinity);
    if (tracking && out.singular != nullptr) {
        out.singular[0] = 0;
        out.singular[1] = 0;
    }
    single_pass<tracking>(design, y, out, best, least, next, fit, add, n - 1);
    int e = n - 1 - h;
    // Only a call for the data tracks, on the interpreter's thread; a pass
    // adds up to n rows, so polls come every few milliseconds at most, and
    // never in a draw.
    if (B > 0) {
        for (; e - B + 1 >= h - 1; e -= B) {
            if (tracking && e % 128 < B) Rcpp::checkUserInterrupt();
            block_pass<(B > 0 ? B : 1), tracking>(design, y, out, best, least, next, lanes, e);
        }
    }
    for (; e >= h - 1; --e) {
        if (tracking && e % 128 == 0) Rcpp::checkUserInterrupt();
        single_pass<tracking>(design, y, out, best, least, next, fit, add, e);
    }
    for (int m = 0; m <= M; ++m) out.rss[m] = best[m];
}

// The least squares fit's own scratch, in doubles.
std::size_t fit_size(int k) {
    return static_cast<std::size_t>(k) * (k + 7) / 2;
}

// The most lanes a programme runs.
constexpr int lanes_most = 8;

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

namespace {

// ---- The pruned search of the mean ------------------------------------------
//
// The programme over starts s (from the last observation backwards) keeps,
// for each number of breaks m, the candidates e for the end of the first
// regime s .. e. With a mean, candidate e's cost as a function of the first
// regime's mean mu is
//
//   f_e(mu) = G_{m-1}(e + 1) + sum_{i = s}^{e} (y_i - mu)^2,
//
// G_m(s) the least RSS of s .. n - 1 in m + 1 regimes, and G_m(s) = min_e
// min_mu f_e(mu). Every candidate gains the same term (y_s - mu)^2 as s
// moves back, so which candidate is least at a given mu never changes after
// the candidates enter: one that is nowhere least (by a margin) can never be
// the best first regime for any start before s, whatever the data before s
// (functional pruning: Rigaill 2015, arXiv:1004.0887, pruned dynamic
// programming; Maidstone, Hocking, Rigaill and Fearnhead 2017, Statistics
// and Computing 27, for a fixed number of changes). With a minimal regime h,
// candidate e may end a first regime only from s = e - h + 1 on, so it
// enters the set then, and only candidates that have entered prune: one that
// has not could not replace the pruned one at the starts between. Inequality
// pruning (Killick, Fearnhead and Eckley 2012), G_{m-1}(e') + C(e' + 1 ..)
// against G_m, compares partitions of different numbers of regimes; with m
// fixed its bound F_{m-1}(s) + C(s, t) >= F_{m-1}(t) never holds for m = 1
// (C is superadditive), which is why the search prunes by functions.
//
// The set's costs come from sums of y and y^2 in O(1) each; they are
// rounded differently from the programme's own (Welford's recurrences, from
// each end backwards), by at most `error` (a bound of n u times the sum of
// squares, n u the rounding of the longest sum, for each of the M + 1
// regimes). So the search prunes only candidates that are worse by eight
// times that everywhere, and where two candidates come within four times of
// each other, the choice is made again from the programme's own sums: each
// near candidate's regime summed as a pass sums it, and its rest as the
// programme's table holds it. The chosen partitions and their RSS are thus
// those of the full programme, bit for bit, ties and all.

struct mean_candidate {
    int e;
    // f_e(mu) less what every candidate shares: c + 2 b mu - a mu^2.
    double a, b, c;
};

// Whether x is, everywhere, at least `margin` above some other candidate of
// `set` (x is set[self]).
bool dominated(const std::vector<mean_candidate>& set, std::size_t self, double margin,
               std::vector<std::pair<double, double>>& holes) {
    const mean_candidate& x = set[self];
    double lo = -infinity, hi = infinity;
    holes.clear();
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i == self) continue;
        const mean_candidate& o = set[i];
        // x is within the margin of o where p mu^2 + q mu + r < 0.
        const double p = o.a - x.a, q = 2 * (x.b - o.b), r = x.c - o.c - margin;
        const double disc = q * q - 4 * p * r;
        if (p > 0) {
            if (!(disc > 0)) return true;
            const double t = -0.5 * (q + std::copysign(std::sqrt(disc), q));
            double r1 = t / p, r2 = r / t;
            if (r1 > r2) std::swap(r1, r2);
            // Wider than computed, so that rounding keeps rather than prunes.
            const double slack = 1e-9 * (std::fabs(r1) + std::fabs(r2) + 1);
            lo = std::max(lo, r1 - slack);
            hi = std::min(hi, r2 + slack);
            if (!(lo < hi)) return true;
        } else if (disc > 0) {
            const double t = -0.5 * (q + std::copysign(std::sqrt(disc), q));
            double r1 = t / p, r2 = r / t;
            if (r1 > r2) std::swap(r1, r2);
            const double slack = 1e-9 * (std::fabs(r1) + std::fabs(r2) + 1);
            if (r2 - r1 > 2 * slack) holes.emplace_back(r1 + slack, r2 - slack);
        }
    }
    if (lo == -infinity || hi == infinity) return false;
    std::sort(holes.begin(), holes.end());
    double at = lo;
    for (const auto& hole : holes) {
        if (hole.first > at) return false;
        at = std::max(at, hole.second);
        if (at >= hi) return true;
    }
    return at >= hi;
}

// The RSS of y[s .. e] as a pass of the programme sums it: from e backwards.
double pass_rss(const double* y, int s, int e) {
    mean_fit fit;
    for (int i = e; i >= s; --i) fit.add(y[i]);
    return fit.rss;
}

class pruned_mean {
  public:
    pruned_mean(const breaks_design& design, const double* y)
        : n(design.n), h(design.h), M(design.M), width(M + 1), y(y), P(n + 1), Q(n + 1),
          G(static_cast<std::size_t>(n) * width, infinity),
          bits(static_cast<std::size_t>(n) * width, std::numeric_limits<double>::quiet_NaN()),
          choice(static_cast<std::size_t>(n) * width, -1), near(static_cast<std::size_t>(n) * width, 0) {
        P[n] = 0;
        Q[n] = 0;
        double largest = 0;
        for (int i = n - 1; i >= 0; --i) {
            P[i] = P[i + 1] + y[i];
            Q[i] = Q[i + 1] + y[i] * y[i];
            largest = std::max(largest, std::fabs(y[i]));
        }
        const double u = std::numeric_limits<double>::epsilon();
        // The tie rule lets a table hold a total up to breaks_tie above the
        // least, for each of M breaks: part of how far the sums may stray.
        error = 64.0 * (M + 2) * n * u * (Q[0] + static_cast<double>(n) * largest * largest) +
                4.0 * (M + 1) * breaks_tie * Q[0];
        search();
    }

    // The programme's own best RSS of s .. n - 1 in m + 1 regimes, and the
    // end of its first regime into `ends` (m >= 1).
    double resolve(int m, int s, int* ends) {
        const std::size_t at = static_cast<std::size_t>(s) * width + m;
        if (!std::isnan(bits[at])) return bits[at];
        if (m == 0) return bits[at] = pass_rss(y, s, n - 1);
        int chosen = choice[at];
        double value = infinity;
        if (near[at]) {
            // Every candidate within reach of the least, by the programme's sums.
            const int last = n - 1 - m * h;
            double least = infinity;
            for (int e = s + h - 1; e <= last; ++e) least = std::min(least, approximate(m, s, e));
            double low = infinity;
            for (int e = last; e >= s + h - 1; --e) {
                if (!(approximate(m, s, e) <= least + 4 * error)) continue;
                const double candidate = pass_rss(y, s, e) + resolve(m - 1, e + 1, ends);
                if (candidate <= low * breaks_tie_factor) {
                    value = candidate;
                    chosen = e;
                }
                low = std::min(low, candidate);
            }
        } else {
            value = pass_rss(y, s, chosen) + resolve(m - 1, chosen + 1, ends);
        }
        if (ends != nullptr) ends[at] = chosen;
        return bits[at] = value;
    }

  private:
    double segment(int s, int e) const {
        const double sum = P[s] - P[e + 1];
        return std::max(Q[s] - Q[e + 1] - sum * sum / (e - s + 1), 0.0);
    }

    double approximate(int m, int s, int e) const {
        return G[static_cast<std::size_t>(e + 1) * width + m - 1] + segment(s, e);
    }

    void search() {
        for (int s = 0; s < n; ++s)
            if ((s == 0 || s >= h) && n - s >= h) G[static_cast<std::size_t>(s) * width] = segment(s, n - 1);
        std::vector<mean_candidate> set;
        std::vector<std::pair<double, double>> holes;
        for (int m = 1; m <= M; ++m) {
            set.clear();
            std::size_t swept = 4;
            for (int s = n - 1; s >= 0; --s) {
                const int e = s + h - 1;
                if (e + 1 <= n - m * h) {
                    const double rest = G[static_cast<std::size_t>(e + 1) * width + m - 1];
                    if (rest < infinity) {
                        set.push_back({e, static_cast<double>(n - 1 - e), P[e + 1], rest - Q[e + 1]});
                        // A sweep costs the set's size squared, so it waits
                        // until the set has doubled since the last one: the
                        // set stays within twice what full pruning keeps,
                        // and a candidate kept longer only costs its
                        // evaluation, never a different choice.
                        if (set.size() >= 2 * swept) {
                            for (std::size_t i = set.size() - 1; i-- > 0;) {
                                if (dominated(set, i, 8 * error, holes)) set.erase(set.begin() + i);
                            }
                            swept = std::max<std::size_t>(set.size(), 4);
                        }
                    }
                }
                if (!(s == 0 || s >= h) || (s > 0 && m == M) || set.empty()) continue;
                double least = infinity, second = infinity;
                int best = -1;
                for (const mean_candidate& c : set) {
                    const double v = approximate(m, s, c.e);
                    if (v < least) {
                        second = least;
                        least = v;
                        best = c.e;
                    } else if (v < second) {
                        second = v;
                    }
                }
                const std::size_t at = static_cast<std::size_t>(s) * width + m;
                G[at] = least;
                choice[at] = best;
                near[at] = !(second - least > 4 * error);
            }
        }
    }

    const int n, h, M, width;
    const double* y;
    std::vector<double> P, Q, G, bits;
    std::vector<int> choice;
    std::vector<char> near;
    double error = 0;
};

} // namespace

std::size_t breaks_scratch_size(const breaks_design& design) {
    return 2 * static_cast<std::size_t>(design.n) * (design.M + 1) +
           static_cast<std::size_t>(design.M) * lanes_most + fit_size(design.k) +
           row_lanes<lanes_most>::size(design.k);
}

namespace {

// The programme with B lanes (B <= h), or pass by pass when B is 0.
template <int B>
void programme_with(const breaks_design& design, const double* y, const breaks_outputs& out,
                    double* scratch) {
    const bool tracking = out.ends != nullptr || out.prefix != nullptr || out.singular != nullptr;
    double* best = scratch;
    double* least = best + static_cast<std::size_t>(design.n) * (design.M + 1);
    double* next = least + static_cast<std::size_t>(design.n) * (design.M + 1);
    double* storage = next + static_cast<std::size_t>(design.M) * lanes_most;
    double* lane_storage = storage + fit_size(design.k);
    constexpr int L = B > 0 ? B : 1;
    const int k = design.k;
    const double* rows = design.rows.data();
    if (k == 1) {
        mean_fit fit;
        mean_lanes<L> lanes(lane_storage);
        auto add = [](mean_fit& f, int, double value) { f.add(value); };
        if (tracking) {
            run_programme<B, true>(design, y, out, best, least, next, fit, add, lanes);
        } else {
            run_programme<B, false>(design, y, out, best, least, next, fit, add, lanes);
        }
        return;
    }
    row_fit fit(k, storage);
    row_lanes<L> lanes(k, lane_storage);
    if (tracking) {
        auto add = [rows, k](row_fit& f, int s, double value) {
            f.add<true>(rows + static_cast<std::size_t>(s) * k, value);
        };
        run_programme<B, true>(design, y, out, best, least, next, fit, add, lanes);
    } else {
        auto add = [rows, k](row_fit& f, int s, double value) {
            f.add<false>(rows + static_cast<std::size_t>(s) * k, value);
        };
        run_programme<B, false>(design, y, out, best, least, next, fit, add, lanes);
    }
}

} // namespace

void breaks_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                      double* scratch, breaks_search search) {
    const int h = design.h;
    if (search == breaks_search::pruned && design.k == 1 && out.prefix == nullptr) {
        if (out.singular != nullptr) {
            out.singular[0] = 0;
            out.singular[1] = 0;
        }
        pruned_mean programme(design, y);
        for (int m = 0; m <= design.M; ++m) out.rss[m] = programme.resolve(m, 0, out.ends);
        return;
    }
    if (search == breaks_search::passes) {
        programme_with<0>(design, y, out, scratch);
    } else if (h >= 8) {
        programme_with<8>(design, y, out, scratch);
    } else if (h >= 4) {
        programme_with<4>(design, y, out, scratch);
    } else {
        programme_with<2>(design, y, out, scratch);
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

Rcpp::List breaks_fit_cpp(Rcpp::NumericMatrix basis, Rcpp::NumericVector y, int h, int M,
                          breaks_search search) {
    const int n = basis.nrow(), k = basis.ncol();
    if (y.size() != n) throw std::invalid_argument("The response does not fit the basis.");
    const breaks_design design = make_breaks_design(basis.begin(), n, k, h, M);
    const int width = M + 1;
    std::vector<double> scaled(n), rss(width);
    // The pruned search of a mean keeps its own tables.
    std::vector<double> scratch(search == breaks_search::pruned && k == 1 ? 0
                                                                          : breaks_scratch_size(design));
    std::vector<int> ends(static_cast<std::size_t>(n) * width, -1);
    int singular[2] = {0, 0};
    const int exponent = power_of_two_scale(y.begin(), n, scaled.data());
    breaks_programme(design, scaled.data(),
                     breaks_outputs{rss.data(), ends.data(), nullptr, singular},
                     scratch.data(), search);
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

Rcpp::List breaks_search_cpp(Rcpp::NumericMatrix basis, Rcpp::NumericVector y, int h, int M,
                             const std::string& search, bool track) {
    breaks_search chosen;
    if (search == "lanes") {
        chosen = breaks_search::lanes;
    } else if (search == "pruned") {
        chosen = breaks_search::pruned;
    } else if (search == "passes") {
        chosen = breaks_search::passes;
    } else {
        throw std::invalid_argument("`search` must be \"pruned\", \"lanes\" or \"passes\".");
    }
    if (track) return breaks_fit_cpp(basis, y, h, M, chosen);
    const int n = basis.nrow(), k = basis.ncol();
    if (y.size() != n) throw std::invalid_argument("The response does not fit the basis.");
    const breaks_design design = make_breaks_design(basis.begin(), n, k, h, M);
    std::vector<double> scaled(n), rss(M + 1);
    std::vector<double> scratch(breaks_scratch_size(design));
    const int exponent = power_of_two_scale(y.begin(), n, scaled.data());
    breaks_programme(design, scaled.data(), breaks_outputs{rss.data(), nullptr, nullptr, nullptr},
                     scratch.data(), chosen);
    Rcpp::NumericVector rss_out = result_vector(M + 1);
    for (int m = 0; m <= M; ++m) rss_out[m] = std::ldexp(rss[m], 2 * exponent);
    return named_list({{"rss", rss_out}});
}
