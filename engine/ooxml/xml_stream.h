// Package XML read as events, for the workbook reader's handlers: the one tokenizer fed in the
// pieces a part inflates to. Element names arrive as local names with their namespace;
// attribute names as "namespace\x01local" for a prefixed one, as written for the others.
#pragma once

#include "xml_tokenizer.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace tl::ooxml {

struct XmlName {
    std::string_view ns;    // namespace URI, empty when none
    std::string_view local; // local name
};

// Attributes of one start tag, valid during the callback only.
class XmlAttributes {
public:
    explicit XmlAttributes(const char** raw) : raw_(raw) {}
    // The value of the attribute with this local name and namespace (empty ns: no namespace).
    const char* get(std::string_view local, std::string_view ns = {}) const;
    const char** raw() const { return raw_; }

private:
    const char** raw_;
};

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // Handlers are values: a part that is read again starts from a copy taken before.
    XmlHandler() = default;
    XmlHandler(const XmlHandler&) = default;
    XmlHandler& operator=(const XmlHandler&) = default;
    virtual void start(const XmlName& name, const XmlAttributes& attributes) = 0;
    virtual void end(const XmlName& name) = 0;
    // Character data, in pieces; only delivered while wantText() is true.
    virtual void text(std::string_view piece) = 0;
    bool wantText = false;
};

class XmlStream {
public:
    explicit XmlStream(XmlHandler& handler);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;
    // Throws XmlError on malformed input, Declined on what the route leaves to the office;
    // what the handler throws passes through.
    void feed(const char* data, qsizetype size, bool last);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class XmlError : public std::exception {
public:
    explicit XmlError(QString why) : why_(std::move(why)), what_(why_.toUtf8()) {}
    const QString& why() const noexcept { return why_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString why_;
    QByteArray what_;
};

// Parses a whole part held in memory.
void parseXml(XmlHandler& handler, const QByteArray& bytes);

} // namespace tl::ooxml
