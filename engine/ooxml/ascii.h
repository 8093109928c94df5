// Character classes of the bytes a package's XML and formulas are written in. The <cctype>
// functions follow the process's locale (the program sets the user's), under which a byte of a
// UTF-8 sequence can count as a letter; the file formats know only ASCII letters and digits.
#pragma once

namespace tl::ooxml {

constexpr bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

constexpr bool isAsciiAlpha(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool isAsciiAlnum(unsigned char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c);
}

// XML's white space: the four characters its grammar allows between names and attributes.
constexpr bool isXmlSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace tl::ooxml
