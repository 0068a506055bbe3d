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
// With 2 to 4 coefficients the passes stop at the row h, the least start
// after a first regime, and the first regimes' ends are found afterwards
// among the few that bounds leave (see "Passes stopped short"), which
// saves the rows below h in almost every pass.
//
// A mean (k = 1) needs no fit: each segment's RSS comes in O(1) from one
// function of compensated sums (mean_cost), which every search of a mean
// uses, and the pruned search (below) is its default, in time about n M
// times the few candidates it keeps.
//
// A pass is one long chain of dependent steps (each row's update waits for
// the one before), so the passes of up to eight consecutive ends run side by
// side (block_pass()): their chains are independent, and the processor
// overlaps them. Each lane computes what its own pass computes, operation
// for operation, and offers its candidates in the same order, so the table
// is the same bit for bit as that of the passes one after the other, which
// stay as the plain programme (breaks_search::passes) that the tests compare
// it with. The lanes go two to a vector register, or four where the
// processor has AVX2 (programme_lanes()): the same operations on each
// element, so the same bits.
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
#include <new>
#include <stdexcept>

#include "../rounded_products.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// On x86-64 the lanes' arithmetic is compiled a second time, four lanes to
// a vector register, for AVX2, and breaks_programme() takes that code where
// the processor has it. GCC compiles it from target attributes; clang
// only where the whole build targets AVX2 (-march), as it does not inline
// the lanes' vector helpers into a function of another target.
#if defined(__x86_64__) && (defined(__AVX2__) || (defined(__GNUC__) && !defined(__clang__)))
#define KESTRUN_FOUR_WIDE 1
#include <immintrin.h>
#endif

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

    // What a fit carries from one row to the next, in state_size(k) doubles:
    // d, rbar, theta, the RSS and the columns' sums of squares.
    static std::size_t state_size(int k) { return static_cast<std::size_t>(k) * (k + 5) / 2 + 1; }

    void save(double* to) const {
        to = std::copy(d, theta + k, to);
        *to++ = rss;
        std::copy(norms, norms + k, to);
    }

    void load(const double* from) {
        std::copy(from, from + k * (k + 3) / 2, d);
        from += k * (k + 3) / 2;
        rss = *from++;
        std::copy(from, from + k, norms);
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

// ---- The mean's segment cost --------------------------------------------------
//
// Every search of a mean takes the RSS of a segment from one function, in
// O(1): from sums of y and y^2 over the observations from each one to the
// end, RSS(s..e) = (Q_s - Q_{e+1}) - (P_s - P_{e+1})^2 / len. In doubles
// that difference loses the digits that the mean's square shares with the
// sum of squares (all of them, for 1e8 + noise), so the values are first
// centred on their mean, z = y - c held exactly as a pair of doubles, and
// the sums and the formula are carried in double-double arithmetic (Dekker
// 1971; the error-free TwoSum of Knuth and Dekker's TwoProduct, with no FMA,
// so that every compiler and processor gives the same bits) and rounded
// once. Centring changes no RSS in exact arithmetic; the sums' error, some
// n u^2 times the sum of squares of z, is then far below an ulp of any RSS
// that the data's scale can tell from 0, and the result is within a few
// ulps of the exact RSS. A segment of equal values has an RSS of exactly 0,
// by the runs of equal values rather than by the arithmetic.

struct dd {
    double hi, lo;
};

inline dd two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline dd fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's split and product: exact for the moderate values here (no
// overflow of the split's 2^27 + 1).
inline dd two_product(double a, double b) {
    constexpr double split = 134217729.0;
    const double p = a * b;
    const double ta = split * a, tb = split * b;
    const double ah = ta - (ta - a), bh = tb - (tb - b);
    const double al = a - ah, bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline dd add(dd x, dd y) {
    dd s = two_sum(x.hi, y.hi);
    const dd t = two_sum(x.lo, y.lo);
    s.lo += t.hi;
    s = fast_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return fast_two_sum(s.hi, s.lo);
}

inline dd negate(dd x) { return {-x.hi, -x.lo}; }

inline dd square(dd x) {
    dd p = two_product(x.hi, x.hi);
    p.lo += 2 * x.hi * x.lo + x.lo * x.lo;
    return fast_two_sum(p.hi, p.lo);
}

inline dd divide(dd x, double d) {
    const double q1 = x.hi / d;
    const dd p = two_product(q1, d);
    dd r = two_sum(x.hi, -p.hi);
    r.lo -= p.lo;
    r.lo += x.lo;
    const double q2 = (r.hi + r.lo) / d;
    return fast_two_sum(q1, q2);
}

// The sums of the observations first .. last of y: for each i, those of z
// over i .. last (P and Q, hi and lo), and the last observation of the run
// of values equal to y_i. Reads `storage` (size(n) doubles for n values),
// which build() fills.
struct mean_cost {
    const double* sums = nullptr;
    const double* runs = nullptr;
    int first = 0;
    double centre = 0;

    static std::size_t size(int n) { return 5 * static_cast<std::size_t>(n) + 4; }

    static mean_cost build(const double* y, int first, int last, double* storage) {
        const int n = last - first + 1;
        mean_cost cost;
        cost.first = first;
        double* sums = storage;
        double* runs = storage + 4 * (static_cast<std::size_t>(n) + 1);
        double total = 0;
        for (int i = first; i <= last; ++i) total += y[i];
        cost.centre = total / n;
        dd P = {0, 0}, Q = {0, 0};
        std::fill(sums + 4 * static_cast<std::size_t>(n), sums + 4 * static_cast<std::size_t>(n) + 4, 0.0);
        for (int i = n - 1; i >= 0; --i) {
            const dd z = two_sum(y[first + i], -cost.centre);
            P = add(P, z);
            Q = add(Q, square(z));
            double* at = sums + 4 * static_cast<std::size_t>(i);
            at[0] = P.hi;
            at[1] = P.lo;
            at[2] = Q.hi;
            at[3] = Q.lo;
            runs[i] = i + 1 < n && y[first + i + 1] == y[first + i] ? runs[i + 1] : i;
        }
        cost.sums = sums;
        cost.runs = runs;
        return cost;
    }

    // The RSS of the observations s .. e (s <= e, both within the range).
    double operator()(int s, int e) const {
        const int i = s - first, j = e - first + 1;
        if (runs[i] >= j - 1) return 0;
        const double* a = sums + 4 * static_cast<std::size_t>(i);
        const double* b = sums + 4 * static_cast<std::size_t>(j);
        const dd sum = add({a[0], a[1]}, {-b[0], -b[1]});
        const dd squares = add({a[2], a[3]}, {-b[2], -b[3]});
        const dd rss = add(squares, negate(divide(square(sum), static_cast<double>(j - i))));
        return rss.hi > 0 ? rss.hi : 0.0;
    }

    // The sums of z over i .. the end, i = first .. last + 1, as doubles
    // (for the pruned search's quadratics).
    double P(int i) const { return sums[4 * static_cast<std::size_t>(i - first)]; }
    double Q(int i) const { return sums[4 * static_cast<std::size_t>(i - first) + 2]; }
};

// The mean's RSS of a segment growing backwards from its end: the pass's
// fit, from the cost of the whole segment each time.
struct mean_fit {
    const mean_cost* cost;
    int end = -1;
    double rss = 0;

    explicit mean_fit(const mean_cost* cost) : cost(cost) {}

    void reset() {
        end = -1;
        rss = 0;
    }

    bool singular() const { return false; }

    // A mean's passes are never stopped short (its own search is pruned).
    void save(double*) const {}

    void add(int s) {
        if (end < 0) end = s;
        rss = (*cost)(s, end);
    }
};

// W doubles in one vector register, with the operations of GCC's and
// clang's vector extensions: element by element, each rounded as the scalar
// operation is, so a lane's bits do not depend on W. Two (SSE2, which every
// x86-64 has; other processors' compilers lower them to what they have) or
// four (AVX2, in the code compiled for it only).
template <int W>
struct lane_vector;

template <>
struct lane_vector<2> {
    typedef double type __attribute__((vector_size(16)));
    typedef long long mask __attribute__((vector_size(16)));
};

template <>
struct lane_vector<4> {
    typedef double type __attribute__((vector_size(32)));
    typedef long long mask __attribute__((vector_size(32)));
};

typedef lane_vector<2>::type pair;

// The helpers take vectors by reference: a function that took or returned
// a four-wide vector by value would have another ABI where it is compiled
// without AVX (GCC warns), though all of them are inlined.
template <class V>
inline void load(V& into, const double* from) { std::memcpy(&into, from, sizeof into); }

template <class V>
inline void store(double* to, const V& v) { std::memcpy(to, &v, sizeof v); }

// Every element v (a sum 0 + v would turn -0 into +0).
template <class V>
inline void splat(V& into, double v) {
    double all[sizeof into / sizeof v];
    for (double& each : all) each = v;
    std::memcpy(&into, all, sizeof into);
}

// Whether neither element of a nor of b is 0 (NaN counts as not 0), as
// the row updates' selections test it.
#if defined(__SSE2__)
inline bool none_zero(pair a, pair b) {
    const __m128d zero = _mm_setzero_pd();
    return _mm_movemask_pd(_mm_and_pd(_mm_cmpneq_pd(a, zero), _mm_cmpneq_pd(b, zero))) == 3;
}
#else
inline bool none_zero(pair a, pair b) {
    return a[0] != 0 && a[1] != 0 && b[0] != 0 && b[1] != 0;
}
#endif

#if defined(KESTRUN_FOUR_WIDE)
__attribute__((target("avx2"))) inline bool none_zero(const lane_vector<4>::type& a,
                                                      const lane_vector<4>::type& b) {
    const __m256d zero = _mm256_setzero_pd();
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(a, zero, _CMP_NEQ_UQ),
                                            _mm256_cmp_pd(b, zero, _CMP_NEQ_UQ))) == 15;
}
#endif

