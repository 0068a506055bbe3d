// What the units of the native library share: the row envelope, allocation of
// R results, the deviates of the Gaussian reference, one draw of it, the
// thread team, and the two entry points.
//
// Threads: the interpreter's thread alone calls R (allocation, the generator,
// interrupt checks, errors). Functions marked "any thread" below read and
// write only plain memory prepared for them, call nothing of R but the pure
// Rmath quantile function, and allocate nothing.
#ifndef KESTRUN_H
#define KESTRUN_H

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// ---- Row envelope (envelope.cpp) -------------------------------------------

// Positions 0 .. count-1 sorted so that a precedes b when penalty[a] > penalty[b].
// Equal penalties (0.0 and -0.0 included) come in no fixed order. Positions
// whose penalty is NaN are placed first, in increasing position order: the
// comparison is no ordering for them, and a NaN line taken first is removed by
// the next line, so it cannot disturb the envelope of the others. Always a
// permutation of 0 .. count-1. `penalty` must have at least `count` elements.
std::vector<int> descending_order(const double* penalty, int count);

// Number of doubles of envelope storage that fill_profile_row needs for a row of
// `positions` intercepts; allocate it once per call (per thread) and reuse it.
inline std::size_t envelope_size(std::size_t positions) {
    return 3 * (positions + 1);
}

// Any thread. Writes out[g * out_stride], g = 0 .. levels-1, with the value at
// grid[g] of the upper envelope of the lines intercepts[k] - penalty[k] * x,
// k = 0 .. count-1, and the base line y = base. With non-negative penalties
// and a non-decreasing grid that is max(base, max_k intercepts[k] -
// penalty[k] * grid[g]); other input goes through the same steps and gets what
// they give (a NaN level writes NaN, a descending level reuses the line
// reached for its predecessor). `order` is descending_order(penalty, count);
// `out` points at the row's first element and `out_stride` is the distance
// between its levels (the row count, for a row of a column-major matrix);
// `envelope` holds envelope_size(count) doubles of scratch whose contents on
// entry do not matter. Work is O(count + levels); nothing is allocated.
void fill_profile_row(const double* intercepts, int count, const double* penalty,
                      const double* grid, R_xlen_t levels, double* out,
                      R_xlen_t out_stride, const int* order, double base,
                      double* envelope);

// ---- R results (allocate.cpp) ----------------------------------------------

// A rows x columns double matrix with a "dim" attribute, its elements not yet
// written: callers write every one before the matrix reaches R. R reports a
// failed allocation with a long jump that would skip every live C++
// destructor; here it becomes a C++ exception, so the caller's storage,
// handles and threads are released before R's error goes on.
Rcpp::NumericMatrix result_matrix(int rows, int columns);

// A double vector of `length` elements, allocated like result_matrix.
Rcpp::NumericVector result_vector(R_xlen_t length);

// R's generic vector with the given names, allocated like result_matrix.
Rcpp::List named_list(std::initializer_list<std::pair<const char*, SEXP>> elements);

// Runs `body` (which may allocate through R) so that an R error in it unwinds
// the C++ stack first; see result_matrix.
SEXP unwinding(const std::function<SEXP()>& body);

// ---- Threads (threads.cpp) ---------------------------------------------------

// The thread count of a call: the R option "kestrun.threads", read on the
// interpreter's thread; 1 when the option is unset. Stops with a message
// naming the option unless it is a single whole number from 1 to
// .Machine$integer.max. In a process forked from one that ran kestrun's
// threads the count is still honoured: no thread outlives a call, so a child
// inherits no pool to hang on.
int requested_threads();

// Interpreter's thread. The value of an internal tuning option (a single
// number, at least 0), or `fallback` when it is unset or not such a number.
// The tests set them to put threads to work on small inputs:
// "kestrun.thread_min_work" (see threads_for) and "kestrun.batch_draws".
double tuning_option(const char* name, double fallback);

