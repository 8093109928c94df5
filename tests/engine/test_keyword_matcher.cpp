// The keyword finder against the match rules applied one keyword at a time.
#include "keyword_matcher.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

using namespace tl;

namespace {

// Tests each keyword on its own and returns the 1-based numbers of those that match, in ascending
// order.
std::vector<int> oneByOne(const QString& text, const QStringList& keywords, int rule, bool ignoreCase) {
    std::vector<int> out;
    for (int k = 1; k <= keywords.size(); ++k) {
        const QString& keyword = keywords.at(k - 1);
        // Rule 0 compares whole texts, with the lower-cased keyword passed as well. Rule 1 first
        // rules out empty text or an empty keyword. Any other rule matches nothing.
        const bool match =
            rule == 0   ? EqualsKeyword(text, keyword, keyword.toLower(), ignoreCase)
            : rule == 1 ? !text.isEmpty() && !keyword.isEmpty() && ContainsKeyword(text, keyword, ignoreCase)
                        : false;
        if (match)
            out.push_back(k);
    }
    return out;
}

// Sorted so the result can be compared with oneByOne's ascending list.
std::vector<int> found(const KeywordMatcher& m, const QString& text) {
    std::vector<int> out;
    m.find(text, out);
    std::sort(out.begin(), out.end());
    return out;
}

// Gives "2,7" for {2,7} and an empty string when nothing matched.
QString describe(const std::vector<int>& v) {
    QStringList s;
    for (int k : v)
        s << QString::number(k);
    return s.join(u',');
}

} // namespace

class TestKeywordMatcher : public QObject {
    Q_OBJECT
private slots:
    void cases_data() {
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // "12" appears twice (numbers 2 and 7), and number 6 is the empty keyword.
        const QStringList nested{"1", "12", "123", "23", "3", "", "12"};
        // Text "12" equals both copies of "12", so both numbers are found.
        QTest::newRow("whole cell, repeated keywords both found") << nested << 0 << false << "12"
                                                                  << "2,7";
        // Empty text is not matched even by the empty keyword.
        QTest::newRow("whole cell, the empty keyword matches no empty text") << nested << 0 << false << ""
                                                                             << "";
        // "0123" contains 1, 12, 123, 23 and 3, and 12 again as number 7. The empty keyword is
        // never found.
        QTest::newRow("containing, nested and overlapping keywords") << nested << 1 << false << "0123"
                                                                     << "1,2,3,4,5,7";
        QTest::newRow("containing, the empty keyword matches nothing")
            << QStringList{""} << 1 << false << "abc"
            << "";
        // While reading "abc" the finder follows "abcd". At "e" it must fall back to "bc" to find
        // "bce", and "c" is found on the way.
        QTest::newRow("containing, a keyword found through a failure link")
            << QStringList{"abcd", "bce", "c"} << 1 << false << "abce"
            << "2,3";
        // The Kelvin sign lowers to k, so both keywords match the K in "xKx".
        QTest::newRow("containing ignoring case, Kelvin sign and k")
            << QStringList{"k", QString::fromUtf8("\u212A")} << 1 << true << "xKx"
            << "1,2";
        // Ignoring case, "S" matches both s and the long s.
        QTest::newRow("containing ignoring case, long s and s")
            << QStringList{"s", QString::fromUtf8("\u017F")} << 1 << true << "S"
            << "1,2";
        // Capital sigma matches both the ordinary and the final lower-case sigma.
        QTest::newRow("containing ignoring case, sigma forms")
            << QStringList{QString::fromUtf8("\u03C3"), QString::fromUtf8("\u03C2")} << 1 << true
            << QString::fromUtf8("\u03A3") << "1,2";
        // The keyword is the lower-case form of the text's middle letter. Both lie beyond the
        // basic plane and take surrogate pairs.
        QTest::newRow("containing ignoring case, a keyword beyond the basic plane")
            << QStringList{QString::fromUtf8("\U00010428")} << 1 << true << QString::fromUtf8("a\U00010400b")
            << "1";
        // Keeping case, the lower-case letter is not found in the upper-case one, so only "b"
        // matches.
        QTest::newRow("containing keeping case, a keyword beyond the basic plane")
            << QStringList{QString::fromUtf8("\U00010428"), "b"} << 1 << false
            << QString::fromUtf8("a\U00010400b") << "2";
        // Lower-casing both sides makes "Ärger" equal "äRGER". "abc " does not equal the text.
        QTest::newRow("whole cell ignoring case lower-cases both sides")
            << QStringList{QString::fromUtf8("\u00C4rger"), "abc "} << 0 << true
            << QString::fromUtf8("\u00E4RGER") << "1";
        // Rule 2 is neither equals nor containing, so both the finder and oneByOne report nothing.
        QTest::newRow("an unknown rule matches nothing") << QStringList{"a"} << 2 << false << "a"
                                                         << "";
    }
    void cases() {
        QFETCH(QStringList, keywords);
        QFETCH(int, rule);
        QFETCH(bool, ignoreCase);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const KeywordMatcher m(keywords, rule, ignoreCase);
        QCOMPARE(describe(found(m, text)), expected);
        QCOMPARE(describe(oneByOne(text, keywords, rule, ignoreCase)), expected);
    }

