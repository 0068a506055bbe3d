// The draw loop of a simulation: draws made from R's stream in order and
// computed on one thread or on a team of threads, whatever each draw
// computes (the Gaussian reference, the tests' statistics).
//
// With L'Ecuyer-CMRG uniforms and Inversion (deviate_method::lecuyer_inversion)
// every thread claims groups of consecutive draws and makes their deviates
// itself, from a copy of the call's starting state jumped to the group's
// first draw (2 series n uniforms a draw); the interpreter's thread computes
// draw 0 first, then claims groups like the others and polls between them.
// At the end it writes R's state 2 series n draws uniforms on, where R's own
// draws would have left it.
//
// With other kinds the interpreter's thread alone draws from R's generator,
// in stream order, batch after batch, into a ring of deviate buffers. Every
// thread, the interpreter's included when it has no buffer to fill, claims
// groups of consecutive draws whose deviates are ready and computes them.
//
// Either way a draw depends on its own deviates alone, so the numbers, the
// deviates consumed (series n per draw, none beyond the last draw) and the
// generator's state afterwards are those of one thread, whatever the count.
//
// Interrupts: the interpreter's thread polls after draws 0, 1000, 2000, ...
// (after drawing them, or, under lecuyer_inversion, once they are handed
// out), and also whenever it has seen about 0.1 s of work done since its last
// poll, counted in elementary steps (draw_plan::cost), so that a call of
// costly draws stops soon too. A poll consumes no random numbers.

#include "kestrun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

// Consecutive draws per claim: rows of the column-major results are 8 bytes
// apart, so a group of 8 writes whole cache lines and threads seldom share one.
constexpr R_xlen_t draws_per_group = 8;

// Bytes of deviates per buffer: small enough to stay in a core's L2 cache
// between the drawing thread and the computing one.
constexpr double bytes_per_buffer = 256 * 1024;

// Elementary steps between polls for interrupts, about 0.1 s of work.
constexpr double work_between_polls = 5e7;

// Whether draw b is one after which the draw count calls for a poll.
bool counted_poll(R_xlen_t b) {
    return b % 1000 == 0;
}

// Work done since the last poll, and the poll that clears it.
struct poll_clock {
    double work = 0;

    void poll() {
        work = 0;
        Rcpp::checkUserInterrupt();
    }

    // Adds `steps` of work and polls when enough work has been done.
    void add(double steps) {
        work += steps;
        if (work >= work_between_polls) poll();
    }

    // Adds `steps` of work and polls when draw b calls for it or enough work
    // has been done.
    void after(R_xlen_t b, double steps) {
        work += steps;
        if (counted_poll(b) || work >= work_between_polls) poll();
    }
};

std::size_t deviates_per_draw(const draw_plan& plan) {
    return static_cast<std::size_t>(plan.series) * static_cast<std::size_t>(plan.n);
}

void draw_on_this_thread(const draw_plan& plan, deviate_method method) {
    std::vector<double> deviates(deviates_per_draw(plan));
    poll_clock clock;
    for (R_xlen_t b = 0; b < plan.draws; ++b) {
        draw_deviates(method, deviates.data(), plan.n, plan.series);
        finish_deviates(method, deviates.data(), deviates.size());
        plan.compute(b, deviates.data(), 0);
        clock.after(b, plan.cost);
    }
}

// What the team shares: the ring of buffers and where drawing and claiming
// stand. Batch k (draws k * batch_draws onwards) lives in buffer k % buffers.
struct pipeline {
    pipeline(const draw_plan& plan, deviate_method method, int threads)
        : plan(plan), method(method), draws(plan.draws), threads(threads),
          per_draw(deviates_per_draw(plan)), buffers(threads + 1), done(threads + 1) {
        const double bytes_per_draw = 8.0 * per_draw;
        // Whole groups where they fit, else as many draws as fit, at least 1.
        double fitting = std::floor(bytes_per_buffer / bytes_per_draw);
        if (fitting >= draws_per_group)
            fitting -= std::fmod(fitting, static_cast<double>(draws_per_group));
        const double chosen = tuning_option("kestrun.batch_draws", fitting);
        batch_draws = static_cast<R_xlen_t>(
            std::max(1.0, std::min(chosen, static_cast<double>(draws))));
        ring.resize(static_cast<std::size_t>(buffers) * batch_draws * per_draw);
        for (std::atomic<R_xlen_t>& count : done) count.store(0);
    }

    const draw_plan& plan;
    const deviate_method method;
    const R_xlen_t draws;
    const int threads;
    const std::size_t per_draw;
    const int buffers;
    R_xlen_t batch_draws;
    std::vector<double> ring;
    std::atomic<int> next_member{0};

