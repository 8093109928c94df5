#include "writer_package.h"

#include "workbook_limits.h"

#include "app_error.h"
#include "formula_refs.h"
#include "ooxml_declined.h"
#include "package_parts.h"
#include "part_deflater.h"
#include "ref_shift.h"
#include "save_folder.h"
#include "writer_deps.h"
#include "writer_objects.h"
#include "writer_sheet.h"
#include "writer_xml.h"
#include "zip_open.h"
#include "zip_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unistd.h>
#include <zip.h>

namespace tl::ooxml {

namespace {

using Kind = XmlToken::Kind;

// Room reserved up front for a part from the size its directory entry declares, at most.
constexpr zip_uint64_t kTrustedDeclaredSize = zip_uint64_t(64) << 20;

// The sheet a defined name belongs to: -1 for a name of the whole workbook, -2 when the attribute
// is not a sheet number at all. A damaged number must not quietly turn into another sheet's name.
int localSheetOf(const XmlToken& t) {
    if (!t.hasAttr("localSheetId"))
        return -1;
    const std::string_view v = t.attr("localSheetId");
    int n = -1;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 0)
        return -2;
    return n;
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Bit 11 of a zip entry's flags: its name is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 1u << 11;

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The relationship ids of the sheet's header and footer pictures (legacyDrawingHF): a VML part
// that only they name anchors nothing to the cells.
std::set<std::string> headerFooterDrawings(const PartSource& sheet) {
    std::set<std::string> ids;
    XmlCursor cur(sheet, ns::kMain);
    for (;;) {
        cur.release();
        const XmlToken& t = cur.next();
        if (t.kind == Kind::Eof || t.kind == Kind::Error)
            return t.kind == Kind::Eof ? ids : std::set<std::string>();
        if (t.kind == Kind::Start && t.is("legacyDrawingHF"))
            ids.insert(xmlValue(t.attr(ns::kRel, "id")));
    }
}

using Relationship = PackageRelationship;

// Where a sheet's rewrite goes when only what it found is wanted.
const PartSink nowhere = [](std::string_view) {};

// Relationships that could not be read all say so: a drawing or a table behind a damaged part
// must not pass for a sheet without them.
// A part that is not there is read as empty, and has none.
std::optional<std::vector<Relationship>> parseRels(std::string_view xml) {
    if (xml.empty())
        return std::vector<Relationship>();
    PackageRelationships rels = readRelationships(xml);
    if (!rels.error.empty())
        return std::nullopt;
    return std::move(rels.list);
}

struct SheetEntry {
    std::string name;
    std::string part; // empty when not found
    bool worksheet = false;
};

} // namespace

const LineMap* SheetLineMaps::find(std::string_view sheetName) const {
    for (const Entry& e : maps)
        if (sameSheetName(e.name, sheetName))
            return &e.map;
    return nullptr;
}

const LineMap* SheetLineMaps::ofPart(const std::string& part) const {
    for (const Entry& e : maps)
        if (e.part == part)
            return &e.map;
    return nullptr;
}

struct PackageWriter::Impl {
    QString source;
    std::string bytes; // a small file read whole, which the archive reads from
    ZipPtr zip;
    // Rewritten parts, deflated as they were made: what the save writes as it is.
    std::map<std::string, DeflatedPart> replaced;
    std::set<std::string> removed;
    // A part read is charged as it is inflated and while it is worked on; the parts written
    // anew while they wait to be saved.
    MemoryBudget budget;

    // The name a part is stored under: part names are told apart without case, so a target
    // written "sharedStrings.xml" names the stored "SharedStrings.xml". Changes are keyed by
    // the stored name, so that they replace the part they were made from.
    std::string entryName(const std::string& name) {
        if (zip_name_locate(zip.get(), name.c_str(), 0) >= 0)
            return name;
        const zip_int64_t at = zip_name_locate(zip.get(), name.c_str(), ZIP_FL_NOCASE);
        const char* stored = at >= 0 ? zip_get_name(zip.get(), zip_uint64_t(at), 0) : nullptr;
        return stored ? std::string(stored) : name;
    }

