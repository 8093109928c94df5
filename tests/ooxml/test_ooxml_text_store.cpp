// The compact store of a workbook's texts: every text comes back exactly as it went in, the ones
// UTF-8 cannot carry included, and a store that would pass its 32-bit ends refuses the text and
// stays usable.
#include "text_store.h"

#include <QTest>

#include <sys/mman.h>

using namespace tl::ooxml;

class TestOoxmlTextStore : public QObject {
    Q_OBJECT
private slots:
    // Decoded _xHHHH_ escapes may leave a lone surrogate or a leading byte-order mark, which a
    // round trip through UTF-8 would turn into '?' or drop; formula results may hold anything.
    void textsComeBackAsTheyWent_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("item 12");
        QTest::newRow("non-Latin") << QStringLiteral("Überweisung 東京");
        QTest::newRow("beyond the BMP") << QStringLiteral("a\U0001F600b");
        QTest::newRow("NUL inside") << QString(QStringLiteral("a%1b").arg(QChar(0)));
        QTest::newRow("lone high surrogate") << QString(QChar(char16_t(0xD800))) + QStringLiteral("x");
        QTest::newRow("lone low surrogate at the end") << QStringLiteral("x") + QChar(char16_t(0xDFFF));
        QTest::newRow("leading byte-order mark") << QString(QChar(char16_t(0xFEFF))) + QStringLiteral("lead");
    }
    void textsComeBackAsTheyWent() {
        QFETCH(QString, text);
        TextStore store;
        // Between plain texts, so that each one's bounds are what is tested, not the buffer's.
        QVERIFY(store.add(std::string_view("before")));
        const std::optional<std::uint32_t> i = store.add(text);
        QVERIFY(store.add(std::string_view("after")));
        QVERIFY(i);
        QCOMPARE(store.text(*i), text);
        QCOMPARE(store.utf8(*i), text.toStdString());
        QVERIFY(store.equals(*i, text));
        QCOMPARE(store.text(*i + 1), QStringLiteral("after"));
        QCOMPARE(store.text(*i - 1), QStringLiteral("before"));
    }

    // Texts added as read hold what QString::fromUtf8 makes of their bytes, and the units the
    // budget is charged for are that text's.
    void bytesReadShowAsQtReadsThem_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QByteArray("note 7");
        QTest::newRow("two and three bytes") << QByteArray("\xC3\xBC\xE6\x9D\xB1");
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80!");
        QTest::newRow("leading byte-order mark") << QByteArray("\xEF\xBB\xBFlead");
    }
    void bytesReadShowAsQtReadsThem() {
        QFETCH(QByteArray, bytes);
        TextStore store;
        const std::optional<std::uint32_t> i =
            store.add(std::string_view(bytes.constData(), size_t(bytes.size())));
        QVERIFY(i);
        const QString expected = QString::fromUtf8(bytes);
        QCOMPARE(store.text(*i), expected);
        QCOMPARE(store.utf8(*i), expected.toStdString());
        QCOMPARE(utf16Units(std::string_view(bytes.constData(), size_t(bytes.size()))), expected.size());
    }

    // Texts written in place: what was appended becomes the next text; a store past its ends
    // refuses a text before taking its bytes and keeps every text it has.
    void refusesTextsPastItsEnds() {
        TextStore store;
        store.open() += "12.5";
        QVERIFY(store.anyOpen());
        QCOMPARE(store.close(), std::optional<std::uint32_t>(0));
        QVERIFY(!store.anyOpen());
        // Address space only: pages never touched take no memory.
        const std::size_t huge = (std::size_t(1) << 32) + 1;
        void* area = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        QVERIFY(area != MAP_FAILED);
        QVERIFY(!store.add(std::string_view(static_cast<const char*>(area), huge)));
        munmap(area, huge);
        QCOMPARE(store.size(), 1u);
        QCOMPARE(store.add(std::string_view("next")), std::optional<std::uint32_t>(1));
        QCOMPARE(store.text(0), QStringLiteral("12.5"));
        QCOMPARE(store.text(1), QStringLiteral("next"));
    }
};

QTEST_GUILESS_MAIN(TestOoxmlTextStore)
#include "test_ooxml_text_store.moc"