    poll_clock clock;  // the interpreter's thread's
    std::atomic<R_xlen_t> computed_draws{0};  // by every thread
    R_xlen_t computed_at_poll = 0;

    std::atomic<R_xlen_t> published{0};   // draws whose deviates are ready
    std::atomic<R_xlen_t> next_claim{0};  // first draw not yet claimed
    std::vector<std::atomic<R_xlen_t>> done;  // draws computed, per buffer
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable ready;  // more draws published, or stopping
    std::condition_variable freed;  // a buffer's batch fully computed, or stopping

    double* deviates_of(R_xlen_t b) {
        const R_xlen_t batch = b / batch_draws;
        const std::size_t buffer = static_cast<std::size_t>(batch % buffers);
        return ring.data() +
               (buffer * batch_draws + static_cast<std::size_t>(b - batch * batch_draws)) *
                   per_draw;
    }

    // Steps of drawing one draw's deviates, and of computing a group.
    double drawing_cost() const {
        return 4.0 * static_cast<double>(per_draw);
    }
    double compute_cost() const {
        return draws_per_group * plan.cost;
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

    void compute(R_xlen_t first, R_xlen_t count, int member) {
        for (R_xlen_t b = first; b < first + count; ++b) {
            double* deviates = deviates_of(b);
            finish_deviates(method, deviates, per_draw);
            plan.compute(b, deviates, member);
        }
        computed_draws.fetch_add(count, std::memory_order_relaxed);
        const R_xlen_t batch = first / batch_draws;
        std::atomic<R_xlen_t>& computed = done[static_cast<std::size_t>(batch % buffers)];
        if (computed.fetch_add(count, std::memory_order_acq_rel) + count == batch_size(batch)) {
            std::lock_guard<std::mutex> lock(mutex);
            freed.notify_all();
        }
    }

    // Computes one ready group if there is one.
    bool help(int member) {
        R_xlen_t count = 0;
        const R_xlen_t first = claim(count);
        if (first < 0) return false;
        compute(first, count, member);
        return true;
    }

    void work() {
        const int member = next_member.fetch_add(1);
        while (!stopping.load()) {
            if (help(member)) continue;
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] {
                return stopping.load() || next_claim.load() >= draws ||
                       published.load() > next_claim.load();
            });
            if (next_claim.load() >= draws) return;
        }
    }

    // The interpreter's thread, while it waits for others: polls once the team
    // has computed enough draws since the last poll, on one thread's share.
    void poll_for_team() {
        const R_xlen_t computed_now = computed_draws.load(std::memory_order_relaxed);
        const double team_work =
            static_cast<double>(computed_now - computed_at_poll) * plan.cost;
        if (team_work >= work_between_polls * static_cast<double>(threads)) {
            computed_at_poll = computed_now;
            clock.poll();
        }
    }

    // The interpreter's thread: draws every batch, helping while it waits for
    // a buffer, then helps until every draw is claimed.
    void draw_all() {
        const int member = next_member.fetch_add(1);
        const R_xlen_t batches = (draws + batch_draws - 1) / batch_draws;
        for (R_xlen_t batch = 0; batch < batches; ++batch) {
            std::atomic<R_xlen_t>& computed = done[static_cast<std::size_t>(batch % buffers)];
            if (batch >= buffers) {
                const R_xlen_t previous = batch_size(batch - buffers);
                while (computed.load(std::memory_order_acquire) != previous) {
                    // A worker that failed leaves its claimed draws undone:
                    // the batch would never be freed.
                    if (stopping.load()) return;
                    if (help(member)) {
                        clock.add(compute_cost());
                        continue;
                    }
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        freed.wait(lock, [&] {
                            return stopping.load() ||
                                   computed.load(std::memory_order_acquire) == previous;
                        });
                    }
                    poll_for_team();
                }
            }
            computed.store(0);
            const R_xlen_t first = batch * batch_draws;
            const R_xlen_t end = first + batch_size(batch);
            for (R_xlen_t b = first; b < end; ++b) {
                draw_deviates(method, deviates_of(b), plan.n, plan.series);
                clock.after(b, drawing_cost());
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                published.store(end, std::memory_order_release);
            }
            ready.notify_all();
        }
        while (!stopping.load() && help(member)) clock.add(compute_cost());
    }

    // Any thread: the end of the call, or a worker's failure.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping.store(true);
        }
        ready.notify_all();
        freed.notify_all();
    }
};

