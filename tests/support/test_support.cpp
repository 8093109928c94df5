#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QtGlobal>

#include <csignal>

namespace tl::test {

namespace {
// Tests drive offices over pipes and kill some on purpose: a write to a dead office must fail
// with an error, not end the test run. Qt Test keeps a disposition that is already set.
const bool brokenPipesIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();
} // namespace

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray utf16(const QString& text, bool bigEndian, bool bom) {
    QStringEncoder encoder(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
    QByteArray bytes = encoder.encode(text);
    if (bom)
        bytes.prepend(bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE"));
    return bytes;
}

int reportedLabel(const QString& reportText) {
    const qsizetype at = reportText.indexOf(QStringLiteral("at line "));
    return at < 0 ? -1 : reportText.mid(at + 8).section(u'\r', 0, 0).toInt();
}

void isolateUserFolders(const QString& root) {
    QDir().mkpath(root + "/config");
    QDir().mkpath(root + "/Desktop");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    qputenv("HOME", QFile::encodeName(root));
    QStandardPaths::setTestModeEnabled(false);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + "/config");
}

} // namespace tl::test
