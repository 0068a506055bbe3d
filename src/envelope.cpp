// The upper envelope of one line per position plus a horizontal base line,
// evaluated over a grid of levels.
//
// Taking the lines a(k) - p(k) x in descending order of penalty gives their
// slopes in non-decreasing order, so one stack pass builds the envelope (the
// convex-hull trick) and one forward walk over an ascending grid evaluates
// it: O(K + G) per row instead of O(K G).
//
// Arithmetic is IEEE double in exactly the order and grouping written here.

#include "kestrun.h"

#include <algorithm>
#include <cmath>

std::vector<int> descending_order(const double* penalty, int count) {
    const double* key = penalty;
    std::vector<int> order(count);
    // std::sort needs a strict weak ordering, which NaN breaks (and libstdc++'s
    // insertion step may then run off the array): set NaN keys aside first.
    int front = 0;
    for (int k = 0; k < count; ++k)
        if (std::isnan(key[k])) order[front++] = k;
    int back = front;
    for (int k = 0; k < count; ++k)
        if (!std::isnan(key[k])) order[back++] = k;
    std::sort(order.begin() + front, order.end(),
              [key](int a, int b) { return key[a] > key[b]; });
    return order;
}

// Included here, after the sort: GCC would not inline its comparator under
// the pragma.
#include "rounded_products.h"

void fill_profile_row(const double* intercepts, int count, const double* penalty,
                      const double* grid, R_xlen_t levels, double* out,
                      R_xlen_t out_stride, const int* order, double base,
                      double* envelope) {
    // The envelope, left to right: slopes, heights at 0, and the level from
    // which each line is on top (the first from -Inf).
    double* slope = envelope;
    double* height = slope + (count + 1);
    double* start = height + (count + 1);
    std::ptrdiff_t top = 0;  // number of lines in the envelope

    for (int d = 0; d <= count; ++d) {
        double m, b;
        if (d < count) {
            const int j = order[d];
            m = -penalty[j];
            b = intercepts[j];
        } else {
            m = 0.0;
            b = base;
        }
        if (top > 0 && m == slope[top - 1]) {
            // Parallel to the top line: keep the higher (ties keep the earlier).
            if (height[top - 1] >= b) continue;
            --top;
        }
        // Pop every top line that the candidate overtakes at or before that
        // line's own start; a NaN crossing pops as well.
        double from = R_NegInf;
        while (top > 0) {
            const double x = (height[top - 1] - b) / (m - slope[top - 1]);
            if (x > start[top - 1]) {
                from = x;
                break;
            }
            --top;
        }
        slope[top] = m;
        height[top] = b;
        start[top] = from;
        ++top;
    }

    std::ptrdiff_t i = 0;
    for (R_xlen_t g = 0; g < levels; ++g) {
        const double x = grid[g];
        while (i + 1 < top && start[i + 1] <= x) ++i;
        const double tilt = slope[i] * x;
        out[out_stride * g] = height[i] + tilt;
    }
}
