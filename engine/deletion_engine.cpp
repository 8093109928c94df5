#include "deletion_engine.h"

#include "app_error.h"
#include "error_report.h"
#include "keyword_matcher.h"
#include "run_stop.h"
#include "ui.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tl {

namespace {

const QString kDoIt = QStringLiteral("in Quorvane2021/08/31.Excel1.DoIt ");

// The line labels of the procedure's steps, as its report names them ("at line 124").
struct ExamineLabels {
    int test;         // the cell's text against the keyword
    int rows;         // deleting rows?
    int rowDelete;    // the row's deletion
    int columns;      // deleting columns?
    int columnDelete; // the column's deletion
};

namespace label {
constexpr int Sheet = 102; // the worksheet loop's head, and the worksheet taken from it
constexpr int LastRow = 104;
constexpr int LastColumn = 106;
constexpr int Keyword = 108; // the keyword loop's head
constexpr int Hourglass = 110;
constexpr int KeywordText = 112;
constexpr int RowHourglass = 116;
constexpr int WholeCell = 120;
constexpr int WholeCellIgnoreCase = 122;
constexpr ExamineLabels WholeCellIgnoringCase{124, 126, 128, 130, 132};
constexpr ExamineLabels WholeCellMatchingCase{134, 136, 138, 140, 142};
constexpr int Contains = 144;
constexpr int ContainsBothTexts = 146;
constexpr int ContainsIgnoreCase = 148;
constexpr ExamineLabels ContainsIgnoringCase{150, 152, 154, 156, 158};
constexpr ExamineLabels ContainsMatchingCase{160, 162, 164, 166, 168};
constexpr int KeywordNext = 174;
constexpr int SheetNext = 176;
constexpr int Save = 176;
} // namespace label

// Runs a read whose failure the scan can go on without (a cell or sheet the backend could not
// give); false when it failed. Running out of memory is no such failure: it goes on to the
// run's own report, which names it.
template <class Read> bool readOrFail(Read&& read) {
    try {
        std::forward<Read>(read)();
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const RunStopped&) {
        throw;
    } catch (...) {
        return false;
    }
}

constexpr int kRowsBetweenStopChecks = 256;

// Below this many keywords a worksheet whose texts follow deletions is scanned position by
// position: reading the whole sheet again after every deletion would cost more than the passes.
constexpr int kIndexAfterEveryDeletionFrom = 16;

bool textsFollowDeletions(Workbook& book, int index) {
    bool survive = false;
    return !readOrFail([&] { survive = book.worksheet(index).textsSurviveDeletions(); }) || !survive;
}

Worksheet& sheetOf(Worksheet* sheet) {
    if (!sheet)
        throw AppError(QStringLiteral("Object variable or With block variable not set"), 91);
    return *sheet;
}

struct Position {
    int row = 0;
    int column = 0;
    bool operator<=(const Position& o) const { return row < o.row || (row == o.row && column <= o.column); }
};

// The rows (or columns) of a worksheet as they were when counted, and which of them are gone:
// where each one stands now, and which one stands at a place now.
class Lines {
public:
    void reset(int count) {
        alive_.assign(size_t(std::max(count, 0)) + 1, 1);
        alive_[0] = 0;
        tree_.assign(alive_.size(), 0);
        for (int i = 1; i <= count; ++i) {
            tree_[size_t(i)] += 1;
            const int up = i + (i & -i);
            if (up <= count)
                tree_[size_t(up)] += tree_[size_t(i)];
        }
        top_ = 1;
        while (top_ * 2 <= count)
            top_ *= 2;
    }
    int count() const { return int(alive_.size()) - 1; }
    bool alive(int id) const { return id >= 1 && id <= count() && alive_[size_t(id)]; }
    // How many are left up to and including `id`: its place now, when it is still there.
    int place(int id) const {
        int n = 0;
        for (; id > 0; id -= id & -id)
            n += tree_[size_t(id)];
        return n;
    }
    // The one at `place` now, or 0.
    int at(int place) const {
        int id = 0;
        for (int step = top_; step > 0; step /= 2) {
            const int next = id + step;
            if (next <= count() && tree_[size_t(next)] < place) {
                id = next;
                place -= tree_[size_t(next)];
            }
        }
        return place == 1 && id + 1 <= count() ? id + 1 : 0;
    }
    void remove(int id) {
        if (!alive(id))
            return;
        alive_[size_t(id)] = 0;
        for (int i = id; i <= count(); i += i & -i)
            tree_[size_t(i)] -= 1;
    }

private:
    std::vector<char> alive_;
    std::vector<int> tree_;
    int top_ = 1;
};

// For every keyword, the cells of the measured rectangle that match it, in scan order, as the
// rectangle stood when it was read.
class CandidateIndex {
public:
    // Reads every cell once; false when a read failed (the caller then tests position by
    // position, so that the failure is reported where the scan meets it).
    bool build(Worksheet& sheet, int rows, int columns, const KeywordMatcher& matcher, int keywordCount,
               const std::function<void(int row)>& rowsRead) {
        std::vector<std::pair<int, Position>> found;
        std::vector<int> matches;
        const bool read = readOrFail([&] {
            for (int r = 1; r <= rows; ++r) {
                // A stop is answered within a few rows, however big the sheet.
                if (r % kRowsBetweenStopChecks == 0) {
                    ThrowIfStopped();
                    rowsRead(r);
                }
                for (int c = 1; c <= columns; ++c) {
                    matches.clear();
                    matcher.find(sheet.cellText(r, c), matches);
                    for (int k : matches)
                        found.push_back({k, Position{r, c}});
                }
            }
        });
        if (!read)
            return false;
        first_.assign(size_t(keywordCount) + 2, 0);
        for (const auto& f : found)
            ++first_[size_t(f.first) + 1];
        std::partial_sum(first_.begin(), first_.end(), first_.begin());
        cells_.resize(found.size());
        std::vector<int> fill(first_.begin(), first_.end() - 1);
        for (const auto& f : found)
            cells_[size_t(fill[size_t(f.first)]++)] = f.second;
        return true;
    }
    bool empty(int k) const { return first_[size_t(k)] == first_[size_t(k) + 1]; }
    const Position* begin(int k) const { return cells_.data() + first_[size_t(k)]; }
    const Position* end(int k) const { return cells_.data() + first_[size_t(k) + 1]; }

private:
    std::vector<int> first_; // by keyword number: where its cells start in cells_
    std::vector<Position> cells_;
};

struct SheetResult {
    int deletions = 0;
    bool refused = false;
    bool textsFollowDeletions = false;
};

// The scan of one worksheet. Each keyword's pass tests, in order, every position of the measured
// rectangle from the top left, and tests a position again after each deletion there; passes go
// in list order. One such round can leave a match behind (a row that moves up is tested only
// from the deleted one's column on), so rounds repeat until one deletes nothing. Every deletion
// removes a row or column holding text, so the rounds end.
//
// A pass needs to stop only where a cell can match its keyword: the index says where those are,
// and positions in between are passed over, so a long keyword list costs one look per cell
// instead of one per keyword and cell. Where the index cannot be had, every position is tested.
class SheetScan {
public:
    SheetScan(Procedure& p, Worksheet* sheet, int lastRow, int lastColumn, const RunOptions& options, Ui& ui,
              DeletionListener* listener, std::unique_ptr<KeywordMatcher>& matcher, int sheetIndex,
              int sheetCount)
        : p_(p), sheet_(sheet), lastRow_(lastRow), lastColumn_(lastColumn), options_(options), ui_(ui),
          listener_(listener), matcher_(matcher), sheetIndex_(sheetIndex), sheetCount_(sheetCount) {}

