// What the units of the tests' kernels share: the statistics kernel of each
// test of a change, the design it reads, and the entry points.
//
// A test's statistics are functions of the OLS residuals e of its design, and
// of the scale it divides them by. The data's residuals and each draw's go
// through the same kernel: a draw's come from n standard normal deviates of
// R's stream, projected off the design's columns (e = u - Q Q'u, Q an
// orthonormal basis of the model matrix's columns).
//
// Threads: as in the package's other library (../kestrun.h), only the
// interpreter's thread calls R; a kernel's compute() runs on any thread and
// touches only its arguments and its own scratch.
#ifndef KESTRUN_KERNELS_H
#define KESTRUN_KERNELS_H

#include "../kestrun.h"

#include <memory>
#include <string>
#include <vector>

// ---- Kernels (cusum.cpp, supf.cpp; the table in kernel_table.cpp) ----------

// Where a kernel writes for one series or draw: value w of its row at
// values[w * stride]; for the data also the location of each value (1 .. n,
// 0 where no position beats 0, NA_INTEGER for a value that has no location)
// at locations[w * stride] and the path at path[l * stride]. `locations` and
// `path` are null for a draw.
struct kernel_row {
    double* values;
    int* locations;
    double* path;
    R_xlen_t stride;
};

// The statistics of one test from residuals. Built on the interpreter's
// thread from the test's setup (an R list, read once); its methods are
// const and run on any thread.
class statistics_kernel {
  public:
    virtual ~statistics_kernel() = default;
    // Positions (observations) of the residuals it takes.
    virtual int positions() const = 0;
    // Values in a row: the test's statistics, and tables such as profile
    // maxima, in the order the test's R kind reads them.
    virtual int width() const = 0;
    // Values of the data's path (what the test's plot draws).
    virtual int path_length() const = 0;
    // Doubles of scratch that compute() needs.
    virtual std::size_t scratch_size() const = 0;
    // Elementary steps of one compute(), about a nanosecond each.
    virtual double cost() const = 0;
    // Any thread. The row of residuals e[0 .. n-1] scaled by `sigma`, or by
    // their own residual standard deviation where `sigma` is NaN; returns the
    // scale used (NaN for a test free of scale).
    virtual double compute(const double* e, double sigma, const kernel_row& out,
                           double* scratch) const = 0;

    // What the kernel derives from the design (the CUSUM path's standard
    // deviations, the F statistics' weights), for draws whose model matrix
    // is their own (the recursive bootstrap's lags of the response). The
    // doubles it takes; 0 for a kernel that keeps the data's design, whose
    // references cannot then redraw the regressors.
    virtual std::size_t design_size() const { return 0; }
    // Any thread: forms into `design` (design_size() doubles) what the kernel
    // derives from the design with orthonormal basis Q (n x k), using
    // `scratch` (scratch_size() doubles); false when a regime of that
    // design has linearly dependent regressors.
    virtual bool form_design(const double* Q, int k, double* design, double* scratch) const;
    // Any thread: compute() with the design that form_design() formed.
    virtual double compute_in_design(const double* e, double sigma, const kernel_row& out,
                                     double* scratch, const double* design) const;
};

// Interpreter's thread. The kernel called `name` from its `setup`; stops
// with a message naming the kernel and what is wrong when the setup does
// not fit it.
std::unique_ptr<statistics_kernel> make_kernel(const std::string& name, SEXP setup);

// Interpreter's thread: element `name` of the named list `setup`, as doubles
// of length `length` (any length when negative); stops naming it otherwise.
const double* setup_doubles(SEXP setup, const char* kernel, const char* name,
                            R_xlen_t length, R_xlen_t* found = nullptr);

// Interpreter's thread: whether the named list `setup` has an element `name`
// (an optional input, read by setup_count() or setup_doubles() when there).
bool setup_has(SEXP setup, const char* name);

// Interpreter's thread: element `name` of `setup` as a single whole number
// from `low` to `high`.
int setup_count(SEXP setup, const char* kernel, const char* name, int low, int high);

