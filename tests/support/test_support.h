// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tl::test {

// Writes bytes to a file, creating folders; fails the test run when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The text in UTF-16 of the given byte order, with or without its byte-order mark.
QByteArray utf16(const QString& text, bool bigEndian, bool bom);
// A one-sheet workbook with `texts` down column A in an Excel format the office reads but no
// longer writes: "Excel 95" (from Gnumeric's ssconvert) or "Excel 4.0" (a BIFF4 worksheet, written
// here record by record). Empty when it was made, else why not.
QString writeOldExcel(const QString& path, const QString& format, const QStringList& texts);
// Writes an .xlsx of one sheet "Data" holding `rows` rows of five cells; the first cell of every
// `dropEvery`-th row (the 1st, the 1+dropEvery-th, ...) is "drop", the others "keep". Empty when
// written, else why not.
QString writeRowsWorkbook(const QString& path, int rows, int dropEvery);
// Whether the bytes are an Excel 97-2003 workbook: a compound file whose Workbook stream begins
// with a BIFF8 workbook BOF.
bool isExcel97(const QByteArray& bytes);
// The step label an error report quotes ("... at line 122"), -1 when it quotes none.
int reportedLabel(const QString& reportText);
// A sheet's texts row by row without the empty cells at the end of each row and the empty rows at
// its end, which a deletion may leave out of the used range.
QList<QStringList> withoutTrailingEmpties(QList<QStringList> rows);
// Points QSettings and the XDG folders at a fresh folder of this process's own.
void isolateUserFolders(const QString& root);

// The live soffice.bin processes whose parent is the given process.
QList<pid_t> officeChildren(pid_t parent);
// True once the process has ended (or is a zombie) within the wait.
bool processGone(pid_t pid, int waitMs);
// The ids of the live processes whose command line holds the bytes (a profile folder, say).
QStringList processesWhoseCommandLineHolds(const QByteArray& text);

} // namespace tl::test
