// Number formats rendered as LibreOffice shows them in the en-US locale: General, the built-in
// formats as the office maps them on import, and custom codes (sections, conditions, colours,
// literals, escapes, @, fractions, scientific, elapsed time, dates and times). Whatever a code
// holds that is not rendered here for certain makes the renderer decline.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

// The format code the office gives a built-in number format id; empty when the id has none.
QString builtinFormatCode(int id);

class NumberFormat {
public:
    // Compiles a code; a code outside what is rendered gives a format that declines every value.
    explicit NumberFormat(const QString& code);
    ~NumberFormat();
    NumberFormat(NumberFormat&&) noexcept;
    NumberFormat& operator=(NumberFormat&&) noexcept;

    // The text shown for a number, or nothing when the renderer cannot be certain; `why` then
    // says what it could not do.
    std::optional<QString> render(double value, bool date1904, QString* why = nullptr) const;
    // The same text appended in UTF-8 without building a QString, for the common codes and
    // values; false, with nothing appended, wherever render() has to decide.
    bool appendShown(double value, bool date1904, std::string& out) const;
    // The text shown for a text cell under this format (the @ section), or nothing.
    std::optional<QString> renderText(const QString& text, QString* why = nullptr) const;
    bool isGeneral() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// General: the office's standard format for a number in en-US.
std::optional<QString> renderGeneral(double value);
// Its text appended in UTF-8 for the numbers written out in digits; false, with nothing
// appended, for the rest.
bool appendGeneral(double value, std::string& out);
// The office's standard output, which a number under a format of text alone shows: up to 15
// significant digits written out to 20 decimals, or all 15 with an exponent above 10^15.
std::optional<QString> renderStandard(double value);
// The serial number the office gives an ISO 8601 date cell (t="d"): YYYY-MM-DD, a time
// THH:MM:SS whose fraction of a second it drops, and a zone (Z, +HH:00) it turns to UTC.
// Nothing for any other text, which the office keeps as text, or a year outside 1583 to 9999.
std::optional<double> isoDateSerial(std::string_view text, bool date1904);

} // namespace tl::ooxml
