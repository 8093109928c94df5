// The manual pages against the programs they describe: every option --help lists is in the page,
// the page names the version --version tells, and groff formats it without a warning.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end with a one-minute limit, then reads all of both output channels as
// UTF-8.
Run run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    // waitForFinished also returns false when the program never started, for example a missing
    // binary. Killing and then waiting again reaps a hung child before the empty Run is returned.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        // The default Run keeps exitCode at -1, so a caller's QCOMPARE against 0 fails for a
        // timeout, a failed start or a crash alike.
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Every "-x" or "--name" that --help shows as an option (not "--" alone, not inside quotes).
QStringList optionsIn(const QString& help) {
    // The group before the dashes requires the start of the text, whitespace, "[", "," or "|", so
    // a hyphen inside a word is skipped. The name must begin with a lower-case letter, which
    // leaves out a bare "--" and "-1". In "[-v|--verbose]" both "-v" and "--verbose" are captured.
    static const QRegularExpression option(QStringLiteral("(?:^|[\\s\\[,|])(-{1,2}[a-z][a-z0-9-]*)"));
    QStringList found;
    for (auto it = option.globalMatch(help); it.hasNext();) {
        const QString name = it.next().captured(1);
        // Keeps the order in which names are first seen and drops repeats, so each option is
        // checked against the page only once.
        if (!found.contains(name))
            found << name;
    }
    return found;
}

} // namespace

class TestManualPages : public QObject {
    Q_OBJECT
private slots:
    void inStepWithHelp_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("window") << "tamberline";
        QTest::newRow("command line") << "tamberline-batch";
    }
    void inStepWithHelp() {
        QFETCH(QString, program);
        // When TL_BIN_DIR is unset the path becomes "/" followed by the program name, and the run
        // fails on the exit code check.
        const QString binary = qEnvironmentVariable("TL_BIN_DIR") + u'/' + program;
        const Run help = run(binary, {"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.err.isEmpty(), qPrintable(help.err)); // no display is needed for --help
        const QStringList options = optionsIn(help.out);
        // Without this check, a pattern that found nothing would let the page loop below pass with
        // nothing checked.
        QVERIFY2(options.contains("--help") && options.contains("--version"), qPrintable(help.out));

        QFile page(qEnvironmentVariable("TL_SOURCE_DIR") + "/dist/man/" + program + ".1");
        QVERIFY(page.open(QIODevice::ReadOnly));
        // In troff source a hyphen in an option is written "\-".
        const QString source =
            QString::fromUtf8(page.readAll()).replace(QLatin1String("\\-"), QLatin1String("-"));
        for (const QString& name : options) {
            // The guards on both sides stop "--help" from matching inside "--help-all", and stop
            // "-v" from matching inside "--verbose", because a "-" before the name also blocks the
            // match.
            const QRegularExpression word(QStringLiteral("(?<![A-Za-z0-9-])") +
                                          QRegularExpression::escape(name) +
                                          QStringLiteral("(?![A-Za-z0-9-])"));
            QVERIFY2(source.contains(word),
                     qPrintable(program + " --help lists " + name + ", its page does not"));
        }

        const Run version = run(binary, {"--version"});
        QCOMPARE(version.exitCode, 0);
        // The version is the last space-separated word of the trimmed output. An empty word fails
        // the next check instead of trivially matching the heading.
        const QString number = version.out.trimmed().section(u' ', -1);
        QVERIFY(!number.isEmpty());
        // Only the page's first line is searched, so the version must appear in the heading and
        // not merely somewhere in the text.
        QVERIFY2(source.section(u'\n', 0, 0).contains(number), "the page's heading names another version");
    }

    void formatsWithoutWarnings_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("tamberline(1)") << "tamberline.1";
        QTest::newRow("tamberline-batch(1)") << "tamberline-batch.1";
    }
    void formatsWithoutWarnings() {
        QFETCH(QString, page);
        // -ww turns on every warning, -z discards the formatted output so that only diagnostics
        // remain, and -Tutf8 formats for the UTF-8 device. Any warning then shows up as stderr
        // text.
        const Run r = run("groff", {"-man", "-ww", "-z", "-Tutf8",
                                    qEnvironmentVariable("TL_SOURCE_DIR") + "/dist/man/" + page});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestManualPages)
#include "test_manual_pages.moc"
