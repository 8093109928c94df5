// A Ui that answers from preset replies and keeps a record of everything it was asked.
// Tests use it directly; the window's own Ui builds on it so tests can preset its answers too.
#pragma once

#include "ui.h"

#include <QList>
#include <QStringList>
#include <deque>
#include <optional>

namespace tl {

struct ShownMessage {
    QString text;
    QString caption; // as shown: the application title when none was given
    Buttons buttons;
    Icon icon;
    QString details; // the text behind "Show Details...", if any
};

class ScriptedUi : public Ui {
public:
    ScriptedUi();

    // Preset replies, used first in, first out.
    void setNextAnswer(Answer answer) { answers_.push_back(answer); }
    void setNextInput(const QString& text) { inputs_.push_back(text); }
    void setNextFiles(const QString& joined) { files_.push_back(FileReply{joined, 0}); }
    void setNextFileError(int number) { files_.push_back(FileReply{{}, number}); }
    void setNextFolder(const QString& folder) { folders_.push_back(folder); }
    void setNextSaveFile(const QString& path) { saveFiles_.push_back(path); }
    void setNextDraw(int value) { draws_.push_back(value); }
    // Whether the desktop has a program to open folders and web addresses with (default: yes).
    void setOpenerAvailable(bool available) { openerAvailable_ = available; }

    // When false (the default) a question without a preset reply aborts the test run loudly,
    // and an OK-only message box is recorded and closed at once.
    void setInteractive(bool interactive) { interactive_ = interactive; }
    bool interactive() const { return interactive_; }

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
    int randomDraw(int low, int high) override;
    void processEvents() override;
    Pointer pointer() const override { return pointer_; }
    void setPointer(Pointer pointer) override;
    QString applicationTitle() const override { return title_; }
    void setApplicationTitle(const QString& title) override { title_ = title; }

protected:
    // Called when no preset reply is queued and the Ui is interactive.
    virtual Answer askMessage(const QString& text, Buttons buttons, Icon icon, const QString& caption);
    virtual QString askInput(const QString& prompt, const QString& defaultAnswer);
    virtual QString askFiles(const QString& title, const QString& filter);
    virtual QString askFolder(const QString& prompt, const QString& initialFolder);
    virtual bool doOpenExternal(const QString& urlOrFolder);
    virtual Answer askDetailedMessage(const QString& text, const QString& details, bool offerSave,
                                      const QString& caption);
    virtual QString askSaveFile(const QString& title, const QString& suggestedPath, const QString& filter);
    virtual void doProcessEvents();
    virtual void applyPointer(Pointer pointer);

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
    bool interactive_ = false;
    bool openerAvailable_ = true;
    Pointer pointer_ = Pointer::Default;
    QString title_;
};

// Joins chosen paths in the dialog's classic form; all paths are in one folder.
QString joinDialogSelection(const QStringList& paths);

} // namespace tl
