// Conversions between Qt and UNO strings, and small helpers shared by the backend's sources.
#pragma once

#include <QString>
#include <rtl/ustring.hxx>

namespace tl::lo {

inline QString toQ(const rtl::OUString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}
inline rtl::OUString toO(const QString& s) {
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}

} // namespace tl::lo