// The team under lecuyer_inversion: no buffers, no waiting; each thread
// makes the deviates of the draws it claims.
struct stream_team {
    stream_team(const draw_plan& plan, const deviate_source& source, int threads)
        : plan(plan), source(source), draws(plan.draws),
          steps_per_draw(2 * static_cast<std::uint64_t>(deviates_per_draw(plan))),
          stride(lecuyer_stride(plan.n, plan.series)) {
        // Groups of draws_per_group, fewer when a draw is costly, so that
        // the interpreter's thread comes back to poll often.
        group = static_cast<R_xlen_t>(std::max(
            1.0, std::min(static_cast<double>(draws_per_group),
                          work_between_polls / 5 / plan.cost)));
        for (int t = 0; t < threads; ++t) own.emplace_back(t, deviates_per_draw(plan));
    }

    // What a thread keeps: its number, one draw's deviates, and where its
    // last group ended, so that a thread claiming the following group goes
    // on from its own state instead of jumping.
    struct member {
        member(int number, std::size_t deviates) : number(number), deviates(deviates) {}
        int number;
        std::vector<double> deviates;
        R_xlen_t next = -1;
        lecuyer_state state{};
    };

    const draw_plan& plan;
    const deviate_source& source;
    const R_xlen_t draws;
    const std::uint64_t steps_per_draw;
    const lecuyer_jump_matrix stride;
    R_xlen_t group;
    std::vector<member> own;
    std::atomic<int> next_member{0};
    std::atomic<R_xlen_t> next_claim{1};  // draw 0 is the interpreter's

    lecuyer_state state_at(R_xlen_t b) const {
        return lecuyer_jump(source.start, steps_per_draw * static_cast<std::uint64_t>(b));
    }

    void compute(member& m, R_xlen_t first, R_xlen_t count) {
        if (m.next != first) m.state = state_at(first);
        for (R_xlen_t b = first; b < first + count; ++b) {
            lecuyer_deviates(m.state, stride, m.deviates.data(), plan.n, plan.series);
            plan.compute(b, m.deviates.data(), m.number);
        }
        m.next = first + count;
    }

    // Claims the next group: returns its first draw and sets `count`, or -1
    // when every draw is handed out.
    R_xlen_t claim(R_xlen_t& count) {
        const R_xlen_t first = next_claim.fetch_add(group);
        if (first >= draws) return -1;
        count = std::min(group, draws - first);
        return first;
    }

    void work() {
        member& m = own[static_cast<std::size_t>(next_member.fetch_add(1))];
        R_xlen_t count = 0;
        for (R_xlen_t first; (first = claim(count)) >= 0;) compute(m, first, count);
    }

    // The interpreter's thread: draw 0 and its poll first, then groups like
    // the others, polling between them.
    void compute_all() {
        member& m = own[static_cast<std::size_t>(next_member.fetch_add(1))];
        poll_clock clock;
        R_xlen_t count = 0;
        R_xlen_t polled_mark = -1;
        auto poll = [&](R_xlen_t mark) {
            // Where an interrupt leaves R's stream: past the draws up to the
            // mark.
            lecuyer_write(state_at(std::min(mark + 1, draws)), source.kind_code);
            polled_mark = mark;
            clock.poll();
        };
        compute(m, 0, 1);
        poll(0);
        for (R_xlen_t first; (first = claim(count)) >= 0;) {
            compute(m, first, count);
            clock.work += plan.cost * static_cast<double>(count);
            const R_xlen_t handed_out = std::min(next_claim.load(), draws);
            const R_xlen_t mark = (handed_out - 1) / 1000 * 1000;
            if (mark != polled_mark || clock.work >= work_between_polls) poll(mark);
        }
    }

    // Any thread: the end of the call, or a worker's failure.
    void stop() {
        next_claim.store(draws);
    }
};

} // namespace

void run_draws(const draw_plan& plan, int requested) {
    const deviate_source source = choose_deviates();
    const deviate_method method = source.method;
    const int threads = threads_for(requested, (plan.draws + draws_per_group - 1) / draws_per_group,
                                    draws_per_group * plan.cost);
    plan.prepare(threads);
    if (method == deviate_method::lecuyer_inversion) {
        stream_team team(plan, source, threads);
        run_team(threads, [&] { team.compute_all(); }, [&] { team.work(); },
                 [&] { team.stop(); });
        lecuyer_write(team.state_at(plan.draws), source.kind_code);
    } else if (threads == 1) {
        draw_on_this_thread(plan, method);
    } else {
        pipeline team(plan, method, threads);
        run_team(threads, [&] { team.draw_all(); }, [&] { team.work(); },
                 [&] { team.stop(); });
    }
}
