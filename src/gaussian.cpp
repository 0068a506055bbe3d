// The Gaussian reference simulation: validation, results, and the draw loop,
// on one thread or on a team of threads.
//
// The interpreter's thread alone draws from R's generator, in stream order,
// batch after batch, into a ring of deviate buffers; it polls for a user
// interrupt after drawing draws 0, 1000, 2000, ... as a one-thread call does
// after computing them. Every thread, the interpreter's included when it has
// no buffer to fill, claims groups of consecutive draws whose deviates are
// ready and turns them into rows of the results. A draw depends on its own
// deviates alone, so the numbers, the deviates consumed (2 n per draw, none
// beyond the last draw) and the generator's state afterwards are those of one
// thread, whatever the count.

#include "kestrun.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// Consecutive draws per claim: rows of the column-major results are 8 bytes
// apart, so a group of 8 writes whole cache lines and threads seldom share one.
constexpr R_xlen_t draws_per_group = 8;

// Bytes of deviates per buffer: small enough to stay in a core's L2 cache
// between the drawing thread and the computing one.
constexpr double bytes_per_buffer = 256 * 1024;

// Elementary steps of one draw, for deciding whether threads pay.
double draw_cost(int n, R_xlen_t levels) {
    return 40.0 * n + 2.0 * static_cast<double>(levels);
}

void poll_interrupt(R_xlen_t b) {
    if (b % 1000 == 0) Rcpp::checkUserInterrupt();
}

void draw_on_this_thread(const draw_setup& setup, deviate_method method, R_xlen_t draws,
                         const draw_results& results) {
    const int n = setup.n;
    std::vector<double> deviates(2 * static_cast<std::size_t>(n));
    draw_scratch scratch(n);
    for (R_xlen_t b = 0; b < draws; ++b) {
        draw_deviates(method, deviates.data(), n);
        finish_deviates(method, deviates.data(), deviates.size());
        simulate_draw(setup, deviates.data(), b, results, scratch);
        poll_interrupt(b);
    }
}

// What the team shares: the ring of buffers and where drawing and claiming
// stand. Batch k (draws k * batch_draws onwards) lives in buffer k % buffers.
struct pipeline {
    pipeline(const draw_setup& setup, deviate_method method, R_xlen_t draws,
             const draw_results& results, int threads)
        : setup(setup), method(method), draws(draws), results(results),
          deviates_per_draw(2 * static_cast<std::size_t>(setup.n)),
          buffers(threads + 1), done(threads + 1) {
        const double per_draw = 8.0 * deviates_per_draw;
        // Whole groups where they fit, else as many draws as fit, at least 1.
        double fitting = std::floor(bytes_per_buffer / per_draw);
        if (fitting >= draws_per_group)
            fitting -= std::fmod(fitting, static_cast<double>(draws_per_group));
        const double chosen = tuning_option("kestrun.batch_draws", fitting);
        batch_draws = static_cast<R_xlen_t>(
            std::max(1.0, std::min(chosen, static_cast<double>(draws))));
        scratch.reserve(threads);
        ring.resize(static_cast<std::size_t>(buffers) * batch_draws * deviates_per_draw);
        for (std::atomic<R_xlen_t>& count : done) count.store(0);
        for (int t = 0; t < threads; ++t) scratch.emplace_back(setup.n);
    }

    const draw_setup& setup;
    const deviate_method method;
    const R_xlen_t draws;
    const draw_results& results;
    const std::size_t deviates_per_draw;
    const int buffers;
    R_xlen_t batch_draws;
    std::vector<double> ring;
    std::vector<draw_scratch> scratch;  // one per thread
    std::atomic<int> next_scratch{0};

    std::atomic<R_xlen_t> published{0};   // draws whose deviates are ready
    std::atomic<R_xlen_t> next_claim{0};  // first draw not yet claimed
    std::vector<std::atomic<R_xlen_t>> done;  // draws computed, per buffer
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable ready;  // more draws published, or stopping
    std::condition_variable freed;  // a buffer's batch fully computed

    double* deviates_of(R_xlen_t b) {
        const R_xlen_t batch = b / batch_draws;
        const std::size_t buffer = static_cast<std::size_t>(batch % buffers);
        return ring.data() +
               (buffer * batch_draws + static_cast<std::size_t>(b - batch * batch_draws)) *
                   deviates_per_draw;
    }

    R_xlen_t batch_size(R_xlen_t batch) const {
        return std::min(batch_draws, draws - batch * batch_draws);
    }

    // Claims up to a group of ready draws within one batch: returns the first
    // and sets `count`, or returns -1 when none is ready now.
    R_xlen_t claim(R_xlen_t& count) {
        R_xlen_t first = next_claim.load();
        for (;;) {
            const R_xlen_t ready_end = published.load(std::memory_order_acquire);
            if (first >= ready_end) return -1;
            const R_xlen_t batch_end = (first / batch_draws + 1) * batch_draws;
            const R_xlen_t end = std::min({first + draws_per_group, ready_end, batch_end});
            if (next_claim.compare_exchange_weak(first, end)) {
                count = end - first;
                return first;
            }
        }
    }

