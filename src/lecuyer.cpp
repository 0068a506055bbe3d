// R's L'Ecuyer-CMRG generator: jump-ahead and the exchange of its state with
// R. The step itself is inline in kestrun.h.
//
// MRG32k3a (P. L'Ecuyer, "Good parameters and implementations for combined
// multiple recursive random number generators", Operations Research 47,
// 1999) as R implements it: two recurrences of order 3,
//   x_k = (1403580 x_(k-2) - 810728 x_(k-3)) mod m1,  m1 = 2^32 - 209,
//   y_k = (527612 y_(k-1) - 1370589 y_(k-3)) mod m2,  m2 = 2^32 - 22853.
// Each is linear in its last three values, so k steps are the k-th power of
// its 3 x 3 companion matrix modulo its m (L'Ecuyer, Simard, Chen and Kelton,
// "An object-oriented random-number package with many long streams and
// substreams", Operations Research 50, 2002). A table of A^(2^i), i < 64,
// computed once per process, gives any jump below 2^64 steps in at most 64
// matrix-vector products per component.

#include "kestrun.h"

#include <R_ext/Random.h>

#include <climits>

namespace {

using matrix = std::uint64_t[3][3];

// a * b mod m for a, b < 2^32, through 2^32 = c (mod m) with c = 2^32 - m:
// two folds bring the product below 2 m.
inline std::uint64_t multiply_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    constexpr std::uint64_t low = 0xffffffffu;
    const std::uint64_t c = (std::uint64_t{1} << 32) - m;
    std::uint64_t p = a * b;
    p = (p >> 32) * c + (p & low);
    p = (p >> 32) * c + (p & low);
    return p >= m ? p - m : p;
}

// (a + b + c) mod m for a, b, c < m < 2^32.
inline std::uint64_t sum_mod(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                             std::uint64_t m) {
    std::uint64_t s = a + b + c;
    while (s >= m) s -= m;
    return s;
}

void multiply(const matrix& a, const matrix& b, std::uint64_t m, matrix& out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = sum_mod(multiply_mod(a[i][0], b[0][j], m),
                                multiply_mod(a[i][1], b[1][j], m),
                                multiply_mod(a[i][2], b[2][j], m), m);
}

template <typename word>
void apply(const matrix& a, word* v, std::uint64_t m) {
    std::uint64_t r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = sum_mod(multiply_mod(a[i][0], v[0], m), multiply_mod(a[i][1], v[1], m),
                       multiply_mod(a[i][2], v[2], m), m);
    for (int i = 0; i < 3; ++i) v[i] = static_cast<word>(r[i]);
}

struct jump_table {
    matrix first[64];   // A1^(2^i) modulo m1
    matrix second[64];  // A2^(2^i) modulo m2

    jump_table() {
        // Companion matrices acting on (oldest, middle, latest); -a is m - a.
        const matrix a1 = {{0, 1, 0}, {0, 0, 1}, {lecuyer_m1 - 810728u, 1403580u, 0}};
        const matrix a2 = {{0, 1, 0}, {0, 0, 1}, {lecuyer_m2 - 1370589u, 0, 527612u}};
        copy(a1, first[0]);
        copy(a2, second[0]);
        for (int i = 1; i < 64; ++i) {
            multiply(first[i - 1], first[i - 1], lecuyer_m1, first[i]);
            multiply(second[i - 1], second[i - 1], lecuyer_m2, second[i]);
        }
    }

    static void copy(const matrix& from, matrix& to) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) to[i][j] = from[i][j];
    }
};

// Built on first use; C++ makes the initialisation of a local static safe
// should threads race to it, and lecuyer_prepare() has the interpreter's
// thread do it first anyway.
const jump_table& table() {
    static const jump_table powers;
    return powers;
}

int as_signed(std::uint32_t word) {
    return word > static_cast<std::uint32_t>(INT_MAX)
               ? static_cast<int>(static_cast<std::int64_t>(word) - 4294967296LL)
               : static_cast<int>(word);
}

} // namespace