// The kernels the table knows.
std::unique_ptr<statistics_kernel> make_cusum_kernel(SEXP setup);
std::unique_ptr<statistics_kernel> make_supf_kernel(SEXP setup);
std::unique_ptr<statistics_kernel> make_rec_cusum_kernel(SEXP setup);
std::unique_ptr<statistics_kernel> make_mosum_kernel(SEXP setup);
std::unique_ptr<statistics_kernel> make_rec_mosum_kernel(SEXP setup);
std::unique_ptr<statistics_kernel> make_me_kernel(SEXP setup);

// ---- The CUSUM path (cusum.cpp), which the moving sums difference ----------

// Any thread. The residual standard deviation sqrt((e[0]^2 + ... +
// e[n-1]^2) / df).
double residual_sigma(const double* e, int n, int df);

// Any thread. path[j] = (e[0] + ... + e[j]) / divisor for j = 0 .. n - 1,
// each from the running sum (so a moving sum over j - h + 1 .. j is
// path[j] - path[j - h] to rounding).
void cusum_path(const double* e, int n, double divisor, double* path);

// ---- Recursive residuals (recursive.cpp) ------------------------------------

// The recursive residuals (Brown, Durbin and Evans 1975) of a series for the
// model matrix with orthonormal basis Q (n x k): w_t = (y_t - x_t' b_{t-1}) /
// f_t, f_t = sqrt(1 + x_t' (X_{t-1}'X_{t-1})^-1 x_t), for t = s + 1 .. n,
// b_{t-1} the OLS fit on the first t - 1 observations and s >= k the start,
// at which the first s rows must have rank k. Any basis of X's columns
// gives the same residuals, and so does any response with the same OLS
// residuals: w(y) = w(e), since the fit absorbs y - e = X b exactly.
//
// What they need of the design, formed once: a row-major copy of Q, the
// triangular factor of the first s rows, and for each t the factor f_t and
// the gain g_t = (X_t'X_t)^-1 x_t, with which b_t = b_{t-1} + g_t (y_t -
// x_t' b_{t-1}), O(n k) a series. The doubles it takes:
std::size_t recursive_design_size(int n, int k, int start);

// Doubles of scratch that recursive_design() needs.
std::size_t recursive_design_scratch(int k);

// Any thread. Forms the design of recursive residuals from `start` (k <=
// start < n) for the basis Q (n x k, column-major) by Givens rotations of
// the triangular factor, one row at a time; false when the first `start`
// rows have rank below k, judged as qr() judges it: a column whose part
// beyond the columns before it is below 1e-7 of its length.
bool recursive_design(const double* Q, int n, int k, int start, double* design,
                      double* scratch);

// Any thread. The n - start recursive residuals of e (n values) into w,
// with `b` k doubles of scratch.
void recursive_residuals(const double* e, int n, int k, int start, const double* design,
                         double* w, double* b);

// Any thread. The standard deviation of w[0 .. m-1] about their mean
// (denominator m - 1), as sd() takes it.
double recursive_sigma(const double* w, int m);

// Interpreter's thread. The recursive residuals of a kernel's setup: its
// `basis` (n x k, n >= k + 2, column-major), `k` and `start` (k .. n - 2),
// and the design formed from them (m = n - start residuals); stops naming
// what does not fit, and when the first `start` rows have rank below k.
struct recursive_setup {
    recursive_setup(SEXP setup, const char* kernel);
    int n = 0, k = 0, start = 0, m = 0;
    std::vector<double> design;
};

// ---- Moving estimates' weights (moving_estimates.cpp) ----------------------

// Interpreter's thread. For the windows of `width` observations l + 1 .. l +
// width (l = 0 .. n - width) of the design with orthonormal basis Q (n x k),
// the k x k matrix U A_l^-1 (column-major, one column of the result per
// window), A_l the cross-products of Q's rows in the window and U (k x k)
// the rotation that takes coefficients on Q to the scaled ones (see
// moving_estimates.cpp). The windows' cross-products slide, added and
// removed a row at a time, and are summed afresh every 32 windows so that
// rounding cannot build up. A window with linearly dependent regressors (a
// Cholesky pivot of A_l below 1e-13 of its diagonal entry) stops the
// computation: the result is then the list (weights = NULL, singular = its
// first observation), else (weights, singular = 0).
SEXP me_weights(const double* Q, int n, int k, const double* rotation, int width);