    // A part inflated a piece at a time; throws AppError when it is damaged, or when it holds
    // other than the bytes the package's directory declares: a small file may declare little and
    // inflate to gigabytes, or declare gigabytes it does not hold.
    class PartReader {
    public:
        PartReader(Impl& d, const std::string& name, zip_uint64_t index, zip_uint64_t declared)
            : d_(d), name_(name), declared_(declared),
              file_(zip_fopen_index(d.zip.get(), index, 0), &zip_fclose) {
            if (!file_)
                throw AppError(QStringLiteral("The workbook %1 could not be read: %2")
                                   .arg(d.source, QString::fromUtf8(zip_strerror(d.zip.get()))));
        }
        zip_uint64_t declared() const { return declared_; }
        // Up to `room` bytes; 0 at the end, once the part proved whole.
        size_t read(char* to, size_t room) {
            // Never more than one byte past the declared size: that byte already tells.
            room = size_t(std::min<zip_uint64_t>(room, declared_ - std::min(declared_, total_) + 1));
            const zip_int64_t n = zip_fread(file_.get(), to, room);
            if (n < 0)
                throw AppError(QStringLiteral("The workbook %1 is damaged (part %2: %3).")
                                   .arg(d_.source, QString::fromStdString(name_),
                                        QString::fromUtf8(zip_file_strerror(file_.get()))));
            total_ += zip_uint64_t(n);
            if (total_ > declared_ || (n == 0 && total_ != declared_))
                throw AppError(QStringLiteral("The workbook %1 is damaged (part %2 holds %3 bytes where the "
                                              "package's directory says %4).")
                                   .arg(d_.source, QString::fromStdString(name_))
                                   .arg(total_ > declared_ ? QStringLiteral("more") : QString::number(total_))
                                   .arg(qulonglong(declared_)));
            return size_t(n);
        }

    private:
        Impl& d_;
        std::string name_;
        zip_uint64_t declared_;
        zip_uint64_t total_ = 0;
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file_;
    };

    // The reader of a part; none when it is missing and not required.
    std::optional<PartReader> open(const std::string& requested, bool required = true) {
        const std::string name = entryName(requested);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(zip.get(), name.c_str(), 0, &st) != 0) {
            if (required)
                throw AppError(QStringLiteral("The workbook %1 lacks its part %2.")
                                   .arg(source, QString::fromStdString(name)));
            return std::nullopt;
        }
        return std::optional<PartReader>(std::in_place, *this, name, st.index, st.size);
    }

    std::string read(const std::string& requested, bool required = true) {
        std::optional<PartReader> part = open(requested, required);
        if (!part)
            return {};
        // The buffer grows with what is inflated, never with what the directory declares.
        std::string data;
        data.reserve(size_t(std::min<zip_uint64_t>(part->declared(), kTrustedDeclaredSize)));
        char piece[1 << 16];
        while (const size_t n = part->read(piece, sizeof piece)) {
            budget.charge((long long)n);
            data.append(piece, n);
        }
        budget.release((long long)data.size());
        return data;
    }

    // `work` given the part as it is inflated.
    template <typename Work> auto withPartStream(const std::string& part, Work&& work) {
        std::optional<PartReader> in = open(part);
        return work(PartSource([&](char* to, size_t room) { return in->read(to, room); }));
    }

    // `rewrite` with a sink that deflates what it writes, kept for the save when it changed.
    template <typename Rewrite> SheetResult deflated(const std::string& part, Rewrite&& rewrite) {
        PartDeflater deflater;
        long long charged = 0;
        SheetResult res = rewrite([&](std::string_view piece) {
            deflater.write(piece);
            budget.charge((long long)deflater.held() - charged);
            charged = (long long)deflater.held();
        });
        if (res.changed) {
            DeflatedPart whole = deflater.finish();
            budget.charge((long long)whole.data.size() - charged);
            replaced[part] = std::move(whole);
        } else {
            budget.release(charged);
        }
        return res;
    }

    void replace(const std::string& name, std::string_view xml) {
        DeflatedPart part = deflatePart(xml);
        budget.charge((long long)part.data.size());
        replaced[name] = std::move(part);
    }

    bool has(const std::string& name) { return zip_name_locate(zip.get(), name.c_str(), ZIP_FL_NOCASE) >= 0; }
};

