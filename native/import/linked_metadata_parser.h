#pragma once

#include "xml_parser.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Reads what a linked book shows in the library from its package document: metadata, manifest,
// spine and guide. Elements are recognised by local name wherever they stand.
class LinkedMetadataParser : public XmlDelegate
{
public:
    void startElement(std::string_view name, const XmlAttributes &attributes) override;
    void characters(std::string_view text) override;
    void endElement(std::string_view name) override;

    // The identifier the package names as unique, else the first one, when not empty.
    std::optional<std::string> identifier() const;

    std::string title;
    std::string author;
    int version = 2;
    bool audio = false;
    std::optional<std::string> coverId;
    std::optional<std::string> coverHref;
    std::map<std::string, std::string> items;
    std::vector<std::string> spine;
    std::vector<std::string> navigation;
    std::vector<std::string> coverImages;
    std::optional<std::string> guideCover;
    std::int64_t pageCount = 0;
    bool pageField = false;
    std::optional<std::string> uniqueId;
    std::optional<std::string> identifierId;
    std::optional<std::string> selectedIdentifier;
    std::optional<std::string> firstIdentifier;
    std::optional<std::string> field;
    std::string text;

private:
    void startMeta(const XmlAttributes &attributes);
    void startItem(const XmlAttributes &attributes);
    void finishField();
};
