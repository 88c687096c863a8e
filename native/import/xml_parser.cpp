#include "xml_parser.h"

#include "import_error.h"

// Debian's expat is built with DTD support; the header shows its entity-expansion controls only
// when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <memory>

namespace {

// Documents of a few MiB at most reach the parser; an entity that expands far beyond its
// source is refused long before it can exhaust memory.
constexpr float kMostAmplification = 100.0F;
constexpr unsigned long long kAmplificationThreshold = 1ULL << 20;
constexpr std::size_t kFeedChunk = 1 << 20;

struct ParseState
{
    XmlDelegate &delegate;
    int cdataDepth = 0;
};

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes)
{
    auto *state = static_cast<ParseState *>(data);
    XmlAttributes map;
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        map.emplace(attributes[i], attributes[i + 1]);
    }
    state->delegate.startElement(name, map);
}

void XMLCALL onEnd(void *data, const XML_Char *name)
{
    static_cast<ParseState *>(data)->delegate.endElement(name);
}

void XMLCALL onCharacters(void *data, const XML_Char *text, int length)
{
    auto *state = static_cast<ParseState *>(data);
    if (state->cdataDepth == 0) {
        state->delegate.characters(std::string_view(text, static_cast<std::size_t>(length)));
    }
}

void XMLCALL onCdataStart(void *data)
{
    ++static_cast<ParseState *>(data)->cdataDepth;
}

void XMLCALL onCdataEnd(void *data)
{
    --static_cast<ParseState *>(data)->cdataDepth;
}

struct ParserDeleter
{
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

bool XmlParser::run(std::string_view document, XmlDelegate &delegate)
{
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        throw std::bad_alloc();
    }
    ParseState state{delegate};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);
    XML_SetCdataSectionHandler(parser.get(), onCdataStart, onCdataEnd);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMostAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kAmplificationThreshold);
    do {
        const std::string_view piece = document.substr(0, kFeedChunk);
        document.remove_prefix(piece.size());
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                      document.empty() ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            return false;
        }
    } while (!document.empty());
    return true;
}

void XmlParser::parse(std::string_view document, XmlDelegate &delegate)
{
    if (!run(document, delegate)) {
        throw ImportError("EPUB contains malformed XML");
    }
}