// Interpreter's thread. How many threads to use for `units` independent
// pieces of work of about `cost_per_unit` elementary steps each, given
// `requested` threads: never more than the units, nor than the limit below
// (the cores available), and only as many as give each thread enough work to
// pay for starting it (at least 1).
int threads_for(int requested, R_xlen_t units, double cost_per_unit);

// The most threads a call starts, whatever is requested: no more than the
// cores the process may run on (its CPU affinity mask on Linux, else
// std::thread::hardware_concurrency(); at least 1), so that scratch and
// buffers grow with the cores and not with the request. The tests lift the
// cap with the internal option "kestrun.thread_limit" (a number of threads)
// to put more threads than cores to work, never beyond max_threads, and see
// the count of each call printed under the option "kestrun.trace_threads"
// (a positive number).
constexpr int max_threads = 1024;

// Runs master() on the calling thread while count - 1 threads of their own run
// worker(), then calls stop() and joins them all, also when master() throws,
// so no thread outlives the call. A thread that fails to start (out of
// threads or out of memory) is done without: the work must be shared out
// dynamically (master() and worker() claim pieces until none are left), so
// fewer threads only take longer. worker() may only wait for what master()
// or stop() provides. A worker's exception is caught on its thread: it calls
// stop(), after which master() must return soon (it may not wait for work the
// failed worker had claimed), and once every thread is joined the first such
// exception is thrown here, on the calling thread; an exception of master()
// goes first. Interpreter's thread; the internal
// option "kestrun.fail_thread_start" (a number k) makes every start after
// the first k fail, for the tests.
void run_team(int count, const std::function<void()>& master,
              const std::function<void()>& worker,
              const std::function<void()>& stop);

// ---- R's L'Ecuyer-CMRG generator (lecuyer.cpp) -----------------------------

// The state of R's L'Ecuyer-CMRG (MRG32k3a): the three latest values of each
// component, oldest first, as .Random.seed[2:7] holds them (there as signed
// ints). Valid states have x[i] < lecuyer_m1 and y[i] < lecuyer_m2, not all
// zero in either component; R's own checks keep the session's state so.
struct lecuyer_state {
    std::uint32_t x[3];
    std::uint32_t y[3];
};

constexpr std::uint64_t lecuyer_m1 = 4294967087u;
constexpr std::uint64_t lecuyer_m2 = 4294944443u;

// Any thread. The pieces of one step of R's L'Ecuyer-CMRG:
//   p1 = (1403580 x1 - 810728 x0) mod m1,  p2 = (527612 y2 - 1370589 y0) mod m2,
//   u = (p1 > p2 ? p1 - p2 : p1 - p2 + m1) * 2.328306549295727688e-10.
// R reduces with a 64-bit division; here the non-negative sums
// a x1 + b (m1 - x0) (below 2^54) are folded with 2^32 = 209 (mod m1) and
// 2^32 = 22853 (mod m2), which needs one final subtraction at most.
inline std::uint64_t lecuyer_next_first(std::uint64_t x1, std::uint64_t x0) {
    std::uint64_t p = 1403580u * x1 + 810728u * (lecuyer_m1 - x0);
    p = (p >> 32) * 209u + (p & 0xffffffffu);  // below 2 m1
    return p >= lecuyer_m1 ? p - lecuyer_m1 : p;
}

inline std::uint64_t lecuyer_next_second(std::uint64_t y2, std::uint64_t y0) {
    std::uint64_t p = 527612u * y2 + 1370589u * (lecuyer_m2 - y0);
    p = (p >> 32) * 22853u + (p & 0xffffffffu);  // below 2^36
    p = (p >> 32) * 22853u + (p & 0xffffffffu);  // below 2 m2
    return p >= lecuyer_m2 ? p - lecuyer_m2 : p;
}

