// The window's real Ui: real message boxes, input boxes, file and folder choosers, the desktop's
// opener and the window's pointer. Built on ScriptedUi, so tests can preset every answer and run
// it non-interactively.
#pragma once

#include "scripted_ui.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>

class QMessageBox;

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
    // Room, beside the title's own text, for the buttons a window manager puts in a title bar.
    static constexpr int titleBarAllowance = 140;
    // Makes a message box at least as wide as its title needs.
    static void widenForTitle(QMessageBox& box);

protected:
    Answer askMessage(const QString& text, Buttons buttons, Icon icon, const QString& caption) override;
    QString askInput(const QString& prompt, const QString& defaultAnswer) override;
    QString askFiles(const QString& title, const QString& filter) override;
    QString askFolder(const QString& prompt, const QString& initialFolder) override;
    bool doOpenExternal(const QString& urlOrFolder) override;
    Answer askDetailedMessage(const QString& text, const QString& details, bool offerSave,
                              const QString& caption) override;
    QString askSaveFile(const QString& title, const QString& suggestedPath, const QString& filter) override;
    void applyPointer(Pointer pointer) override;

private:
    QPointer<QWidget> window_;
    QCursor custom_;
};

} // namespace tl
