// The command's side of the seam: boxes become text on stderr, and the progress is one line per
// file or, on a terminal, a live bar. Jobs run on several threads and share one ConsoleOutput.
#pragma once

#include "ui.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace tl {

class ConsoleOutput {
public:
    // `live` draws a progress bar that is redrawn in place (stderr is a terminal).
    ConsoleOutput(std::FILE* stream, bool live, int total);

    // A message box's text; `source` names the file it is about, if any. An application error
    // is told by its description alone unless verbose: its procedure, step and plea for a
    // screenshot mean something in a bug report, not to the person at the terminal.
    void message(const QString& caption, const QString& text, const QString& source);
    void setVerbose(bool verbose) { verbose_ = verbose; }
    // A plain line such as a refusal.
    void line(const QString& text);
    void fileStarted(const QString& source);
    void fileFinished(const QString& source, const QString& outcome);
    // Where the scan of a file under way is (ScanProgressText); the live bar shows it beside the
    // file's name, redrawn at most every tenth of a second.
    void fileProgress(const QString& source, const QString& where);
    // Ends the live bar's line.
    void finish();

private:
    void clearBar();
    void drawBar();
    void write(const QString& text);

    std::mutex mutex_;
    std::FILE* stream_;
    bool live_;
    int total_;
    int done_ = 0;
    QStringList running_;
    QHash<QString, QString> where_;
    std::chrono::steady_clock::time_point drawn_;
    bool barShown_ = false;
    bool verbose_ = false;
};

// One job's Ui: it knows the file being processed, so a report can name it.
class ConsoleUi : public Ui {
public:
    explicit ConsoleUi(ConsoleOutput& output) : output_(output) {}
    void setSource(const QString& source) { source_ = source; }

    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& caption) override;
    // Nothing here asks: there is nobody to answer.
    QString inputBox(const QString&, const QString&) override { return {}; }
    QString openFileDialog(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }
    bool openExternal(const QString&) override { return false; }
    void notice(const QString& text) override { output_.line(text); }
    int randomDraw(int low, int) override { return low; }
    void processEvents() override {}
    Pointer pointer() const override { return pointer_; }
    void setPointer(Pointer pointer) override { pointer_ = pointer; }
    QString applicationTitle() const override { return QStringLiteral("tamberline-batch"); }
    void setApplicationTitle(const QString&) override {}

private:
    ConsoleOutput& output_;
    QString source_;
    Pointer pointer_ = Pointer::Default;
};

// The box's text as lines for a terminal: CR LF and lone CR become line feeds.
QString consoleText(const QString& boxText);

} // namespace tl
