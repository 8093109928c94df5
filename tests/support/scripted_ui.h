// A Ui that answers from preset replies and keeps a record of everything it was asked. On its own
// it stands in for the window; wrapped around the window's real Ui it presets that window's
// answers while pointer changes, title and event-loop yields still reach the real window.
#pragma once

#include "ui.h"

#include <QList>
#include <QStringList>
#include <deque>
#include <optional>

namespace tl {

struct ShownPreview {
    QString text;
    QList<PreviewFile> files;
};

struct ShownMessage {
    QString text;
    QString caption; // as shown: the application title when none was given
    Buttons buttons;
    Icon icon;
    QString details; // the text behind "Show Details...", if any
};

class ScriptedUi : public Ui {
public:
    // `real`, when given, is the Ui wrapped: it must outlive this one.
    explicit ScriptedUi(Ui* real = nullptr);

    // Preset replies, used first in, first out.
    void setNextAnswer(Answer answer) { answers_.push_back(answer); }
    void setNextInput(const QString& text) { inputs_.push_back(text); }
    void setNextFiles(const QString& joined) { files_.push_back(FileReply{joined, 0}); }
    void setNextFileError(int number) { files_.push_back(FileReply{{}, number}); }
    void setNextFolder(const QString& folder) { folders_.push_back(folder); }
    void setNextSaveFile(const QString& path) { saveFiles_.push_back(path); }
    void setNextDraw(int value) { draws_.push_back(value); }
    void setNextPreviewChoice(PreviewChoice choice) { previewChoices_.push_back(choice); }
    // Whether the desktop has a program to open folders and web addresses with (default: yes).
    void setOpenerAvailable(bool available) { openerAvailable_ = available; }

    // A question without a preset reply aborts the test run loudly; an OK-only message box is
    // recorded and closed at once (a detailed one too), a draw gives its lowest value, and an opener
    // only records, answering as setOpenerAvailable says.

    // What was asked.
    QList<ShownMessage> messages;
    QStringList inputPrompts;
    QStringList inputDefaults;
    QStringList fileDialogTitles;
    QStringList fileDialogFilters;
    QStringList folderPrompts;
    QStringList folderInitials;
    QStringList saveFileSuggestions;
    QStringList opened;
    QStringList notices;
    QList<ShownPreview> previews;
    int processEventsCalls = 0;
    QList<Pointer> pointerHistory;

    QStringList messageTexts() const;
    void clearRecord();

    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& caption) override;
    QString inputBox(const QString& prompt, const QString& defaultAnswer) override;
    QString openFileDialog(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& prompt, const QString& initialFolder) override;
    bool openExternal(const QString& urlOrFolder) override;
    Answer detailedMessage(const QString& text, const QString& details, bool offerSave = false) override;
    QString saveFileDialog(const QString& title, const QString& suggestedPath,
                           const QString& filter) override;
    PreviewChoice preview(const QString& text, const QList<PreviewFile>& files) override;
    // Recorded, and shown by the wrapped Ui too.
    void notice(const QString& text) override;
    int randomDraw(int low, int high) override;
    void processEvents() override;
    Pointer pointer() const override { return pointer_; }
    void setPointer(Pointer pointer) override;
    QString applicationTitle() const override { return title_; }
    void setApplicationTitle(const QString& title) override;

protected:
    // Lets the window handle its events; a test's own Ui may count or time the yields.
    virtual void doProcessEvents();

private:
    struct FileReply {
        QString joined;
        int errorNumber;
    };
    [[noreturn]] void unanswered(const char* what, const QString& detail) const;

    std::deque<Answer> answers_;
    std::deque<QString> inputs_;
    std::deque<FileReply> files_;
    std::deque<QString> folders_;
    std::deque<QString> saveFiles_;
    std::deque<int> draws_;
    std::deque<PreviewChoice> previewChoices_;
    bool openerAvailable_ = true;
    Ui* real_ = nullptr;
    Pointer pointer_ = Pointer::Default;
    QString title_;
};

} // namespace tl
