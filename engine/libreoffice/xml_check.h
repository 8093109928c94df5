// A streaming well-formedness check of the XML parts that hold a workbook's cells, fed chunk by
// chunk as they are inflated. The office reads a broken part up to the first error and keeps
// what came before without a word; this check fails the file instead. Entity declarations are
// refused outright (nothing is ever expanded or fetched): workbooks never need them, and they
// are how a small part turns into gigabytes or reaches for other files.
#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

namespace tl::lo {

// How far the cells with content of one worksheet reach (1-based; 0 when it has none).
struct SheetReach {
    long long lastRow = 0;
    long long lastColumn = 0;
};

class XmlPartCheck {
public:
    enum class Kind {
        Plain,         // only well-formed, no entities
        OoxmlSheet,    // an Office Open XML worksheet: its cells are measured
        OdsContent,    // an OpenDocument content.xml: each table's cells are measured
        OoxmlWorkbook, // xl/workbook.xml: the sheets' relationship ids in order
        Relationships, // a .rels part: id to target
    };
    explicit XmlPartCheck(Kind kind);
    ~XmlPartCheck();
    XmlPartCheck(const XmlPartCheck&) = delete;
    XmlPartCheck& operator=(const XmlPartCheck&) = delete;

    // False once the part is found damaged; `last` marks the final chunk.
    bool feed(const char* data, std::size_t size, bool last);
    // Why the part was refused, with the line where it was seen.
    QString error() const;

    // One entry for an Office Open XML worksheet, one a table for content.xml.
    const std::vector<SheetReach>& reach() const;
    // The r:id of every sheet of xl/workbook.xml, in order.
    const std::vector<QString>& sheetIds() const;
    // Id and target of every relationship, in order.
    const std::vector<std::pair<QString, QString>>& relationships() const;
    // Relationships: where the shared strings are, when a relationship names them.
    const QString& sharedStringsTarget() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tl::lo
