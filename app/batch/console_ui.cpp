/*
 * Terminal output shared by every job. ConsoleOutput takes one mutex for each call, clears the
 * live bar before writing a message or line and redraws it afterwards, so text and bar never mix.
 * fileStarted, fileProgress and fileFinished keep the list of running files, their positions and
 * the done count that the bar shows. ConsoleUi forwards a job's boxes and notices to that shared
 * output, tagged with the job's current source.
 */
#include "console_ui.h"

#include "paths.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tl {

namespace {
constexpr int kBarWidth = 30;
}

QString consoleText(const QString& boxText) {
    QString text = boxText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

ConsoleOutput::ConsoleOutput(std::FILE* stream, bool live, int total)
    : stream_(stream), live_(live), total_(total) {}

void ConsoleOutput::write(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream_);
    std::fflush(stream_);
}

void ConsoleOutput::clearBar() {
    if (barShown_) {
        // Carriage return followed by the ANSI erase-to-end-of-line sequence wipes the bar so the
        // next text starts on a clean line.
        write(QStringLiteral("\r\x1b[K"));
        barShown_ = false;
    }
}

void ConsoleOutput::drawBar() {
    if (!live_ || total_ <= 0)
        return;
    // With 3 of 12 files done, 3 * 30 / 12 gives 7 '#' and 23 '.'.
    const int filled = done_ * kBarWidth / total_;
    QString bar = QStringLiteral("\r\x1b[K[") + QString(filled, u'#') + QString(kBarWidth - filled, u'.') +
                  QStringLiteral("] %1/%2").arg(done_).arg(total_);
    if (!running_.isEmpty()) {
        QStringList names;
        for (const QString& source : running_) {
            const QString where = where_.value(source);
            names << FileNameOf(source) + (where.isEmpty() ? QString() : QStringLiteral(" (") + where + u')');
        }
        bar += QStringLiteral("  Processing: ") + names.join(QStringLiteral(", "));
    }
    // A line longer than the terminal wraps, and the carriage return would then redraw only its
    // last part.
    struct winsize size {};
    const int columns = ioctl(fileno(stream_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    // On 80 columns the limit is 83: 4 invisible characters plus 79 visible ones, so the cursor
    // never reaches the last column. A longer bar is cut to 80 characters and gets "..." appended.
    const qsizetype limit = 4 + columns - 1; // the leading "\r\x1b[K" takes no room
    if (bar.size() > limit)
        bar = bar.left(limit - 3) + QStringLiteral("...");
    write(bar);
    barShown_ = true;
}

void ConsoleOutput::message(const QString& caption, const QString& text, const QString& source) {
    std::lock_guard lock(mutex_);
    clearBar();
    QString head = caption.isEmpty() ? QStringLiteral("tamberline-batch") : caption;
    if (!source.isEmpty())
        head += QStringLiteral(" (") + source + u')';
    QString body = consoleText(text);
    // Without verbose, an application error keeps only its first line.
    if (!verbose_ && caption == QLatin1String("Application Error"))
        body = body.section(u'\n', 0, 0); // the description; the rest is for a bug report
    if (!body.endsWith(u'\n'))
        body += u'\n';
    write(head + QStringLiteral(":\n") + body + u'\n');
    drawBar();
}

void ConsoleOutput::line(const QString& text) {
    std::lock_guard lock(mutex_);
    clearBar();
    write(text + u'\n');
    drawBar();
}

void ConsoleOutput::fileStarted(const QString& source) {
    std::lock_guard lock(mutex_);
    running_ << source;
    drawBar();
}

void ConsoleOutput::fileProgress(const QString& source, const QString& where) {
    std::lock_guard lock(mutex_);
    where_.insert(source, where);
    const auto now = std::chrono::steady_clock::now();
    // The position is stored even when nothing is drawn, so the next redraw, at most one per 100
    // ms, shows the latest one.
    if (!live_ || now - drawn_ < std::chrono::milliseconds(100))
        return;
    drawn_ = now;
    drawBar();
}

void ConsoleOutput::fileFinished(const QString& source, const QString& outcome) {
    std::lock_guard lock(mutex_);
    ++done_;
    running_.removeOne(source);
    where_.remove(source);
    if (live_) {
        drawBar();
    } else {
        // Without a live bar each finished file gets one line, such as "[3/12] a.xlsx: saved".
        write(QStringLiteral("[%1/%2] %3: %4\n").arg(done_).arg(total_).arg(source, outcome));
    }
}

void ConsoleOutput::finish() {
    std::lock_guard lock(mutex_);
    // A newline is written only when a bar is on screen, so the shell prompt starts on a fresh
    // line.
    if (barShown_) {
        write(QStringLiteral("\n"));
        barShown_ = false;
    }
}

Answer ConsoleUi::message(const QString& text, Buttons buttons, Icon, const QString& caption) {
    output_.message(caption, text, source_);
    // A question cannot be answered here; no is the answer that changes nothing.
    return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
}

} // namespace tl
