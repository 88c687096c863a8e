#pragma once

#include "xml_parser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads a navigation or content document of a linked book: the size of its page lists and the
// pictures it shows.
class LinkedDocumentParser : public XmlDelegate
{
public:
    void startElement(std::string_view name, const XmlAttributes &attributes) override;
    void characters(std::string_view text) override;
    void endElement(std::string_view name) override;

    std::vector<std::string> images;
    std::int64_t pageCount = 0;
    int depth = 0;
    std::optional<int> pageDepth;
    std::optional<int> labelDepth;
    std::string label;
    std::int64_t entries = 0;
};
