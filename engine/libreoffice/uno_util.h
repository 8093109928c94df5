// Conversions between Qt and UNO strings, and small helpers shared by the backend's sources.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QUrl>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <rtl/ustring.hxx>

namespace tl::lo {

inline QString toQ(const rtl::OUString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}
inline rtl::OUString toO(const QString& s) {
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}

// The file URL the office takes for a local path (made absolute), every byte that needs it
// percent-encoded.
inline QString fileUrl(const QString& path) {
    return QString::fromUtf8(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
}

// One named argument of a load, store or filter call.
inline com::sun::star::beans::PropertyValue prop(const char* name, const com::sun::star::uno::Any& value) {
    com::sun::star::beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

} // namespace tl::lo
