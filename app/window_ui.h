// The window's real Ui: real message boxes, input boxes, file and folder choosers, the desktop's
// opener and the window's pointer. Built on ScriptedUi, so tests can preset every answer and run
// it non-interactively.
#pragma once

#include "scripted_ui.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>

namespace tl {

class WindowUi : public ScriptedUi {
public:
    explicit WindowUi(QWidget* window, bool interactive);

    // The image shown for Pointer::Custom.
    void setCustomCursor(const QCursor& cursor);

    // The Qt form of a classic filter "Desc (*.a)|*.a|Desc2|*.b;*.c|": "Desc (*.a);;Desc2 (*.b *.c)".
    static QString qtFilter(const QString& classicFilter);
    // A folder as the chooser answers it: "/" for the root, else without a trailing "/".
    static QString chosenFolder(const QString& path);

protected:
    Answer askMessage(const QString& text, Buttons buttons, Icon icon, const QString& caption) override;
    QString askInput(const QString& prompt, const QString& defaultAnswer) override;
    QString askFiles(const QString& title, const QString& filter) override;
    QString askFolder(const QString& prompt, const QString& initialFolder) override;
    void doOpenExternal(const QString& urlOrFolder) override;
    void applyPointer(Pointer pointer) override;

private:
    QPointer<QWidget> window_;
    QCursor custom_;
};

} // namespace tl
