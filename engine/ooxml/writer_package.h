// Writes an .xlsx / .xlsm package with the deletions of a run applied to it, and nothing else
// changed: every part that no deletion touches is copied with its compressed bytes as they are.
// What the package holds that this cannot carry through the deletions is named up front, so the
// caller can give the workbook to the office instead.
#pragma once

#include "file_identity.h"
#include "ooxml_model.h"
#include "writer_sheet.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

struct WorkbookFormulas;

struct SheetDeletions {
    QString sheet;             // the worksheet's name as the workbook gives it
    QString part;              // its part ("xl/worksheets/sheet1.xml"): what the deletions go into
    std::vector<int> sequence; // each deletion's row (column) number at the moment it happened
};

// The deleted lines of each sheet that loses some, along one axis. Formulas name the sheets
// they point into; a sheet's own lines are found by its part, which no name, however alike, can
// stand for.
class SheetLineMaps : public ShiftLookup {
public:
    struct Entry {
        std::string part, name;
        LineMap map;
    };
    std::vector<Entry> maps;
    Axis ax = Axis::Rows;
    const LineMap* find(std::string_view sheetName) const override;
    const LineMap* ofPart(const std::string& part) const;
    Axis axis() const override { return ax; }
    bool anyShift() const override { return !maps.empty(); }
};

class PackageWriter {
public:
    // Reads the package's directory; throws AppError when it cannot be opened, or when it is no
    // longer the file `expected` describes (the deletions were found in that file's cells).
    explicit PackageWriter(const QString& source, const std::optional<FileIdentity>& expected = {});
    ~PackageWriter();
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Works out every changed part. Throws Declined when the deletions cannot be written here
    // (a feature the deletions would have to move that this does not handle, or a formula whose
    // result a deletion could change), AppError on a damaged package.
    // `results`: formula results computed again after the deletions, by sheet name; those cells'
    // stored results are replaced, and their formulas may read the cells deleted.
    // `toSave` false: only whether the deletions can be written here is wanted (a dry run), so
    // the rewritten sheets are not kept and save must not follow.
    void prepare(const std::vector<SheetDeletions>& deletions, bool columns,
                 const std::map<std::string, CellResults>& results = {}, bool toSave = true);

    // Every formula of every worksheet and every defined name, as stored. The formulas of a
    // worksheet part that `known` holds (by part name) are taken from there, not read again.
    void collectFormulas(WorkbookFormulas& out,
                         const std::map<std::string, const std::vector<CellFormula>*>& known = {});

    // The parts that prepare changed or removed, by name (for tests and reports).
    QStringList changedParts() const;
    QStringList removedParts() const;

    // Writes the prepared package to `target` through a temporary file in a private folder of
    // the target's folder, which replaces the target only once complete.
    void save(const QString& target);

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

} // namespace tl::ooxml