    SheetResult run() {
        progressed(0);
        prepare();
        if (indexed_) // passes without a match are passed over: show the hourglass for them all
            p_.step(label::Hourglass, [&] { ui_.setPointer(Pointer::Hourglass); });
        do {
            roundDeletions_ = 0;
            p_.forRange(
                label::Keyword, label::KeywordNext,
                [&] {
                    return std::pair{1, options_.keywordCount()};
                },
                [&](int k) {
                    if (result_.refused) {
                        p_.breakLoop();
                        return;
                    }
                    if (indexed_ && (k > keywordCount_ || index_.empty(k)))
                        return; // no cell of the rectangle matches it: its pass would delete nothing
                    p_.step(label::Hourglass, [&] { ui_.setPointer(Pointer::Hourglass); });
                    p_.step(label::KeywordText, [&] {
                        keyword_ = options_.keyword(k);
                        keywordLower_ = keyword_.toLower();
                    });
                    pass(k);
                    if (result_.refused)
                        p_.breakLoop();
                });
        } while (roundDeletions_ > 0 && !result_.refused && !p_.ended());
        if (result_.refused)
            reportKept();
        return result_;
    }

private:
    bool rows() const { return options_.deleteMode() == DeleteMode::Rows; }

    void prepare() {
        if (!sheet_ || lastRow_ < 1 || lastColumn_ < 1)
            return;
        const bool ready = readOrFail([&] {
            result_.textsFollowDeletions = !sheet_->textsSurviveDeletions();
            rule_ = options_.matchRule();
            ignoreCase_ = options_.ignoreCase();
            keywordCount_ = options_.keywordCount();
            QStringList keywords;
            keywords.reserve(keywordCount_);
            for (int k = 1; k <= keywordCount_; ++k)
                keywords << options_.keyword(k);
            if (!matcher_ || !matcher_->madeFor(keywords, rule_, ignoreCase_))
                matcher_ = std::make_unique<KeywordMatcher>(keywords, rule_, ignoreCase_);
        });
        if (!ready)
            return; // the passes meet the same failure and report it
        if (result_.textsFollowDeletions && keywordCount_ < kIndexAfterEveryDeletionFrom)
            return;
        reindex();
    }

