/*
 * Carries out the Ui interface on Qt widgets parented to one window: message and detail boxes, the
 * preview tree, input and file or folder choosers, the desktop opener and the mouse pointer. Each
 * dialog is modal and runs its own event loop through exec(), returning its answer once closed.
 * Classic "Desc|patterns|" filters are turned into Qt's ";;" form by qtFilter before a file
 * chooser opens. The chosen pointer is kept in pointer_ and shown by applyPointer, which
 * setPointer and setCustomCursor both call, so the window's cursor follows the latest choice and
 * image.
 */
#include "window_ui.h"

#include "app_error.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tl {

// Until setCustomCursor is called, Pointer::Custom shows the pointing hand; the title starts as
// the application name.
WindowUi::WindowUi(QWidget* window)
    : window_(window), custom_(Qt::PointingHandCursor), title_(QCoreApplication::applicationName()) {}

void WindowUi::setCustomCursor(const QCursor& cursor) {
    custom_ = cursor;
    // When another pointer is showing, the image is only stored and appears at the next
    // setPointer(Pointer::Custom).
    if (pointer_ == Pointer::Custom)
        applyPointer();
}

QString WindowUi::qtFilter(const QString& classicFilter) {
    const QStringList parts = classicFilter.split(u'|');
    QStringList filters;
    // Parts are taken in pairs of description and patterns, so a trailing "|" leaves an unpaired
    // last part that is ignored: "Desc (*.a)|*.a|Desc2|*.b;*.c|" splits into five parts, and i
    // stops at 4.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        patterns = patterns.simplified();
        // A pair whose patterns are blank adds no filter.
        if (patterns.isEmpty())
            continue;
        // Qt takes the patterns from the last parentheses of the text.
        if (description.endsWith(u'(' + patterns + u')'))
            filters << description;
        else
            filters << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return filters.join(QStringLiteral(";;"));
}