    void compute(R_xlen_t first, R_xlen_t count, draw_scratch& own) {
        for (R_xlen_t b = first; b < first + count; ++b) {
            double* deviates = deviates_of(b);
            finish_deviates(method, deviates, deviates_per_draw);
            simulate_draw(setup, deviates, b, results, own);
        }
        const R_xlen_t batch = first / batch_draws;
        std::atomic<R_xlen_t>& computed = done[static_cast<std::size_t>(batch % buffers)];
        if (computed.fetch_add(count, std::memory_order_acq_rel) + count == batch_size(batch)) {
            std::lock_guard<std::mutex> lock(mutex);
            freed.notify_all();
        }
    }

    // Computes one ready group if there is one.
    bool help(draw_scratch& own) {
        R_xlen_t count = 0;
        const R_xlen_t first = claim(count);
        if (first < 0) return false;
        compute(first, count, own);
        return true;
    }

    void work() {
        draw_scratch& own = scratch[static_cast<std::size_t>(next_scratch.fetch_add(1))];
        while (!stopping.load()) {
            if (help(own)) continue;
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] {
                return stopping.load() || next_claim.load() >= draws ||
                       published.load() > next_claim.load();
            });
            if (next_claim.load() >= draws) return;
        }
    }

    // The interpreter's thread: draws every batch, helping while it waits for
    // a buffer, then helps until every draw is claimed.
    void draw_all() {
        draw_scratch& own = scratch[static_cast<std::size_t>(next_scratch.fetch_add(1))];
        const R_xlen_t batches = (draws + batch_draws - 1) / batch_draws;
        for (R_xlen_t batch = 0; batch < batches; ++batch) {
            std::atomic<R_xlen_t>& computed = done[static_cast<std::size_t>(batch % buffers)];
            if (batch >= buffers) {
                const R_xlen_t previous = batch_size(batch - buffers);
                while (computed.load(std::memory_order_acquire) != previous) {
                    if (help(own)) continue;
                    std::unique_lock<std::mutex> lock(mutex);
                    freed.wait(lock, [&] {
                        return computed.load(std::memory_order_acquire) == previous;
                    });
                }
            }
            computed.store(0);
            const R_xlen_t first = batch * batch_draws;
            const R_xlen_t end = first + batch_size(batch);
            for (R_xlen_t b = first; b < end; ++b) {
                draw_deviates(method, deviates_of(b), setup.n);
                poll_interrupt(b);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                published.store(end, std::memory_order_release);
            }
            ready.notify_all();
        }
        while (help(own)) {
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping.store(true);
        }
        ready.notify_all();
    }
};

} // namespace

Rcpp::List direct_gaussian_cpp(Rcpp::NumericVector cumulative_weights,
                               Rcpp::NumericVector total_weights,
                               Rcpp::NumericVector levels,
                               Rcpp::NumericVector total_loadings,
                               Rcpp::NumericVector penalty,
                               Rcpp::NumericVector weight_base,
                               Rcpp::NumericVector drift, double scale,
                               Rcpp::NumericVector grid, int draws,
                               bool keep_paths, bool absolute, double exponent,
                               double weight_floor) {
    Rcpp::RNGScope rng_scope;

    const R_xlen_t length = cumulative_weights.size();
    bool valid = length > 1 && length <= INT_MAX;
    for (const Rcpp::NumericVector* v :
         {&total_weights, &levels, &total_loadings, &penalty, &weight_base, &drift})
        valid = valid && v->size() == length;
    valid = valid && draws > 0 && grid.size() > 0 && grid.size() <= INT_MAX &&
            R_finite(scale) && !(scale <= 0) && R_finite(weight_floor) &&
            !(weight_floor <= 0);
    if (!valid) Rcpp::stop("Invalid Gaussian reference dimensions or scale.");
    const int requested = requested_threads();

    const int n = static_cast<int>(length);
    const int levels_count = static_cast<int>(grid.size());

    // Every element of the results is written by its draw before they reach
    // R, so they are not zero-filled first. Declared in reverse order of
    // release on an exception.
    Rcpp::NumericMatrix maxima = result_matrix(draws, levels_count);
    Rcpp::NumericMatrix paths = keep_paths ? result_matrix(draws, n) : result_matrix(0, 0);
    Rcpp::NumericVector power = result_vector(draws);
    Rcpp::NumericVector constant = result_vector(draws);
    const draw_setup setup =
        make_draw_setup(cumulative_weights, total_weights, levels, total_loadings, penalty,
                        weight_base, drift, scale, grid, absolute, exponent, weight_floor);
    const draw_results results{maxima.begin(), keep_paths ? paths.begin() : nullptr,
                               constant.begin(), power.begin(), draws};
    const deviate_method method = choose_deviate_method();

    const int threads = threads_for(requested, (draws + draws_per_group - 1) / draws_per_group,
                                    draws_per_group * draw_cost(n, levels_count));
    if (threads == 1) {
        draw_on_this_thread(setup, method, draws, results);
    } else {
        pipeline team(setup, method, draws, results, threads);
        run_team(threads, [&] { team.draw_all(); }, [&] { team.work(); },
                 [&] { team.stop(); });
    }

    return named_list({{"maxima", maxima}, {"paths", paths},
                       {"constant", constant}, {"power", power}});
}