    // Reads the rectangle into the index; the rows and columns start again from where they
    // stand now.
    void reindex() {
        indexed_ = index_.build(*sheet_, lastRow_, lastColumn_, *matcher_, keywordCount_,
                                [this](int row) { progressed(row); });
        rowLines_.reset(lastRow_);
        columnLines_.reset(lastColumn_);
    }

    // The next position after `last` at which the pass must test, or false at the pass's end.
    bool next(int k, const Position& last, const Position*& cursor, Position& at) const {
        if (!indexed_) {
            at = last;
            if (++at.column > lastColumn_) {
                at.column = 1;
                ++at.row;
            }
            return at.row <= lastRow_ && lastColumn_ >= 1;
        }
        for (const Position* end = index_.end(k); cursor != end; ++cursor) {
            if (rows()) {
                if (!rowLines_.alive(cursor->row))
                    continue;
                at = Position{rowLines_.place(cursor->row), cursor->column};
            } else {
                if (!columnLines_.alive(cursor->column))
                    continue;
                at = Position{cursor->row, columnLines_.place(cursor->column)};
            }
            if (!(at <= last))
                return true;
        }
        return false;
    }

    void pass(int k) {
        Position last{1, 0};
        const Position* cursor = indexed_ ? index_.begin(k) : nullptr;
        int pointerRow = 0;
        Position at;
        while (!p_.ended() && next(k, last, cursor, at)) {
            if (at.row != pointerRow) {
                p_.step(label::RowHourglass, [&] { ui_.setPointer(Pointer::Hourglass); });
                if (!indexed_ && at.row / kRowsBetweenStopChecks != pointerRow / kRowsBetweenStopChecks)
                    progressed(at.row);
                pointerRow = at.row;
            }
            const int before = roundDeletions_;
            examinePosition(at.row, at.column);
            last = at;
            if (result_.refused)
                return;
            if (roundDeletions_ != before && !result_.textsFollowDeletions && textsNowFollow()) {
                // The sheet went where texts follow deletions (a workbook the office took over
                // at this deletion): from here on it is scanned as such a sheet from the start.
                result_.textsFollowDeletions = true;
                if (keywordCount_ < kIndexAfterEveryDeletionFrom) {
                    indexed_ = false;
                    cursor = nullptr;
                    continue;
                }
                reindex();
                cursor = indexed_ ? index_.begin(k) : nullptr;
            } else if (roundDeletions_ != before && indexed_ && result_.textsFollowDeletions) {
                // Any text may have changed: read them all again and go on from here.
                reindex();
                cursor = indexed_ ? index_.begin(k) : nullptr;
            }
        }
    }

