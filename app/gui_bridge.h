// Calls from a run's worker thread into the window's thread: every box, every read of a control
// and every change of one happens there, between the window's own events, while the worker
// waits for the answer. No widget is touched from the worker itself.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tl {

class GuiBridge {
public:
    // `window` lives on the thread that calls are made on.
    explicit GuiBridge(QObject* window) : window_(window) {}
    GuiBridge(const GuiBridge&) = delete;
    GuiBridge& operator=(const GuiBridge&) = delete;

    // Runs `f` on the window's thread, waits, and gives back what it returned or threw. On that
    // thread itself it runs at once. Once abandoned, a call not yet begun throws RunStopped.
    template <class F> auto call(F&& f) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            run([&] { f(); });
        } else {
            std::optional<R> result;
            run([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }
    // Runs `f` on the window's thread later, without waiting: for what cannot fail and tells
    // nothing back. Posted and waited-for calls keep their order.
    void post(std::function<void()> f);

    // The window is going: calls waiting for it give up, and later ones never start.
    void abandon();
    // Ready for the next run after an abandon.
    void reopen() { abandoned_ = false; }

private:
    void run(const std::function<void()>& f);

    QObject* window_;
    std::atomic<bool> abandoned_{false};
};

} // namespace tl