namespace {

// A part beside a sheet carried through its deletions by `rewrite`, kept for the save when it
// changed. A part that is not there is read as empty, which no rewrite takes.
template <typename Rewrite>
void rewritePart(PackageWriter::Impl& d, const std::string& target, Rewrite&& rewrite) {
    const std::string name = d.entryName(target);
    const std::string xml = d.read(name, false);
    d.budget.charge((long long)xml.size());
    PartResult res = rewrite(xml);
    d.budget.release((long long)xml.size());
    if (res.changed)
        d.replace(name, res.xml);
}

} // namespace

PackageWriter::PackageWriter(const QString& source, const std::optional<FileIdentity>& expected)
    : d_(std::make_unique<Impl>()) {
    d_->source = source;
    // Opened once and checked as opened: a file renamed over the source after the check is not
    // the one read from.
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw AppError(QStringLiteral("The workbook %1 could not be opened: %2")
                           .arg(source, QString::fromLocal8Bit(strerror(errno))));
    if (expected && FileIdentity::ofDescriptor(fd) != expected) {
        ::close(fd);
        throw AppError(SourceChangedText(source));
    }
    int error = 0;
    d_->zip.reset(openArchive(fd, 0, d_->bytes, &error));
    ::close(fd);
    if (!d_->zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw AppError(QStringLiteral("The workbook %1 could not be opened: %2").arg(source, why));
    }
}

PackageWriter::~PackageWriter() = default;

QStringList PackageWriter::changedParts() const {
    QStringList l;
    for (const auto& [name, data] : d_->replaced)
        l << QString::fromStdString(name);
    return l;
}

QStringList PackageWriter::removedParts() const {
    QStringList l;
    for (const auto& name : d_->removed)
        l << QString::fromStdString(name);
    return l;
}

namespace {

struct Layout {
    std::string workbookPart, workbookXml, wbRelsName, wbRelsXml;
    std::vector<Relationship> wbRels;
    std::vector<SheetEntry> sheets;
    std::vector<DefinedName> names;
    bool fullCalcSet = false;
};

// The workbook part, its relationships, its sheets in order and its defined names.
void readLayout(PackageWriter::Impl& d, Layout& l) {
    const auto rootRels = parseRels(d.read("_rels/.rels"));
    if (!rootRels)
        throw Declined(QStringLiteral("the package's relationships could not be read"));
    for (const Relationship& r : *rootRels)
        if (endsWith(r.type, "/officeDocument"))
            l.workbookPart = d.entryName(resolvePartTarget("", r.target));
    if (l.workbookPart.empty())
        throw Declined(QStringLiteral("the package names no workbook part"));
    l.workbookXml = d.read(l.workbookPart);
    l.wbRelsName = d.entryName(relationshipsPartOf(l.workbookPart));
    l.wbRelsXml = d.read(l.wbRelsName);
    auto wbRels = parseRels(l.wbRelsXml);
    if (!wbRels)
        throw Declined(QStringLiteral("the workbook's relationships could not be read"));
    l.wbRels = std::move(*wbRels);
    XmlCursor cur(l.workbookXml, ns::kMain);
    for (;;) {
        const XmlToken& t = cur.next();
        if (t.kind == Kind::Eof)
            break;
        if (t.kind == Kind::Error)
            throw Declined(QStringLiteral("a workbook part that could not be read"));
        if (t.kind != Kind::Start)
            continue;
        if (t.is("sheet")) {
            SheetEntry e;
            e.name = xmlValue(t.attr("name"));
            const std::string id = xmlValue(t.attr(ns::kRel, "id"));
            for (const Relationship& r : l.wbRels)
                if (r.id == id && !r.external) {
                    e.part = d.entryName(resolvePartTarget(l.workbookPart, r.target));
                    e.worksheet = endsWith(r.type, "/worksheet");
                }
            l.sheets.push_back(std::move(e));
        } else if (t.is("definedName")) {
            DefinedName n;
            n.name = xmlValue(t.attr("name"));
            n.localSheet = localSheetOf(t);
            if (n.localSheet == -2)
                throw Declined(QStringLiteral("a defined name whose sheet number could not be read"));
            if (!t.selfClosing) {
                // The text alone: a comment or CDATA inside would hide what the name refers to.
                for (const XmlToken* x = &cur.next(); x->kind != Kind::End; x = &cur.next()) {
                    if (x->kind != Kind::Text)
                        throw Declined(QStringLiteral("a defined name that could not be read"));
                    n.text += xmlText(x->raw);
                }
            }
            l.names.push_back(std::move(n));
        } else if (t.is("calcPr")) {
            l.fullCalcSet = t.attr("fullCalcOnLoad") == "1" || t.attr("fullCalcOnLoad") == "true";
        }
    }
}

} // namespace

