// File names are bytes on this system, and not every byte string is UTF-8 text. These helpers
// keep such a name recognisable: undecodable bytes become lone surrogates (U+DC80 to U+DCFF,
// which no decoded text holds) and are shown as \xHH.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace tl {

// The bytes as text; each byte that is not part of valid UTF-8 becomes U+DC00 plus the byte.
QString DecodeNameBytes(QByteArrayView bytes);
// True when the text holds bytes that were not valid UTF-8 (see DecodeNameBytes).
bool HoldsUndecodedBytes(QStringView text);
// The text for a message: undecoded bytes written as \xHH.
QString ShownName(QStringView text);
inline QString ShownName(QByteArrayView bytes) {
    return ShownName(QStringView(DecodeNameBytes(bytes)));
}

} // namespace tl
