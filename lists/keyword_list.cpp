#include "keyword_list.h"

#include "app_error.h"
#include "error_report.h"
#include "file_list.h"
#include "paths.h"
#include "ui.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <utility>

namespace tl {

namespace {

// Appends the pieces of one line: every line feed inside it splits it, and the piece after the
// last line feed is a keyword too, even when empty.
void appendLine(QStringList& out, QStringView line) {
    qsizetype start = 0;
    for (qsizetype lf = line.indexOf(u'\n'); lf >= 0; lf = line.indexOf(u'\n', start)) {
        out.append(line.mid(start, lf - start).toString());
        start = lf + 1;
    }
    out.append(line.mid(start).toString());
}

} // namespace

QString DecodeKeywordText(const QByteArray& bytes) {
    // A byte-order mark says how the editor saved the list; it is never part of a keyword.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const auto encoding =
            bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder decode(encoding, QStringConverter::Flag::Stateless);
        return decode(QByteArrayView(bytes).sliced(2));
    }
    return QString::fromUtf8(bytes);
}

QStringList KeywordsFromBytes(const QByteArray& bytes) {
    const QString text = DecodeKeywordText(bytes);
    QStringList keywords;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype cr = text.indexOf(u'\r', pos);
        if (cr < 0) {
            appendLine(keywords, QStringView(text).mid(pos));
            break;
        }
        appendLine(keywords, QStringView(text).mid(pos, cr - pos));
        pos = cr + 1;
        if (pos < text.size() && text[pos] == u'\n')
            ++pos;
    }
    return keywords;
}

QStringList ReadKeywordFile(const QString& path) {
    // Only a plain file is read: a pipe would wait for a writer forever and a device may never
    // end, with the window unable to repaint meanwhile.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        throw AppError(QStringLiteral("Cannot read the list file %1: it is not a plain file").arg(path));
    QByteArray bytes;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Cannot open the list file %1: %2").arg(path, file.errorString()),
                           file.error() == QFileDevice::PermissionsError ? errnum::PermissionDenied : 0);
        bytes = file.readAll();
        // A folder opens on this platform and only fails at the read.
        if (file.error() != QFileDevice::NoError)
            throw AppError(QStringLiteral("Cannot read the list file %1: %2").arg(path, file.errorString()));
    } // the file is closed here, whether or not reading worked
    return KeywordsFromBytes(bytes);
}

QList<int> LinesEndingInSpace(const QStringList& keywords) {
    QList<int> lines;
    for (qsizetype i = 0; i < keywords.size(); ++i)
        if (!keywords.at(i).isEmpty() && keywords.at(i).back().isSpace())
            lines << int(i + 1);
    return lines;
}

QString TrailingSpaceWarning(const QString& listPath, const QList<int>& lines) {
    if (lines.isEmpty())
        return {};
    QStringList numbers;
    for (int line : lines)
        numbers << QString::number(line);
    return QStringLiteral("The keyword list %1 has keywords that end in a space or tab (%2 %3). They "
                          "are kept as written, so they match only cells whose text ends the same way.")
        .arg(listPath, lines.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
             numbers.join(QStringLiteral(", ")));
}

void LoadListFromFile(ListModel& list, const QString& path, Ui& ui) {
    if (!PathExists(path)) {
        ui.message(QStringLiteral("File not found"), Buttons::Ok, Icon::None);
        return;
    }
    const QStringList keywords = ReadKeywordFile(path);
    for (const QString& keyword : keywords)
        list.append(keyword);
    if (const QString warning = TrailingSpaceWarning(path, LinesEndingInSpace(keywords)); !warning.isEmpty())
        ui.message(warning, Buttons::Ok, Icon::Warning);
}

void AddKeyword(ListModel& list, Ui& ui) {
    Procedure p(ui, kAddKeywordProcedure);
    QString answer;
    p.step(100, [&] { answer = ui.inputBox(QStringLiteral("Enter keyword to add: "), QString()); });
    if (p.check(102, [&] { return answer.isEmpty(); }))
        return;
    p.step(104, [&] { list.append(answer); });
}

void ClearKeywords(ListModel& list, Ui& ui) {
    Procedure p(ui, kClearKeywordsProcedure);
    p.step(100, [&] { list.clear(); });
}

void LoadKeywordFiles(ListModel& list, Ui& ui) {
    Procedure p(ui, kLoadKeywordFilesProcedure);
    QString fileName;
    QString title;
    QString filter;
    p.step(100, [&] { fileName.clear(); });
    // Multiple selection, explorer style, long names, read-only box ticked (never read); the
    // dialog does not insist on an existing file, so a typed name may name none.
    p.step(102, [] {});
    p.step(104, [&] { title = kLoadKeywordFilesTitle; });
    p.step(106, [&] { filter = kLoadKeywordFilesFilter; });
    // After a failed dialog the file name stays "", so the next step stops.
    p.step(108, [&] { fileName = ui.openFileDialog(title, filter); });
    if (p.check(110, [&] { return fileName.isEmpty(); }))
        return;
    QStringList parts;
    p.step(112, [&] { parts = fileName.split(QChar(u'\0'), Qt::KeepEmptyParts); });
    p.step(114, [&] { ui.setPointer(Pointer::Hourglass); });
    if (p.branch(116, [&] { return parts.size() == 1; })) {
        QString path;
        p.step(118, [&] { path = parts.at(0); });
        p.step(120, [&] { LoadListFromFile(list, path, ui); });
    } else if (p.branch(122, [&] { return parts.size() >= 2; })) {
        p.forRange(
            124, 136, [&] { return std::pair<int, int>(1, int(parts.size()) - 1); },
            [&](int i) {
                QString path;
                p.step(130, [&] { path = parts.at(0) + u'/' + parts.at(i); });
                p.step(132, [&] { path = FixBackslashes(path); });
                p.step(134, [&] { LoadListFromFile(list, path, ui); });
            },
            [](int) {});
    }
    p.step(138, [&] { ui.setPointer(Pointer::Default); });
}

int RemoveSelectedKeyword(ListModel& list, const Ui& ui) {
    return RemoveSelectedFile(list, ui);
}

} // namespace tl
