// Small dense algebra that the kernels run on any thread: the Cholesky
// factor, inverse and solve of k x k symmetric positive definite matrices,
// and an orthonormal basis of an n x k matrix's columns by Gram-Schmidt
// orthogonalisation done twice (Giraud, Langou and Rozloznik, Computers &
// Mathematics with Applications 50, 2005: twice is enough for a basis
// orthonormal to rounding). Written here rather than taken from LAPACK,
// which R may link to an implementation that is not safe to call from
// several threads at once.

#include "kernels.h"

#include <cmath>

#include "../rounded_products.h"

bool cholesky_factor(double* a, int k) {
    // A pivot this far below its diagonal entry leaves no digits: the
    // matrix is singular as far as the arithmetic can tell.
    const double tolerance = 1e-13;
    for (int j = 0; j < k; ++j) {
        double diagonal = a[j + j * k];
        for (int p = 0; p < j; ++p) diagonal -= a[p + j * k] * a[p + j * k];
        if (!(diagonal > tolerance * a[j + j * k]) || !std::isfinite(diagonal)) return false;
        const double root = std::sqrt(diagonal);
        a[j + j * k] = root;
        for (int i = j + 1; i < k; ++i) {
            double entry = a[j + i * k];
            for (int p = 0; p < j; ++p) entry -= a[p + j * k] * a[p + i * k];
            a[j + i * k] = entry / root;
        }
    }
    return true;
}

void cholesky_solve(const double* r, int k, double* b) {
    // R'y = b, then R x = y.
    for (int i = 0; i < k; ++i) {
        double v = b[i];
        for (int p = 0; p < i; ++p) v -= r[p + i * k] * b[p];
        b[i] = v / r[i + i * k];
    }
    for (int i = k - 1; i >= 0; --i) {
        double v = b[i];
        for (int p = i + 1; p < k; ++p) v -= r[i + p * k] * b[p];
        b[i] = v / r[i + i * k];
    }
}

bool spd_inverse(const double* a, int k, double* inverse, double* work) {
    for (int i = 0; i < k * k; ++i) work[i] = a[i];
    if (!cholesky_factor(work, k)) return false;
    for (int c = 0; c < k; ++c) {
        double* column = inverse + c * k;
        for (int i = 0; i < k; ++i) column[i] = i == c ? 1.0 : 0.0;
        cholesky_solve(work, k, column);
    }
    // Symmetric to the bit, whichever triangle a caller reads.
    for (int c = 0; c < k; ++c)
        for (int i = c + 1; i < k; ++i) inverse[c + i * k] = inverse[i + c * k];
    return true;
}

bool orthonormal_basis(const double* X, int n, int k, double* Q) {
    for (int c = 0; c < k; ++c) {
        double* q = Q + static_cast<R_xlen_t>(c) * n;
        const double* x = X + static_cast<R_xlen_t>(c) * n;
        double original = 0;
        for (int i = 0; i < n; ++i) {
            q[i] = x[i];
            original += x[i] * x[i];
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (int p = 0; p < c; ++p) {
                const double* previous = Q + static_cast<R_xlen_t>(p) * n;
                double dot = 0;
                for (int i = 0; i < n; ++i) dot += previous[i] * q[i];
                for (int i = 0; i < n; ++i) q[i] -= previous[i] * dot;
            }
        }
        double norm = 0;
        for (int i = 0; i < n; ++i) norm += q[i] * q[i];
        // A column that is (nearly) inside the span of those before it: the
        // rank R's qr() would find is smaller.
        if (!(norm > 1e-14 * original) || !std::isfinite(norm)) return false;
        norm = std::sqrt(norm);
        for (int i = 0; i < n; ++i) q[i] /= norm;
    }
    return true;
}
