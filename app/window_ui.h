// The window's real Ui: real message boxes, input boxes, file and folder choosers, the desktop's
// opener and the window's pointer. Tests that preset answers wrap it in a scripted Ui of their own.
#pragma once

#include "ui.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <functional>

class QMessageBox;

namespace tl {

class WindowUi : public Ui {
public:
    explicit WindowUi(QWidget* window);

    // The image shown for Pointer::Custom.
    void setCustomCursor(const QCursor& cursor);
    // Where notices are shown: the window's status line.
    void setNoticeShown(std::function<void(const QString&)> show) { noticeShown_ = std::move(show); }

    // The Qt form of a classic filter "Desc (*.a)|*.a|Desc2|*.b;*.c|": "Desc (*.a);;Desc2 (*.b *.c)".
    static QString qtFilter(const QString& classicFilter);
    // A folder as the chooser answers it: "/" for the root, else without a trailing "/".
    static QString chosenFolder(const QString& path);
    // Room, beside the title's own text, for the buttons a window manager puts in a title bar.
    static constexpr int titleBarAllowance = 140;
    // Makes a message box at least as wide as its title needs.
    static void widenForTitle(QMessageBox& box);

    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& caption) override;
    QString inputBox(const QString& prompt, const QString& defaultAnswer) override;
    QString openFileDialog(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& prompt, const QString& initialFolder) override;
    bool openExternal(const QString& urlOrFolder) override;
    Answer detailedMessage(const QString& text, const QString& details, bool offerSave = false) override;
    QString saveFileDialog(const QString& title, const QString& suggestedPath,
                           const QString& filter) override;
    PreviewChoice preview(const QString& text, const QList<PreviewFile>& files) override;
    void notice(const QString& text) override {
        if (noticeShown_)
            noticeShown_(text);
    }
    int randomDraw(int low, int high) override;
    void processEvents() override;
    Pointer pointer() const override { return pointer_; }
    void setPointer(Pointer pointer) override;
    QString applicationTitle() const override { return title_; }
    void setApplicationTitle(const QString& title) override { title_ = title; }

private:
    void applyPointer();

    QPointer<QWidget> window_;
    QCursor custom_;
    Pointer pointer_ = Pointer::Default;
    QString title_;
    std::function<void(const QString&)> noticeShown_;
};

} // namespace tl