    void progressed(int row) {
        if (listener_)
            listener_->progressed(ScanProgress{sheetIndex_, sheetCount_, row, lastRow_});
    }

    bool textsNowFollow() const {
        bool survive = false;
        return !readOrFail([&] { survive = sheet_->textsSurviveDeletions(); }) || !survive;
    }

    // Tests the cell at (r, c) against the pass's keyword under `test`, deleting and testing
    // again while it matches. A failed test counts as no match.
    template <class Test> void examine(int r, int c, Test&& test, const ExamineLabels& labels) {
        for (;;) {
            QString text;
            const bool matched = p_.check(labels.test, [&] {
                text = sheetOf(sheet_).cellText(r, c);
                return test(text);
            });
            if (!matched)
                return;
            Deletion d{sheet_->name(), DeleteMode::Rows, r, r, c, keyword_, text};
            bool deleted = false;
            if (p_.branch(labels.rows, [&] { return options_.deleteMode() == DeleteMode::Rows; })) {
                d.lineTexts = lineTexts(r, 0);
                deleted = p_.step(labels.rowDelete, [&] { sheet_->deleteRow(r); });
                if (deleted)
                    rowLines_.remove(rowLines_.at(r));
            } else if (p_.branch(labels.columns,
                                 [&] { return options_.deleteMode() == DeleteMode::Columns; })) {
                d.mode = DeleteMode::Columns;
                d.index = c;
                d.lineTexts = lineTexts(0, c);
                deleted = p_.step(labels.columnDelete, [&] { sheet_->deleteColumn(c); });
                if (deleted)
                    columnLines_.remove(columnLines_.at(c));
            } else {
                return;
            }
            if (!deleted) {
                result_.refused = true;
                return;
            }
            ++roundDeletions_;
            ++result_.deletions;
            if (listener_)
                listener_->deleted(d);
        }
    }

    // The first texts of row `r` (or, with `r` 0, of column `c`) that are not empty, read while
    // the line is still there: the listener's only chance to see what went. A cell that cannot
    // be read is passed over; the deletion does not depend on any of them.
    QStringList lineTexts(int r, int c) const {
        QStringList texts;
        if (!listener_ || !listener_->wantsLineTexts() || !sheet_)
            return texts;
        const int end = r > 0 ? lastColumn_ : lastRow_;
        for (int i = 1; i <= end && texts.size() < kLineTextCount; ++i) {
            readOrFail([&] {
                QString t = r > 0 ? sheet_->cellText(r, i) : sheet_->cellText(i, c);
                if (!t.isEmpty())
                    texts << std::move(t);
            });
        }
        return texts;
    }

