// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QString>

namespace tl::test {

// Writes bytes to a file, creating folders; fails the test run when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The text in UTF-16 of the given byte order, with or without its byte-order mark.
QByteArray utf16(const QString& text, bool bigEndian, bool bom);
// The step label an error report quotes ("... at line 122"), -1 when it quotes none.
int reportedLabel(const QString& reportText);
// Points QSettings and the XDG folders at a fresh folder of this process's own.
void isolateUserFolders(const QString& root);

} // namespace tl::test
