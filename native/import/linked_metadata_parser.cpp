#include "linked_metadata_parser.h"

#include "xml_text.h"

#include <algorithm>

namespace {

std::optional<std::string> attribute(const XmlAttributes &attributes, std::string_view name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string attributeOrEmpty(const XmlAttributes &attributes, std::string_view name)
{
    return attribute(attributes, name).value_or(std::string());
}

bool isPageCountProperty(std::string_view name)
{
    return name == "pageCount" || name == "page-count" || name == "schema:numberOfPages";
}

} // namespace

void LinkedMetadataParser::startElement(std::string_view name, const XmlAttributes &attributes)
{
    const std::string_view local = XmlText::localName(name);
    if (local == "package") {
        version = attributeOrEmpty(attributes, "version").starts_with("3") ? 3 : 2;
        uniqueId = attribute(attributes, "unique-identifier");
    } else if (local == "identifier") {
        field = "identifier";
        text.clear();
        identifierId = attribute(attributes, "id");
    } else if ((local == "title" && title.empty()) || local == "creator") {
        field = std::string(local);
        text.clear();
    } else if (local == "meta") {
        startMeta(attributes);
    } else if (local == "itemref") {
        if (attributeOrEmpty(attributes, "linear") != "no") {
            if (auto idref = attribute(attributes, "idref")) {
                spine.push_back(std::move(*idref));
            }
        }
    } else if (local == "reference") {
        if (attributeOrEmpty(attributes, "type") == "cover") {
            guideCover = attribute(attributes, "href");
        }
    } else if (local == "item") {
        startItem(attributes);
    }
}

void LinkedMetadataParser::startMeta(const XmlAttributes &attributes)
{
    const auto nameAttribute = attribute(attributes, "name");
    if (nameAttribute == "cover") {
        coverId = attribute(attributes, "content");
    }
    const std::string property = nameAttribute.value_or(attributeOrEmpty(attributes, "property"));
    if (!isPageCountProperty(property)) {
        return;
    }
    const std::int64_t content = XmlText::number(attributeOrEmpty(attributes, "content"));
    pageCount = content >= 1 ? content : 0;
    field = "meta";
    text.clear();
    pageField = true;
}

void LinkedMetadataParser::startItem(const XmlAttributes &attributes)
{
    const auto id = attribute(attributes, "id");
    const auto href = attribute(attributes, "href");
    const std::string mediaType = attributeOrEmpty(attributes, "media-type");
    const std::string properties = attributeOrEmpty(attributes, "properties");
    if (id && href) {
        items[*id] = *href;
    }
    if (mediaType.starts_with("audio/")) {
        audio = true;
    }
    if (href) {
        if (XmlText::hasToken(properties, "nav") || mediaType == "application/x-dtbncx+xml") {
            navigation.push_back(*href);
        }
        const bool mentionsCover =
            XmlText::lower(id.value_or(std::string())).find("cover") != std::string::npos ||
            XmlText::lower(*href).find("cover") != std::string::npos;
        if (mediaType.starts_with("image/") && mentionsCover) {
            coverImages.push_back(*href);
        }
    }
    if (XmlText::hasToken(properties, "cover-image")) {
        coverHref = href;
    }
}

void LinkedMetadataParser::characters(std::string_view piece)
{
    if (field) {
        text.append(piece);
    }
}

void LinkedMetadataParser::endElement(std::string_view name)
{
    if (field && *field == XmlText::localName(name)) {
        finishField();
    }
}

void LinkedMetadataParser::finishField()
{
    const std::string trimmed(XmlText::trim(text));
    if (*field == "title") {
        title = trimmed;
    } else if (*field == "creator" && !trimmed.empty()) {
        author += author.empty() ? trimmed : ", " + trimmed;
    } else if (*field == "identifier") {
        if (!firstIdentifier) {
            firstIdentifier = trimmed;
        }
        if (uniqueId && identifierId && *uniqueId == *identifierId) {
            selectedIdentifier = trimmed;
        }
    }
    if (pageField) {
        pageCount = std::max(pageCount, XmlText::number(trimmed));
        pageField = false;
    }
    field.reset();
}

std::optional<std::string> LinkedMetadataParser::identifier() const
{
    if (selectedIdentifier && !selectedIdentifier->empty()) {
        return selectedIdentifier;
    }
    if (firstIdentifier && !firstIdentifier->empty()) {
        return firstIdentifier;
    }
    return std::nullopt;
}
