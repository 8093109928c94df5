/*
 * Provides test helpers for files, for test workbooks made by outside programs or written byte by
 * byte, and for checking the format of saved bytes. Other helpers encode UTF-16, read the step
 * label quoted in error reports, point user folders at a private root and inspect /proc for office
 * processes. The workbook makers report failure as a returned message rather than by failing the
 * test, so a caller can skip when a tool is missing. SIGPIPE is ignored once, when this file is
 * loaded.
 */
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    // A short write is fatal too, not only a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A missing or unreadable file gives the same empty result as an empty file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Python rows are 0-based and a row is marked drop when r % every == 0. With dropEvery 3, rows 0,
// 3 and 6 (sheet rows 1, 4 and 7) hold drop. A dropEvery of 0 fails inside Python and comes back
// as the error text.
QString writeRowsWorkbook(const QString& path, int rows, int dropEvery) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess make;
    make.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, xlsxwriter\n"
                        "rows, every = int(sys.argv[2]), int(sys.argv[3])\n"
                        "wb = xlsxwriter.Workbook(sys.argv[1], {'constant_memory': True})\n"
                        "ws = wb.add_worksheet('Data')\n"
                        "for r in range(rows):\n"
                        "    ws.write_row(r, 0, ['drop' if r % every == 0 else 'keep', r, 'b', 'c', 'd'])\n"
                        "wb.close()\n"),
         path, QString::number(rows), QString::number(dropEvery)});
    // A timeout, a crash or a non-zero exit all return Python's standard error output.
    if (!make.waitForFinished(300000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(make.readAllStandardError());
    return {};
}

QString writeOldExcel(const QString& path, const QString& format, const QStringList& texts) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (format == QLatin1String("Excel 4.0")) {
        // Writes a record as its type and its data length, each as two bytes with the low byte
        // first, followed by the data.
        const auto record = [](quint16 type, const QByteArray& data) {
            QByteArray r;
            for (quint16 v : {type, quint16(data.size())})
                r += char(v & 0xFF), r += char(v >> 8);
            return r + data;
        };
        const auto words = [](std::initializer_list<quint16> values) {
            QByteArray b;
            for (quint16 v : values)
                b += char(v & 0xFF), b += char(v >> 8);
            return b;
        };
        QByteArray bytes = record(0x0409, words({0, 0x0010, 0})); // BOF: a BIFF4 worksheet
        for (int row = 0; row < texts.size(); ++row) {
            // Texts are converted to Latin-1, and each one goes in column A of its row, counting
            // rows from 0.
            const QByteArray text = texts.at(row).toLatin1();
            bytes += record(0x0204, words({quint16(row), 0, 0, quint16(text.size())}) + text); // LABEL
        }
        writeFile(path, bytes + record(0x000A, {}));
        return {};
    }
    if (format != QLatin1String("Excel 95"))
        return QStringLiteral("no maker for ") + format;
    // The CSV is written next to the target and removed only after ssconvert succeeds, so a
    // failure leaves it behind.
    const QString csv = path + QStringLiteral(".csv");
    writeFile(csv, texts.join(u'\n').toUtf8() + '\n');
    QProcess p;
    p.start(QStringLiteral("ssconvert"),
            {QStringLiteral("--export-type=Gnumeric_Excel:excel_biff7"), csv, path});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("ssconvert failed (Debian package gnumeric): ") + p.errorString() + u' ' +
               QString::fromUtf8(p.readAllStandardError());
    QFile::remove(csv);
    // Excel 95 keeps its records in a stream named "Book", and its workbook BOF says BIFF5.
    const QByteArray bytes = readFile(path);
    // Accepts the output only when the stream name and the BOF bytes are both found. The BOF is
    // searched for from byte 512 onward.
    const qsizetype bof = bytes.indexOf(QByteArray("\x09\x08", 2), 512);
    if (!bytes.contains(QByteArray("B\0o\0o\0k\0", 8)) || bof < 0 ||
        bytes.mid(bof + 4, 4) != QByteArray("\x00\x05\x05\x00", 4))
        return QStringLiteral("ssconvert wrote no Excel 95 workbook");
    return {};
}

// All three byte patterns must be present, and the first one must come at the very start of the
// data.
bool isExcel97(const QByteArray& bytes) {
    return bytes.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) &&
           bytes.contains(QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0", 16)) &&
           bytes.contains(QByteArray("\x09\x08\x10\x00\x00\x06\x05\x00", 8));
}

QByteArray utf16(const QString& text, bool bigEndian, bool bom) {
    QStringEncoder encoder(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
    QByteArray bytes = encoder.encode(text);
    // The byte-order mark matches the chosen order, and it is placed before the encoded text.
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
    // With test mode off, QStandardPaths follows the XDG_CONFIG_HOME and HOME just set instead of
    // its own test folders.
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
        // The name runs from the first '(' to the last ')', so a name holding ')' is still cut
        // correctly. After ") " come the state, then the parent's id.
        const int close = line.lastIndexOf(')');
        const QByteArray name = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        // Zombie processes are left out, since state Z means the process has already ended.
        if (name == "soffice.bin" && rest.size() > 1 && rest[0] != "Z" && rest[1].toInt() == parent)
            result << pid;
    }
    return result;
}

bool processGone(pid_t pid, int waitMs) {
    QElapsedTimer t;
    t.start();
    // Polls every 20 ms while the event loop runs. A missing stat file or state Z counts as gone.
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

// Returns ids as text. Entries whose command line cannot be read are skipped. Arguments in cmdline
// are separated by NUL bytes, so a search across two arguments must include the NUL.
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

// Trailing empty cells are trimmed first, so a row holding only blanks becomes empty and is then
// dropped if it is at the end: [["a",""],[""]] becomes [["a"]].
QList<QStringList> withoutTrailingEmpties(QList<QStringList> rows) {
    for (QStringList& r : rows)
        while (!r.isEmpty() && r.last().isEmpty())
            r.removeLast();
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

} // namespace tl::test
