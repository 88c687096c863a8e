#pragma once

#include <map>
#include <string>
#include <string_view>

// Attribute names as written (prefix included) to their values.
using XmlAttributes = std::map<std::string, std::string, std::less<>>;

// Receives the three events the package parsers answer. Names arrive as written in the
// document, namespace prefix included.
class XmlDelegate
{
public:
    virtual ~XmlDelegate() = default;
    virtual void startElement(std::string_view name, const XmlAttributes &attributes) = 0;
    virtual void characters(std::string_view) {}
    virtual void endElement(std::string_view) {}
};

// Runs the event-driven parser over a document in memory: no namespace processing, no
// external entities, a bound on entity expansion, CDATA text dropped.
class XmlParser
{
public:
    // Returns whether the document was well-formed; the delegate has seen its events.
    static bool run(std::string_view document, XmlDelegate &delegate);
    // As run, but a rejected document fails with ImportError "EPUB contains malformed XML".
    static void parse(std::string_view document, XmlDelegate &delegate);
};
