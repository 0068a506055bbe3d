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
};

// Interpreter's thread. The kernel called `name` from its `setup`; stops
// with a message naming the kernel and what is wrong when the setup does
// not fit it.
std::unique_ptr<statistics_kernel> make_kernel(const std::string& name, SEXP setup);

// Interpreter's thread: element `name` of the named list `setup`, as doubles
// of length `length` (any length when negative); stops naming it otherwise.
const double* setup_doubles(SEXP setup, const char* kernel, const char* name,
                            R_xlen_t length, R_xlen_t* found = nullptr);

// Interpreter's thread: element `name` of `setup` as a single whole number
// from `low` to `high`.
int setup_count(SEXP setup, const char* kernel, const char* name, int low, int high);

// The kernels the table knows.
std::unique_ptr<statistics_kernel> make_cusum_kernel(SEXP setup);
std::unique_ptr<statistics_kernel> make_supf_kernel(SEXP setup);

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

// `draws` draws of the kernel `name` under the hypothesis: each takes n
// standard normal deviates from R's stream (drawn as the package's other
// library draws them, in stream order), projects them off the columns of Q
// (n x k, orthonormal; k may be 0) and computes the kernel's row from the
// residuals with scale `scale` (NaN: each draw's own). Returns a draws x
// width matrix. Threads and interrupts as run_draws() has them.
Rcpp::NumericMatrix test_reference_cpp(const std::string& name, SEXP setup,
                                       Rcpp::NumericMatrix Q, int draws, double scale);

// The kernel's rows for the data: one series per column of `residuals` (n x
// S), each scaled by its element of `scales` (NaN: its own). Returns the list
// "values" (S x width), "locations" (S x width, integer), "paths" (S x
// path_length) and "scales" (S, the scales used).
Rcpp::List test_observed_cpp(const std::string& name, SEXP setup,
                             Rcpp::NumericMatrix residuals, Rcpp::NumericVector scales);

// The deviates that test_reference_cpp() takes for `draws` draws of n
// positions, one draw per column: what every kernel's draws start from.
Rcpp::NumericMatrix stream_deviates_cpp(int n, int draws);

// R's L'Ecuyer-CMRG states, a 6 x k matrix of words (doubles in [0, 2^32),
// a state a column, x then y, oldest first): each moved on by `steps` steps,
// `times` times over (lecuyer_advance_cpp), or the states 0, steps, ...,
// (count - 1) steps on, as a 6 x (count k) matrix whose column t k + p is
// the t-th of state p (lecuyer_orbit_cpp). `steps` and `times` are whole
// numbers below 2^64 given as doubles.
Rcpp::NumericMatrix lecuyer_advance_cpp(Rcpp::NumericMatrix words, double steps, double times);
Rcpp::NumericMatrix lecuyer_orbit_cpp(Rcpp::NumericMatrix words, double steps, int count);

#endif