// Whether every a[j] + b[j], j < count (even), is above `bar` (NaN is not).
#if defined(__SSE2__)
inline bool all_above(const double* a, const double* b, int count, double bar) {
    const __m128d level = _mm_set1_pd(bar);
    __m128d above = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    for (int j = 0; j < count; j += 2)
        above = _mm_and_pd(above, _mm_cmpgt_pd(_mm_add_pd(_mm_loadu_pd(a + j), _mm_loadu_pd(b + j)), level));
    return _mm_movemask_pd(above) == 3;
}
#else
inline bool all_above(const double* a, const double* b, int count, double bar) {
    bool above = true;
    for (int j = 0; j < count; ++j) above = above && a[j] + b[j] > bar;
    return above;
}
#endif

// Stores a where the mask is set, b elsewhere, bit for bit.
template <class V, class Mask>
inline void store_picked(double* to, const Mask& mask, const V& a, const V& b) {
    store(to, (V)(((Mask)a & mask) | ((Mask)b & ~mask)));
}

// Row fits of B segments at once, lane j in element j of each array: the
// segments that end at B consecutive observations and grow backwards
// together, so that B independent recurrences run side by side. A lane does
// exactly what row_fit::add() does, step for step; where add() skips a
// column (a zero entry) or stops (an empty pivot took the row), a lane keeps
// its old values by selection, which the compiler turns into blends rather
// than branches. W lanes go to a vector register (B a multiple of W).
template <int B, int W = 2>
struct row_lanes {
    static_assert(B % W == 0, "whole vectors of lanes");
    typedef typename lane_vector<W>::type vector;
    typedef typename lane_vector<W>::mask vector_mask;
    int k;
    double* d;
    double* rbar;
    double* theta;
    double* x;
    double* norms;
    double* w;
    double* y;
    double* rss;
    // Where the first column is the intercept (every entry exactly 1), its
    // rotation of a segment's row c + 1 is c / (c + 1) and 1 / (c + 1),
    // whatever the data: `intercept` holds those quotients, computed once,
    // for the counts n - i at i and n + 1 + i (see intercept_quotients()).
    // Lanes started together at the ends e0 - j hold e0 - j - s rows before
    // the row s, so their quotients lie side by side there.
    const double* intercept = nullptr;
    int n = 0;
    int e0 = -1;

    row_lanes(int k, double* storage)
        : k(k), d(storage), rbar(d + k * B), theta(rbar + k * (k - 1) / 2 * B),
          x(theta + k * B), norms(x + k * B), w(norms + k * B), y(w + B), rss(y + B) {}

    static std::size_t size(int k) {
        return static_cast<std::size_t>(B) * (static_cast<std::size_t>(k) * (k + 7) / 2 + 3);
    }

    void reset(int end) {
        std::fill(d, rss + B, 0.0);
        e0 = end;
    }

