// The keyword list: typed keywords, keywords loaded from plain-text list files, and clearing.
// The handlers work on any ListModel and talk to the user only through Ui.
#pragma once

#include "list_model.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tl {

class Ui;

// The qualified names the error report quotes.
inline const QString kAddKeywordProcedure = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton4_Click ");
inline const QString kClearKeywordsProcedure =
    QStringLiteral("in Quorvane2021/08/31.Form1.PushButton5_Click ");
inline const QString kLoadKeywordFilesProcedure =
    QStringLiteral("in Quorvane2021/08/31.Form1.PushButton8_Click ");

inline const QString kLoadKeywordFilesTitle =
    QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files");
inline const QString kLoadKeywordFilesFilter =
    QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");

// The text of a list file: UTF-8, with a leading UTF-8 byte-order mark dropped; a file that
// starts with a UTF-16 byte-order mark (either byte order) is decoded as UTF-16.
QString DecodeKeywordText(const QByteArray& bytes);

// The keywords of a list file's bytes. A line ends at CR or CR LF; a lone LF splits inside
// the line; every piece is one keyword, empty ones included, nothing trimmed.
QStringList KeywordsFromBytes(const QByteArray& bytes);

// Reads a list file whole and gives its keywords; throws AppError when it cannot be read.
QStringList ReadKeywordFile(const QString& path);

// The lines (from 1; every keyword of a list file is one line) whose keyword ends in white space.
// Such a keyword is kept as read, but a cell rarely shows a trailing tab or space, so it
// silently matches nothing: the loaders warn with TrailingSpaceWarning, once per list.
QList<int> LinesEndingInSpace(const QStringList& keywords);
// "" when `lines` is empty.
QString TrailingSpaceWarning(const QString& listPath, const QList<int>& lines);

// Appends the keywords of one list file. A missing file gives the "File not found" box and adds
// nothing; a file that cannot be read throws AppError for the caller's report. Keywords ending in
// white space are appended as read, after one warning box naming their lines.
void LoadListFromFile(ListModel& list, const QString& path, Ui& ui);

// "Add Keyword": asks for one keyword and appends it unless the answer is empty.
void AddKeyword(ListModel& list, Ui& ui);
// The Delete key on the keyword list: removes the selected keyword, by the file list's rule (not
// while the window is busy: a run reads the keywords as it goes). Returns the position removed,
// 0 when nothing was.
int RemoveSelectedKeyword(ListModel& list, const Ui& ui);
// "Clear List" beside the keyword list.
void ClearKeywords(ListModel& list, Ui& ui);
// "Load Multiple Keywords From File": lets the user pick list files and loads each.
void LoadKeywordFiles(ListModel& list, Ui& ui);

} // namespace tl
