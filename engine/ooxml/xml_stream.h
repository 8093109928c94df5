// A streaming XML reader over expat with everything that reaches outside the document switched
// off: a document type declaration (and with it every entity declaration) is refused, external
// entities are never loaded. Element names arrive as local names with their namespace.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace tl::ooxml {

// Equality of the names and namespaces handlers compare at every event: eight bytes at a time
// and inline, where a library call per comparison costs more than the comparing.
inline bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            return false;
    }
    for (; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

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
    // `part` names the part in error messages.
    XmlStream(XmlHandler& handler, QString part);
    ~XmlStream();
    // Throws XmlError on malformed or refused input.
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
void parseXml(XmlHandler& handler, const QString& part, const QByteArray& bytes);

} // namespace tl::ooxml
