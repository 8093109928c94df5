// The declared unpacked size of a zip-based workbook: the sum of what its entries declare, which a
// crafted archive can make larger than a long long holds.
#include "test_support.h"
#include "workbook_limits.h"

#include <QtTest>

#include <cstdint>
#include <limits>
#include <vector>

using namespace tl;

namespace {

constexpr long long kMost = std::numeric_limits<long long>::max();
constexpr quint64 kHuge = quint64(1) << 50;

QList<quint64> repeated(quint64 size, int count) {
    return QList<quint64>(count, size);
}

} // namespace

class TestWorkbookLimits : public QObject {
    Q_OBJECT
private slots:
    void declaredSize_data() {
        QTest::addColumn<QList<quint64>>("sizes");
        QTest::addColumn<long long>("declared");
        QTest::newRow("no entries") << QList<quint64>{} << 0LL;
        QTest::newRow("normal sizes") << QList<quint64>{1200, 0, 52'000'000, 7} << 52'001'207LL;
        QTest::newRow("one huge") << QList<quint64>{100, kHuge, 5} << (long long)(kHuge + 105);
        QTest::newRow("one past a long long") << QList<quint64>{std::numeric_limits<quint64>::max()} << kMost;
        QTest::newRow("exactly the largest") << QList<quint64>{quint64(kMost) - 1, 1} << kMost;
        QTest::newRow("one past the largest") << QList<quint64>{quint64(kMost), 1} << kMost;
        // 8,192 such entries reach 2^63: a plain sum turns negative and passes any limit.
        QTest::newRow("many huge") << repeated(kHuge, 8200) << kMost;
        QTest::newRow("many huge, then small") << [] {
            auto sizes = repeated(kHuge, 8192);
            sizes.push_back(1);
            return sizes;
        }() << kMost;
        QTest::newRow("many just under the largest")
            << repeated(quint64(kMost) / 3, 3) << (long long)(quint64(kMost) / 3 * 3);
    }
    void declaredSize() {
        QFETCH(QList<quint64>, sizes);
        QFETCH(long long, declared);
        const std::vector<std::uint64_t> entries(sizes.begin(), sizes.end());
        QCOMPARE(DeclaredUnpackSize(entries), declared);
    }

    // The refusal names the declared size, however large, in whole megabytes rounded up.
    void limitText_data() {
        QTest::addColumn<long long>("size");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one byte") << 1LL << "1 MB";
        QTest::newRow("exactly one megabyte") << (1LL << 20) << "1 MB";
        QTest::newRow("a byte past") << (1LL << 20) + 1 << "2 MB";
        QTest::newRow("the largest") << kMost << "8796093022208 MB";
    }
    void limitText() {
        QFETCH(long long, size);
        QFETCH(QString, shown);
        SetWorkbookUnpackLimit(256LL << 20);
        const QString text = UnpackLimitText(size);
        SetWorkbookUnpackLimit(0);
        QCOMPARE(text,
                 QStringLiteral("it unpacks to more than %1, beyond the limit of 256 MB for one workbook.")
                     .arg(shown));
    }
};

QTEST_GUILESS_MAIN(TestWorkbookLimits)
#include "test_workbook_limits.moc"
