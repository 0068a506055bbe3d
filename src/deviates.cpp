// Standard normal deviates from R's generator, fast when R's normal kind is
// Inversion, and generated on any thread when its uniform kind is also
// L'Ecuyer-CMRG.
//
// R's Inversion makes a deviate from two uniforms, u1 and u2, as
// qnorm5(((int)(2^27 u1) + u2) / 2^27, 0, 1, 1, 0), and Rf_rnorm(0, 1)
// returns 0 + 1 * that. Drawing the two uniforms with unif_rand() on the
// interpreter's thread and leaving the quantile, R's own qnorm5, to any
// thread gives the same value bit for bit, without Rf_rnorm's per-call
// overhead. Should a future R change its Inversion, a check at first use
// compares both ways on a copy of the generator's state, restored afterwards,
// and falls back to Rf_rnorm on any difference.
//
// Under L'Ecuyer-CMRG the uniforms come from the package's own step
// (kestrun.h), which gives unif_rand()'s values from a copy of the state, so
// threads make their own draws' uniforms from states jumped to them. A second
// check at first use draws a few hundred deviates both ways from a copy of
// the state and compares them and the states they end at, stepped and
// jumped; on any difference R's unif_rand() draws the uniforms instead.

#include "kestrun.h"

#include <R_ext/Random.h>
#include <Rmath.h>

#include <cstring>

