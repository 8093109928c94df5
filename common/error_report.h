// The one error report every handler uses: labelled steps run guarded, a failing step shows the
// "Application Error" box, and the procedure goes on with the step written next after it.
#pragma once

#include "run_stop.h"
#include "ui.h"

#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <utility>

namespace tl {

QString supportAddress();

// The report's text: description, CR LF, qualified name, "at line N", CR, CR, the request.
QString applicationErrorText(const QString& description, const QString& qualifiedName, int label);
void ReportApplicationError(Ui& ui, const QString& qualifiedName, int label, const QString& description);

// While one lives, the descriptions of the failures reported on its thread are kept, so a run can
// tell afterwards why a file failed. Sinks nest: the newest one on the thread hears them.
class FailureSink {
public:
    FailureSink();
    ~FailureSink();
    FailureSink(const FailureSink&) = delete;
    FailureSink& operator=(const FailureSink&) = delete;

    // The first failure heard, or the empty text.
    QString first() const { return first_; }
    int count() const { return count_; }
    // Tells the thread's newest sink of a failure that was shown without the report.
    static void record(const QString& description);

private:
    FailureSink* previous_;
    QString first_;
    int count_ = 0;
};

// One call of a report-bearing procedure. Each step names its line label. After a reported
// failure the procedure resumes with the next step written after the failed one:
//  - step():   a statement, or a one-line test together with its action; failure skips it whole;
//  - branch(): a test that opens a block; failure enters the block as though the test passed;
//  - check():  a one-line test whose action is a jump (stop, skip); failure skips the jump;
//  - forRange(): failure of the loop head enters the body (once, at the start index); failure
//    of the loop end leaves the loop.
// Failures raised in callees without a report of their own surface at the current step.
// Under a StopScope whose token is stopped, every step throws RunStopped instead of running,
// and a failure is not reported but becomes RunStopped too.
class Procedure {
public:
    Procedure(Ui& ui, QString qualifiedName) : ui_(ui), name_(std::move(qualifiedName)) {}
    Procedure(const Procedure&) = delete;
    Procedure& operator=(const Procedure&) = delete;

    // An error number that ends the procedure after `handler` ran, instead of the report.
    void interceptError(int number, std::function<void()> handler) {
        intercepts_[number] = std::move(handler);
    }

    template <class F> bool step(int label, F&& f) {
        if (ended_)
            return false;
        ThrowIfStopped();
        label_ = label;
        try {
            std::forward<F>(f)();
            return true;
        } catch (...) {
            fail(label, std::current_exception());
            return false;
        }
    }

    template <class T, class F> T value(int label, F&& f, T fallback = T{}) {
        if (ended_)
            return fallback;
        ThrowIfStopped();
        label_ = label;
        try {
            return std::forward<F>(f)();
        } catch (...) {
            fail(label, std::current_exception());
            return fallback;
        }
    }

    template <class F> bool branch(int label, F&& test) {
        if (ended_)
            return false;
        ThrowIfStopped();
        label_ = label;
        try {
            return static_cast<bool>(std::forward<F>(test)());
        } catch (...) {
            fail(label, std::current_exception());
            return !ended_;
        }
    }

    template <class F> bool check(int label, F&& test) {
        if (ended_)
            return true;
        ThrowIfStopped();
        label_ = label;
        try {
            return static_cast<bool>(std::forward<F>(test)());
        } catch (...) {
            fail(label, std::current_exception());
            return ended_;
        }
    }

    // for i = first to last (bounds() gives both): body(i); the loop end at endLabel runs
    // atEnd(i) (may be empty) before the index advances. The body may call breakLoop().
    template <class Bounds, class Body>
    void forRange(int headLabel, int endLabel, Bounds&& bounds, Body&& body,
                  const std::function<void(int)>& atEnd = {}) {
        if (ended_)
            return;
        label_ = headLabel;
        std::pair<int, int> range{0, 0};
        bool headFailed = false;
        try {
            range = std::forward<Bounds>(bounds)();
        } catch (...) {
            fail(headLabel, std::current_exception());
            headFailed = true;
        }
        if (headFailed) {
            // The body is entered once; with no bound known the loop end then leaves the loop.
            if (!ended_)
                body(range.first);
            breakRequested_ = false;
            return;
        }
        for (int i = range.first; i <= range.second && !ended_; ++i) {
            body(i);
            if (breakRequested_) {
                breakRequested_ = false;
                return;
            }
            if (atEnd && !step(endLabel, [&] { atEnd(i); }))
                return;
        }
    }

    // Leaves the innermost forRange after the current body.
    void breakLoop() { breakRequested_ = true; }
    // Ends the procedure: every later step is skipped.
    void end() { ended_ = true; }

    bool ended() const { return ended_; }
    // How many failures this call has reported so far.
    int failureCount() const { return failures_; }
    const QString& qualifiedName() const { return name_; }
    Ui& ui() const { return ui_; }

private:
    void fail(int label, std::exception_ptr error);

    Ui& ui_;
    QString name_;
    int label_ = 0;
    bool ended_ = false;
    bool breakRequested_ = false;
    int failures_ = 0;
    std::map<int, std::function<void()>> intercepts_;
};

} // namespace tl