    // Random texts and keyword lists over letters whose case rules differ: the finder gives
    // exactly what testing each keyword gives.
    void random_data() {
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<int>("keywordCount");
        // Two rules, two case settings and three sizes give 12 data rows.
        for (int rule : {0, 1})
            for (bool ignore : {false, true})
                for (int count : {1, 40, 3000})
                    QTest::newRow(qPrintable(QStringLiteral("rule %1, %2, %3 keywords")
                                                 .arg(rule)
                                                 .arg(ignore ? "ignoring case" : "keeping case")
                                                 .arg(count)))
                        << rule << ignore << count;
    }
    void random() {
        QFETCH(int, rule);
        QFETCH(bool, ignoreCase);
        QFETCH(int, keywordCount);
        // The letters differ in their case rules (Kelvin sign, long s, sharp s, dotted and dotless
        // i, the sigmas, a title-case letter). A lone high surrogate lets texts hold an unpaired
        // one.
        const QStringList letters{"a",
                                  "A",
                                  "b",
                                  "k",
                                  "K",
                                  QString::fromUtf8("\u212A"),
                                  "s",
                                  "S",
                                  QString::fromUtf8("\u017F"),
                                  QString::fromUtf8("\u00DF"),
                                  QString::fromUtf8("\u1E9E"),
                                  QString::fromUtf8("\u0130"),
                                  "i",
                                  "I",
                                  QString::fromUtf8("\u0131"),
                                  QString::fromUtf8("\u03C3"),
                                  QString::fromUtf8("\u03C2"),
                                  QString::fromUtf8("\u03A3"),
                                  QString::fromUtf8("\u01C5"),
                                  QString::fromUtf8("\u01C4"),
                                  QString::fromUtf8("\u01C6"),
                                  QString::fromUtf8("\U00010400"),
                                  QString::fromUtf8("\U00010428"),
                                  QString(QChar(0xD801)),
                                  "1",
                                  " "};
        // The seed comes from the row's parameters, so each row's texts repeat from run to run.
        QRandomGenerator g(uint(rule * 100 + ignoreCase * 10 + keywordCount));
        auto word = [&](int maxLength) {
            QString w;
            // A length from 0 to maxLength inclusive, so empty keywords occur.
            const int n = int(g.bounded(maxLength + 1));
            for (int i = 0; i < n; ++i)
                w += letters.at(int(g.bounded(letters.size())));
            return w;
        };
        QStringList keywords;
        for (int i = 0; i < keywordCount; ++i)
            keywords << word(4);
        const KeywordMatcher m(keywords, rule, ignoreCase);
        // The finder must accept the list it was built from and reject the same list with the case
        // setting flipped.
        QVERIFY(m.madeFor(keywords, rule, ignoreCase));
        QVERIFY(!m.madeFor(keywords, rule, !ignoreCase));
        // The 3000-keyword rows test fewer texts to keep run time down.
        const int texts = keywordCount >= 3000 ? 300 : 3000;
        for (int i = 0; i < texts; ++i) {
            // Keywords themselves, and longer texts that hold them.
            const QString text = i % 3 == 0
                                     ? keywords.at(int(g.bounded(keywords.size())))
                                     : word(3) + keywords.at(int(g.bounded(keywords.size()))) + word(3);
            const auto expected = oneByOne(text, keywords, rule, ignoreCase);
            // A failure prints the text with both lists, e.g. "\"ab\": 1 != 1,2".
            QVERIFY2(found(m, text) == expected,
                     qPrintable(QStringLiteral("\"%1\": %2 != %3")
                                    .arg(text, describe(found(m, text)), describe(expected))));
        }
    }
};

QTEST_GUILESS_MAIN(TestKeywordMatcher)
#include "test_keyword_matcher.moc"
