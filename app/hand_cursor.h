// Reading a Windows cursor file (.cur) into a QCursor with its hot spot.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QString>

namespace tl {

// The first image of the cursor file with its hot spot. Throws AppError when the file cannot be
// read or holds no image this reader understands.
QCursor loadCursorFile(const QString& path);
QCursor cursorFromBytes(const QByteArray& bytes);

} // namespace tl
