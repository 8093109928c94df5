/*
 * Implements a Ui that answers dialogs from preset replies. Each kind of dialog has its own
 * first-in, first-out queue. Every dialog method records its arguments before taking the front
 * reply. When that queue is empty, an OK-only or detailed message answers Ok, a draw gives its low
 * bound, an opener answers with the preset availability, and every other dialog aborts the
 * process. Title changes, notices, pointer changes and event processing are also passed to the
 * wrapped Ui when there is one.
 */
#include "scripted_ui.h"

#include "app_error.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace tl {

// The pointer and title start from the wrapped Ui, so a later setPointer to the pointer already
// shown is not forwarded.
ScriptedUi::ScriptedUi(Ui* real)
    : real_(real), pointer_(real ? real->pointer() : Pointer::Default),
      title_(real ? real->applicationTitle() : QCoreApplication::applicationName()) {}

void ScriptedUi::setApplicationTitle(const QString& title) {
    title_ = title;
    if (real_)
        real_->setApplicationTitle(title);
}

QStringList ScriptedUi::messageTexts() const {
    QStringList texts;
    for (const auto& m : messages)
        texts << m.text;
    return texts;
}

// Only the record is cleared. Preset replies that have not been used stay queued.
void ScriptedUi::clearRecord() {
    messages.clear();
    inputPrompts.clear();
    inputDefaults.clear();
    fileDialogTitles.clear();
    fileDialogFilters.clear();
    folderPrompts.clear();
    folderInitials.clear();
    saveFileSuggestions.clear();
    opened.clear();
    notices.clear();
    previews.clear();
    processEventsCalls = 0;
    pointerHistory.clear();
}

// Aborts rather than throwing, so that engine code catching errors cannot swallow an unanswered
// dialog.
void ScriptedUi::unanswered(const char* what, const QString& detail) const {
    std::fprintf(stderr, "ScriptedUi: no preset reply for %s: %s\n", what, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

// A queued answer is used up even by an OK-only message. A preset meant for a later question is
// therefore taken by any OK box shown before it.
Answer ScriptedUi::message(const QString& text, Buttons buttons, Icon icon, const QString& caption) {
    const QString shownCaption = caption.isEmpty() ? title_ : caption;
    messages.append(ShownMessage{text, shownCaption, buttons, icon, QString()});
    if (!answers_.empty()) {
        const Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    unanswered("a question", text);
}

QString ScriptedUi::inputBox(const QString& prompt, const QString& defaultAnswer) {
    inputPrompts << prompt;
    inputDefaults << defaultAnswer;
    if (!inputs_.empty()) {
        QString s = inputs_.front();
        inputs_.pop_front();
        return s;
    }
    unanswered("an input box", prompt);
}

// Each preset is used once. A preset with an error number throws that number. A joined reply
// longer than maxFileDialogChars throws the too-small-buffer error instead of returning.
QString ScriptedUi::openFileDialog(const QString& title, const QString& filter) {
    fileDialogTitles << title;
    fileDialogFilters << filter;
    if (!files_.empty()) {
        const FileReply r = files_.front();
        files_.pop_front();
        if (r.errorNumber != 0)
            throw AppError(QStringLiteral("The common dialog function failed during initialization."),
                           r.errorNumber);
        if (r.joined.size() > maxFileDialogChars)
            throw AppError(QStringLiteral("The file name buffer is too small for the selected files."),
                           errnum::DialogBufferTooSmall);
        return r.joined;
    }
    unanswered("an open-file dialog", title);
}

QString ScriptedUi::browseForFolder(const QString& prompt, const QString& initialFolder) {
    folderPrompts << prompt;
    folderInitials << initialFolder;
    if (!folders_.empty()) {
        QString s = folders_.front();
        folders_.pop_front();
        return s;
    }
    unanswered("a folder chooser", prompt);
}

bool ScriptedUi::openExternal(const QString& urlOrFolder) {
    opened << urlOrFolder;
    return openerAvailable_;
}

// Uses up one queued answer, but Yes survives only when saving is offered. Yes with offerSave
// false, or No, comes back as Ok.
Answer ScriptedUi::detailedMessage(const QString& text, const QString& details, bool offerSave) {
    messages.append(ShownMessage{text, title_, Buttons::Ok, Icon::None, details});
    if (!answers_.empty()) {
        const Answer a = answers_.front();
        answers_.pop_front();
        return offerSave && a == Answer::Yes ? Answer::Yes : Answer::Ok;
    }
    return Answer::Ok;
}

QString ScriptedUi::saveFileDialog(const QString& title, const QString& suggestedPath,
                                   const QString& /*filter*/) {
    saveFileSuggestions << suggestedPath;
    if (!saveFiles_.empty()) {
        QString s = saveFiles_.front();
        saveFiles_.pop_front();
        return s;
    }
    unanswered("a save-file chooser", title);
}

void ScriptedUi::notice(const QString& text) {
    notices << text;
    if (real_)
        real_->notice(text);
}

// The high bound is ignored, and preset draws are returned as given without clamping.
int ScriptedUi::randomDraw(int low, int /*high*/) {
    if (!draws_.empty()) {
        const int v = draws_.front();
        draws_.pop_front();
        return v;
    }
    return low;
}

void ScriptedUi::processEvents() {
    ++processEventsCalls;
    doProcessEvents();
}

// The history collapses repeats: setting Wait, Wait, then Default records [Wait, Default]. It
// records even when the pointer is unchanged, while forwarding happens only on a real change.
void ScriptedUi::setPointer(Pointer pointer) {
    if (pointerHistory.isEmpty() || pointerHistory.last() != pointer)
        pointerHistory << pointer;
    if (pointer_ == pointer)
        return;
    pointer_ = pointer;
    if (real_)
        real_->setPointer(pointer);
}

// With no wrapped Ui, this processes the application's events if an application object exists, and
// otherwise does nothing.
void ScriptedUi::doProcessEvents() {
    if (real_)
        real_->processEvents();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// A preview has no default answer, so it always needs a preset choice.
PreviewChoice ScriptedUi::preview(const QString& text, const QList<PreviewFile>& files) {
    previews.append(ShownPreview{text, files});
    if (previewChoices_.empty())
        unanswered("a preview", text);
    const PreviewChoice choice = previewChoices_.front();
    previewChoices_.pop_front();
    return choice;
}

} // namespace tl
