// The fastest of several runs of the same work, in seconds: what the benchmarks compare.
#pragma once

#include <QElapsedTimer>

#include <algorithm>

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

} // namespace tl::bench