void PackageWriter::collectFormulas(WorkbookFormulas& out,
                                    const std::map<std::string, const std::vector<CellFormula>*>& known) {
    Layout layout;
    try {
        readLayout(*d_, layout);
    } catch (const Declined& e) {
        throw AppError(QStringLiteral("The workbook %1 could not be read: %2").arg(d_->source, e.reason()));
    }
    out.names = layout.names;
    class NoShift : public ShiftLookup {
    public:
        const LineMap* find(std::string_view) const override { return nullptr; }
        Axis axis() const override { return Axis::Rows; }
        bool anyShift() const override { return false; }
    } none;
    for (const SheetEntry& s : layout.sheets) {
        out.sheetNames.push_back(s.name);
        if (!s.worksheet || s.part.empty())
            continue;
        if (auto read = known.find(s.part); read != known.end()) {
            out.sheets.push_back({s.name, *read->second});
            continue;
        }
        // Only the formulas are wanted: what is written goes nowhere.
        SheetResult res = d_->withPartStream(s.part, [&](const PartSource& source) {
            return rewriteSheet(source, s.name, LineMap(), none, {}, nullptr, nowhere);
        });
        out.sheets.push_back({s.name, std::move(res.formulas)});
    }
}

void PackageWriter::prepare(const std::vector<SheetDeletions>& deletions, bool columns,
                            const std::map<std::string, CellResults>& results, bool toSave) {
    Impl& d = *d_;
    d.replaced.clear();
    d.removed.clear();
    SheetLineMaps lookup;
    lookup.ax = columns ? Axis::Columns : Axis::Rows;
    for (const SheetDeletions& s : deletions) {
        if (s.sequence.empty())
            continue;
        lookup.maps.push_back(
            {s.part.toStdString(), s.sheet.toStdString(), LineMap::fromSequence(s.sequence)});
    }
    if (lookup.maps.empty())
        return; // every part goes as it is

    Layout layout;
    readLayout(d, layout);
    const std::string& workbookPart = layout.workbookPart;
    const std::string& workbookXml = layout.workbookXml;
    const std::string& wbRelsName = layout.wbRelsName;
    const std::string& wbRelsXml = layout.wbRelsXml;
    const std::vector<Relationship>& wbRels = layout.wbRels;
    const std::vector<SheetEntry>& sheets = layout.sheets;
    const std::vector<DefinedName>& names = layout.names;
    const bool fullCalcSet = layout.fullCalcSet;
    for (const SheetLineMaps::Entry& e : lookup.maps) {
        bool known = false;
        for (const SheetEntry& s : sheets)
            known = known || (s.worksheet && s.part == e.part && s.name == e.name);
        if (!known)
            throw Declined(QStringLiteral("deletions in a sheet the package does not hold as a worksheet"));
    }
    // Formulas name sheets without regard to case: two such names would leave it open which
    // sheet a reference moves with.
    for (size_t i = 0; i < sheets.size(); ++i)
        for (size_t j = i + 1; j < sheets.size(); ++j)
            if (sameSheetName(sheets[i].name, sheets[j].name))
                throw Declined(QStringLiteral("two sheets share the name \"%1\" when case is not told apart")
                                   .arg(QString::fromStdString(sheets[j].name)));

    // Parts whose references to cells this route does not move; charts follow the cells they
    // show while those only move.
    static const std::vector<std::pair<std::string, const char*>> refusedParts{
        {"/slicerCaches/", "slicers"},
        {"/timelineCaches/", "timelines"},
        {"/queryTables/", "query tables"},
        {"/externalLinks/", "links to other workbooks"}};
    // The cells of a chart's reference computed again, whose cached points change with them.
    const auto recomputed = [&](const FormulaRef& r) {
        std::vector<std::pair<std::pair<int, int>, FormulaValue>> cells;
        for (const auto& [sheet, values] : results)
            if (sameSheetName(sheet, r.sheet))
                for (const auto& [cell, value] : values)
                    if (r.firstRow <= cell.first && cell.first <= r.lastRow && r.firstColumn <= cell.second &&
                        cell.second <= r.lastColumn)
                        cells.emplace_back(cell, value);
        return cells;
    };
    const zip_int64_t entries = zip_get_num_entries(d.zip.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const std::string name = "/" + std::string(zip_get_name(d.zip.get(), zip_uint64_t(i), 0));
        for (const auto& [frag, why] : refusedParts)
            if (name.find(frag) != std::string::npos)
                throw Declined(QStringLiteral("the workbook has %1").arg(QLatin1String(why)));
        if (name.find("/charts/chart") != std::string::npos && endsWith(name, ".xml"))
            rewritePart(d, name.substr(1), [&](const std::string& chart) {
                return rewriteChartReferences(chart, lookup, recomputed);
            });
    }

    // Pivot caches read ranges of the sheets: those move as the sheets' lines go. A pivot table
    // standing on a sheet that loses lines is refused with the sheet's other parts below.
    for (const Relationship& r : wbRels)
        if (endsWith(r.type, "/pivotCacheDefinition") && !r.external)
            rewritePart(d, resolvePartTarget(workbookPart, r.target),
                        [&](const std::string& part) { return rewritePivotCache(part, lookup); });

    // Every worksheet: its own lines and the formulas that point into the others.
    std::vector<std::pair<std::string, std::vector<CellFormula>>> formulas;
    bool anyFormula = false;
    for (const SheetEntry& s : sheets) {
        if (!s.worksheet || s.part.empty())
            continue;
        const LineMap* own = lookup.ofPart(s.part);
        const LineMap none;
        CarriedParts carried;
        if (own) {
            const auto sheetRels = parseRels(d.read(relationshipsPartOf(s.part), false));
            if (!sheetRels)
                throw Declined(QStringLiteral("the sheet \"%1\" has relationships that could not be read")
                                   .arg(QString::fromStdString(s.name)));
            std::optional<std::set<std::string>> headerFooter;
            for (const Relationship& r : *sheetRels) {
                if (endsWith(r.type, "/vmlDrawing") && !r.external) {
                    if (!headerFooter)
                        headerFooter = d.withPartStream(s.part, headerFooterDrawings);
                    if (headerFooter->count(r.id))
                        continue;
                    // The shapes that show the sheet's comments.
                    rewritePart(d, resolvePartTarget(s.part, r.target), [&](const std::string& part) {
                        return rewriteNoteShapes(part, s.name, *own, lookup.ax);
                    });
                    carried.legacyDrawing = true;
                    continue;
                }
                if (endsWith(r.type, "/table") && !r.external) {
                    rewritePart(d, resolvePartTarget(s.part, r.target), [&](const std::string& part) {
                        return rewriteTable(part, s.name, *own, lookup);
                    });
                    carried.tables = true;
                    continue;
                }
                if (endsWith(r.type, "/comments") && !r.external) {
                    rewritePart(d, resolvePartTarget(s.part, r.target), [&](const std::string& part) {
                        return rewriteComments(part, s.name, *own, lookup.ax);
                    });
                    continue;
                }
                if (endsWith(r.type, "/threadedComment") && !r.external) {
                    rewritePart(d, resolvePartTarget(s.part, r.target), [&](const std::string& part) {
                        return rewriteThreadedComments(part, s.name, *own, lookup.ax);
                    });
                    continue;
                }
                // Pictures, shapes and chart frames move with their cells (the charts' own
                // references were moved above).
                if (endsWith(r.type, "/drawing") && !r.external) {
                    // Read, whole, only for an object that needs them.
                    std::optional<LineSizes> sizes;
                    const SameSizedLines sameSized = [&](int first, int last) {
                        if (!sizes)
                            sizes.emplace(d.read(s.part), lookup.ax);
                        return sizes->same(first, last);
                    };
                    rewritePart(d, resolvePartTarget(s.part, r.target), [&](const std::string& part) {
                        return rewriteDrawing(part, s.name, *own, lookup.ax, sameSized);
                    });
                    carried.drawing = true;
                    continue;
                }
                static const std::vector<std::pair<std::string, const char*>> refusedRels{
                    {"/comments", "comments"},
                    {"/table", "tables"},
                    {"/pivotTable", "pivot tables"},
                    {"/drawing", "drawings"},
                    {"/vmlDrawing", "comments or form controls"},
                    {"/ctrlProp", "form controls"},
                    {"/slicer", "slicers"},
                    {"/timeline", "timelines"},
                    {"/oleObject", "embedded objects"}};
                for (const auto& [frag, why] : refusedRels)
                    if (endsWith(r.type, frag))
                        throw Declined(QStringLiteral("the sheet \"%1\" has %2")
                                           .arg(QString::fromStdString(s.name), QLatin1String(why)));
                // Parts that name no cell of the sheet; anything else may point at lines that
                // move (cells mapped to XML, say), and what is not known is not guessed.
                static const std::vector<std::string> moveNothing{"/hyperlink", "/printerSettings", "/image"};
                if (std::none_of(moveNothing.begin(), moveNothing.end(),
                                 [&](const std::string& frag) { return endsWith(r.type, frag); }))
                    throw Declined(QStringLiteral("the sheet \"%1\" has parts this route does not move (%2)")
                                       .arg(QString::fromStdString(s.name),
                                            QString::fromStdString(r.type.substr(r.type.rfind('/') + 1))));
            }
        }
        const auto computed = results.find(s.name);
        const CellResults* recomputed = computed == results.end() ? nullptr : &computed->second;
        const auto rewriteInto = [&](const PartSink& sink) {
            return d.withPartStream(s.part, [&](const PartSource& source) {
                return rewriteSheet(source, s.name, own ? *own : none, lookup, carried, recomputed, sink);
            });
        };
        // A sheet that loses lines is deflated as it is written. Another one rarely changes (a
        // formula pointing into a sheet that lost lines): it is read once for nothing but that,
        // and written only when it does.
        SheetResult res = own && toSave ? d.deflated(s.part, rewriteInto) : rewriteInto(nowhere);
        if (res.changed && !own && toSave)
            res = d.deflated(s.part, rewriteInto);
        anyFormula = anyFormula || !res.formulas.empty();
        formulas.emplace_back(s.name, std::move(res.formulas));
    }

    // Could a deletion change what some cell shows? Then this route would have read stale
    // results during the scan, and the office must do the whole workbook. The sheets were
    // scanned in workbook order, each sheet's deletions in the order they happened.
    {
        std::vector<SheetFormulas> all;
        all.reserve(formulas.size());
        for (auto& [sheet, list] : formulas)
            all.push_back({sheet, std::move(list)});
        std::vector<std::string> sheetNames;
        sheetNames.reserve(sheets.size());
        for (const SheetEntry& s : sheets)
            sheetNames.push_back(s.name);
        const FormulaDependencies deps(all, names, sheetNames);
        const auto recomputed = [&](const FormulaDependencies::Owner& o) {
            const auto sheet = results.find(o.sheet);
            return sheet != results.end() && sheet->second.count({o.row, o.column}) > 0;
        };
        DeletedSourceLines gone(lookup.ax);
        for (const SheetEntry& s : deps.empty() ? std::vector<SheetEntry>() : sheets) {
            for (const SheetDeletions& del : deletions) {
                if (del.part.toStdString() != s.part || !s.worksheet)
                    continue;
                for (int current : del.sequence) {
                    const int line = gone.remove(s.name, current);
                    deps.checkDeletion(s.name, lookup.ax, line, gone, recomputed);
                }
            }
        }
    }

    // The workbook part: defined names follow their cells; results are computed again on opening.
    const bool hasCalcChain = [&] {
        for (const Relationship& r : wbRels)
            if (endsWith(r.type, "/calcChain"))
                return true;
        return false;
    }();
    const bool needFullCalc = (anyFormula || hasCalcChain) && !fullCalcSet;
    {
        std::string out;
        bool changed = false;
        bool calcDone = false;
        XmlCursor cur(workbookXml, ns::kMain);
        int depth = 0;
        static const std::set<std::string_view> afterCalc{
            "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
            "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};
        std::string prefix;
        for (;;) {
            const XmlToken t = cur.next();
            if (t.kind == Kind::Eof)
                break;
            if (t.kind == Kind::Error)
                throw Declined(QStringLiteral("a workbook part that could not be read"));
            if (t.kind == Kind::Start && depth == 0) {
                const size_t colon = t.name.find(':');
                prefix = colon == std::string_view::npos ? std::string()
                                                         : std::string(t.name.substr(0, colon + 1));
            }
            if (needFullCalc && !calcDone && depth == 1 &&
                ((t.kind == Kind::Start && t.ns == ns::kMain && afterCalc.count(t.local)) ||
                 t.kind == Kind::End)) {
                out += "<" + prefix + "calcPr fullCalcOnLoad=\"1\"/>";
                calcDone = changed = true;
            }
            if (t.kind == Kind::Start && t.is("calcPr") && needFullCalc) {
                std::string tag = t.hasAttr("fullCalcOnLoad")
                                      ? rewriteStartTag(t, {{"fullCalcOnLoad", "1"}})
                                      : std::string(t.raw.substr(0, t.raw.size() - (t.selfClosing ? 2 : 1))) +
                                            " fullCalcOnLoad=\"1\"" + (t.selfClosing ? "/>" : ">");
                out += tag;
                calcDone = changed = true;
                if (!t.selfClosing)
                    ++depth;
                continue;
            }
            if (t.kind == Kind::Start && t.is("definedName") && !t.selfClosing) {
                out.append(t.raw);
                std::string raw;
                for (;;) {
                    const XmlToken& x = cur.next();
                    if (x.kind == Kind::End)
                        break;
                    if (x.kind != Kind::Text)
                        throw Declined(QStringLiteral("a defined name that could not be read"));
                    raw.append(x.raw);
                }
                const int local = localSheetOf(t);
                if (local == -2)
                    throw Declined(QStringLiteral("a defined name whose sheet number could not be read"));
                const std::string own =
                    local >= 0 && local < int(sheets.size()) ? sheets[size_t(local)].name : std::string();
                const ShiftedFormula s = shiftFormula(xmlText(raw), own, lookup);
                if (!s.ok)
                    throw Declined(QStringLiteral("the defined name %1 has %2")
                                       .arg(QString::fromStdString(xmlValue(t.attr("name"))),
                                            QString::fromStdString(s.reason)));
                if (s.changed) {
                    out += xmlEscapeText(s.text);
                    changed = true;
                } else {
                    out += raw;
                }
                out += "</";
                out.append(t.name);
                out += '>';
                continue;
            }
            if (t.kind == Kind::Start && !t.selfClosing)
                ++depth;
            else if (t.kind == Kind::End)
                --depth;
            out.append(t.raw);
        }
        if (changed)
            d.replace(workbookPart, out);
    }

    // The calculation chain lists formula cells by address: it goes, and the office or Excel
    // builds it again.
    if (hasCalcChain) {
        std::string chainPart;
        std::string rels;
        XmlCursor cur(wbRelsXml, ns::kPkgRel);
        for (;;) {
            const XmlToken& t = cur.next();
            if (t.kind == Kind::Error)
                throw Declined(QStringLiteral("the workbook's relationships could not be read"));
            if (t.kind == Kind::Eof)
                break;
            if (t.kind == Kind::Start && t.is("Relationship") && endsWith(t.attr("Type"), "/calcChain")) {
                chainPart = d.entryName(resolvePartTarget(workbookPart, xmlValue(t.attr("Target"))));
                if (!t.selfClosing)
                    while (cur.next().kind != Kind::End) {
                    }
                continue;
            }
            rels.append(t.raw);
        }
        d.replace(wbRelsName, rels);
        if (!chainPart.empty() && d.has(chainPart)) {
            d.removed.insert(chainPart);
            std::string types;
            const std::string ct = d.read("[Content_Types].xml");
            XmlCursor c2(ct, ns::kContentTypes);
            for (;;) {
                const XmlToken& t = c2.next();
                if (t.kind == Kind::Error)
                    throw Declined(QStringLiteral("the package's content types could not be read"));
                if (t.kind == Kind::Eof)
                    break;
                if (t.kind == Kind::Start && t.is("Override") &&
                    d.entryName(resolvePartTarget("", xmlValue(t.attr("PartName")))) == chainPart) {
                    if (!t.selfClosing)
                        while (c2.next().kind != Kind::End) {
                        }
                    continue;
                }
                types.append(t.raw);
            }
            d.replace(d.entryName("[Content_Types].xml"), types);
        }
    }
}

void PackageWriter::save(const QString& fileName) {
    Impl& d = *d_;
    const QString failed = QStringLiteral("The workbook could not be saved as %1").arg(fileName);
    auto damaged = [&](const char* name, const QString& why) {
        return AppError(QStringLiteral("The workbook %1 is damaged (part %2: %3).")
                            .arg(d.source, QString::fromUtf8(name), why));
    };
    SaveThroughPrivateFolder(fileName, [&](QFile& out) {
        try {
            ZipWriter zip(out.handle());
            std::vector<char> piece(size_t(1) << 16);
            const zip_int64_t entries = zip_get_num_entries(d.zip.get(), 0);
            for (zip_int64_t i = 0; i < entries; ++i) {
                const zip_uint64_t idx = zip_uint64_t(i);
                const char* rawName = zip_get_name(d.zip.get(), idx, ZIP_FL_ENC_RAW);
                const char* name = zip_get_name(d.zip.get(), idx, 0);
                if (!rawName || !name)
                    throw AppError(failed + QStringLiteral(": ") +
                                   QString::fromUtf8(zip_strerror(d.zip.get())) + '.');
                if (d.removed.count(name))
                    continue;
                zip_stat_t st;
                zip_stat_init(&st);
                if (zip_stat_index(d.zip.get(), idx, 0, &st) != 0)
                    throw damaged(name, QString::fromUtf8(zip_strerror(d.zip.get())));
                ZipWriter::Entry e;
                e.name = rawName;
                // libzip hands the name over as UTF-8, converted from the old code page unless it
                // was UTF-8 already: a name beyond ASCII that came back as stored is UTF-8.
                const bool ascii = std::all_of(e.name.begin(), e.name.end(),
                                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                e.flags = !ascii && e.name == name ? kUtf8NameFlag : 0;
                e.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
                zip_uint8_t opsys = 3;
                zip_uint32_t attributes = 0;
                if (zip_file_get_external_attributes(d.zip.get(), idx, 0, &opsys, &attributes) == 0) {
                    e.madeBy = opsys;
                    e.externalAttributes = attributes;
                }
                if (const auto it = d.replaced.find(name); it != d.replaced.end()) {
                    e.method = ZIP_CM_DEFLATE;
                    e.crc = it->second.crc;
                    e.size = it->second.size;
                    e.compressedSize = it->second.data.size();
                    zip.begin(e);
                    zip.data(it->second.data);
                    continue;
                }
                // Every other part goes with the bytes it was stored with.
                if (st.encryption_method != ZIP_EM_NONE)
                    throw Declined(QStringLiteral("an encrypted part"));
                e.method = st.comp_method;
                e.crc = st.crc;
                e.size = st.size;
                e.compressedSize = st.comp_size;
                std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(
                    zip_fopen_index(d.zip.get(), idx, ZIP_FL_COMPRESSED), &zip_fclose);
                if (!f)
                    throw damaged(name, QString::fromUtf8(zip_strerror(d.zip.get())));
                zip.begin(e);
                zip_uint64_t copied = 0;
                while (copied < st.comp_size) {
                    const zip_int64_t n =
                        zip_fread(f.get(), piece.data(),
                                  size_t(std::min<zip_uint64_t>(piece.size(), st.comp_size - copied)));
                    if (n <= 0)
                        throw damaged(name, n < 0 ? QString::fromUtf8(zip_file_strerror(f.get()))
                                                  : QStringLiteral("it ends early"));
                    zip.data(std::string_view(piece.data(), size_t(n)));
                    copied += zip_uint64_t(n);
                }
            }
            zip.finish();
        } catch (const std::system_error& e) {
            throw AppError(failed + QStringLiteral(": ") +
                           QString::fromLocal8Bit(strerror(e.code().value())) + '.');
        }
    });
}

} // namespace tl::ooxml
