#include "xml_stream.h"

#include <cstring>
#include <expat.h>

namespace tl::ooxml {

namespace {
constexpr char kSeparator = '\x01';

XmlName split(const char* full) {
    const char* sep = std::strchr(full, kSeparator);
    if (!sep)
        return {{}, std::string_view(full)};
    return {std::string_view(full, size_t(sep - full)), std::string_view(sep + 1)};
}
} // namespace

const char* XmlAttributes::get(std::string_view local, std::string_view ns) const {
    if (ns.empty()) {
        // A name without a namespace is the local name alone: the others hold a separator.
        for (const char** a = raw_; *a; a += 2) {
            const char* n = a[0];
            size_t i = 0;
            while (i < local.size() && n[i] == local[i])
                ++i;
            if (i == local.size() && n[i] == '\0')
                return a[1];
        }
        return nullptr;
    }
    for (const char** a = raw_; *a; a += 2) {
        const XmlName n = split(a[0]);
        if (n.local == local && n.ns == ns)
            return a[1];
    }
    return nullptr;
}

struct XmlStream::Impl {
    XML_Parser parser = nullptr;
    XmlHandler* handler = nullptr;
    QString part;
    QString stopReason;
    std::exception_ptr pending;

    static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        auto* d = static_cast<Impl*>(self);
        try {
            d->handler->start(split(name), XmlAttributes(attributes));
        } catch (...) {
            d->pending = std::current_exception();
            XML_StopParser(d->parser, XML_FALSE);
        }
    }
    static void onEnd(void* self, const XML_Char* name) {
        auto* d = static_cast<Impl*>(self);
        try {
            d->handler->end(split(name));
        } catch (...) {
            d->pending = std::current_exception();
            XML_StopParser(d->parser, XML_FALSE);
        }
    }
    static void onText(void* self, const XML_Char* s, int len) {
        auto* d = static_cast<Impl*>(self);
        if (d->handler->wantText)
            d->handler->text(std::string_view(s, size_t(len)));
    }
    static void onEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* d = static_cast<Impl*>(self);
        d->stopReason = QStringLiteral("it declares entities");
        XML_StopParser(d->parser, XML_FALSE);
    }
    static int onExternal(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        return XML_STATUS_ERROR;
    }
};

XmlStream::XmlStream(XmlHandler& handler, QString part) : d(std::make_unique<Impl>()) {
    d->handler = &handler;
    d->part = std::move(part);
    d->parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!d->parser)
        throw std::bad_alloc();
    XML_SetUserData(d->parser, d.get());
    XML_SetElementHandler(d->parser, &Impl::onStart, &Impl::onEnd);
    XML_SetCharacterDataHandler(d->parser, &Impl::onText);
    // A document type alone is read as the office reads it; what could make one harmful, an
    // entity declared or fetched, stops the part.
    XML_SetEntityDeclHandler(d->parser, &Impl::onEntity);
    XML_SetExternalEntityRefHandler(d->parser, &Impl::onExternal);
    XML_SetParamEntityParsing(d->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() {
    if (d->parser)
        XML_ParserFree(d->parser);
}

void XmlStream::feed(const char* data, qsizetype size, bool last) {
    const XML_Status status = XML_Parse(d->parser, data, int(size), last ? XML_TRUE : XML_FALSE);
    if (d->pending)
        std::rethrow_exception(std::exchange(d->pending, nullptr));
    if (!d->stopReason.isEmpty())
        throw XmlError(d->stopReason);
    if (status != XML_STATUS_OK)
        throw XmlError(QStringLiteral("%1 at line %2")
                           .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(d->parser))))
                           .arg(qulonglong(XML_GetCurrentLineNumber(d->parser))));
}

void parseXml(XmlHandler& handler, const QString& part, const QByteArray& bytes) {
    XmlStream stream(handler, part);
    // XML_Parse takes an int length: large parts go in slices.
    constexpr qsizetype kSlice = 1 << 24;
    qsizetype at = 0;
    do {
        const qsizetype n = std::min(kSlice, bytes.size() - at);
        stream.feed(bytes.constData() + at, n, at + n >= bytes.size());
        at += n;
    } while (at < bytes.size());
}

} // namespace tl::ooxml