namespace {

constexpr double big = 134217728;  // 2^27, as R's Inversion has it

// Uniform and normal kinds as R encodes them in .Random.seed[1]:
// uniform + 100 * normal + 10000 * sample.
struct generator_kinds {
    int uniform;
    int normal;
};

SEXP seed_symbol() {
    static SEXP symbol = Rf_install(".Random.seed");
    return symbol;
}

// The generator's state as .Random.seed, written from the live state first:
// the session may not have stored one yet, and the stored kinds may be stale.
SEXP stored_state() {
    return unwinding([] {
        PutRNGstate();
        return Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
    });
}

generator_kinds current_kinds(SEXP state) {
    if (TYPEOF(state) != INTSXP || XLENGTH(state) < 1) return {-1, -1};
    const int code = INTEGER_ELT(state, 0) % 10000;
    return {code % 100, code / 100};
}

void restore_state(SEXP saved) {
    unwinding([saved] {
        Rf_defineVar(seed_symbol(), Rf_duplicate(saved), R_GlobalEnv);
        GetRNGstate();
        return R_NilValue;
    });
}

// Inversion's combined uniform: the second uniform added to the whole part of
// 2^27 times the first, drawn in that order.
inline double combined_uniform() {
    const double u = unif_rand();
    return static_cast<int>(big * u) + unif_rand();
}

// 0 + 1 * z, as Rf_rnorm(0, 1) returns it (it turns -0 into +0).
inline double inverted(double combined) {
    const double mean = 0.0, sd = 1.0;
    return mean + sd * Rf_qnorm5(combined / big, 0.0, 1.0, 1, 0);
}

enum class check_result { unknown, same, different };
check_result inversion_check = check_result::unknown;
check_result lecuyer_check = check_result::unknown;

// Set by the tests, through internal options, to see the fallbacks work.
bool simulate_mismatch(const char* option_name) {
    SEXP option = Rf_GetOption1(Rf_install(option_name));
    return TYPEOF(option) == LGLSXP && XLENGTH(option) == 1 && LOGICAL_ELT(option, 0) == TRUE;
}

void warn(const char* message) {
    unwinding([message] {
        Rf_warning("%s", message);
        return R_NilValue;
    });
}

// Draws a draw's deviates both ways, through the very functions the
// simulation uses, from the same state and compares their bits; the
// generator is left as it was found.
bool inversion_matches(SEXP state, bool mismatch) {
    constexpr int n = 256;
    std::vector<double> expected(2 * n), fast(2 * n);
    SEXP saved = unwinding([state] { return Rf_duplicate(state); });
    Rcpp::RObject hold(saved);
    draw_deviates(deviate_method::rnorm, expected.data(), n, 2);
    restore_state(saved);
    draw_deviates(deviate_method::inversion, fast.data(), n, 2);
    finish_deviates(deviate_method::inversion, fast.data(), fast.size());
    restore_state(saved);
    if (mismatch) fast.back() = -fast.back();
    return std::memcmp(expected.data(), fast.data(), fast.size() * sizeof(double)) == 0;
}

bool same_state(const lecuyer_state& a, const lecuyer_state& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Draws 4 draws of deviates of n = 67 positions (lanes of 16 positions and
// 3 left over), of one series and of two, through Rf_rnorm and through
// lecuyer_deviates() from the same state, and compares their bits, and R's
// state afterwards with the package's, stepped and jumped; the generator is
// left as it was found.
bool lecuyer_layout_matches(SEXP state, const lecuyer_state& start, int series,
                            bool mismatch) {
    constexpr int n = 67, draws = 4;
    const int per_draw = series * n;
    const lecuyer_jump_matrix stride = lecuyer_stride(n, series);
    std::vector<double> expected(per_draw * draws), own(per_draw * draws);
    SEXP saved = unwinding([state] { return Rf_duplicate(state); });
    Rcpp::RObject hold(saved);
    for (int d = 0; d < draws; ++d)
        draw_deviates(deviate_method::rnorm, expected.data() + per_draw * d, n, series);
    lecuyer_state after{};
    const bool readable = lecuyer_read(stored_state(), after);
    restore_state(saved);
    lecuyer_state stepped = start;
    for (int d = 0; d < draws; ++d)
        lecuyer_deviates(stepped, stride, own.data() + per_draw * d, n, series);
    const lecuyer_state jumped = lecuyer_jump(start, 2u * per_draw * draws);
    if (mismatch) own.back() = -own.back();
    return readable && same_state(after, stepped) && same_state(after, jumped) &&
           std::memcmp(expected.data(), own.data(), own.size() * sizeof(double)) == 0;
}

bool lecuyer_matches(SEXP state, const lecuyer_state& start, bool mismatch) {
    return lecuyer_layout_matches(state, start, 1, false) &&
           lecuyer_layout_matches(state, start, 2, mismatch);
}

// Whether a fast path may be taken: `matches(mismatch)` compares it with R's
// own on a copy of the state, once per process, the answer kept in `check`;
// a mismatch forced through `option` (for the tests) is not remembered. On a
// difference R's own generator serves, with `warning`.
template <typename compare>
bool usable(check_result& check, const char* option, const char* warning,
            compare matches) {
    const bool mismatch = simulate_mismatch(option);
    if (check != check_result::unknown && !mismatch) return check == check_result::same;
    const bool same = matches(mismatch);
    if (!mismatch) check = same ? check_result::same : check_result::different;
    if (!same) warn(warning);
    return same;
}

bool inversion_usable(SEXP state) {
    return usable(inversion_check, "kestrun.simulate_inversion_mismatch",
                  "R's Inversion normal deviates differ from kestrun's fast path in this "
                  "version of R; kestrun uses R's rnorm() instead, with the same numbers, "
                  "more slowly.",
                  [state](bool mismatch) { return inversion_matches(state, mismatch); });
}

bool lecuyer_usable(SEXP state, const lecuyer_state& start) {
    return usable(lecuyer_check, "kestrun.simulate_lecuyer_mismatch",
                  "R's L'Ecuyer-CMRG uniforms differ from kestrun's own generator in this "
                  "version of R; kestrun draws them from R's generator instead, with the "
                  "same numbers, more slowly.",
                  [state, &start](bool mismatch) {
                      return lecuyer_matches(state, start, mismatch);
                  });
}

} // namespace

deviate_source choose_deviates() {
    SEXP state = stored_state();
    Rcpp::RObject hold(state);
    const generator_kinds kinds = current_kinds(state);
    deviate_source source{deviate_method::rnorm, {}, 0};
    if (kinds.normal != INVERSION) return source;
    // A user-supplied uniform generator's state cannot be copied and put
    // back: check under another kind first.
    if (kinds.uniform == USER_UNIF) return source;
    if (!inversion_usable(state)) return source;
    source.method = deviate_method::inversion;
    if (kinds.uniform == LECUYER_CMRG && lecuyer_read(state, source.start)) {
        lecuyer_prepare();
        if (lecuyer_usable(state, source.start)) {
            source.method = deviate_method::lecuyer_inversion;
            source.kind_code = INTEGER_ELT(state, 0);
        }
    }
    return source;
}

void draw_deviates(deviate_method method, double* out, int n, int series) {
    // Deviate i * series + s of the stream goes to out[s * n + i].
    if (method == deviate_method::inversion) {
        for (int i = 0; i < n; ++i)
            for (int s = 0; s < series; ++s) out[s * n + i] = combined_uniform();
    } else {
        for (int i = 0; i < n; ++i)
            for (int s = 0; s < series; ++s) out[s * n + i] = Rf_rnorm(0.0, 1.0);
    }
}

lecuyer_jump_matrix lecuyer_stride(int n, int series) {
    return lecuyer_power(2 * static_cast<std::uint64_t>(series) *
                         static_cast<std::uint64_t>(n / lecuyer_lanes));
}

namespace {

// Inversion's combined uniform from the package's generator.
inline double lecuyer_combined(lecuyer_state& state) {
    const double u = lecuyer_uniform(state);
    return static_cast<int>(big * u) + lecuyer_uniform(state);
}

// The words of the lanes, held so that no step moves a word: step k of a
// lane replaces the oldest word of each component, whose slot is k mod 3.
struct lane_words {
    std::uint64_t x[lecuyer_lanes][3];
    std::uint64_t y[lecuyer_lanes][3];
};

// Step k (slot r = k mod 3) of lane j: the oldest word is slot r, the
// middle one r + 1 and the latest r + 2 (mod 3).
template <int r>
inline double step(lane_words& w, int j) {
    constexpr int middle = (r + 1) % 3, latest = (r + 2) % 3;
    w.x[j][r] = lecuyer_next_first(w.x[j][middle], w.x[j][r]);
    w.y[j][r] = lecuyer_next_second(w.y[j][latest], w.y[j][r]);
    return lecuyer_output(w.x[j][r], w.y[j][r]);
}

// Inlined into the loop below, where the lanes' words can stay in registers
// from one call to the next.
#if defined(__GNUC__)
#define KESTRUN_INLINE inline __attribute__((always_inline))
#else
#define KESTRUN_INLINE inline
#endif

// One combined uniform of every lane from two steps, r and r + 1 mod 3,
// the lanes side by side.
template <int r>
KESTRUN_INLINE void combined_pair(lane_words& w, double* const out[lecuyer_lanes], int at) {
    double first[lecuyer_lanes];
    for (int j = 0; j < lecuyer_lanes; ++j) first[j] = step<r>(w, j);
    for (int j = 0; j < lecuyer_lanes; ++j)
        out[j][at] = static_cast<int>(big * first[j]) + step<(r + 1) % 3>(w, j);
}

// Combined uniforms c onwards of a turn of three positions of every lane,
// 3 series uniforms in all (6 series steps, a whole number of turns of the
// slots): uniform c goes to series c % series at position c / series of the
// turn, its first step in slot 2c mod 3. Unrolled at compile time, so that
// every slot is a constant.
template <int series, int c, bool more = (c < 3 * series)>
struct turn_from {
    static KESTRUN_INLINE void run(lane_words& w, double* const (&out)[2][lecuyer_lanes]) {
        combined_pair<(2 * c) % 3>(w, out[c % series], c / series);
        turn_from<series, c + 1>::run(w, out);
    }
};

template <int series, int c>
struct turn_from<series, c, false> {
    static KESTRUN_INLINE void run(lane_words&, double* const (&)[2][lecuyer_lanes]) {}
};

// The deviates of lecuyer_deviates() for a fixed number of series. Position
// i takes uniforms 2 series i onwards. Lane j makes positions j * per_lane
// onwards, the lanes side by side three positions at a time, then one
// position at a time; the last lane also makes the positions left over.
template <int series>
void lane_deviates(lecuyer_state& state, const lecuyer_jump_matrix& stride, double* out,
                   int n) {
    const int per_lane = n / lecuyer_lanes;
    lecuyer_state lane[lecuyer_lanes];
    lane[0] = state;
    for (int j = 1; j < lecuyer_lanes; ++j) lane[j] = lecuyer_apply(stride, lane[j - 1]);
    int i = 0;
    if (per_lane >= 3) {
        lane_words w;
        for (int j = 0; j < lecuyer_lanes; ++j)
            for (int k = 0; k < 3; ++k) {
                w.x[j][k] = lane[j].x[k];
                w.y[j][k] = lane[j].y[k];
            }
        double* at[2][lecuyer_lanes] = {};
        for (; i + 3 <= per_lane; i += 3) {
            for (int s = 0; s < series; ++s)
                for (int j = 0; j < lecuyer_lanes; ++j) at[s][j] = out + s * n + j * per_lane + i;
            turn_from<series, 0>::run(w, at);
        }
        for (int j = 0; j < lecuyer_lanes; ++j)
            for (int k = 0; k < 3; ++k) {
                lane[j].x[k] = static_cast<std::uint32_t>(w.x[j][k]);
                lane[j].y[k] = static_cast<std::uint32_t>(w.y[j][k]);
            }
    }
    for (; i < per_lane; ++i)
        for (int j = 0; j < lecuyer_lanes; ++j)
            for (int s = 0; s < series; ++s)
                out[s * n + j * per_lane + i] = lecuyer_combined(lane[j]);
    lecuyer_state& last = lane[lecuyer_lanes - 1];
    for (int position = lecuyer_lanes * per_lane; position < n; ++position)
        for (int s = 0; s < series; ++s) out[s * n + position] = lecuyer_combined(last);
    state = last;
    finish_deviates(deviate_method::inversion, out,
                    static_cast<std::size_t>(series) * static_cast<std::size_t>(n));
}

} // namespace

void lecuyer_deviates(lecuyer_state& state, const lecuyer_jump_matrix& stride, double* out,
                      int n, int series) {
    if (series == 1)
        lane_deviates<1>(state, stride, out, n);
    else
        lane_deviates<2>(state, stride, out, n);
}

void finish_deviates(deviate_method method, double* values, std::size_t count) {
    if (method == deviate_method::rnorm) return;
    for (std::size_t i = 0; i < count; ++i) values[i] = inverted(values[i]);
}
