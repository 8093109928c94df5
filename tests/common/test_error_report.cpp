// The error report's text and its resume rule, on small procedures built for the purpose.
#include "app_error.h"
#include "error_report.h"
#include "scripted_ui.h"

#include <QtTest>

using namespace tl;

namespace {

// Procedure name given to every report. The expected text in messageText puts "at line" straight
// after it, which is why it ends in a space.
const QString kName = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton4_Click ");

// Throws an AppError whose description is the given Latin-1 text. Because it is noreturn, the
// lambdas below can follow it with an unreachable return that only fixes their result type.
[[noreturn]] void fails(const char* what = "boom") {
    throw AppError(QString::fromLatin1(what));
}

// A callee without a report of its own: its failure belongs to the caller's current step.
int deepCallee(int depth) {
    // Recurses depth times before throwing, so deepCallee(5) unwinds six frames. The test row
    // expects the report to carry the calling step's label, 106, and nothing from inside the
    // recursion.
    if (depth == 0)
        throw AppError("deep");
    return deepCallee(depth - 1) + 1;
}

} // namespace

// Every report goes to a ScriptedUi, which records each shown message in its messages list. The
// tests check reports by reading that list rather than a real dialog.
class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void messageText() {
        ScriptedUi ui;
        ui.setApplicationTitle("Tamberline");
        ReportApplicationError(ui, kName, 104, "Division by zero");
        QCOMPARE(ui.messages.size(), 1);
        const ShownMessage& m = ui.messages.front();
        // The description and the location are joined by CR LF, but the location and the support
        // line are joined by two bare CRs. The support text's tail comes from supportAddress(), so
        // the comparison does not spell it out.
        QCOMPARE(m.text,
                 QString("Division by zero\r\nin Quorvane2021/08/31.Form1.PushButton4_Click at line 104"
                         "\r\rPlease email screenshot of this message to ") +
                     supportAddress());
        // The caption stays fixed even though an application title was set before the report.
        QCOMPARE(m.caption, QString("Application Error"));
        QCOMPARE(m.buttons, Buttons::Ok);
        QCOMPARE(m.icon, Icon::Warning);
    }

    // Each row: a procedure and the trace of steps it reaches, with the labels reported.
    void resumeRule_data() {
        // procedure selects a case in resumeRule's switch. trace is the seen list joined with
        // commas. reported holds the label parsed from each shown message, in order.
        QTest::addColumn<int>("procedure");
        QTest::addColumn<QString>("trace");
        QTest::addColumn<QList<int>>("reported");
        // A failing branch test is treated as true, so the block's own step runs. Only the test's
        // label 102 is reported, not the block's 104.
        QTest::newRow("failed block test enters the block") << 0 << "in-block,after" << QList<int>{102};
        QTest::newRow("one-line test with its action is skipped whole") << 1 << "after" << QList<int>{102};
        QTest::newRow("failed jump test does not jump") << 2 << "after" << QList<int>{102};
        // Loop bounds that fail still give one pass with i equal to 0, and the failure is reported
        // under the head label 104.
        QTest::newRow("failed loop head enters the body once") << 3 << "body0,after" << QList<int>{104};
        // Bounds 1 to 3, but the fifth callable fails after the first pass. The row expects body1
        // only and label 108, so that failure ends the loop.
        QTest::newRow("failed loop end leaves the loop") << 4 << "body1,after" << QList<int>{108};
        QTest::newRow("failure deep in a callee reports the step") << 5 << "after" << QList<int>{106};
        QTest::newRow("failure in the last step ends normally") << 6 << "first" << QList<int>{110};
        QTest::newRow("first step reports its own label") << 7 << "second" << QList<int>{100};
        // Item 2 throws inside step 106 before recording, so it is missing from the trace while
        // items 1 and 3 still run.
        QTest::newRow("failures inside a loop body go on with the next item")
            << 8 << "1,3,after" << QList<int>{106};
        // The inner procedure reports first under label 200, then the outer step reports its own
        // failure under 104.
        QTest::newRow("nested procedure keeps the caller's report") << 9 << "after" << QList<int>{200, 104};
    }

    void resumeRule() {
        QFETCH(int, procedure);
        QFETCH(QString, trace);
        QFETCH(QList<int>, reported);

        ScriptedUi ui;
        QStringList seen;
        // A fresh Procedure per row. Each step, branch, check or forRange below passes the label
        // that a failure inside it is reported under.
        Procedure p(ui, kName);
        switch (procedure) {
        case 0:
            if (p.branch(102, [] {
                    fails();
                    return false;
                }))
                p.step(104, [&] { seen << "in-block"; });
            p.step(106, [&] { seen << "after"; });
            break;
        case 1:
            p.step(102, [&] {
                // The comma expression throws inside the condition of a one-line if. The row
                // expects "action" never to be recorded, so the rest of step 102 is skipped and
                // 104 still runs.
                if ((fails(), true))
                    seen << "action";
            });
            p.step(104, [&] { seen << "after"; });
            break;
        case 2:
            // The row expects "after", so a failed check yields false and the early return is not
            // taken.
            if (p.check(102, [] {
                    fails();
                    return true;
                }))
                return;
            p.step(104, [&] { seen << "after"; });
            break;
        case 3:
            p.forRange(
                104, 108, []() -> std::pair<int, int> { fails(); },
                [&](int i) { p.step(106, [&] { seen << QString("body%1").arg(i); }); });
            p.step(110, [&] { seen << "after"; });
            break;
        case 4:
            p.forRange(
                104, 108,
                [] {
                    return std::pair{1, 3};
                },
                [&](int i) { p.step(106, [&] { seen << QString("body%1").arg(i); }); }, [](int) { fails(); });
            p.step(110, [&] { seen << "after"; });
            break;
        case 5:
            // An empty step shows no message, so only 106 appears among the reports.
            p.step(104, [] {});
            p.step(106, [] { deepCallee(5); });
            p.step(108, [&] { seen << "after"; });
            break;
        case 6:
            p.step(108, [&] { seen << "first"; });
            // A failure in the final step is reported, and nothing follows it.
            p.step(110, [] { fails(); });
            break;
        case 7:
            // The first step's own label, 100, is reported, and the next step still runs.
            p.step(100, [] { fails(); });
            p.step(102, [&] { seen << "second"; });
            break;
        case 8:
            p.forRange(
                104, 108,
                [] {
                    return std::pair{1, 3};
                },
                [&](int i) {
                    p.step(106, [&] {
                        if (i == 2)
                            fails();
                        seen << QString::number(i);
                    });
                });
            p.step(110, [&] { seen << "after"; });
            break;
        case 9:
            p.step(104, [&] {
                // The inner step's failure stops inside inner.step, since control goes on to
                // fails("outer"). That second failure is reported by p under 104.
                Procedure inner(ui, "in Ostrakin2021/08/31.AddFolder.GetSubDirectories2016 ");
                inner.step(200, [] { fails("inner"); });
                fails("outer");
            });
            p.step(106, [&] { seen << "after"; });
            break;
        }
        QCOMPARE(seen.join(','), trace);
        QList<int> labels;
        for (const ShownMessage& m : ui.messages) {
            const qsizetype at = m.text.indexOf("at line ");
            labels << m.text.mid(at + 8).section('\r', 0, 0).toInt();
        }
        QCOMPARE(labels, reported);
    }

    void descriptionsOfOtherFailures() {
        ScriptedUi ui;
        Procedure p(ui, kName);
        // A std::exception is described by its what() text and any other thrown value as "Unknown
        // error". Both steps report, so a failed step does not stop the next one.
        p.step(100, [] { throw std::runtime_error("plain failure"); });
        p.step(102, [] { throw 42; });
        QVERIFY(ui.messages.at(0).text.startsWith("plain failure\r\n"));
        QVERIFY(ui.messages.at(1).text.startsWith("Unknown error\r\n"));
    }

    void interceptedNumberEndsTheProcedure() {
        ScriptedUi ui;
        Procedure p(ui, kName);
        bool handled = false;
        // A failure carrying the registered number runs the handler instead of showing a message.
        // It also ends the procedure, so step 114 never runs.
        p.interceptError(errnum::DialogBufferTooSmall, [&] { handled = true; });
        bool later = false;
        p.step(112, [] { throw AppError("too small", errnum::DialogBufferTooSmall); });
        p.step(114, [&] { later = true; });
        QVERIFY(handled);
        QVERIFY(!later);
        QVERIFY(p.ended());
        QVERIFY(ui.messages.isEmpty());
        // Other numbers still get the common report.
        Procedure q(ui, kName);
        // The handler only matches its own number, so PermissionDenied still reaches the common
        // report.
        q.interceptError(errnum::DialogBufferTooSmall, [] {});
        q.step(100, [] { throw AppError("denied", errnum::PermissionDenied); });
        QCOMPARE(ui.messages.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestErrorReport)
#include "test_error_report.moc"