// A single integer, held by the returned handle (supf.cpp).
Rcpp::IntegerVector count_vector(int value);

// ---- Small dense algebra on any thread (algebra.cpp) ------------------------

// The upper Cholesky factor R (R'R = A) of the symmetric k x k matrix `a`
// (column-major; its upper triangle is read), in place in the upper
// triangle; false when A is not positive definite to working precision.
bool cholesky_factor(double* a, int k);

// Solves A x = b for the factor `r` of cholesky_factor(), b overwritten.
void cholesky_solve(const double* r, int k, double* b);

// The inverse of the symmetric positive definite k x k matrix `a` into
// `inverse` (full, exactly symmetric); `work` holds k * k doubles. False
// when `a` is not positive definite to working precision.
bool spd_inverse(const double* a, int k, double* inverse, double* work);

// An orthonormal basis Q (n x k) of the columns of X (n x k), by
// Gram-Schmidt done twice; false when a column lies (nearly) in the span of
// those before it.
bool orthonormal_basis(const double* X, int n, int k, double* Q);

// ---- Residual sources (sources.cpp) -----------------------------------------

// Where a reference's draws take their errors from: "none" (the exact
// reference: the draw's deviates themselves, independent N(0, 1)), "wild"
// (the data's residuals times multipliers made from the deviates),
// "dependent" (times a stationary series of multipliers made from them),
// "recursive" (the response rebuilt from the fitted dynamic model with
// errors made from them, so that the model matrix is the draw's own) or
// "sieve" (the residuals' fitted autoregression driven by its innovations,
// drawn by the deviates). Each
// turns a draw's deviates into the OLS residuals of its design, which the
// test's kernel takes as it takes the data's.
class residual_source {
  public:
    virtual ~residual_source() = default;
    // Standard normal deviates a draw takes from R's stream.
    virtual int deviates() const = 0;
    // Doubles of scratch that residuals() needs.
    virtual std::size_t scratch_size() const = 0;
    // Elementary steps of one residuals().
    virtual double cost() const = 0;
    // Whether each draw has its own model matrix: residuals() then also
    // writes an orthonormal basis of it.
    virtual bool redesigns() const { return false; }
    // Any thread. The draw's n OLS residuals into `e` from its deviates
    // (deviates() of them, which it may overwrite); for a source that
    // redesigns, also the basis of the draw's model matrix into `basis` (n x
    // k). False when the draw has no such residuals (a redrawn model matrix
    // of lower rank, a response that overflows).
    virtual bool residuals(double* deviates, double* e, double* basis,
                           double* scratch) const = 0;
};

// Interpreter's thread: the source that the named list `source` describes
// for the design with orthonormal basis Q (n x k). Stops naming what does
// not fit.
std::unique_ptr<residual_source> make_source(SEXP source, const double* Q, int n, int k);

// ---- F statistics' weights (supf.cpp) ---------------------------------------

// Interpreter's thread. For the candidate breaks j = first .. last (the first
// regime ends at observation j, 1-based) of the design with orthonormal basis
// Q (n x k), the upper triangle of A_j^-1 + B_j^-1, A_j = sum of Q_i Q_i' over
// i <= j and B_j over i > j, one row per candidate and one column per pair
// (a <= b, column by column), off-diagonal entries doubled. A regime whose
// cross-products are singular (LAPACK's reciprocal condition number below
// the machine epsilon, as R's solve() refuses) stops the computation: the
// result is then the list (weights = NULL, singular = j), else (weights,
// singular = 0).
SEXP f_weights(const double* Q, int n, int k, int first, int last);

// ---- Entry points (reference.cpp, observed.cpp, streams.cpp) --------------

