#include "gui_bridge.h"

#include "run_stop.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace tl {

namespace {

struct PendingCall {
    enum class State { Waiting, Running, Done, Cancelled };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Waiting;
    std::exception_ptr error;
};

// How often a waiting worker looks whether the window has gone meanwhile.
constexpr std::chrono::milliseconds kAbandonCheck{50};

} // namespace

void GuiBridge::run(const std::function<void()>& f) {
    QObject* window = window_;
    if (window && QThread::currentThread() == window->thread()) {
        f();
        return;
    }
    if (!window || abandoned_)
        throw RunStopped{};
    auto pending = std::make_shared<PendingCall>();
    // `f` lives on the waiting worker's stack: it runs only while the worker waits for it.
    const std::function<void()>* work = &f;
    QMetaObject::invokeMethod(
        window,
        [pending, work] {
            {
                std::lock_guard lock(pending->mutex);
                if (pending->state == PendingCall::State::Cancelled)
                    return;
                pending->state = PendingCall::State::Running;
            }
            std::exception_ptr error;
            try {
                (*work)();
            } catch (...) {
                error = std::current_exception();
            }
            // Told under the lock: the worker goes on, and may let go of the call, only after.
            std::lock_guard lock(pending->mutex);
            pending->error = error;
            pending->state = PendingCall::State::Done;
            pending->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    for (;;) {
        if (pending->changed.wait_for(lock, kAbandonCheck,
                                      [&] { return pending->state == PendingCall::State::Done; }))
            break;
        // A call already under way (a box the user answers) is waited for to its end.
        if (abandoned_ && pending->state == PendingCall::State::Waiting) {
            pending->state = PendingCall::State::Cancelled;
            throw RunStopped{};
        }
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
}

void GuiBridge::post(std::function<void()> f) {
    QObject* window = window_;
    if (!window || abandoned_)
        return;
    if (QThread::currentThread() == window->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(window, std::move(f), Qt::QueuedConnection);
}

void GuiBridge::abandon() {
    abandoned_ = true;
}

} // namespace tl
