// The window's seam: every modal box, chooser, outside opener, random draw, event-loop yield
// and pointer change goes through here, so logic stays testable without a person.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tl {

enum class Pointer { Default = 0, Arrow = 1, Hourglass = 11, Custom = 99 };
// YesNoDefaultNo: Enter and Escape both answer No, for a question whose Yes loses data.
enum class Buttons { Ok, YesNo, YesNoDefaultNo };
enum class Icon { None, Warning };
enum class Answer { Ok, Yes, No };

// A row (or column) that a run would delete, as the preview shows it.
struct PreviewLine {
    QString sheet;
    bool column = false;
    int number = 0; // in the source, before the run
    QString keyword;
    QString cellText;  // the matching cell's
    QStringList texts; // the line's first texts that are not empty, as they showed
    bool operator==(const PreviewLine&) const = default;
};

// One file of a preview: what would go from it, sheet after sheet, or why the run would refuse it.
struct PreviewFile {
    QString source;
    QString refusal; // why the run would not save it; empty when it would
    QString note;    // what else the run would come to (rows that stay on a protected sheet)
    QList<PreviewLine> lines;
    bool operator==(const PreviewFile&) const = default;
};

enum class PreviewChoice { Back, Run };

class Ui {
public:
    virtual ~Ui() = default;

    // A message box. An empty caption shows the short application title.
    virtual Answer message(const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None,
                           const QString& caption = {}) = 0;
    // A single-line input box captioned with the application title. Cancel gives the empty text.
    virtual QString inputBox(const QString& prompt, const QString& defaultAnswer = {}) = 0;
    // The multi-select open-file dialog, answered in the classic joined form: "" when cancelled,
    // the full path for one file, else the folder, then each name, separated by NUL characters.
    // Throws AppError(errnum::DialogBufferTooSmall) when that text would exceed maxFileDialogChars.
    virtual QString openFileDialog(const QString& title, const QString& filter) = 0;
    // The modal folder chooser: the chosen folder ("/" for the root, else no trailing "/"), or "".
    virtual QString browseForFolder(const QString& prompt, const QString& initialFolder) = 0;
    // Opens a web address or a local folder in the desktop's own program; never waits. False
    // when the desktop has no program for it.
    virtual bool openExternal(const QString& urlOrFolder) = 0;
    // An OK box showing `text`, with `details` (several lines) behind its "Show Details..."
    // button. With `offerSave` it also has a "Save Report..." button: the answer is then Yes when
    // the user chose it, else Ok.
    virtual Answer detailedMessage(const QString& text, const QString& details, bool offerSave = false) {
        (void)details;
        (void)offerSave;
        return message(text);
    }
    // A save-file chooser starting at `suggestedPath`; the chosen path, or "" when cancelled.
    virtual QString saveFileDialog(const QString& title, const QString& suggestedPath,
                                   const QString& filter) {
        (void)title;
        (void)suggestedPath;
        (void)filter;
        return {};
    }
    // What a run would delete, file by file, under `text`: the user starts the run from it, or
    // goes back to the window.
    virtual PreviewChoice preview(const QString& text, const QList<PreviewFile>& files) {
        (void)text;
        (void)files;
        return PreviewChoice::Back;
    }
    // A short note that asks nothing and never waits (the window shows it in its status line,
    // the command line on stderr). Without a place to show it, it is not shown.
    virtual void notice(const QString& text) { (void)text; }
    // A whole number from low to high inclusive.
    virtual int randomDraw(int low, int high) = 0;
    // Lets the window handle its pending events once.
    virtual void processEvents() = 0;

    virtual Pointer pointer() const = 0;
    virtual void setPointer(Pointer pointer) = 0;

    // The short title every box without a caption of its own shows.
    virtual QString applicationTitle() const = 0;
    virtual void setApplicationTitle(const QString& title) = 0;
};

// The open-file dialog's buffer for the joined names.
constexpr int maxFileDialogChars = 30000;

// Chosen paths in the open-file dialog's classic joined form; all paths are in one folder.
QString joinDialogSelection(const QStringList& paths);

} // namespace tl