// `draws` draws of the kernel `name` under the hypothesis: each takes the
// standard normal deviates that `source` (see make_source()) asks for from
// R's stream (drawn as the package's other library draws them, in stream
// order; n a draw for the exact reference), turns them into the residuals
// of the design with orthonormal basis Q (n x k; k may be 0) and computes
// the kernel's row from them with scale `scale` (NaN: each draw's own).
// Returns a draws x width matrix; a draw without residuals (see
// residual_source) gives a row of NaN. Threads and interrupts as
// run_draws() has them.
Rcpp::NumericMatrix test_reference_cpp(const std::string& name, SEXP setup,
                                       Rcpp::NumericMatrix Q, int draws, double scale,
                                       SEXP source);

// The kernel's rows for the data: one series per column of `residuals` (n x
// S), each scaled by its element of `scales` (NaN: its own). Returns the list
// "values" (S x width), "locations" (S x width, integer), "paths" (S x
// path_length) and "scales" (S, the scales used).
Rcpp::List test_observed_cpp(const std::string& name, SEXP setup,
                             Rcpp::NumericMatrix residuals, Rcpp::NumericVector scales);

// The residuals of `draws` draws of `source` (see make_source()) for the
// design with orthonormal basis Q (n x k), one draw per column, from R's
// stream as test_reference_cpp() draws them; NaN for a draw without them.
Rcpp::NumericMatrix source_residuals_cpp(SEXP source, Rcpp::NumericMatrix Q, int draws);

// The deviates that test_reference_cpp() takes for `draws` draws of n
// positions, one draw per column: what every kernel's draws start from.
Rcpp::NumericMatrix stream_deviates_cpp(int n, int draws);

// For the tests of the draw loop's failure path: stream_deviates_cpp()'s
// draws, except that every draw from `fail_at` on throws std::runtime_error
// on whatever thread computes it; with `workers_only`, only on a thread
// other than the interpreter's, which, given a team, waits (once, up to a
// few seconds) at its first such draw for a worker to have failed, so that
// the failure is a worker's.
Rcpp::NumericMatrix failing_draws_cpp(int n, int draws, int fail_at, bool workers_only);

// R's L'Ecuyer-CMRG states, a 6 x k matrix of words (doubles in [0, 2^32),
// a state a column, x then y, oldest first): each moved on by `steps` steps,
// `times` times over (lecuyer_advance_cpp), or the states 0, steps, ...,
// (count - 1) steps on, as a 6 x (count k) matrix whose column t k + p is
// the t-th of state p (lecuyer_orbit_cpp). `steps` and `times` are whole
// numbers below 2^64 given as doubles.
Rcpp::NumericMatrix lecuyer_advance_cpp(Rcpp::NumericMatrix words, double steps, double times);
Rcpp::NumericMatrix lecuyer_orbit_cpp(Rcpp::NumericMatrix words, double steps, int count);

// ---- Multiple breaks (breaks_dp.cpp, breaks.cpp) ----------------------------

// The design of the dynamic programme over segments: n observations, the k
// columns of a basis of the model matrix's column space held row by row (row
// i at rows[i k]), regimes of at least h observations (h > k), at most M
// breaks ((M + 1) h <= n). k = 1 is the mean: the programme then fits means
// and reads no rows.
struct breaks_design {
    int n, k, h, M;
    std::vector<double> rows;
};

// Interpreter's thread. The design of the basis (n x k, column-major); stops
// unless h > k, M >= 0 and (M + 1) h <= n.
breaks_design make_breaks_design(const double* basis, int n, int k, int h, int M);

// Where the programme writes: rss[m], m = 0 .. M, the least RSS of m breaks;
// and, when not null, ends[s (M + 1) + m] (the last observation, 0-based, of
// the first regime of the best partition of s .. n - 1 into m + 1 regimes),
// prefix[e] (the RSS of 0 .. e, for e = h - 1 .. n - 1 - h and n - 1) and
// singular (the first and last observation, 1-based, of a regime whose
// columns are linearly dependent, as qr()'s tolerance judges; 0, 0 when every
// regime that a partition can have is of full rank).
struct breaks_outputs {
    double* rss;
    int* ends;
    double* prefix;
    int* singular;
};