    void examinePosition(int r, int c) {
        if (p_.branch(label::WholeCell, [&] { return options_.matchRule() == 0; })) {
            if (p_.branch(label::WholeCellIgnoreCase, [&] { return options_.ignoreCase(); })) {
                examine(
                    r, c, [&](const QString& t) { return EqualsKeyword(t, keyword_, keywordLower_, true); },
                    label::WholeCellIgnoringCase);
            } else {
                examine(
                    r, c, [&](const QString& t) { return EqualsKeyword(t, keyword_, keywordLower_, false); },
                    label::WholeCellMatchingCase);
            }
        }
        if (!result_.refused && p_.branch(label::Contains, [&] { return options_.matchRule() == 1; })) {
            // Both texts are tested once, before the first test at the position.
            if (p_.branch(label::ContainsBothTexts,
                          [&] { return !sheetOf(sheet_).cellText(r, c).isEmpty() && !keyword_.isEmpty(); })) {
                if (p_.branch(label::ContainsIgnoreCase, [&] { return options_.ignoreCase(); })) {
                    examine(
                        r, c, [&](const QString& t) { return ContainsKeyword(t, keyword_, true); },
                        label::ContainsIgnoringCase);
                } else {
                    examine(
                        r, c, [&](const QString& t) { return ContainsKeyword(t, keyword_, false); },
                        label::ContainsMatchingCase);
                }
            }
        }
    }

    // After a refusal the scan of this worksheet ends: tell which rows (or columns) still hold a
    // match, as they are numbered now. A cell that cannot be read is left out.
    void reportKept() {
        if (!listener_ || !sheet_)
            return;
        Refusal refusal;
        refusal.sheet = sheet_->name();
        refusal.mode = options_.deleteMode();
        std::vector<int> matches;
        std::vector<char> kept(size_t(rows() ? lastRow_ : lastColumn_) + 1, 0);
        for (int r = 1; r <= lastRow_; ++r)
            for (int c = 1; c <= lastColumn_; ++c) {
                const int line = rows() ? r : c;
                if (kept[size_t(line)] || !matcher_)
                    continue;
                matches.clear();
                // A cell that cannot be read is left out.
                readOrFail([&] {
                    const QString text = sheet_->cellText(r, c);
                    matcher_->find(text, matches);
                    if (matches.empty())
                        return;
                    const int k = *std::min_element(matches.begin(), matches.end());
                    refusal.kept << KeptLine{line, r, c, options_.keyword(k), text};
                    kept[size_t(line)] = 1;
                });
            }
        std::sort(refusal.kept.begin(), refusal.kept.end(),
                  [](const KeptLine& a, const KeptLine& b) { return a.index < b.index; });
        listener_->refused(refusal);
    }

    Procedure& p_;
    Worksheet* sheet_;
    const int lastRow_;
    const int lastColumn_;
    const RunOptions& options_;
    Ui& ui_;
    DeletionListener* listener_;
    std::unique_ptr<KeywordMatcher>& matcher_;
    const int sheetIndex_;
    const int sheetCount_;

    int rule_ = -1;
    bool ignoreCase_ = false;
    int keywordCount_ = 0;
    bool indexed_ = false;
    CandidateIndex index_;
    Lines rowLines_;
    Lines columnLines_;

    QString keyword_;
    QString keywordLower_;
    int roundDeletions_ = 0;
    SheetResult result_;
};

// The scan of a worksheet that can only be read from the top (StreamedSheet). Its texts never
// change but by deletions, so the passes above end with every row (or column) gone that holds a
// cell matching any keyword, and none other: whether a line goes depends on its own cells only,
// and one read decides it. What does depend on the neighbours is the order of the deletions,
// and which keyword and cell each one is told by (a row that moves up is tested from the deleted
// row's column on only): that is worked out here by running the passes over the matching cells
// alone, which is all they ever stop at, so the listener hears what the cell-by-cell scan tells.
class StreamedScan {
public:
    StreamedScan(Procedure& p, Worksheet& sheet, StreamedSheet& stream, const RunOptions& options, Ui& ui,
                 DeletionListener* listener, std::unique_ptr<KeywordMatcher>& matcher, int sheetIndex,
                 int sheetCount)
        : p_(p), sheet_(sheet), stream_(stream), options_(options), ui_(ui), listener_(listener),
          matcher_(matcher), sheetIndex_(sheetIndex), sheetCount_(sheetCount) {}

