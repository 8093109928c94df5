// One private headless office process: its throw-away profile, its pipe connection, the watchdog
// that ends it when a call stops answering, and its end. Internal to the LibreOffice backend.
#pragma once

#include <QString>
#include <QStringList>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <sys/types.h>
#include <thread>

namespace tl::lo {

// Marks the command line of every office this program starts; foreign ones lack it.
inline constexpr char kProfileMarker[] = "tamberline-office-";

// The memory limit given to each new instance (bytes; 0 for none), and its default: three
// quarters of the machine's memory shared between the instances that run at once, or
// $TAMBERLINE_MEMORY_LIMIT_MB.
long long officeMemoryLimit();
void setOfficeMemoryLimit(long long bytes);
long long defaultOfficeMemoryLimit(int instancesAtOnce);

// The soffice.bin to start: $TAMBERLINE_SOFFICE, else the configured installation, else PATH.
// Empty when none is found.
QString findSoffice();

class OfficeProcess {
public:
    // Starts the office and connects; throws AppError when it cannot. The office answers to the
    // stop of the thread that starts it (StopScope): a stop kills it at once, so that the call
    // under way fails and the run gives up the workbook in hand.
    OfficeProcess();
    ~OfficeProcess();
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    const css::uno::Reference<css::uno::XComponentContext>& context() const { return context_; }
    const css::uno::Reference<css::frame::XDesktop2>& desktop() const { return desktop_; }
    // A folder of this instance's own for exports and other scratch files (empty on start).
    QString scratchFolder() const;
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Ends the office: asks it to terminate, kills it after a bounded wait, reaps it and
    // removes its folders. Safe to call more than once.
    void shutdown();

    // Bounds one blocking call: when it has not returned within the time, the office is killed,
    // so the call fails at once instead of hanging. Scopes nest; the outermost one counts.
    class Deadline {
    public:
        Deadline(OfficeProcess& office, std::chrono::milliseconds limit);
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

    private:
        OfficeProcess& office_;
        bool outer_;
    };

    // The reason for a failed call, to be turned into the user's message: the office was
    // killed for not answering, ran into its memory limit, ended on its own, or neither.
    enum class State { Alive, Hung, OutOfMemory, Died };
    State state();

    // The most memory (data segment) this instance may take, bytes; 0 for none.
    long long memoryLimit() const { return memoryLimit_; }

private:
    void start();
    void spawn(const QString& soffice, const QString& profileUrl);
    bool connect(std::chrono::milliseconds limit, int& exitCode);
    void killAndReap();
    void endForStop();
    void watchdogLoop();
    long long sampleMemory(pid_t pid);

    QString root_;
    QString pipeName_;
    QStringList sockets_;
    pid_t pid_ = -1;
    css::uno::Reference<css::uno::XComponentContext> context_;
    css::uno::Reference<css::frame::XDesktop2> desktop_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread watchdog_;
    bool stopWatchdog_ = false;
    int depth_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> hung_{false};
    std::atomic<bool> stopped_{false};
    // Runs on the stopping thread; gone before the office's end begins.
    std::optional<std::stop_callback<std::function<void()>>> stopWatch_;
    long long memoryLimit_ = 0;
    // The largest data segment seen while a call was under way: an office that dies near its
    // limit died of it.
    std::atomic<long long> peakData_{0};
};

} // namespace tl::lo
