// The events a part's XML gives its handler, written down as one string, so that the route's
// XML tokenizer can be held against expat on the same bytes: by the tests and by the fuzz
// target. Expat is only the yardstick here; the route itself does not use it.
#pragma once

#include "ooxml_declined.h"
#include "writer_xml.h"
#include "xml_stream.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <expat.h>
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

inline ooxml::XmlName expatName(const char* full) {
    const char* sep = std::strchr(full, '\x01');
    if (!sep)
        return {{}, std::string_view(full)};
    return {std::string_view(full, size_t(sep - full)), std::string_view(sep + 1)};
}

// What expat gives, or nothing when it refuses the bytes. Set up as a careful reader of package
// XML would be: a document type is read, an entity declared in it stops the part, nothing
// outside the document is loaded.
inline std::optional<std::string> expatEvents(const QByteArray& xml) {
    struct State {
        XmlEventLog log;
        XML_Parser parser;
        bool stopped = false;
    } state;
    state.parser = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(
        state.parser,
        [](void* u, const XML_Char* name, const XML_Char** attributes) {
            static_cast<State*>(u)->log.start(expatName(name), ooxml::XmlAttributes(attributes));
        },
        [](void* u, const XML_Char* name) { static_cast<State*>(u)->log.end(expatName(name)); });
    XML_SetCharacterDataHandler(state.parser, [](void* u, const XML_Char* s, int len) {
        auto* st = static_cast<State*>(u);
        if (st->log.wantText)
            st->log.text(std::string_view(s, size_t(len)));
    });
    XML_SetEntityDeclHandler(state.parser,
                             [](void* u, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
                                 auto* st = static_cast<State*>(u);
                                 st->stopped = true;
                                 XML_StopParser(st->parser, XML_FALSE);
                             });
    XML_SetParamEntityParsing(state.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(state.parser, xml.constData(), int(xml.size()), XML_TRUE);
    XML_ParserFree(state.parser);
    if (status != XML_STATUS_OK || state.stopped)
        return std::nullopt;
    return state.log.log;
}

// What the route's reader made of a part.
struct OurEvents {
    enum class Outcome { Read, Malformed, Declined } outcome = Outcome::Read;
    std::string log; // the events when read, the reason otherwise
};

// What the route's reader gives, fed in pieces of `piece` bytes.
inline OurEvents ourEvents(const QByteArray& xml, qsizetype piece) {
    XmlEventLog log;
    try {
        ooxml::XmlStream stream(log);
        for (qsizetype at = 0; at < xml.size(); at += piece)
            stream.feed(xml.constData() + at, std::min(piece, xml.size() - at), false);
        stream.feed(nullptr, 0, true);
    } catch (const ooxml::XmlError& e) {
        return {OurEvents::Outcome::Malformed, e.why().toStdString()};
    } catch (const ooxml::Declined& e) {
        return {OurEvents::Outcome::Declined, e.reason().toStdString()};
    }
    return {OurEvents::Outcome::Read, log.log};
}

// The same events made from the writer's cursor over the whole part, and whether its tokens,
// put end to end, give back every byte of it.
struct CursorEvents {
    bool read = false;
    std::string log;
    bool bytesKept = false;
};
inline CursorEvents cursorEvents(const QByteArray& xml) {
    using Kind = ooxml::XmlToken::Kind;
    const std::string_view doc(xml.constData(), size_t(xml.size()));
    ooxml::XmlCursor cursor(doc, {});
    XmlEventLog log;
    std::string again;
    for (;;) {
        const ooxml::XmlToken& t = cursor.next();
        if (t.kind == Kind::Error)
            return {};
        if (t.kind == Kind::Eof)
            break;
        again.append(t.raw);
        if (t.kind == Kind::Start) {
            std::string names;
            std::vector<size_t> offsets;
            for (const ooxml::XmlAttr& a : t.attrs) {
                if (a.declaration)
                    continue;
                offsets.push_back(names.size());
                names +=
                    a.ns.empty() ? std::string(a.name) : std::string(a.ns) + '\x01' + std::string(a.local);
                names += '\0';
                offsets.push_back(names.size());
                names += ooxml::xmlValue(a.value);
                names += '\0';
            }
            std::vector<const char*> raw;
            for (const size_t o : offsets)
                raw.push_back(names.data() + o);
            raw.push_back(nullptr);
            log.start({t.ns, t.local}, ooxml::XmlAttributes(raw.data()));
            if (t.selfClosing)
                log.end({t.ns, t.local});
        } else if (t.kind == Kind::End) {
            log.end({t.ns, t.local});
        } else if ((t.kind == Kind::Text || t.kind == Kind::CData) && log.wantText) {
            std::string text;
            ooxml::appendXmlText(t, text);
            if (!text.empty())
                log.text(text);
        }
    }
    return {true, log.log, again == doc};
}

} // namespace tl::test
