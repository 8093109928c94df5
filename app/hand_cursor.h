// Reading a Windows cursor file (.cur) into a QCursor with its hot spot.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QString>

namespace tl {

// The first image of the cursor file with its hot spot. Throws AppError when the file cannot be
// read or holds no image this reader understands.
QCursor loadCursorFile(const QString& path);
QCursor cursorFromBytes(const QByteArray& bytes);

// The first image of the cursor file's bytes and its hot spot (inside the image); throws as
// above. Needs no running application.
QImage cursorImageFromBytes(const QByteArray& bytes, QPoint* hotSpot);

} // namespace tl