    // Adds the row `row` (observation s) with response `value` to the lanes
    // first .. last - 1.
    template <bool track_norms>
    void add(int first, int last, int, const double* row, double value) {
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

    // add() on every lane, W lanes to a vector: the same operations on
    // each element, so the same bits; a selection by mask does the skips.
    template <bool track_norms>
    void add_all(int s, const double* row, double value) {
        // The common small k with k known to the compiler, which unrolls
        // the columns: the same operations, in the same order.
        switch (k) {
        case 2: add_all_k<track_norms, 2>(s, row, value); break;
        case 3: add_all_k<track_norms, 3>(s, row, value); break;
        case 4: add_all_k<track_norms, 4>(s, row, value); break;
        default: add_all_k<track_norms, 0>(s, row, value);
        }
    }

    template <bool track_norms, int K>
    void add_all_k(int s, const double* row, double value) {
        const int k = K > 0 ? K : this->k;
        // The intercept's quotients for the lanes' counts e0 - j - s, for
        // the k that the compiler knows (others divide, to the same values).
        if (K > 0 && intercept != nullptr && e0 >= 0) {
            add_with_intercept<track_norms, K>(row, value, intercept + (n - (e0 - s)));
            return;
        }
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
        rest_columns<K>(0, rbar);
    }

    // add_all() with the intercept's quotients, the row's working values
    // (x, w and y of each lane) held in registers while every lane takes
    // every column; the operations are the general path's, in its order for
    // each lane, so its bits. A column that some lane skips sends the rest
    // to the general path.
    template <bool track_norms, int K>
    void add_with_intercept(const double* row, double value, const double* quotients) {
        constexpr int V = B / W;
        const int k = K > 0 ? K : 1;
        if (track_norms)
            for (int c = 0; c < k; ++c) {
                // Once, not per lane: norms might alias row, for all the
                // compiler knows.
                const double square = row[c] * row[c];
                for (int j = 0; j < B; ++j) norms[c * B + j] += square;
            }
        vector xs[K > 0 ? K : 1][V], ws[V], ys[V];
        for (int c = 1; c < k; ++c)
            for (int p = 0; p < V; ++p) splat(xs[c][p], row[c]);
        vector one;
        splat(one, 1.0);
        double* r = rbar;
        {
            vector cbar[V], sbar[V];
            for (int p = 0; p < V; ++p) {
                load(cbar[p], quotients + W * p);
                load(sbar[p], quotients + n + 1 + W * p);
                ws[p] = cbar[p];
                vector dp;
                load(dp, d + W * p);
                store(d + W * p, dp + one);
            }
            for (int col = 1; col < k; ++col, r += B) {
                for (int p = 0; p < V; ++p) {
                    const vector xk = xs[col][p];
                    vector rk;
                    load(rk, r + W * p);
                    xs[col][p] = xk - rk;
                    store(r + W * p, cbar[p] * rk + sbar[p] * xk);
                }
            }
            for (int p = 0; p < V; ++p) {
                vector yk, tk;
                splat(yk, value);
                load(tk, theta + W * p);
                ys[p] = yk - tk;
                store(theta + W * p, cbar[p] * tk + sbar[p] * yk);
            }
        }
        for (int c = 1; c < k; ++c) {
            bool every = true;
            for (int p = 0; p < V; ++p) every = every && none_zero(xs[c][p], ws[p]);
            if (!every) {
                for (int col = c; col < k; ++col)
                    for (int p = 0; p < V; ++p) store(x + col * B + W * p, xs[col][p]);
                for (int p = 0; p < V; ++p) {
                    store(w + W * p, ws[p]);
                    store(y + W * p, ys[p]);
                }
                rest_columns<K>(c, r);
                return;
            }
            vector cbar[V], sbar[V];
            for (int p = 0; p < V; ++p) {
                const int at = c * B + W * p;
                const vector xc = xs[c][p], wj = ws[p];
                vector di;
                load(di, d + at);
                const vector dpi = di + wj * xc * xc;
                cbar[p] = di / dpi;
                sbar[p] = wj * xc / dpi;
                ws[p] = wj * cbar[p];
                store(d + at, dpi);
            }
            for (int col = c + 1; col < k; ++col, r += B) {
                for (int p = 0; p < V; ++p) {
                    const vector xk = xs[col][p];
                    vector rk;
                    load(rk, r + W * p);
                    xs[col][p] = xk - xs[c][p] * rk;
                    store(r + W * p, cbar[p] * rk + sbar[p] * xk);
                }
            }
            for (int p = 0; p < V; ++p) {
                const vector yk = ys[p];
                vector tk;
                load(tk, theta + c * B + W * p);
                ys[p] = yk - xs[c][p] * tk;
                store(theta + c * B + W * p, cbar[p] * tk + sbar[p] * yk);
            }
        }
        bool every = true;
        for (int p = 0; p < V; ++p) every = every && none_zero(ws[p], ws[p]);
        vector zero;
        splat(zero, 0.0);
        for (int p = 0; p < V; ++p) {
            const vector wj = ws[p], yj = ys[p];
            vector old;
            load(old, rss + W * p);
            if (every) {
                store(rss + W * p, old + wj * yj * yj);
            } else {
                store_picked(rss + W * p, (vector_mask)(wj != zero), old + wj * yj * yj, old);
            }
        }
    }

    // The columns c .. k - 1 of the row in x, w and y (r at column c's part
    // of rbar), and the RSS.
    template <int K>
    void rest_columns(int c, double* r) {
        constexpr int V = B / W;
        const int k = K > 0 ? K : this->k;
        vector zero;
        splat(zero, 0.0);
        for (; c < k; ++c) {
            // Nearly always every lane takes the column: then the same
            // operations run without the selections, which compilers may
            // lower to element-wise moves that cost more than the arithmetic.
            bool every = true;
            for (int p = 0; p < V; ++p) {
                vector xc, wj;
                load(xc, x + c * B + W * p);
                load(wj, w + W * p);
                every = every && none_zero(xc, wj);
            }
            if (every) {
                vector cbar[V], sbar[V], xi[V];
                for (int p = 0; p < V; ++p) {
                    const int at = c * B + W * p;
                    vector xc, wj, di;
                    load(xc, x + at);
                    load(wj, w + W * p);
                    load(di, d + at);
                    const vector dpi = di + wj * xc * xc;
                    cbar[p] = di / dpi;
                    sbar[p] = wj * xc / dpi;
                    xi[p] = xc;
                    store(w + W * p, wj * cbar[p]);
                    store(d + at, dpi);
                }
                for (int col = c + 1; col < k; ++col, r += B) {
                    for (int p = 0; p < V; ++p) {
                        vector xk, rk;
                        load(xk, x + col * B + W * p);
                        load(rk, r + W * p);
                        store(x + col * B + W * p, xk - xi[p] * rk);
                        store(r + W * p, cbar[p] * rk + sbar[p] * xk);
                    }
                }
                for (int p = 0; p < V; ++p) {
                    vector yk, tk;
                    load(yk, y + W * p);
                    load(tk, theta + c * B + W * p);
                    store(y + W * p, yk - xi[p] * tk);
                    store(theta + c * B + W * p, cbar[p] * tk + sbar[p] * yk);
                }
                continue;
            }
            vector_mask active[V];
            vector cbar[V], sbar[V], xi[V];
            for (int p = 0; p < V; ++p) {
                const int at = c * B + W * p;
                vector xc, wj, di;
                load(xc, x + at);
                load(wj, w + W * p);
                load(di, d + at);
                active[p] = (vector_mask)(xc != zero) & (vector_mask)(wj != zero);
                const vector dpi = di + wj * xc * xc;
                cbar[p] = di / dpi;
                sbar[p] = wj * xc / dpi;
                xi[p] = xc;
                store_picked(w + W * p, active[p], wj * cbar[p], wj);
                store_picked(d + at, active[p], dpi, di);
            }
            for (int col = c + 1; col < k; ++col, r += B) {
                for (int p = 0; p < V; ++p) {
                    vector xk, rk;
                    load(xk, x + col * B + W * p);
                    load(rk, r + W * p);
                    store_picked(x + col * B + W * p, active[p], xk - xi[p] * rk, xk);
                    store_picked(r + W * p, active[p], cbar[p] * rk + sbar[p] * xk, rk);
                }
            }
            for (int p = 0; p < V; ++p) {
                vector yk, tk;
                load(yk, y + W * p);
                load(tk, theta + c * B + W * p);
                store_picked(y + W * p, active[p], yk - xi[p] * tk, yk);
                store_picked(theta + c * B + W * p, active[p], cbar[p] * tk + sbar[p] * yk, tk);
            }
        }
        bool every = true;
        for (int p = 0; p < V; ++p) {
            vector wj;
            load(wj, w + W * p);
            every = every && none_zero(wj, wj);
        }
        for (int p = 0; p < V; ++p) {
            vector wj, yj, old;
            load(wj, w + W * p);
            load(yj, y + W * p);
            load(old, rss + W * p);
            if (every) {
                store(rss + W * p, old + wj * yj * yj);
            } else {
                store_picked(rss + W * p, (vector_mask)(wj != zero), old + wj * yj * yj, old);
            }
        }
    }

    bool singular(int j) const {
        for (int c = 0; c < k; ++c)
            if (!(d[c * B + j] > 1e-14 * norms[c * B + j])) return true;
        return false;
    }

    // Lane j's state, laid out as row_fit::save() lays out a fit's.
    void save_lane(int j, double* to) const {
        const int triangle = k * (k - 1) / 2;
        for (int c = 0; c < k; ++c) *to++ = d[c * B + j];
        for (int c = 0; c < triangle; ++c) *to++ = rbar[c * B + j];
        for (int c = 0; c < k; ++c) *to++ = theta[c * B + j];
        *to++ = rss[j];
        for (int c = 0; c < k; ++c) *to++ = norms[c * B + j];
    }

    void load_lane(int j, const double* from) {
        e0 = -1;
        const int triangle = k * (k - 1) / 2;
        for (int c = 0; c < k; ++c) d[c * B + j] = *from++;
        for (int c = 0; c < triangle; ++c) rbar[c * B + j] = *from++;
        for (int c = 0; c < k; ++c) theta[c * B + j] = *from++;
        rss[j] = *from++;
        for (int c = 0; c < k; ++c) norms[c * B + j] = *from++;
    }
};

// The mean's cost in B lanes: lane j the segments that end at e0 - j.
template <int B>
struct mean_lanes {
    const mean_cost* cost;
    double* rss;
    int e0 = 0;