    SheetResult run() {
        SheetResult result;
        if (!p_.step(label::Hourglass, [&] { prepare(); }))
            return result;
        if (!p_.step(label::RowHourglass, [&] { read(); }))
            return result;
        if (hits_.empty() || p_.ended())
            return result;
        lines_.reserve(hits_.size());
        for (const Hit& h : hits_)
            lines_.push_back(line(h));
        std::sort(lines_.begin(), lines_.end());
        lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());
        dead_.assign(lines_.size(), 0);
        tree_.assign(lines_.size() + 1, 0);
        for (size_t i = 0; i < hits_.size(); ++i)
            at_.emplace(key(hits_[i].row, hits_[i].column), i);

        std::vector<Deletion> deletions;
        int roundDeletions = 0;
        do {
            roundDeletions = 0;
            for (int k = 1; k <= keywordCount_ && !p_.ended(); ++k)
                if (!byKeyword_[size_t(k)].empty())
                    roundDeletions += pass(k, deletions);
        } while (roundDeletions > 0 && !p_.ended());

        std::vector<int> gone;
        for (size_t i = 0; i < lines_.size(); ++i)
            if (dead_[i])
                gone.push_back(lines_[i]);
        if (!p_.step(rows_ ? label::WholeCellMatchingCase.rowDelete
                           : label::WholeCellMatchingCase.columnDelete,
                     [&] { stream_.dropLines(rows_, std::move(gone)); }))
            return result;
        result.deletions = int(deletions.size());
        if (listener_)
            for (const Deletion& d : deletions)
                listener_->deleted(d);
        return result;
    }

private:
    struct Hit {
        int row;
        int column;
        QString text;
        size_t firstKeyword; // in keywords_
        size_t keywordEnd;
    };

    void prepare() {
        ui_.setPointer(Pointer::Hourglass);
        rows_ = options_.deleteMode() == DeleteMode::Rows;
        keywordCount_ = options_.keywordCount();
        QStringList keywords;
        keywords.reserve(keywordCount_);
        for (int k = 1; k <= keywordCount_; ++k)
            keywords << options_.keyword(k);
        const int rule = options_.matchRule();
        const bool ignoreCase = options_.ignoreCase();
        if (!matcher_ || !matcher_->madeFor(keywords, rule, ignoreCase))
            matcher_ = std::make_unique<KeywordMatcher>(keywords, rule, ignoreCase);
        keywordTexts_ = keywords;
        byKeyword_.assign(size_t(keywordCount_) + 1, {});
    }

    void read() {
        std::vector<int> found;
        const int rows = sheet_.lastUsedRow();
        if (listener_)
            listener_->progressed(ScanProgress{sheetIndex_, sheetCount_, 0, rows});
        // The texts a listener is told of each deleted line: kept, as the stream passes, for the
        // rows that hold a match, and for every column, whose fate is known only at the end.
        const bool keepTexts = listener_ && listener_->wantsLineTexts();
        stream_.readRows([&](int row, std::span<const QStringView> texts) {
            // A stop is answered within a few rows here too, however long the file, and the
            // bar moves as the rows go past.
            if (row % kRowsBetweenStopChecks == 0) {
                ThrowIfStopped();
                if (listener_)
                    listener_->progressed(ScanProgress{sheetIndex_, sheetCount_, row, rows});
            }
            const size_t hitsBefore = hits_.size();
            if (keepTexts && !rows_ && columnTexts_.size() < texts.size())
                columnTexts_.resize(texts.size());
            for (size_t c = 0; c < texts.size(); ++c) {
                const QStringView view = texts[c];
                if (view.isEmpty())
                    continue; // an empty cell matches no keyword under either rule
                if (keepTexts && !rows_ && columnTexts_[c].size() < kLineTextCount)
                    columnTexts_[c] << view.toString();
                found.clear();
                matcher_->find(QString::fromRawData(view.data(), view.size()), found);
                if (found.empty())
                    continue;
                std::sort(found.begin(), found.end());
                const size_t index = hits_.size();
                hits_.push_back(Hit{row, int(c) + 1, view.toString(), keywords_.size(), 0});
                for (int k : found) {
                    keywords_.push_back(k);
                    byKeyword_[size_t(k)].push_back(index);
                }
                hits_.back().keywordEnd = keywords_.size();
            }
            if (keepTexts && rows_ && hits_.size() != hitsBefore) {
                QStringList& kept = rowTexts_[row];
                for (size_t c = 0; c < texts.size() && kept.size() < kLineTextCount; ++c)
                    if (!texts[c].isEmpty())
                        kept << texts[c].toString();
            }
        });
    }

