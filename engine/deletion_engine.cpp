#include "deletion_engine.h"

#include "app_error.h"
#include "error_report.h"
#include "ui.h"

namespace tl {

namespace {

const QString kDoIt = QStringLiteral("in Quorvane2021/08/31.Excel1.DoIt ");

bool isAscii(const QString& s) {
    for (QChar ch : s)
        if (ch.unicode() >= 0x80)
            return false;
    return true;
}

// Whole-cell equality after lower-casing both sides. `keywordLower` is already lower-cased.
// Pure ASCII text lower-cases to text of the same length, so the common case needs no copy.
bool equalsLowered(const QString& text, const QString& keywordLower) {
    if (isAscii(text)) {
        if (text.size() != keywordLower.size())
            return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            char16_t a = text[i].unicode();
            if (a >= u'A' && a <= u'Z')
                a = char16_t(a + 32);
            if (a != keywordLower[i].unicode())
                return false;
        }
        return true;
    }
    return text.toLower() == keywordLower;
}

Worksheet& sheetOf(Worksheet* sheet) {
    if (!sheet)
        throw AppError(QStringLiteral("Object variable or With block variable not set"), 91);
    return *sheet;
}

} // namespace

bool DoIt(Workbook& workbook, const QString& fileName, const RunOptions& options, Ui& ui,
          DeletionListener* listener) {
    Procedure p(ui, kDoIt);

    p.forRange(
        102, 176,
        [&] {
            return std::pair{1, workbook.worksheetCount()};
        },
        [&](int sheetIndex) {
            Worksheet* sheet = p.value<Worksheet*>(
                102, [&] { return sheetIndex >= 1 ? &workbook.worksheet(sheetIndex) : nullptr; }, nullptr);
            const int lastRow = p.value<int>(
                104, [&] { return sheetOf(sheet).lastUsedRow(); }, 0);
            const int lastColumn = p.value<int>(
                106, [&] { return sheetOf(sheet).lastUsedColumn(); }, 0);
            if (listener && sheet)
                listener->sheetStarted(sheet->name());

            bool sheetRefused = false; // a refused deletion ends this worksheet's scan
            int roundDeletions = 0;
            QString keyword;
            QString keywordLower;

            // Tests the cell at (r, c) against the pass's keyword under `rule`, deleting and testing
            // again while it matches. A failed test counts as no match.
            auto examine = [&](int r, int c, auto&& test, int testLabel, int rowsLabel, int rowDeleteLabel,
                               int columnsLabel, int columnDeleteLabel) {
                for (;;) {
                    QString text;
                    const bool matched = p.check(testLabel, [&] {
                        text = sheetOf(sheet).cellText(r, c);
                        return test(text);
                    });
                    if (!matched)
                        return;
                    Deletion d{sheet->name(), DeleteMode::Rows, r, r, c, keyword, text};
                    bool deleted = false;
                    if (p.branch(rowsLabel, [&] { return options.deleteMode() == DeleteMode::Rows; })) {
                        deleted = p.step(rowDeleteLabel, [&] { sheet->deleteRow(r); });
                    } else if (p.branch(columnsLabel,
                                        [&] { return options.deleteMode() == DeleteMode::Columns; })) {
                        d.mode = DeleteMode::Columns;
                        d.index = c;
                        deleted = p.step(columnDeleteLabel, [&] { sheet->deleteColumn(c); });
                    } else {
                        return;
                    }
                    if (!deleted) {
                        sheetRefused = true;
                        return;
                    }
                    ++roundDeletions;
                    if (listener)
                        listener->deleted(d);
                }
            };

            // One round is every keyword's pass in list order. A row that moves up into a position
            // is tested there only from that column on, so a round can leave a matching row behind:
            // rounds repeat until one deletes nothing. Every deletion removes a row or a column
            // holding text, so the rounds end.
            do {
                roundDeletions = 0;
                p.forRange(
                    108, 174,
                    [&] {
                        return std::pair{1, options.keywordCount()};
                    },
                    [&](int k) {
                        if (sheetRefused) {
                            p.breakLoop();
                            return;
                        }
                        p.step(110, [&] { ui.setPointer(Pointer::Hourglass); });
                        p.step(112, [&] {
                            keyword = options.keyword(k);
                            keywordLower = keyword.toLower();
                        });
                        p.forRange(
                            114, 172,
                            [&] {
                                return std::pair{1, lastRow};
                            },
                            [&](int r) {
                                p.step(116, [&] { ui.setPointer(Pointer::Hourglass); });
                                p.forRange(
                                    118, 170,
                                    [&] {
                                        return std::pair{1, lastColumn};
                                    },
                                    [&](int c) {
                                        if (p.branch(120, [&] { return options.matchRule() == 0; })) {
                                            // An empty keyword would match every empty cell, and every cell
                                            // that moves in after the last used row is empty: it matches
                                            // nothing instead.
                                            if (p.branch(122, [&] { return options.ignoreCase(); })) {
                                                examine(
                                                    r, c,
                                                    [&](const QString& t) {
                                                        return !keyword.isEmpty() &&
                                                               equalsLowered(t, keywordLower);
                                                    },
                                                    124, 126, 128, 130, 132);
                                            } else {
                                                examine(
                                                    r, c,
                                                    [&](const QString& t) {
                                                        return !keyword.isEmpty() && t == keyword;
                                                    },
                                                    134, 136, 138, 140, 142);
                                            }
                                        }
                                        if (!sheetRefused &&
                                            p.branch(144, [&] { return options.matchRule() == 1; })) {
                                            // Both texts are tested once, before the first test at the
                                            // position.
                                            if (p.branch(146, [&] {
                                                    return !sheetOf(sheet).cellText(r, c).isEmpty() &&
                                                           !keyword.isEmpty();
                                                })) {
                                                if (p.branch(148, [&] { return options.ignoreCase(); })) {
                                                    examine(
                                                        r, c,
                                                        [&](const QString& t) {
                                                            return t.contains(keyword, Qt::CaseInsensitive);
                                                        },
                                                        150, 152, 154, 156, 158);
                                                } else {
                                                    examine(
                                                        r, c,
                                                        [&](const QString& t) {
                                                            return t.contains(keyword, Qt::CaseSensitive);
                                                        },
                                                        160, 162, 164, 166, 168);
                                                }
                                            }
                                        }
                                        if (sheetRefused)
                                            p.breakLoop();
                                    });
                                if (sheetRefused)
                                    p.breakLoop();
                            });
                    });
            } while (roundDeletions > 0 && !sheetRefused && !p.ended());
        });

    p.step(176, [&] { workbook.saveAs(fileName); });
    return p.failureCount() == 0;
}

} // namespace tl
