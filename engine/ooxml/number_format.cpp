#include "number_format.h"

#include <QHash>

#include <charconv>
#include <cmath>

namespace tl::ooxml {

QString builtinFormatCode(int id) {
    // The office's own import table for en-US: its predefined formats for 0-4 and 9-13, the
    // locale's short date for 14 and 22, currencies in parentheses, and the ids it reuses.
    static const QHash<int, QString> table{
        {0, "General"},
        {1, "0"},
        {2, "0.00"},
        {3, "#,##0"},
        {4, "#,##0.00"},
        {5, "$#,##0;($#,##0)"},
        {6, "$#,##0;[RED]($#,##0)"},
        {7, "$#,##0.00;($#,##0.00)"},
        {8, "$#,##0.00;[RED]($#,##0.00)"},
        {9, "0%"},
        {10, "0.00%"},
        {11, "0.00E+00"},
        {12, "# ?/?"},
        {13, "# ?\?/?\?"},
        {14, "M/D/YYYY"},
        {15, "D-MMM-YY"},
        {16, "D-MMM"},
        {17, "MMM-YY"},
        {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},
        {21, "h:mm:ss"},
        {22, "M/D/YYYY h:mm"},
        {37, "#,##0;(#,##0)"},
        {38, "#,##0;[RED](#,##0)"},
        {39, "#,##0.00;(#,##0.00)"},
        {40, "#,##0.00;[RED](#,##0.00)"},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mm:ss.0"},
        {48, "##0.0E+0"},
        {49, "@"},
    };
    static const QHash<int, int> reuse{
        {23, 0},  {24, 0},  {25, 0},  {26, 0},  {27, 14}, {28, 14}, {29, 14}, {30, 14}, {31, 14}, {32, 21},
        {33, 21}, {34, 21}, {35, 21}, {36, 14}, {50, 14}, {51, 14}, {52, 14}, {53, 14}, {54, 14}, {55, 14},
        {56, 14}, {57, 14}, {58, 14}, {59, 1},  {60, 2},  {61, 3},  {62, 4},  {63, 5},  {64, 6},  {65, 7},
        {66, 8},  {67, 9},  {68, 10}, {69, 12}, {70, 13}, {71, 14}, {72, 14}, {73, 15}, {74, 16}, {75, 17},
        {76, 20}, {77, 21}, {78, 22}, {79, 45}, {80, 46}, {81, 47}};
    auto r = reuse.constFind(id);
    if (r != reuse.constEnd())
        id = *r;
    return table.value(id);
}

std::optional<QString> renderGeneral(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double a = std::fabs(value);
    if (value == std::floor(value) && a < 1e15) {
        char buf[32];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        if (ec != std::errc())
            return std::nullopt;
        return QString::fromLatin1(buf, int(p - buf));
    }
    return std::nullopt;
}

struct NumberFormat::Impl {
    QString code;
    bool general = false;
};

NumberFormat::NumberFormat(const QString& code) : d(std::make_unique<Impl>()) {
    d->code = code;
    d->general = code.isEmpty() || code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
}
NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

bool NumberFormat::isGeneral() const {
    return d->general;
}
bool NumberFormat::isDateTime() const {
    return false;
}

std::optional<QString> NumberFormat::render(double value, bool, QString* why) const {
    if (d->general) {
        auto s = renderGeneral(value);
        if (!s && why)
            *why = QStringLiteral("General with the value %1").arg(value, 0, 'g', 17);
        return s;
    }
    if (why)
        *why = QStringLiteral("number format %1").arg(d->code);
    return std::nullopt;
}

std::optional<QString> NumberFormat::renderText(const QString& text, QString* why) const {
    if (d->general || d->code == QLatin1String("@"))
        return text;
    if (why)
        *why = QStringLiteral("text under number format %1").arg(d->code);
    return std::nullopt;
}

} // namespace tl::ooxml