QString WindowUi::chosenFolder(const QString& path) {
    if (path.isEmpty())
        return {};
    // cleanPath folds doubled separators and "." parts, and the loop drops any trailing "/" left
    // over while keeping a lone "/": "/home/u//" becomes "/home/u".
    QString p = QDir::cleanPath(path);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

Answer WindowUi::message(const QString& text, Buttons buttons, Icon icon, const QString& caption) {
    QString shown = text;
    // "\r\n" must be replaced before a lone "\r", else each "\r\n" would become two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    caption.isEmpty() ? title_ : caption, shown,
                    buttons == Buttons::Ok ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No, window_);
    box.setTextFormat(Qt::PlainText);
    widenForTitle(box);
    // With No as both default and escape button, Enter and Escape answer No.
    if (buttons == Buttons::YesNoDefaultNo) {
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    const int result = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    // Any closing other than Yes counts as No.
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Answer WindowUi::detailedMessage(const QString& text, const QString& details, bool offerSave) {
    QMessageBox box(QMessageBox::NoIcon, title_, text, QMessageBox::Ok, window_);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    QAbstractButton* save =
        offerSave ? box.addButton(QStringLiteral("Save Report..."), QMessageBox::ActionRole) : nullptr;
    box.setDefaultButton(QMessageBox::Ok);
    widenForTitle(box);
    box.exec();
    // Yes means Save Report was clicked; OK or closing the box gives Ok.
    return save && box.clickedButton() == save ? Answer::Yes : Answer::Ok;
}

QString WindowUi::saveFileDialog(const QString& title, const QString& suggestedPath, const QString& filter) {
    return QFileDialog::getSaveFileName(window_, title, suggestedPath, qtFilter(filter));
}

PreviewChoice WindowUi::preview(const QString& text, const QList<PreviewFile>& files) {
    // A tree holds a few thousand lines with ease; past that a file's list says how many more.
    constexpr qsizetype kShownPerFile = 5000;
    QDialog dialog(window_);
    dialog.setWindowTitle(title_ + QStringLiteral(" - Preview"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(text, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* tree = new QTreeWidget(&dialog);
    tree->setObjectName(QStringLiteral("PreviewTree"));
    tree->setHeaderLabels({QStringLiteral("File, sheet, row or column"), QStringLiteral("Keyword"),
                           QStringLiteral("Cell"), QStringLiteral("First cells")});
    tree->setUniformRowHeights(true);
    for (const PreviewFile& file : files) {
        auto* top = new QTreeWidgetItem(tree, {file.source});
        if (!file.refusal.isEmpty())
            top->setText(1, QStringLiteral("would fail: ") + file.refusal);
        else
            top->setText(1, QStringLiteral("%1 would go").arg(file.lines.size()));
        top->setText(3, file.note);
        QTreeWidgetItem* sheet = nullptr;
        // Lines past kShownPerFile are left out of the tree. A sheet node starts whenever a line's
        // sheet differs from the one before, so a sheet whose lines are not consecutive appears
        // under two nodes.
        for (qsizetype i = 0; i < file.lines.size() && i < kShownPerFile; ++i) {
            const PreviewLine& line = file.lines.at(i);
            if (!sheet || sheet->text(0) != line.sheet)
                sheet = new QTreeWidgetItem(top, {line.sheet});
            new QTreeWidgetItem(sheet, {(line.column ? QStringLiteral("column ") : QStringLiteral("row ")) +
                                            QString::number(line.number),
                                        line.keyword, line.cellText, line.texts.join(QStringLiteral(" | "))});
        }
        // For 5003 lines this adds "and 3 more" below the shown ones.
        if (file.lines.size() > kShownPerFile)
            new QTreeWidgetItem(top, {QStringLiteral("and %1 more").arg(file.lines.size() - kShownPerFile)});
        top->setExpanded(true);
        // Sheet nodes are expanded as well, so every shown line is visible without clicking.
        for (int i = 0; i < top->childCount(); ++i)
            top->child(i)->setExpanded(true);
    }
    for (int c = 0; c < tree->columnCount(); ++c)
        tree->resizeColumnToContents(c);
    layout->addWidget(tree);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* run = buttons->addButton(QStringLiteral("Start Deleting"), QDialogButtonBox::AcceptRole);
    QPushButton* back = buttons->addButton(QStringLiteral("Back"), QDialogButtonBox::RejectRole);
    // Enter goes back: only a click on the button starts deleting.
    run->setAutoDefault(false);
    back->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(900, 500);
    // Only Start Deleting returns Run; Back, Escape or closing the dialog returns Back.
    return dialog.exec() == QDialog::Accepted ? PreviewChoice::Run : PreviewChoice::Back;
}

void WindowUi::widenForTitle(QMessageBox& box) {
    // A box is as wide as its text; a short text would cut its own title to "...". The title
    // bar also holds the window manager's buttons, hence the allowance.
    const int titleWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) + titleBarAllowance;
    // The spacer needs the box's grid layout; with any other layout the box keeps its own width.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    // An empty row spanning all columns whose minimum width is the title's width plus the
    // allowance.
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

QString WindowUi::inputBox(const QString& prompt, const QString& defaultAnswer) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(window_, applicationTitle(), prompt, QLineEdit::Normal, defaultAnswer, &ok);
    // Cancel gives an empty string, as the caller sees it.
    return ok ? text : QString();
}

QString WindowUi::openFileDialog(const QString& title, const QString& filter) {
    const QStringList paths = QFileDialog::getOpenFileNames(window_, title, QString(), qtFilter(filter));
    // The joined selection is measured against maxFileDialogChars and a longer one throws rather
    // than being cut.
    const QString joined = joinDialogSelection(paths);
    if (joined.size() > maxFileDialogChars)
        throw AppError(QStringLiteral("The file name buffer is too small for the selected files."),
                       errnum::DialogBufferTooSmall);
    return joined;
}

QString WindowUi::browseForFolder(const QString& prompt, const QString& initialFolder) {
    QFileDialog dialog(window_, prompt);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A folder that no longer exists selects nothing; the chooser opens at its default place.
    if (!initialFolder.isEmpty() && QFileInfo(initialFolder).isDir())
        dialog.setDirectory(initialFolder);
    else
        dialog.setDirectory(QDir::homePath());
    // Cancelling the chooser answers an empty string.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosenFolder(chosen.front());
}

bool WindowUi::openExternal(const QString& urlOrFolder) {
    // Only a text that begins with a scheme and "://" is opened as a URL; anything else is a local
    // path, so "C:/x" is a file because "C:" is not followed by "//".
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QString target = urlOrFolder;
    // A path wrapped in double quotes, as in "\"/tmp/a b\"", is opened without them; a single
    // quote character on its own is kept.
    if (target.size() >= 2 && target.startsWith(u'"') && target.endsWith(u'"'))
        target = target.mid(1, target.size() - 2);
    const QUrl url = scheme.match(target).hasMatch() ? QUrl(target) : QUrl::fromLocalFile(target);
    return QDesktopServices::openUrl(url);
}

int WindowUi::randomDraw(int low, int high) {
    // bounded() excludes its upper limit, hence high + 1: randomDraw(1, 6) gives 1 to 6 inclusive.
    return QRandomGenerator::global()->bounded(low, high + 1);
}

void WindowUi::processEvents() {
    QCoreApplication::processEvents();
}

void WindowUi::setPointer(Pointer pointer) {
    // An unchanged pointer is not set again on the window.
    if (pointer_ == pointer)
        return;
    pointer_ = pointer;
    applyPointer();
}

void WindowUi::applyPointer() {
    // window_ is a QPointer, so after the window is destroyed the stored pointer is kept but
    // nothing is shown.
    if (!window_)
        return;
    switch (pointer_) {
    case Pointer::Default:
        // Unsetting lets the window show the cursor it would have without one of its own.
        window_->unsetCursor();
        break;
    case Pointer::Arrow:
        window_->setCursor(Qt::ArrowCursor);
        break;
    case Pointer::Hourglass:
        window_->setCursor(Qt::WaitCursor);
        break;
    case Pointer::Custom:
        window_->setCursor(custom_);
        break;
    }
}

} // namespace tl