// p1 - p2, plus m1 when p1 <= p2, chosen by a mask since a branch on it
// would be mispredicted half the time; scaled to (0, 1).
inline double lecuyer_output(std::uint64_t p1, std::uint64_t p2) {
    const std::int64_t wrap =
        -static_cast<std::int64_t>(p1 <= p2) & static_cast<std::int64_t>(lecuyer_m1);
    const std::int64_t difference = static_cast<std::int64_t>(p1) - static_cast<std::int64_t>(p2);
    return static_cast<double>(difference + wrap) * 2.328306549295727688e-10;
}

// Any thread. Moves `s` on by one step and returns the uniform that R's
// unif_rand() gives for that step, bit for bit.
inline double lecuyer_uniform(lecuyer_state& s) {
    const std::uint64_t p1 = lecuyer_next_first(s.x[1], s.x[0]);
    const std::uint64_t p2 = lecuyer_next_second(s.y[2], s.y[0]);
    s.x[0] = s.x[1];
    s.x[1] = s.x[2];
    s.x[2] = static_cast<std::uint32_t>(p1);
    s.y[0] = s.y[1];
    s.y[1] = s.y[2];
    s.y[2] = static_cast<std::uint32_t>(p2);
    return lecuyer_output(p1, p2);
}

// Any thread. The state `steps` steps after `s`, in O(log steps): the
// product of the powers A^(2^i) of each component's step matrix for the bits
// of `steps`, from a table computed once per process (on first use, which
// lecuyer_prepare() makes happen on the interpreter's thread). `s` must be
// valid.
lecuyer_state lecuyer_jump(const lecuyer_state& s, std::uint64_t steps);

// A jump by a fixed number of steps: A1^k modulo m1 and A2^k modulo m2.
struct lecuyer_jump_matrix {
    std::uint64_t first[3][3];
    std::uint64_t second[3][3];
};

// Any thread. The jump by `steps` steps, from the table (see lecuyer_jump).
lecuyer_jump_matrix lecuyer_power(std::uint64_t steps);

// Any thread. The state that `jump` leads to from `s`: nine products per
// component, cheaper than lecuyer_jump() when one jump serves many times.
lecuyer_state lecuyer_apply(const lecuyer_jump_matrix& jump, const lecuyer_state& s);

// Any thread. The jump `first` followed by `second`.
lecuyer_jump_matrix lecuyer_compose(const lecuyer_jump_matrix& first,
                                    const lecuyer_jump_matrix& second);

// Any thread. The jump `jump` made `times` times over, by squaring.
lecuyer_jump_matrix lecuyer_repeat(lecuyer_jump_matrix jump, std::uint64_t times);

// Interpreter's thread. Computes the jump table if it is not there yet.
void lecuyer_prepare();

// Interpreter's thread. Reads a .Random.seed value of L'Ecuyer-CMRG kind into
// `s`; false (and `s` untouched) unless it is an integer vector of 7 whose
// words make a valid state.
bool lecuyer_read(SEXP seed, lecuyer_state& s);

// Interpreter's thread, inside a random-number scope. Makes `s` the state of
// R's generator: .Random.seed gets `kind_code` and the six words, and
// GetRNGstate() loads them, so the scope's closing PutRNGstate() keeps them.
void lecuyer_write(const lecuyer_state& s, int kind_code);

// ---- Deviates of the Gaussian reference (deviates.cpp) ---------------------

// How the standard normal deviates of a call are drawn. With R's Inversion,
// the interpreter's thread draws the two uniforms of each deviate and combines
// them as R does; finish_deviates() then completes them on any thread,
// giving Rf_rnorm(0, 1)'s value bit for bit. With L'Ecuyer-CMRG uniforms and
// Inversion, any thread makes the uniforms itself from a copy of the state
// jumped to its draws (lecuyer_inversion), with the same bits again. With any
// other kind, and should this R's Inversion not match (checked once per
// process, on a copy of the generator's state), Rf_rnorm itself draws them;
// should R's L'Ecuyer-CMRG not match the package's (checked likewise), R's
// unif_rand() draws the uniforms as for other kinds.
enum class deviate_method { inversion, rnorm, lecuyer_inversion };

