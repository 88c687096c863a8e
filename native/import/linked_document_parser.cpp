#include "linked_document_parser.h"

#include "xml_text.h"

#include <algorithm>

namespace {

std::vector<std::string_view> typeList(const XmlAttributes &attributes)
{
    for (const std::string_view name : {"epub:type", "type", "role"}) {
        if (const auto found = attributes.find(name); found != attributes.end()) {
            return XmlText::tokens(found->second);
        }
    }
    return {};
}

bool isPageListNav(const std::vector<std::string_view> &types)
{
    return std::ranges::any_of(
        types, [](std::string_view type) { return type == "page-list" || type == "doc-pagelist"; });
}

} // namespace

void LinkedDocumentParser::startElement(std::string_view name, const XmlAttributes &attributes)
{
    ++depth;
    const std::string_view local = XmlText::localName(name);
    if (local == "pageList" || (local == "nav" && isPageListNav(typeList(attributes)))) {
        pageDepth = depth;
    }
    if (pageDepth) {
        if (local == "a" || local == "pageTarget") {
            ++entries;
            if (const auto value = attributes.find("value"); value != attributes.end()) {
                pageCount = std::max(pageCount, XmlText::number(value->second));
            }
        }
        if (local == "a" || local == "text") {
            labelDepth = depth;
            label.clear();
        }
    }
    if (local == "img") {
        if (const auto source = attributes.find("src"); source != attributes.end()) {
            images.push_back(source->second);
        }
    } else if (local == "image") {
        auto reference = attributes.find("href");
        if (reference == attributes.end()) {
            reference = attributes.find("xlink:href");
        }
        if (reference != attributes.end()) {
            images.push_back(reference->second);
        }
    }
}

void LinkedDocumentParser::characters(std::string_view text)
{
    if (labelDepth) {
        label.append(text);
    }
}

void LinkedDocumentParser::endElement(std::string_view)
{
    if (labelDepth == depth) {
        pageCount = std::max(pageCount, XmlText::number(XmlText::trim(label)));
        labelDepth.reset();
    }
    if (pageDepth == depth) {
        pageCount = std::max(pageCount, entries);
        pageDepth.reset();
    }
    --depth;
}
