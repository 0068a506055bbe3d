// R's L'Ecuyer-CMRG states moved on by jumps, for the R code that places
// chunks and parts of references on their streams: the package's own
// jump-ahead, on states held as R doubles.

#include "kernels.h"

#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// A whole number below 2^64 held as a double.
std::uint64_t as_steps(double value, const char* what) {
    // Written as a negated conjunction so that NaN, which fails every comparison, is refused too;
    // 2^64 itself must be refused because the cast below would be undefined for it.
    if (!(value >= 0 && value < 18446744073709551616.0 && value == std::floor(value)))
        throw std::invalid_argument(std::string(what) + " must be a whole number from 0 to below 2^64.");
    return static_cast<std::uint64_t>(value);
}

lecuyer_state state_of(const double* words) {
    lecuyer_state s;
    for (int i = 0; i < 3; ++i) {
        // Checked before the casts, which would otherwise drop a fraction silently; the first
        // three words have a different modulus from the last three.
        if (!(words[i] >= 0 && words[i] < lecuyer_m1 && words[3 + i] >= 0 &&
              words[3 + i] < lecuyer_m2 && words[i] == std::floor(words[i]) &&
              words[3 + i] == std::floor(words[3 + i])))
            throw std::invalid_argument("A state's words must be whole numbers below their modulus.");
        s.x[i] = static_cast<std::uint32_t>(words[i]);
        s.y[i] = static_cast<std::uint32_t>(words[3 + i]);
    }
    return s;
}

void put_state(const lecuyer_state& s, double* words) {
    for (int i = 0; i < 3; ++i) {
        words[i] = s.x[i];
        words[3 + i] = s.y[i];
    }
}

void check_states(const Rcpp::NumericMatrix& words) {
    if (words.nrow() != 6) throw std::invalid_argument("States must be a 6-row matrix of words.");
}

} // namespace

Rcpp::NumericMatrix lecuyer_advance_cpp(Rcpp::NumericMatrix words, double steps, double times) {
    check_states(words);
    // The jump is built once and serves every column, so only its application is repeated per
    // state.
    const lecuyer_jump_matrix jump =
        lecuyer_repeat(lecuyer_power(as_steps(steps, "steps")), as_steps(times, "times"));
    const int states = words.ncol();
    Rcpp::NumericMatrix out = result_matrix(6, states);
    for (int p = 0; p < states; ++p)
        put_state(lecuyer_apply(jump, state_of(words.begin() + 6 * p)), out.begin() + 6 * p);
    return out;
}

// Column t * states + p of the result (from 0) holds state p after t jumps: with 2 states and
// count 3, state 1 after 2 jumps is column 5.
Rcpp::NumericMatrix lecuyer_orbit_cpp(Rcpp::NumericMatrix words, double steps, int count) {
    check_states(words);
    const int states = words.ncol();
    // Multiplied as doubles, since 50000 * 50000 would already overflow the int product used for
    // the matrix below.
    if (count < 0 || static_cast<double>(count) * states > INT_MAX)
        throw std::invalid_argument("count must be from 0 and give fewer than 2^31 states.");
    const lecuyer_jump_matrix jump = lecuyer_power(as_steps(steps, "steps"));
    Rcpp::NumericMatrix out = result_matrix(6, count * states);
    for (int p = 0; p < states; ++p) {
        lecuyer_state s = state_of(words.begin() + 6 * p);
        for (int t = 0; t < count; ++t) {
            // Stored before the jump, so the first block repeats the input states; the wide index
            // matters because six words a column can pass INT_MAX.
            put_state(s, out.begin() + 6 * (static_cast<R_xlen_t>(t) * states + p));
            s = lecuyer_apply(jump, s);
        }
    }
    return out;
}
