// An Office Open XML package (.xlsx, .xlsm) opened for reading: its parts by name, inflated on
// request, each checksum verified as its part is read to the end.
#pragma once

#include "file_identity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tl::ooxml {

class Package {
public:
    // Throws AppError ("The workbook ... could not be opened: ...") for a file that no route can
    // read (missing, empty, damaged zip, password-protected), and Declined for a file that is
    // not a zip package but that the office may still read (a binary workbook, text). The
    // checksums are verified as parts are read: call verifyRest() before trusting the whole.
    static std::unique_ptr<Package> open(const QString& path);
    ~Package();

    const QString& path() const { return path_; }
    // The file as it was opened: whoever writes from this package checks the source is still it.
    const std::optional<FileIdentity>& identity() const { return identity_; }
    // Entry names as stored, in the order of the archive's directory.
    const QStringList& entries() const { return entries_; }
    // Part names are told apart without case: "xl/sharedStrings.xml" finds the stored
    // "xl/SharedStrings.xml", and entryName() answers the name as stored.
    bool contains(const QString& name) const;
    QString entryName(const QString& name) const;
    // The inflated bytes of one part; throws AppError when it is missing, damaged or larger
    // than the limit below.
    QByteArray read(const QString& name) const;
    // The same, handed over in pieces as they are inflated (a large sheet is never held whole).
    void stream(const QString& name, const std::function<void(const char*, qsizetype)>& sink) const;
    // Inflates every part not read yet, so that each checksum has been verified once.
    void verifyRest() const;
    // The inflated size of a part as the directory states it (-1 when missing).
    qint64 inflatedSize(const QString& name) const;

    // No part is inflated beyond this many bytes: a package that claims more is refused.
    static constexpr qint64 kPartLimit = qint64(2) << 30;

private:
    Package() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
    QString path_;
    QStringList entries_;
    std::optional<FileIdentity> identity_;
};

} // namespace tl::ooxml