lecuyer_jump_matrix lecuyer_power(std::uint64_t steps) {
    const jump_table& powers = table();
    lecuyer_jump_matrix out{};
    for (int i = 0; i < 3; ++i) out.first[i][i] = out.second[i][i] = 1;
    for (int i = 0; steps != 0; ++i, steps >>= 1) {
        if ((steps & 1u) == 0) continue;
        matrix product;
        multiply(powers.first[i], out.first, lecuyer_m1, product);
        jump_table::copy(product, out.first);
        multiply(powers.second[i], out.second, lecuyer_m2, product);
        jump_table::copy(product, out.second);
    }
    return out;
}

lecuyer_jump_matrix lecuyer_compose(const lecuyer_jump_matrix& first,
                                    const lecuyer_jump_matrix& second) {
    // The state after both is second * (first * s).
    lecuyer_jump_matrix out{};
    multiply(second.first, first.first, lecuyer_m1, out.first);
    multiply(second.second, first.second, lecuyer_m2, out.second);
    return out;
}

lecuyer_jump_matrix lecuyer_repeat(lecuyer_jump_matrix jump, std::uint64_t times) {
    lecuyer_jump_matrix out = lecuyer_power(0);
    for (; times != 0; times >>= 1) {
        if (times & 1u) out = lecuyer_compose(out, jump);
        jump = lecuyer_compose(jump, jump);
    }
    return out;
}

lecuyer_state lecuyer_apply(const lecuyer_jump_matrix& jump, const lecuyer_state& s) {
    lecuyer_state out = s;
    apply(jump.first, out.x, lecuyer_m1);
    apply(jump.second, out.y, lecuyer_m2);
    return out;
}

lecuyer_state lecuyer_jump(const lecuyer_state& s, std::uint64_t steps) {
    const jump_table& powers = table();
    lecuyer_state out = s;
    for (int i = 0; steps != 0; ++i, steps >>= 1) {
        if ((steps & 1u) == 0) continue;
        apply(powers.first[i], out.x, lecuyer_m1);
        apply(powers.second[i], out.y, lecuyer_m2);
    }
    return out;
}

void lecuyer_prepare() {
    table();
}

bool lecuyer_read(SEXP seed, lecuyer_state& s) {
    if (TYPEOF(seed) != INTSXP || XLENGTH(seed) != 7) return false;
    lecuyer_state read;
    bool nonzero_x = false, nonzero_y = false;
    // Words are unsigned: the cast reads NA_INTEGER, R's store of the word
    // 2^31, as that word, as R's generator does; as_signed() writes it back.
    for (int i = 0; i < 3; ++i) {
        read.x[i] = static_cast<std::uint32_t>(INTEGER_ELT(seed, 1 + i));
        read.y[i] = static_cast<std::uint32_t>(INTEGER_ELT(seed, 4 + i));
        if (read.x[i] >= lecuyer_m1 || read.y[i] >= lecuyer_m2) return false;
        nonzero_x = nonzero_x || read.x[i] != 0;
        nonzero_y = nonzero_y || read.y[i] != 0;
    }
    if (!nonzero_x || !nonzero_y) return false;
    s = read;
    return true;
}

void lecuyer_write(const lecuyer_state& s, int kind_code) {
    unwinding([&] {
        SEXP seed = PROTECT(Rf_allocVector(INTSXP, 7));
        int* words = INTEGER(seed);
        words[0] = kind_code;
        for (int i = 0; i < 3; ++i) {
            words[1 + i] = as_signed(s.x[i]);
            words[4 + i] = as_signed(s.y[i]);
        }
        Rf_defineVar(Rf_install(".Random.seed"), seed, R_GlobalEnv);
        UNPROTECT(1);
        GetRNGstate();
        return R_NilValue;
    });
}