// The method of a call and, for lecuyer_inversion, the state its first draw
// starts from and the kind code of .Random.seed to write the state back with.
struct deviate_source {
    deviate_method method;
    lecuyer_state start;
    int kind_code;
};

// Interpreter's thread, inside a random-number scope, before the first draw.
// May emit a warning (once per process and check) when falling back from a
// mismatch.
deviate_source choose_deviates();

// Interpreter's thread: the deviates of one draw of n positions and
// `series` series (1 or 2) from R's generator, which gives them position by
// position, the series of a position in order: deviate i * series + s goes
// to out[s * n + i]. For deviate_method::inversion they are Inversion's
// combined uniforms, to be finished by finish_deviates(). Not for
// lecuyer_inversion.
void draw_deviates(deviate_method method, double* out, int n, int series);

// The uniforms of a draw come in lecuyer_lanes stretches, generated side by
// side: one step waits some fifteen cycles for the previous one, and
// independent stretches fill that wait. `stride` jumps from one stretch to
// the next: 2 * series * (n / lecuyer_lanes) steps.
constexpr int lecuyer_lanes = 4;

// Interpreter's thread (the table): the stride of draws of n positions and
// `series` series.
lecuyer_jump_matrix lecuyer_stride(int n, int series);

// Any thread: the series * n finished deviates of one draw, laid out as by
// draw_deviates(), from the 2 * series * n uniforms that follow `state`,
// which moves on by as many steps. `stride` is lecuyer_stride(n, series).
void lecuyer_deviates(lecuyer_state& state, const lecuyer_jump_matrix& stride, double* out,
                      int n, int series);

// Any thread: turns Inversion's combined uniforms into standard normal
// deviates in place (a no-op for deviate_method::rnorm).
void finish_deviates(deviate_method method, double* values, std::size_t count);

// ---- The draw loop (draw_loop.cpp) -----------------------------------------

// A simulation of `draws` independent draws of n positions, draw b taking
// the next series * n standard normal deviates of R's stream (2 series * n
// uniforms under Inversion), laid out as draw_deviates() lays them out.
struct draw_plan {
    int n;
    int series;
    R_xlen_t draws;
    // Elementary steps of one draw's computation, about a nanosecond each:
    // they decide how many threads pay and when to poll for interrupts.
    double cost;
    // Interpreter's thread, before any draw: the number of members of the
    // team (each thread is one, numbered from 0), so that each has scratch.
    std::function<void(int members)> prepare;
    // Any thread: draw b from its finished deviates, which it may overwrite,
    // with the scratch of `member`; writes draw b's results and nothing else.
    std::function<void(R_xlen_t b, double* deviates, int member)> compute;
};

// Interpreter's thread, inside a random-number scope. Runs every draw of
// `plan` on up to `requested` threads (see threads_for()). Under
// L'Ecuyer-CMRG with Inversion every thread makes the deviates of the draws
// it claims, from the state jumped to them, and R's state is written
// 2 series n draws steps on at the end; otherwise the interpreter's thread
// draws in stream order and every thread computes draws whose deviates are
// ready. Polls for interrupts after draws 0, 1000, 2000, ... and after about
// 0.1 s of work; an interrupt leaves R's stream past the deviates drawn so
// far (under L'Ecuyer-CMRG, 2 series n (b + 1) uniforms past the start, b
// the last of draws 0, 1000, ... handed out). The numbers, the deviates
// consumed and the generator's state afterwards do not depend on the thread
// count nor on the path taken.
void run_draws(const draw_plan& plan, int requested);

// ---- One draw of the Gaussian reference (draw.cpp) -------------------------

