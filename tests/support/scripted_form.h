// The real window with its dialogs answered from presets: every question must be preset on
// ui(), while pointer changes, the title and event-loop yields still reach the real window.
#pragma once

#include "form1.h"
#include "scripted_ui.h"
#include "window_ui.h"

#include <QMetaObject>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <QTreeWidget>

#include <functional>

namespace tl::test {

// The texts of a list control's entries as the user sees them, top to bottom.
inline QStringList shown(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// Starts a run as `start` does (a click on "Start Deleting" unless given) and waits for its
// end, its last box answered. False when it did not end within the time.
inline bool runToEnd(Form1& w, const std::function<void()>& start = {}, int timeoutMs = 600000) {
    QSignalSpy ended(&w, &Form1::runEnded);
    if (start)
        start();
    else
        w.PushButton7_Click();
    return !w.running() || ended.wait(timeoutMs);
}

// Runs `f` on the window's thread and waits: for a run's callbacks (an instance opening, say)
// that look at the window or click it, as the user would at that moment.
inline void onWindowThread(QObject* window, const std::function<void()>& f) {
    if (QThread::currentThread() == window->thread())
        f();
    else
        QMetaObject::invokeMethod(window, f, Qt::BlockingQueuedConnection);
}

class ScriptedForm1 : public Form1 {
public:
    explicit ScriptedForm1(SpreadsheetFactory factory = {}, QWidget* parent = nullptr)
        : Form1(std::move(factory), parent), script_(&windowUi()) {
        setUi(&script_);
    }
    ~ScriptedForm1() override { setUi(nullptr); }

    ScriptedUi& ui() { return script_; }

private:
    ScriptedUi script_;
};

} // namespace tl::test