    mean_lanes(const mean_cost* cost, double* storage) : cost(cost), rss(storage) {}

    static std::size_t size(int) { return static_cast<std::size_t>(B); }

    void reset(int end) {
        e0 = end;
        std::fill(rss, rss + B, 0.0);
    }

    template <bool>
    void add(int first, int last, int s, const double*, double) {
        for (int j = first; j < last; ++j) rss[j] = (*cost)(s, e0 - j);
    }

    template <bool track_norms>
    void add_all(int s, const double* row, double value) {
        add<track_norms>(0, B, s, row, value);
    }

    bool singular(int) const { return false; }

    void save_lane(int, double*) const {}
};

constexpr double infinity = std::numeric_limits<double>::infinity();

// One pass of the programme: the segments that end at e, grown backwards to
// the first observation, each offered as the first regime of the
// observations from its start. `fit` is row_fit or mean_fit; `tracking`
// keeps the ends of the first regimes, the prefix RSS and the rank check.
//
// With floor h (the search that stops its passes short, below), the pass
// takes the rows e .. h only and saves the fit at `state`.
template <bool tracking, class Add, class Fit>
void single_pass(const breaks_design& design, const double* y, const breaks_outputs& out,
                 double* best, double* least, double* next, Fit& fit, Add add, int e,
                 int floor = 0, double* state = nullptr) {
    const int n = design.n, h = design.h, M = design.M, width = M + 1;
    const int after = n - 1 - e;
    const bool last = after == 0;
    // Breaks the rest of the sample, e + 1 .. n - 1, can hold, plus one.
    const int top = last ? 0 : std::min(M, after / h);
    for (int m = 1; m <= top; ++m)
        next[m - 1] = best[static_cast<std::size_t>(e + 1) * width + (m - 1)];
    fit.reset();
    bool checked = false;
    for (int s = e; s >= floor; --s) {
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
    if (state != nullptr) fit.save(state);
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
//
// With floor h, the lanes stop after the row h and save their fits, lane j
// at states + (B - 1 - j) * stride (the lowest end first).
template <int B, bool tracking, class Lanes>
void block_pass(const breaks_design& design, const double* y, const breaks_outputs& out,
                double* best, double* least, double* next, Lanes& lanes, int e0,
                int floor = 0, double* states = nullptr, std::size_t stride = 0) {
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
    // Where every start follows a regime (floor > 0), the same by m, lanes
    // side by side, infinite beyond a lane's top: a start whose candidates
    // are all above its least so far (by the tie rule's factor) changes
    // nothing, which one vectorised minimum tells.
    double* spread = next + static_cast<std::size_t>(M) * B;
    if (floor > 0)
        for (int m = 1; m < M; ++m)
            for (int j = 0; j < B; ++j) spread[(m - 1) * B + j] = m <= top[j] ? next[j * M + m - 1] : infinity;
    lanes.reset(e0);
    const int low = e0 - B + 1;
    for (int j = 0; j + 1 < B; ++j)
        for (int s = e0 - j; s > low; --s) lanes.template add<tracking>(j, j + 1, s, row_of(s), y[s]);
    bool checked[B] = {};
    for (int s = low; s >= floor; --s) {
        lanes.template add_all<tracking>(s, row_of(s), y[s]);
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
        if (floor > 0 && lanes_on == B) {
            for (int m = 1; m < M; ++m) {
                const double* by_lane = spread + (m - 1) * B;
                if (all_above(lanes.rss, by_lane, B, low[m] * breaks_tie_factor)) continue;
                // The lanes' offers one after the other, as below, without
                // branches (each offer is taken or not as the data fall):
                // the last one taken is the row's.
                double least_so_far = low[m];
                int taken = -1;
                for (int j = 0; j < B; ++j) {
                    // An infinite candidate beyond a lane's top could only be
                    // taken where the least is infinite too, leaving the
                    // row's infinity as it was: only its end would differ.
                    const bool offered = !(tracking && m > top[j]);
                    const double candidate = lanes.rss[j] + by_lane[j];
                    taken = offered && candidate <= least_so_far * breaks_tie_factor ? j : taken;
                    least_so_far = std::min(least_so_far, candidate);
                }
                low[m] = least_so_far;
                if (taken >= 0) {
                    row[m] = lanes.rss[taken] + by_lane[taken];
                    if (tracking && out.ends != nullptr)
                        out.ends[static_cast<std::size_t>(s) * width + m] = e0 - taken;
                }
            }
            continue;
        }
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
    if (states != nullptr)
        for (int j = 0; j < B; ++j) lanes.save_lane(j, states + (B - 1 - j) * stride);
}

// What every programme starts with: empty tables, no rank problem found,
// and the pass of the last observation, the one that reaches the first.
template <bool tracking, class Add, class Fit>
void first_pass(const breaks_design& design, const double* y, const breaks_outputs& out,
                double* best, double* least, double* next, Fit& fit, Add add) {
    const std::size_t cells = static_cast<std::size_t>(design.n) * (design.M + 1);
    std::fill(best, best + cells, infinity);
    std::fill(least, least + cells, infinity);
    if (tracking && out.singular != nullptr) {
        out.singular[0] = 0;
        out.singular[1] = 0;
    }
    single_pass<tracking>(design, y, out, best, least, next, fit, add, design.n - 1);
}

// The programme with the fit `Fit`, which is row_fit or mean_fit, and its
// lanes `Lanes` (B of them; none when B is 0: every pass on its own).
template <int B, bool tracking, class Add, class Fit, class Lanes>
void run_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                   double* best, double* least, double* next, Fit& fit, Add add, Lanes& lanes) {
    const int n = design.n, h = design.h, M = design.M;
    first_pass<tracking>(design, y, out, best, least, next, fit, add);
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

// ---- Passes stopped short ---------------------------------------------------
//
// A start s > 0 follows a regime of h or more, so s >= h, and a pass reads
// the rows below h only for the start s = 0: the first regime 0 .. e of
// every partition. Those rows are a third of the programme's work at the
// default trim (h = 0.15 n: the passes add about 0.35 n^2 rows, 0.12 n^2 of
// them below h). The stopped search ends each pass after the row h, keeps
// the fit there (a state of a few doubles per end), and finds the first
// regime's end afterwards, for each m, among few ends.
//
// One more fit adds the rows forwards, 0, 1, .., and gives the RSS of
// every 0 .. e in O(n k^2): the passes' RSS but for rounding. Its totals,
// less a margin for the rounding of both, bound the passes' totals from
// below, so the ends are taken in the order of these bounds and their fits
// continued (the saved fits take the rows h - 1 .. 0, several side by side)
// until the next bound exceeds the least total found by more than
// breaks_tie; the rest can be neither the least nor within breaks_tie of
// it. Only near ties are continued, a few ends for each m. A continued fit
// does, step for step, what the whole pass would have done, so its RSS is
// the pass's, bit for bit, and the chosen ends are offered in the passes'
// order under their tie rule: the table, ends, prefix and RSS are those of
// the full programme. Where the prefix is asked for (the path of F
// statistics), every end is continued; where the rank check is, the first
// regimes 0 .. e, e < 2h - 1, are checked after the passes, in the passes'
// order.
//
// The margin: each RSS comes from a backward stable fit, with an error of a
// few n u times the sum of squares of the rows when the regressors are well
// conditioned; 1e-7 of the series' sum of squares leaves room for condition
// numbers in the thousands even at n = 1e5 (beyond that, ends whose totals
// differ by less than the fits can tell may be chosen differently).

// The fits that the stopped search keeps cost row_fit::state_size(k)
// doubles per observation; up to four coefficients that is no more than a
// few times the table's.
constexpr int stopped_most_k = 4;

struct ranked_end {
    double bound;
    int e;
    bool operator<(const ranked_end& other) const {
        return bound < other.bound || (bound == other.bound && e > other.e);
    }
};

// Doubles of the stopped search's own scratch, after the lanes': for each
// end h - 1 .. n - 1 - h, its saved fit, the RSS of 0 .. e from the
// continued fits and from the forward one, and its place among the ends to
// continue and in the ranking.
std::size_t stopped_size(const breaks_design& design) {
    const std::size_t ends = static_cast<std::size_t>(design.n) - 2 * design.h + 1;
    static_assert(sizeof(ranked_end) <= 2 * sizeof(double), "a ranked end fits two doubles");
    return ends * (row_fit::state_size(design.k) + 5);
}

bool stops_short(const breaks_design& design) {
    return design.k > 1 && design.k <= stopped_most_k && design.M >= 1;
}

// Continues the saved fits of the `count` ends listed in `ends`, B at a
// time, through the rows h - 1 .. 0: writes each RSS of 0 .. e to costs
// (at e - (h - 1)), and, where asked, checks the rank of the regimes 0 .. e
// with e < 2h - 1, in the order of `ends`.
template <int B, bool tracking, class Lanes>
void continue_fits(const breaks_design& design, const double* y, const breaks_outputs& out,
                   Lanes& lanes, const double* states, double* costs, const int* ends,
                   int count, bool check) {
    const int h = design.h, k = design.k;
    const std::size_t S = row_fit::state_size(k);
    const double* rows = design.rows.data();
    for (int at = 0; at < count; at += B) {
        const int lanes_on = std::min(B, count - at);
        // Lanes beyond the ends continue the first end's fit again.
        for (int j = 0; j < B; ++j)
            lanes.load_lane(j, states + S * (ends[at + (j < lanes_on ? j : 0)] - (h - 1)));
        for (int s = h - 1; s >= 0; --s)
            lanes.template add_all<tracking>(s, rows + static_cast<std::size_t>(s) * k, y[s]);
        for (int j = 0; j < lanes_on; ++j) {
            const int e = ends[at + j];
            costs[e - (h - 1)] = lanes.rss[j];
            if (check && e <= 2 * h - 2 && out.singular[0] == 0 && lanes.singular(j)) {
                out.singular[0] = 1;
                out.singular[1] = e + 1;
            }
        }
    }
}

#if defined(KESTRUN_FOUR_WIDE)
// block_pass() and continue_fits() with four lanes to a vector: compiled
// for AVX2 with every call within them inlined (flatten), so that all the
// lanes' arithmetic is. The programme reaches them only where the
// processor has AVX2 (programme_lanes()).
template <int B, bool tracking>
__attribute__((target("avx2"), flatten)) void
block_pass(const breaks_design& design, const double* y, const breaks_outputs& out, double* best,
           double* least, double* next, row_lanes<B, 4>& lanes, int e0, int floor = 0,
           double* states = nullptr, std::size_t stride = 0) {
    block_pass<B, tracking, row_lanes<B, 4>>(design, y, out, best, least, next, lanes, e0, floor,
                                             states, stride);
}

template <int B, bool tracking>
__attribute__((target("avx2"), flatten)) void
continue_fits(const breaks_design& design, const double* y, const breaks_outputs& out,
              row_lanes<B, 4>& lanes, const double* states, double* costs, const int* ends,
              int count, bool check) {
    continue_fits<B, tracking, row_lanes<B, 4>>(design, y, out, lanes, states, costs, ends, count,
                                                check);
}
#endif

// The first regimes' ends, from the stopped passes' table and fits.
template <int B, bool tracking, class Lanes>
void first_regimes(const breaks_design& design, const double* y, const breaks_outputs& out,
                   double* best, row_fit& fit, Lanes& lanes, double* states,
                   double* scratch) {
    const int n = design.n, h = design.h, M = design.M, width = M + 1;
    const int first = h - 1, last = n - 1 - h, count = last - first + 1;
    const std::size_t S = row_fit::state_size(design.k);
    double* costs = scratch;
    int* ends = reinterpret_cast<int*>(costs + count);
    ranked_end* ranked = reinterpret_cast<ranked_end*>(costs + 2 * static_cast<std::size_t>(count));
    double* forward = costs + 4 * static_cast<std::size_t>(count);
    for (int i = 0; i < count; ++i) {
        new (ends + i) int();
        new (ranked + i) ranked_end();
    }
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    std::fill(costs, costs + count, unknown);
    // The end h - 1 has no rows above h: its fit is empty.
    std::fill(states, states + S, 0.0);
    int asked = 0;
    if (tracking && out.singular != nullptr) {
        // The rank checks the passes left: the regimes 0 .. e, e < 2h - 1,
        // latest first.
        for (int e = std::min(2 * h - 2, last); e >= first; --e) ends[asked++] = e;
    } else if (out.prefix != nullptr) {
        for (int e = last; e >= first; --e) ends[asked++] = e;
    }
    if (out.prefix != nullptr && asked < count) {
        for (int e = std::min(2 * h - 2, last) + 1; e <= last; ++e) ends[asked++] = e;
    }
    continue_fits<B, tracking>(design, y, out, lanes, states, costs, ends, asked,
                               tracking && out.singular != nullptr);
    if (out.prefix != nullptr)
        for (int e = first; e <= last; ++e) out.prefix[e] = costs[e - first];
    // The RSS of 0 .. e from one fit that adds the rows forwards: the same
    // RSS as the passes', but for rounding.
    fit.reset();
    for (int e = 0; e <= last; ++e) {
        fit.template add<false>(design.rows.data() + static_cast<std::size_t>(e) * design.k, y[e]);
        if (e >= first) forward[e - first] = fit.rss;
    }
    double squares = 0;
    for (int i = 0; i < n; ++i) squares += y[i] * y[i];
    const double margin = 1e-7 * squares;
    for (int m = 1; m <= M; ++m) {
        int ranks = 0;
        for (int e = first; e <= n - 1 - m * h && e <= last; ++e) {
            const double rest = best[static_cast<std::size_t>(e + 1) * width + m - 1];
            if (!(rest < infinity)) continue;
            ranked[ranks++] = {forward[e - first] + rest, e};
        }
        std::sort(ranked, ranked + ranks);
        double least = infinity;
        int taken = 0;
        while (taken < ranks && !(ranked[taken].bound - margin > least * breaks_tie_factor)) {
            if (std::isnan(costs[ranked[taken].e - first])) {
                int batch = 0;
                for (int i = taken; i < ranks && batch < B; ++i)
                    if (std::isnan(costs[ranked[i].e - first])) ends[batch++] = ranked[i].e;
                continue_fits<B, tracking>(design, y, out, lanes, states, costs, ends, batch,
                                           false);
            }
            const int e = ranked[taken].e;
            least = std::min(least, costs[e - first] + best[static_cast<std::size_t>(e + 1) * width + m - 1]);
            ++taken;
        }
        // The passes' order, latest end first, and their tie rule.
        std::sort(ranked, ranked + taken, [](const ranked_end& a, const ranked_end& b) { return a.e > b.e; });
        double low = infinity, value = infinity;
        int chosen = -1;
        for (int i = 0; i < taken; ++i) {
            const int e = ranked[i].e;
            const double candidate = costs[e - first] + best[static_cast<std::size_t>(e + 1) * width + m - 1];
            if (candidate <= low * breaks_tie_factor) {
                value = candidate;
                chosen = e;
            }
            low = std::min(low, candidate);
        }
        if (chosen >= 0) {
            best[m] = value;
            if (tracking && out.ends != nullptr) out.ends[m] = chosen;
        }
    }
}

// The programme with its passes stopped at the row h (see above); B lanes.
template <int B, bool tracking, class Add, class Lanes>
void stopped_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                       double* best, double* least, double* next, row_fit& fit, Add add,
                       Lanes& lanes, double* states, double* scratch) {
    const int n = design.n, h = design.h, M = design.M;
    const std::size_t S = row_fit::state_size(design.k);
    first_pass<tracking>(design, y, out, best, least, next, fit, add);
    int e = n - 1 - h;
    for (; e - B + 1 >= h; e -= B) {
        if (tracking && e % 128 < B) Rcpp::checkUserInterrupt();
        block_pass<B, tracking>(design, y, out, best, least, next, lanes, e, h,
                                states + S * (e - B + 1 - (h - 1)), S);
    }
    for (; e >= h; --e) {
        if (tracking && e % 128 == 0) Rcpp::checkUserInterrupt();
        single_pass<tracking>(design, y, out, best, least, next, fit, add, e, h,
                              states + S * (e - (h - 1)));
    }
    first_regimes<B, tracking>(design, y, out, best, fit, lanes, states, scratch);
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
//   f_e(mu) = G_{m-1}(e + 1) + sum_{i = s}^{e} (z_i - mu)^2,
//
// G_m(s) the table's RSS of s .. n - 1 in m + 1 regimes, and the total of
// candidate e at s is min_mu f_e(mu). Every candidate gains the same term
// (z_s - mu)^2 as s moves back, so which candidate is least at a given mu
// never changes after the candidates enter: one that is nowhere least (by a
// margin) can never be the first regime's end for any start before s,
// whatever the data before s (functional pruning: Rigaill 2015,
// arXiv:1004.0887, pruned dynamic programming; Maidstone, Hocking, Rigaill
// and Fearnhead 2017, Statistics and Computing 27, for a fixed number of
// changes). With a minimal regime h, candidate e may end a first regime only
// from s = e - h + 1 on, so it enters the set then, and only candidates that
// have entered prune: one that has not could not replace the pruned one at
// the starts between. Inequality pruning (Killick, Fearnhead and Eckley
// 2012), G_{m-1}(e') + C(e' + 1 ..) against G_m, compares partitions of
// different numbers of regimes; with m fixed its bound F_{m-1}(s) + C(s, t)
// >= F_{m-1}(t) never holds for m = 1 (C is superadditive), which is why the
// search prunes by functions.
//
// Only mu within the range of z matters (a segment's mean lies there), and
// a candidate is pruned when, over that range, another is below it by
// `margin` everywhere. The candidates left are evaluated at each start with
// the passes' own cost (mean_cost) and table, in the passes' order (latest
// end first) under the same tie rule; what is pruned is never the least nor
// within breaks_tie of it, so the table, the ends and the RSS are the
// passes', bit for bit. The margin covers the tie rule (breaks_tie times a
// bound on every total, the sum of squares of z), the costs' rounding (a
// few ulps of that bound) and that of the quadratics' coefficients, sums
// rounded to doubles (an ulp of sum z^2 and of max |z| sum |z|).

struct mean_candidate {
    int e;
    // f_e(mu) less what every candidate shares: c + 2 b mu - a mu^2.
    double a, b, c;
};

struct mean_hole {
    double from, to;
    bool operator<(const mean_hole& other) const { return from < other.from; }
};

// Whether x = set[self] is, everywhere on [lo, hi], at least `margin` above
// some other candidate of the set's `count`.
bool dominated(const mean_candidate* set, int count, int self, double margin, double lo,
               double hi, mean_hole* holes) {
    const mean_candidate& x = set[self];
    // First the candidates that confine x to an interval (p > 0), which
    // alone often leave nothing; then the holes the others cut in what is
    // left, only those that meet it.
    for (int i = 0; i < count; ++i) {
        if (i == self) continue;
        const mean_candidate& o = set[i];
        // x is within the margin of o where p mu^2 + q mu + r < 0.
        const double p = o.a - x.a;
        if (!(p > 0)) continue;
        const double q = 2 * (x.b - o.b), r = x.c - o.c - margin;
        const double disc = q * q - 4 * p * r;
        if (!(disc > 0)) return true;
        const double t = -0.5 * (q + std::copysign(std::sqrt(disc), q));
        double r1 = t / p, r2 = r / t;
        if (r1 > r2) std::swap(r1, r2);
        // Wider than computed, so that rounding keeps rather than prunes.
        const double slack = 1e-9 * (std::fabs(r1) + std::fabs(r2) + 1);
        lo = std::max(lo, r1 - slack);
        hi = std::min(hi, r2 + slack);
        if (!(lo < hi)) return true;
    }
    int gaps = 0;
    for (int i = 0; i < count; ++i) {
        if (i == self) continue;
        const mean_candidate& o = set[i];
        const double p = o.a - x.a;
        if (p > 0) continue;
        const double q = 2 * (x.b - o.b), r = x.c - o.c - margin;
        const double disc = q * q - 4 * p * r;
        if (!(disc > 0)) continue;
        const double t = -0.5 * (q + std::copysign(std::sqrt(disc), q));
        double r1 = t / p, r2 = r / t;
        if (r1 > r2) std::swap(r1, r2);
        const double slack = 1e-9 * (std::fabs(r1) + std::fabs(r2) + 1);
        if (r2 - r1 > 2 * slack && r1 + slack < hi && r2 - slack > lo)
            holes[gaps++] = {r1 + slack, r2 - slack};
    }
    std::sort(holes, holes + gaps);
    double at = lo;
    for (int i = 0; i < gaps; ++i) {
        if (holes[i].from > at) return false;
        at = std::max(at, holes[i].to);
        if (at >= hi) return true;
    }
    return at >= hi;
}

// Doubles of scratch that the pruned search needs.
std::size_t pruned_size(int n, int M) {
    static_assert(sizeof(mean_candidate) <= 4 * sizeof(double) &&
                      sizeof(mean_hole) == 2 * sizeof(double),
                  "candidates and holes fit their scratch");
    return static_cast<std::size_t>(n) * (M + 1) + mean_cost::size(n) + 6 * static_cast<std::size_t>(n);
}

void pruned_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                      double* scratch) {
    const int n = design.n, h = design.h, M = design.M, width = M + 1;
    const bool tracking = out.ends != nullptr;
    // Only a call for the data asks for ends or prefix, on the interpreter's
    // thread.
    const bool interpreter = tracking || out.prefix != nullptr || out.singular != nullptr;
    double* G = scratch;
    std::fill(G, G + static_cast<std::size_t>(n) * width, infinity);
    double* cost_storage = G + static_cast<std::size_t>(n) * width;
    const mean_cost cost = mean_cost::build(y, 0, n - 1, cost_storage);
    double* set_storage = cost_storage + mean_cost::size(n);
    // The scratch's storage takes the candidates and the holes, each
    // constructed in it before it is used.
    mean_candidate* set = reinterpret_cast<mean_candidate*>(set_storage);
    mean_hole* holes = reinterpret_cast<mean_hole*>(set_storage + 4 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        new (set + i) mean_candidate();
        new (holes + i) mean_hole();
    }
    double low = infinity, high = -infinity, sum_abs = 0;
    for (int i = 0; i < n; ++i) {
        const double z = y[i] - cost.centre;
        low = std::min(low, z);
        high = std::max(high, z);
        sum_abs += std::fabs(z);
    }
    const double largest = std::max(std::fabs(low), std::fabs(high));
    const double bound = 2 * cost.Q(0);
    const double u = std::numeric_limits<double>::epsilon();
    // Every total is at most (1 + breaks_tie)^M times some partition's RSS,
    // so below sum z^2 (1 + 1e-9): twice breaks_tie of that keeps whatever
    // might come within breaks_tie of a least, and no more, since near ties
    // (repeated patterns) keep every candidate within the margin.
    const double margin = 2 * breaks_tie * cost.Q(0) + 256 * u * (bound + 2 * largest * sum_abs);
    const double reach = 1e-9 * (largest + 1);
    low -= reach;
    high += reach;
    // How far a candidate's total in doubles, from its quadratic, may be
    // from its cost (mean_cost) plus its rest: the rounding of the sums' high
    // parts (an ulp of sum z^2 and of sum |z|, squared over a regime of h or
    // more), of the formula and of the totals, which are below `bound`.
    const double screen = 64 * u * (bound + sum_abs * sum_abs / h);
    for (int s = 0; s < n; ++s)
        if ((s == 0 || s >= h) && n - s >= h) G[static_cast<std::size_t>(s) * width] = cost(s, n - 1);
    // The RSS of 0 .. e for the ends that passes have.
    if (out.prefix != nullptr) {
        out.prefix[n - 1] = cost(0, n - 1);
        for (int e = h - 1; e <= n - 1 - h; ++e) out.prefix[e] = cost(0, e);
    }
    for (int m = 1; m <= M; ++m) {
        int count = 0, swept = 4;
        for (int s = n - 1; s >= 0; --s) {
            if (interpreter && s % 8192 == 0) Rcpp::checkUserInterrupt();
            const int e = s + h - 1;
            if (e + 1 <= n - m * h) {
                const double rest = G[static_cast<std::size_t>(e + 1) * width + m - 1];
                if (rest < infinity) {
                    set[count++] = {e, static_cast<double>(n - 1 - e), cost.P(e + 1), rest - cost.Q(e + 1)};
                    // A sweep costs the set's size squared, so it waits
                    // until the set has doubled since the last one: the
                    // set stays within twice what full pruning keeps, and
                    // a candidate kept longer only costs its evaluation,
                    // never a different choice.
                    // Where values tie exactly (runs, repeated patterns),
                    // candidates touch and none prunes the others: a sweep
                    // that removes less than a quarter waits twice as long.
                    // Below h only the start 0 remains to be costed, once:
                    // a sweep there would cost more than it saves.
                    if (count >= 2 * swept && s >= h) {
                        const int before = count;
                        for (int i = count - 1; i >= 0; --i) {
                            if (dominated(set, count, i, margin, low, high, holes)) {
                                std::copy(set + i + 1, set + count, set + i);
                                --count;
                            }
                        }
                        swept = std::max(4 * (before - count) < before ? 2 * count : count, 4);
                    }
                }
            }
            if (!(s == 0 || s >= h) || (s > 0 && m == M) || count == 0) continue;
            // A first look in doubles, from the candidates' quadratics: only
            // those that may be the least, or within breaks_tie of it, are
            // costed exactly (the others are neither, so the choice and its
            // total are the same without them).
            const double Ps = cost.P(s), Qs = cost.Q(s);
            double rough = infinity;
            for (int i = 0; i < count; ++i) {
                const double d = Ps - set[i].b;
                rough = std::min(rough, (Qs + set[i].c) - d * d / (set[i].e - s + 1));
            }
            const double reach = (rough + 2 * screen) * (1 + 2 * breaks_tie) + 2 * screen;
            double least = infinity, value = infinity;
            int chosen = -1;
            for (int i = 0; i < count; ++i) {
                const double d = Ps - set[i].b;
                if (!((Qs + set[i].c) - d * d / (set[i].e - s + 1) <= reach)) continue;
                const int end = set[i].e;
                const double candidate = cost(s, end) + G[static_cast<std::size_t>(end + 1) * width + m - 1];
                if (candidate <= least * breaks_tie_factor) {
                    value = candidate;
                    chosen = end;
                }
                least = std::min(least, candidate);
            }
            const std::size_t at = static_cast<std::size_t>(s) * width + m;
            G[at] = value;
            if (tracking) out.ends[at] = chosen;
        }
    }
    for (int m = 0; m <= M; ++m) out.rss[m] = G[m];
}

} // namespace

std::size_t breaks_scratch_size(const breaks_design& design) {
    const std::size_t n = design.n, width = design.M + 1;
    const std::size_t lanes = 2 * n * width + 2 * static_cast<std::size_t>(design.M) * lanes_most +
                              fit_size(design.k) + row_lanes<lanes_most>::size(design.k);
    if (design.k > 1)
        return lanes + 2 * (n + 1) + (stops_short(design) ? stopped_size(design) : 0);
    return std::max(lanes + mean_cost::size(design.n), pruned_size(design.n, design.M));
}

namespace {

// Where the basis' first column is the intercept, exactly 1 in every row:
// the quotients of its rotations, c / (c + 1) at n - c and 1 / (c + 1) at
// 2 n + 1 - c, c = 0 .. n (row_lanes::intercept).
bool intercept_quotients(const breaks_design& design, double* quotients) {
    const int n = design.n, k = design.k;
    for (int i = 0; i < n; ++i)
        if (design.rows[static_cast<std::size_t>(i) * k] != 1) return false;
    for (int c = 0; c <= n; ++c) {
        quotients[n - c] = static_cast<double>(c) / (c + 1.0);
        quotients[2 * n + 1 - c] = 1 / (c + 1.0);
    }
    return true;
}

// The programme with B lanes (B <= h), W to a vector, or pass by pass when
// B is 0; with its passes stopped short where `stopped` (k > 1).
template <int B, bool stopped = false, int W = 2>
void programme_with(const breaks_design& design, const double* y, const breaks_outputs& out,
                    double* scratch) {
    const bool tracking = out.ends != nullptr || out.prefix != nullptr || out.singular != nullptr;
    double* best = scratch;
    double* least = best + static_cast<std::size_t>(design.n) * (design.M + 1);
    double* next = least + static_cast<std::size_t>(design.n) * (design.M + 1);
    // next holds the best partitions after each lane's end, twice: by lane,
    // and (for the stopped passes) by number of breaks.
    double* storage = next + 2 * static_cast<std::size_t>(design.M) * lanes_most;
    double* lane_storage = storage + fit_size(design.k);
    constexpr int L = B > 0 ? B : W;
    const int k = design.k;
    const double* rows = design.rows.data();
    if (k == 1) {
        const mean_cost cost =
            mean_cost::build(y, 0, design.n - 1, lane_storage + row_lanes<lanes_most>::size(k));
        mean_fit fit(&cost);
        mean_lanes<L> lanes(&cost, lane_storage);
        auto add = [](mean_fit& f, int s, double) { f.add(s); };
        if (tracking) {
            run_programme<B, true>(design, y, out, best, least, next, fit, add, lanes);
        } else {
            run_programme<B, false>(design, y, out, best, least, next, fit, add, lanes);
        }
        return;
    }
    row_fit fit(k, storage);
    row_lanes<L, W> lanes(k, lane_storage);
    double* quotients = lane_storage + row_lanes<lanes_most>::size(k);
    if (B > 0 && intercept_quotients(design, quotients)) {
        lanes.intercept = quotients;
        lanes.n = design.n;
    }
    double* states = quotients + 2 * (static_cast<std::size_t>(design.n) + 1);
    double* own = states + (static_cast<std::size_t>(design.n) - 2 * design.h + 1) *
                              row_fit::state_size(k);
    if (tracking) {
        auto add = [rows, k](row_fit& f, int s, double value) {
            f.add<true>(rows + static_cast<std::size_t>(s) * k, value);
        };
        if (stopped) {
            stopped_programme<L, true>(design, y, out, best, least, next, fit, add, lanes, states, own);
        } else {
            run_programme<B, true>(design, y, out, best, least, next, fit, add, lanes);
        }
    } else {
        auto add = [rows, k](row_fit& f, int s, double value) {
            f.add<false>(rows + static_cast<std::size_t>(s) * k, value);
        };
        if (stopped) {
            stopped_programme<L, false>(design, y, out, best, least, next, fit, add, lanes, states, own);
        } else {
            run_programme<B, false>(design, y, out, best, least, next, fit, add, lanes);
        }
    }
}

#if defined(KESTRUN_FOUR_WIDE)
bool has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// The programme with B lanes (4 or 8), four to a vector where `wide` and
// the processor allows it, else two.
template <int B, bool stopped>
void programme_lanes(const breaks_design& design, const double* y, const breaks_outputs& out,
                     double* scratch, bool wide) {
#if defined(KESTRUN_FOUR_WIDE)
    if (wide && has_avx2()) {
        programme_with<B, stopped, 4>(design, y, out, scratch);
        return;
    }
#else
    (void)wide;
#endif
    programme_with<B, stopped>(design, y, out, scratch);
}

} // namespace

void breaks_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                      double* scratch, breaks_search search) {
    const int h = design.h;
    const bool wide = search != breaks_search::lanes_in_pairs && search != breaks_search::pruned_in_pairs;
    if (search == breaks_search::lanes_in_pairs) search = breaks_search::lanes;
    if (search == breaks_search::pruned_in_pairs) search = breaks_search::pruned;
    if (search == breaks_search::pruned && design.k == 1) {
        if (out.singular != nullptr) {
            out.singular[0] = 0;
            out.singular[1] = 0;
        }
        pruned_programme(design, y, out, scratch);
        return;
    }
    if (search == breaks_search::pruned && stops_short(design)) {
        if (h >= 8) {
            programme_lanes<8, true>(design, y, out, scratch, wide);
        } else if (h >= 4) {
            programme_lanes<4, true>(design, y, out, scratch, wide);
        } else {
            programme_with<2, true>(design, y, out, scratch);
        }
    } else if (search == breaks_search::passes) {
        programme_with<0>(design, y, out, scratch);
    } else if (h >= 8) {
        programme_lanes<8, false>(design, y, out, scratch, wide);
    } else if (h >= 4) {
        programme_lanes<4, false>(design, y, out, scratch, wide);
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
        const mean_cost cost = mean_cost::build(y, a, b, storage);
        for (int t = a; t <= b; ++t) {
            forward[t - a] = cost(a, t);
            backward[t - a] = cost(t, b);
        }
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
    return 2 * static_cast<std::size_t>(design.n) +
           std::max(fit_size(design.k), design.k == 1 ? mean_cost::size(design.n) : 0);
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
    const bool pruned = search == breaks_search::pruned || search == breaks_search::pruned_in_pairs;
    std::vector<double> scratch(pruned && k == 1 ? pruned_size(n, M) : breaks_scratch_size(design));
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
    } else if (search == "lanes in pairs") {
        chosen = breaks_search::lanes_in_pairs;
    } else if (search == "pruned in pairs") {
        chosen = breaks_search::pruned_in_pairs;
    } else {
        throw std::invalid_argument(
            "`search` must be \"pruned\", \"lanes\", \"passes\", \"pruned in pairs\" or \"lanes in pairs\".");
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
