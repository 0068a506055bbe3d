// Threads of a call: how many, and a team that is always joined.
//
// Threads are started for one call and joined before it returns, whatever
// way it ends. Nothing persists between calls, so a process forked by
// parallel::mclapply() or future's multicore plan inherits no pool that could
// hang its children, and ThreadSanitizer sees every start and join.

#include "kestrun.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The value of an R option that is a single plain number, NA for anything
// else (unset included).
double option_number(const char* name) {
    SEXP option = Rf_GetOption1(Rf_install(name));
    if (Rf_length(option) != 1 || Rf_isObject(option)) return NA_REAL;
    if (TYPEOF(option) == INTSXP)
        return INTEGER_ELT(option, 0) == NA_INTEGER ? NA_REAL : INTEGER_ELT(option, 0);
    return TYPEOF(option) == REALSXP ? REAL_ELT(option, 0) : NA_REAL;
}

// The cores this process may run on. hardware_concurrency() counts the
// machine's, whatever the process is confined to (taskset, a container's
// cpuset, a batch scheduler's binding); the affinity mask counts only those
// the scheduler will give it, as parallelly::availableCores() does. Asked
// anew on each call: the mask can change while the process runs.
unsigned available_cores() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Fails only on a machine of more than CPU_SETSIZE (1024) CPUs.
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    return std::thread::hardware_concurrency();
}

// The most threads a call may start: the cores available to the process,
// unless the tests lift it.
double thread_limit() {
    const double cores = std::max(1u, available_cores());
    return tuning_option("kestrun.thread_limit", cores);
}

} // namespace

int requested_threads() {
    if (Rf_isNull(Rf_GetOption1(Rf_install("kestrun.threads")))) return 1;
    const double value = option_number("kestrun.threads");
    if (!(value >= 1 && value <= INT_MAX && value == std::floor(value)))
        Rcpp::stop("The option kestrun.threads must be a whole number of "
                   "threads from 1 to %d; set it with options(kestrun.threads = ).",
                   INT_MAX);
    return static_cast<int>(value);
}

double tuning_option(const char* name, double fallback) {
    const double value = option_number(name);
    return R_finite(value) && value >= 0 ? value : fallback;
}

int threads_for(int requested, R_xlen_t units, double cost_per_unit) {
    // Elementary steps (about a nanosecond each) that make starting a thread
    // pay: starting and joining one costs some tens of microseconds.
    const double minimum_work = tuning_option("kestrun.thread_min_work", 200000.0);
    const double affordable =
        minimum_work == 0 ? units
                          : std::floor(static_cast<double>(units) * cost_per_unit / minimum_work);
    double count = std::min({static_cast<double>(requested), static_cast<double>(units),
                             static_cast<double>(max_threads), thread_limit(), affordable});
    const int threads = count < 1 ? 1 : static_cast<int>(count);
    // A test hook: the count decided is seen nowhere else, since threads
    // never change a number.
    if (tuning_option("kestrun.trace_threads", 0) > 0)
        Rprintf("kestrun: %d thread%s\n", threads, threads == 1 ? "" : "s");
    return threads;
}

void run_team(int count, const std::function<void()>& master,
              const std::function<void()>& worker,
              const std::function<void()>& stop) {
    // A worker's exception cannot cross its thread: uncaught, it would end
    // the process, R with it. The first one is kept, the team stopped, and
    // it is thrown on this thread once every thread is joined.
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const auto guarded = [&] {
        try {
            worker();
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
            stop();
        }
    };
    {
        std::vector<std::thread> team;
        // Stops and joins on every exit, the exceptional ones included.
        struct joiner {
            std::vector<std::thread>& team;
            const std::function<void()>& stop;
            ~joiner() {
                stop();
                for (std::thread& thread : team) thread.join();
            }
        } join_all{team, stop};

        // Read before any thread starts, as every option is read: on this thread.
        const double starts = tuning_option("kestrun.fail_thread_start", R_PosInf);
        try {
            team.reserve(static_cast<std::size_t>(std::max(count - 1, 0)));
            for (int i = 1; i < count; ++i) {
                if (i > starts) throw std::bad_alloc();
                team.emplace_back(guarded);
            }
        } catch (const std::system_error&) {
            // Out of threads: the ones running share the work.
        } catch (const std::bad_alloc&) {
            // Out of memory for a thread's stack or state: likewise.
        }
        master();
    }
    // Every worker is joined: `failure` is no longer written.
    if (failure) std::rethrow_exception(failure);
}
