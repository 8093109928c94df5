#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTest>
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

QList<pid_t> officeChildren(pid_t parent) {
    QList<pid_t> result;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        const QByteArray name = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (name == "soffice.bin" && rest.size() > 1 && rest[0] != "Z" && rest[1].toInt() == parent)
            result << pid;
    }
    return result;
}

bool processGone(pid_t pid, int waitMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        if (line.mid(line.lastIndexOf(')') + 2, 1) == "Z")
            return true;
        QTest::qWait(20);
    }
    return false;
}

QStringList processesWhoseCommandLineHolds(const QByteArray& text) {
    QStringList found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        entry.toInt(&ok);
        if (!ok)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text))
            found << entry;
    }
    return found;
}

} // namespace tl::test
