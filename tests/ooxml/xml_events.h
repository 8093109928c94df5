// The events a part's XML gives its handler, written down as one string, so that the quick
// reader can be held against expat on the same bytes: by the tests and by the fuzz target.
#pragma once

#include "quick_xml.h"
#include "xml_stream.h"

#include <QByteArray>

#include <algorithm>
#include <optional>
#include <string>

namespace tl::test {

// Records every event; text is wanted everywhere but inside elements named "skip", so that
// the readers are also held to delivering text only while it is wanted.
class XmlEventLog : public ooxml::XmlHandler {
public:
    std::string log;
    void start(const ooxml::XmlName& name, const ooxml::XmlAttributes& attributes) override {
        log += "<{" + std::string(name.ns) + "}" + std::string(name.local);
        for (const char** a = attributes.raw(); *a; a += 2) {
            log += ' ';
            for (const char* c = a[0]; *c; ++c)
                log += *c == '\x01' ? '|' : *c;
            log += "=\"" + std::string(a[1]) + "\"";
        }
        log += '>';
        lastWasText_ = false;
        if (name.local == "skip")
            ++skipping_;
        wantText = skipping_ == 0;
    }
    void end(const ooxml::XmlName& name) override {
        log += "</{" + std::string(name.ns) + "}" + std::string(name.local) + ">";
        lastWasText_ = false;
        if (name.local == "skip")
            --skipping_;
        wantText = skipping_ == 0;
    }
    // Pieces are joined: where a reader splits its text is its own affair.
    void text(std::string_view piece) override {
        if (!wantText)
            log += "(unwanted text)";
        if (lastWasText_)
            log.pop_back();
        else
            log += '[';
        log.append(piece);
        log += ']';
        lastWasText_ = true;
    }

private:
    int skipping_ = 0;
    bool lastWasText_ = false;
};

// What expat gives, or nothing when it refuses the bytes.
inline std::optional<std::string> expatEvents(const QByteArray& xml) {
    XmlEventLog log;
    try {
        ooxml::parseXml(log, QStringLiteral("part"), xml);
    } catch (const ooxml::XmlError&) {
        return std::nullopt;
    }
    return log.log;
}

// What the quick reader gives, fed in pieces of `piece` bytes; nothing when it gives up.
inline std::optional<std::string> quickEvents(const QByteArray& xml, qsizetype piece) {
    XmlEventLog log;
    try {
        ooxml::QuickXml quick(log);
        for (qsizetype at = 0; at < xml.size(); at += piece)
            quick.feed(xml.constData() + at, std::min(piece, xml.size() - at), false);
        quick.feed(nullptr, 0, true);
    } catch (const ooxml::XmlUnusual&) {
        return std::nullopt;
    }
    return log.log;
}

} // namespace tl::test
