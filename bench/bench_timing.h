// The fastest of several runs of the same work, in seconds: what the benchmarks compare.
#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <ctime>

namespace tl::bench {

template <typename F> double bestOf(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, double(t.nsecsElapsed()) / 1e9);
    }
    return best;
}

// The same in this thread's processor time: work compared side by side on a machine that runs
// other work too is compared by what it cost, not by how often it was interrupted.
template <typename F> double bestCpuOf(int runs, F&& f) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = now();
        f();
        best = std::min(best, now() - start);
    }
    return best;
}

} // namespace tl::bench