// The tie rule of every search: among the ends of a first regime whose best
// totals are within a relative breaks_tie of the least, the earliest wins
// (a candidate v is taken when v <= least * breaks_tie_factor), and the table
// keeps that candidate's total. Totals that are equal in exact arithmetic
// differ by their rounding, a few units in the last place of each of up to
// M + 1 regimes' sums of up to n terms (n u, some 2e-11 at n = 1e5), so a
// relative 1e-10 makes them equal; partitions that differ by less are
// beyond the precision of the data themselves, which no user tells apart.
constexpr double breaks_tie = 1e-10;
constexpr double breaks_tie_factor = 1 + breaks_tie;

// Doubles of scratch that breaks_programme() needs.
std::size_t breaks_scratch_size(const breaks_design& design);

// How the programme runs its passes (one per end of a first regime):
// `lanes` runs several passes side by side, `passes` one after the other,
// as the plain programme that tests and benchmarks compare the others with;
// both fill the whole table, bit for bit the same. `pruned` (the default),
// for a mean (k = 1), searches with functional pruning instead, in time
// about n M times the few candidates it keeps (up to n^2 M where values tie
// exactly, as in long runs of equal values), and gives the same rss, prefix,
// ends and table of best RSS (for the starts it reads), bit for bit: the
// mean's three searches share one segment cost. For k = 2 .. 4 it runs the
// lanes' passes stopped at the row h, and finds the first regimes' ends
// from bounds (breaks_dp.cpp, "Passes stopped short"): the same outputs, bit
// for bit. Other k: `lanes`. The lanes run four to a vector register where
// the processor has AVX2, else two; `lanes_in_pairs` and `pruned_in_pairs`
// are `lanes` and `pruned` with two whatever the processor, which the tests
// compare with the others.
enum class breaks_search { lanes, passes, pruned, lanes_in_pairs, pruned_in_pairs };

// Any thread, unless any of ends, prefix or singular is given: then the
// interpreter's thread, which it polls for interrupts. The dynamic programme
// on the response y (n values, of moderate size: see power_of_two_scale()).
// Among partitions of equal RSS the first in lexicographic order of their
// dates wins. Its scratch starts with the table of best RSS, best[s (M + 1) +
// m] for the observations s .. n - 1 in m + 1 regimes; best[s (M + 1)] is the
// RSS of s .. n - 1 for s = 0 and s >= h.
void breaks_programme(const breaks_design& design, const double* y, const breaks_outputs& out,
                      double* scratch, breaks_search search = breaks_search::pruned);

// Any thread. For the regime a .. b (0-based), writes its RSS at `whole` and
// returns the least RSS of two regimes of at least h observations each into
// which a break splits it (infinity when it is shorter than 2h).
double segment_split(const breaks_design& design, const double* y, int a, int b,
                     double* whole, double* scratch);

// Doubles of scratch that segment_split() needs.
std::size_t segment_split_size(const breaks_design& design);

// Any thread. y (n values) times the power of two 2^-p that brings its
// largest absolute value into [1, 2), into `scaled`; returns p. Exact unless
// a value falls below the normal range, and every RSS of `scaled` is that of
// y times 2^-2p, so nothing overflows or underflows in the squares.
int power_of_two_scale(const double* y, int n, double* scaled);

std::unique_ptr<statistics_kernel> make_breaks_kernel(SEXP setup);

// The programme for the data: the response y on the basis (n x k), regimes
// of at least h, up to M breaks. Returns the list "rss" (M + 1), "breaks" (M x
// M, integer: row m, column i the last observation of regime i of the best
// partition with m breaks, NA beyond m) and "singular" (see breaks_outputs).
Rcpp::List breaks_fit_cpp(Rcpp::NumericMatrix basis, Rcpp::NumericVector y, int h, int M,
                          breaks_search search = breaks_search::pruned);

// For tests and benchmarks: breaks_fit_cpp() with the search named by
// `search` ("pruned", "lanes", "passes", "pruned in pairs" or "lanes in
// pairs"); with `track` false, the programme as a
// draw runs it (no ends, no rank check), returning the list "rss" alone.
Rcpp::List breaks_search_cpp(Rcpp::NumericMatrix basis, Rcpp::NumericVector y, int h, int M,
                             const std::string& search, bool track);

#endif