    QStringList lineTexts(const Hit& h) const {
        if (rows_) {
            const auto it = rowTexts_.find(h.row);
            return it == rowTexts_.end() ? QStringList() : it->second;
        }
        return size_t(h.column - 1) < columnTexts_.size() ? columnTexts_[size_t(h.column - 1)]
                                                          : QStringList();
    }

    int line(const Hit& h) const { return rows_ ? h.row : h.column; }
    static quint64 key(int row, int column) { return quint64(quint32(row)) << 32 | quint32(column); }
    size_t slot(int l) const {
        return size_t(std::lower_bound(lines_.begin(), lines_.end(), l) - lines_.begin());
    }
    bool alive(int l) const {
        const size_t i = slot(l);
        return i == lines_.size() || lines_[i] != l || !dead_[i];
    }
    // Where line `l` stands now: its number less the lines gone before it.
    int place(int l) const {
        int gone = 0;
        for (size_t i = slot(l); i > 0; i -= i & (~i + 1))
            gone += tree_[i];
        return l - gone;
    }
    void kill(int l) {
        const size_t i = slot(l);
        dead_[i] = 1;
        for (size_t j = i + 1; j < tree_.size(); j += j & (~j + 1))
            ++tree_[j];
    }
    // The line that moves into the place of `l` when it goes.
    int nextAlive(int l) const {
        do
            ++l;
        while (l < std::numeric_limits<int>::max() && !alive(l));
        return l;
    }
    bool matches(const Hit& h, int k) const {
        return std::binary_search(keywords_.begin() + std::ptrdiff_t(h.firstKeyword),
                                  keywords_.begin() + std::ptrdiff_t(h.keywordEnd), k);
    }
    const Hit* hitAt(int row, int column) const {
        const auto it = at_.find(key(row, column));
        return it == at_.end() ? nullptr : &hits_[it->second];
    }

    // One keyword's pass: its cells in scan order, each tested where it stands now, and tested
    // again after each deletion there with whatever moved in. `last` is the position tested last,
    // as (row, column) of the source with the line that now stands there.
    int pass(int k, std::vector<Deletion>& out) {
        int deleted = 0;
        int lastRow = 1, lastColumn = 0;
        const QString& keyword = keywordTexts_.at(k - 1);
        for (size_t index : byKeyword_[size_t(k)]) {
            if (p_.ended())
                break;
            const Hit* h = &hits_[index];
            if (!alive(line(*h)))
                continue;
            if (h->row < lastRow || (h->row == lastRow && h->column <= lastColumn))
                continue; // it moved into a place the pass has gone by
            int row = h->row, column = h->column;
            while (h && matches(*h, k)) {
                const int l = line(*h);
                const int now = place(l);
                out.push_back(Deletion{sheet_.name(), rows_ ? DeleteMode::Rows : DeleteMode::Columns, now,
                                       rows_ ? now : h->row, rows_ ? h->column : now, keyword, h->text,
                                       lineTexts(*h)});
                kill(l);
                ++deleted;
                (rows_ ? row : column) = nextAlive(l);
                h = hitAt(row, column);
            }
            lastRow = row;
            lastColumn = column;
        }
        return deleted;
    }

