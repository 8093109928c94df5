#include "cell_text.h"

#include "number_format.h"

#include <vector>

namespace tl::ooxml {

QString cellName(int row, int column) {
    QString s;
    while (column > 0) {
        const int r = (column - 1) % 26;
        s.prepend(QChar(char16_t(u'A' + r)));
        column = (column - 1) / 26;
    }
    return s + QString::number(row);
}

struct CellTexts::Impl {
    const WorkbookModel* book = nullptr;
    std::vector<NumberFormat> formats; // parallel to WorkbookModel::formatCodes

    // Into formats, -1 for General.
    int formatIndex(const Cell& c) const;
};

CellTexts::CellTexts(const WorkbookModel& book) : d(std::make_unique<Impl>()) {
    d->book = &book;
    for (const QString& code : book.formatCodes)
        d->formats.emplace_back(code);
}

CellTexts::~CellTexts() = default;

int CellTexts::Impl::formatIndex(const Cell& c) const {
    return c.style < book->cellFormats.size() ? book->cellFormats[c.style].formatIndex : -1;
}

bool CellTexts::appendText(const Sheet& sheet, const Cell& c, std::string& out, QString* why) const {
    const int fi = d->formatIndex(c);
    const NumberFormat* f = fi >= 0 ? &d->formats[size_t(fi)] : nullptr;
    if (c.type == CellType::Number) {
        if (f ? f->appendShown(c.number, d->book->date1904, out) : appendGeneral(c.number, out))
            return true;
    } else if (c.type == CellType::Boolean && (!f || f->isGeneral())) {
        out += c.number != 0 ? "TRUE" : "FALSE";
        return true;
    }
    const std::optional<QString> t = text(sheet, c, why);
    if (!t)
        return false;
    const QByteArray bytes = t->toUtf8();
    out.append(bytes.constData(), size_t(bytes.size()));
    return true;
}

bool CellTexts::showsAsStored(const Cell& c) const {
    if (c.type != CellType::SharedString && c.type != CellType::String)
        return false;
    const int fi = d->formatIndex(c);
    return fi < 0 || d->formats[size_t(fi)].isGeneral();
}

std::optional<QString> CellTexts::text(const Sheet& sheet, const Cell& c, QString* why) const {
    const WorkbookModel& book = *d->book;
    const int fi = d->formatIndex(c);
    const NumberFormat* f = fi >= 0 ? &d->formats[size_t(fi)] : nullptr;
    auto fail = [&](const QString& reason) -> std::optional<QString> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    switch (c.type) {
    case CellType::Blank:
        // A formula whose result is still to be computed shows nothing certain yet.
        if (c.uncached)
            return fail(QStringLiteral("a formula without a cached result"));
        return QString();
    case CellType::Number:
        if (f)
            return f->render(c.number, book.date1904, why);
        if (auto s = renderGeneral(c.number))
            return s;
        return fail(QStringLiteral("General with the value %1").arg(c.number, 0, 'g', 17));
    case CellType::SharedString:
    case CellType::String: {
        const QString t =
            c.type == CellType::SharedString ? book.sharedStrings.text(c.index) : sheet.strings.text(c.index);
        if (!f || f->isGeneral())
            return t;
        return f->renderText(t, why);
    }
    case CellType::Boolean:
        if (f && !f->isGeneral())
            return fail(QStringLiteral("a truth value under number format %1").arg(book.formatCodes.at(fi)));
        return c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case CellType::Error: {
        // An error computed here is one the office writes alike (#DIV/0!, #N/A, #REF!, ...).
        if (c.uncached)
            return sheet.strings.text(c.index);
        // The office computes a formula whose stored result is an error again on loading, and
        // its own errors read differently (Err:502).
        if (c.formula)
            return fail(QStringLiteral("a formula with an error result"));
        // An error typed as a value shows as written when it is one of the seven the office
        // shares with Excel; others it reads its own way (#GETTING_DATA as Err:509).
        static const QStringList shared{"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};
        const QString t = sheet.strings.text(c.index);
        if (shared.contains(t))
            return t;
        return fail(QStringLiteral("the error value %1").arg(t.left(40)));
    }
    }
    return fail(QStringLiteral("an unknown cell type"));
}

} // namespace tl::ooxml
