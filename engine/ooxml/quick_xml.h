// A reader of the plain XML that spreadsheet packages hold, several times faster than expat on
// a large sheet, delivering the same events to the same handlers. It reads UTF-8 elements,
// attributes, namespaces, character and the five predefined entity references, and checks
// everything expat checks of them. Whatever else it meets (a comment, CDATA, a processing
// instruction, a document type, a name beyond ASCII, a carriage return, another encoding,
// malformed XML) makes it give up with XmlUnusual: the caller then parses the part again with
// XmlStream, which reads or refuses it with its own reasons.
#pragma once

#include "xml_stream.h"

#include <exception>
#include <memory>

namespace tl::ooxml {

class XmlUnusual : public std::exception {
public:
    const char* what() const noexcept override { return "XML outside what the quick reader reads"; }
};

class QuickXml {
public:
    explicit QuickXml(XmlHandler& handler);
    ~QuickXml();
    QuickXml(const QuickXml&) = delete;
    QuickXml& operator=(const QuickXml&) = delete;

    // Throws XmlUnusual; what the handler throws passes through.
    void feed(const char* data, qsizetype size, bool last);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tl::ooxml
