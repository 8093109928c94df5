/*
 * Builds and shows the "Application Error" report, keeps a per-thread stack of FailureSinks that
 * hear each reported failure, and decides whether a failed step is reported, intercepted or turned
 * into RunStopped.
 */
#include "error_report.h"

#include "app_error.h"

namespace tl {

QString supportAddress() {
    return QStringLiteral(TL_SUPPORT_ADDRESS);
}

QString applicationErrorText(const QString& description, const QString& qualifiedName, int label) {
    return description + QStringLiteral("\r\n") + qualifiedName + QStringLiteral("at line ") +
           QString::number(label) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") + supportAddress();
}

namespace {
// Top of this thread's sink stack; each sink links to the one it hid, so sinks must end in reverse
// order of creation.
thread_local FailureSink* newestSink = nullptr;
}

FailureSink::FailureSink() : previous_(newestSink) {
    newestSink = this;
}

FailureSink::~FailureSink() {
    newestSink = previous_;
}

void FailureSink::record(const QString& description) {
    FailureSink* sink = newestSink;
    if (!sink)
        return;
    // Only the first description is kept; later failures only raise the count.
    if (sink->count_++ == 0)
        sink->first_ = description;
}

void ReportApplicationError(Ui& ui, const QString& qualifiedName, int label, const QString& description) {
    FailureSink::record(description);
    ui.message(applicationErrorText(description, qualifiedName, label), Buttons::Ok, Icon::Warning,
               QStringLiteral("Application Error"));
}

void Procedure::fail(int label, std::exception_ptr error) {
    // After a stop, whatever fails failed of it (an office ended under its call, say): the
    // workbook is given up without a word.
    if (StopRequested())
        throw RunStopped{};
    // A RunStopped thrown by a callee passes on uncounted and unreported.
    try {
        std::rethrow_exception(error);
    } catch (const RunStopped&) {
        throw;
    } catch (...) {
    }
    ++failures_;
    const int number = errorNumberOf(error);
    // Zero means no number, so it never matches an intercept; a matched one ends the procedure
    // without a report, even when its handler is empty.
    if (number != 0) {
        auto it = intercepts_.find(number);
        if (it != intercepts_.end()) {
            ended_ = true;
            if (it->second)
                it->second();
            return;
        }
    }
    ReportApplicationError(ui_, name_, label, describeException(error));
}

} // namespace tl