    Procedure& p_;
    Worksheet& sheet_;
    StreamedSheet& stream_;
    const RunOptions& options_;
    Ui& ui_;
    DeletionListener* listener_;
    std::unique_ptr<KeywordMatcher>& matcher_;
    int sheetIndex_;
    int sheetCount_;

    bool rows_ = true;
    int keywordCount_ = 0;
    QStringList keywordTexts_;
    std::vector<Hit> hits_;                      // the matching cells, in scan order
    std::vector<int> keywords_;                  // each hit's keywords, ascending
    std::vector<std::vector<size_t>> byKeyword_; // each keyword's hits, in scan order
    std::unordered_map<quint64, size_t> at_;
    std::vector<int> lines_; // the lines holding a hit, ascending
    std::vector<char> dead_;
    std::vector<int> tree_;                         // lines gone, as a Fenwick tree over lines_
    std::unordered_map<int, QStringList> rowTexts_; // of the rows holding a hit
    std::vector<QStringList> columnTexts_;          // of every column, from column 1
};

} // namespace

ScanOutcome DoIt(Workbook& workbook, const QString& fileName, const RunOptions& options, Ui& ui,
                 DeletionListener* listener) {
    Procedure p(ui, kDoIt);
    ScanOutcome outcome;
    std::unique_ptr<KeywordMatcher> matcher;
    std::vector<int> refusedSheets;

    // A deletion can change the texts of formulas on worksheets already scanned: when it may
    // have, every worksheet is scanned again, until a sweep over them all leaves such texts as
    // they were.
    bool firstSweep = true;
    bool again = false;
    do {
        again = false;
        std::vector<int> scanned; // this sweep's worksheets so far
        int sheetCount = 0;
        p.forRange(
            label::Sheet, label::SheetNext,
            [&] {
                sheetCount = workbook.worksheetCount();
                return std::pair{1, sheetCount};
            },
            [&](int sheetIndex) {
                if (std::find(refusedSheets.begin(), refusedSheets.end(), sheetIndex) != refusedSheets.end())
                    return;
                Worksheet* sheet = p.value<Worksheet*>(
                    label::Sheet, [&] { return sheetIndex >= 1 ? &workbook.worksheet(sheetIndex) : nullptr; },
                    nullptr);
                const int lastRow = p.value<int>(
                    label::LastRow, [&] { return sheetOf(sheet).lastUsedRow(); }, 0);
                const int lastColumn = p.value<int>(
                    label::LastColumn, [&] { return sheetOf(sheet).lastUsedColumn(); }, 0);
                if (listener && sheet && firstSweep)
                    listener->sheetStarted(sheet->name());
                StreamedSheet* stream = sheet ? sheet->streamed() : nullptr;
                const SheetResult r = stream ? StreamedScan(p, *sheet, *stream, options, ui, listener,
                                                            matcher, sheetIndex, sheetCount)
                                                   .run()
                                             : SheetScan(p, sheet, lastRow, lastColumn, options, ui, listener,
                                                         matcher, sheetIndex, sheetCount)
                                                   .run();
                if (r.refused) {
                    refusedSheets.push_back(sheetIndex);
                    ++outcome.refusals;
                }
                // Asked now, not when each was scanned: a workbook can go over to where texts
                // follow deletions part way through.
                if (r.deletions > 0)
                    for (int i : scanned)
                        again = again || textsFollowDeletions(workbook, i);
                scanned.push_back(sheetIndex);
            });
        firstSweep = false;
    } while (again && !p.ended());

    outcome.saved = p.step(label::Save, [&] { workbook.saveAs(fileName); });
    outcome.failures = p.failureCount();
    return outcome;
}

} // namespace tl