// What every draw of a call reads: the inputs and what depends on them alone,
// computed once per call on the interpreter's thread.
struct draw_setup {
    int n;
    double root_n;
    const double* cumulative_weights;
    const double* total_weights;
    const double* levels;
    const double* total_loadings;
    const double* drift;
    const double* penalty;
    const double* grid;
    R_xlen_t grid_levels;
    double scale;
    bool absolute;
    std::vector<double> level_mean, share, next_level, power_weight;
    double floor_weight;
    std::vector<int> order;
};

// The arguments of one Gaussian reference call, once its wrapper (init.cpp)
// has converted them, in the routine's order. The members refer to the
// wrapper's handles, which keep the vectors protected for the whole call, so
// carrying them here copies and protects nothing further. Shapes and scales
// are not checked yet: direct_gaussian_cpp() checks them.
struct gaussian_settings {
    const Rcpp::NumericVector& cumulative_weights;
    const Rcpp::NumericVector& total_weights;
    const Rcpp::NumericVector& levels;
    const Rcpp::NumericVector& total_loadings;
    const Rcpp::NumericVector& penalty;
    const Rcpp::NumericVector& weight_base;
    const Rcpp::NumericVector& drift;
    double scale;
    const Rcpp::NumericVector& grid;
    int draws;
    bool keep_paths;
    bool absolute;
    double exponent;
    double weight_floor;
};

draw_setup make_draw_setup(const gaussian_settings& settings);

// Where draw b writes: row b of "maxima" (draws x G) and, when not null, of
// "paths" (draws x n), and element b of "constant" and "power".
struct draw_results {
    double* maxima;
    double* paths;
    double* constant;
    double* power;
    R_xlen_t draws;
};

// Scratch of one thread, reused by each of its draws.
struct draw_scratch {
    explicit draw_scratch(int n);
    std::vector<double> path, statistics, envelope;
    std::vector<double> weighted, level_weighted, noise, total_terms;
};

// Any thread: draw b from its 2n standard normal deviates, x_0 .. x_(n-1) at
// deviates[0 .. n-1] and y_0 .. y_(n-1) at deviates[n .. 2n-1] (the stream
// gives them interleaved, x_0, y_0, x_1, ...). Writes draw b's entries of
// `results` and nothing else of them.
void simulate_draw(const draw_setup& setup, const double* deviates, R_xlen_t b,
                   const draw_results& results, draw_scratch& scratch);

// ---- Entry points (profile.cpp, gaussian.cpp) ------------------------------

// Profile maxima of each row of `values` over `grid`, with the zero line as
// base. Stops with "Invalid profile dimensions." unless penalty has one
// element per column, there is at least one column and grid has 1 to
// 2^31 - 1 levels. Returns a new rows x G matrix whose only attribute is "dim".
// Rows are shared among requested_threads() threads; the numbers do not
// depend on how many.
Rcpp::NumericMatrix direct_profile_cpp(Rcpp::NumericMatrix values,
                                       Rcpp::NumericVector penalty,
                                       Rcpp::NumericVector grid);

// Simulates `draws` draws of the Gaussian reference process of `settings`
// over the n positions of its seven vectors, taking 2n standard normal deviates per draw
// from R's generator. Stops with "Invalid Gaussian reference dimensions or
// scale." before drawing or allocating anything when the shapes or scales are
// invalid. Returns the list "maxima" (draws x G), "paths" (draws x n, or 0 x 0
// when not kept), "constant" and "power" (draws each). Under L'Ecuyer-CMRG
// with Inversion every thread makes the deviates of the draws it claims, and
// the interpreter's thread writes R's state 4 n draws steps on at the end;
// otherwise the interpreter's thread draws and requested_threads() threads
// turn the deviates into draws. The numbers and the generator's state
// afterwards do not depend on how many threads, nor on the path taken.
Rcpp::List direct_gaussian_cpp(const gaussian_settings& settings);

#endif
