#include "manifest_parser.h"

#include "archive_path.h"
#include "xml_text.h"

namespace {

std::string directoryOf(std::string_view packagePath)
{
    std::string directory;
    std::string_view last;
    std::string_view rest = packagePath;
    while (!rest.empty()) {
        const auto cut = rest.find('/');
        const auto piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (piece.empty()) {
            continue;
        }
        if (!last.empty()) {
            directory.append(directory.empty() ? "" : "/").append(last);
        }
        last = piece;
    }
    return directory;
}

// The href up to its first "?" or "#", ignoring empty pieces before it.
std::string_view referenceOf(std::string_view href)
{
    while (!href.empty()) {
        const auto cut = href.find_first_of("?#");
        if (cut != 0) {
            return href.substr(0, cut);
        }
        href.remove_prefix(1);
    }
    return {};
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether the reference begins like "^[A-Za-z][A-Za-z0-9+.-]*:".
bool beginsWithScheme(std::string_view reference)
{
    if (reference.empty() || !isAsciiLetter(reference.front())) {
        return false;
    }
    std::size_t i = 1;
    while (i < reference.size() &&
           (isAsciiLetter(reference[i]) || (reference[i] >= '0' && reference[i] <= '9') ||
            reference[i] == '+' || reference[i] == '.' || reference[i] == '-')) {
        ++i;
    }
    return i < reference.size() && reference[i] == ':';
}

} // namespace

ManifestParser::ManifestParser(std::string packagePath)
    : baseDirectory_(directoryOf(packagePath))
{}

void ManifestParser::startElement(std::string_view name, const XmlAttributes &attributes)
{
    if (XmlText::localName(name) != "item") {
        return;
    }
    const auto href = attributes.find("href");
    const auto type = attributes.find("media-type");
    if (href == attributes.end() || type == attributes.end()) {
        return;
    }
    std::string mediaType = XmlText::lower(XmlText::trim(type->second));
    const std::string_view reference = referenceOf(href->second);
    if (mediaType.empty() || reference.empty() || reference.front() == '/' ||
        beginsWithScheme(reference)) {
        return;
    }
    if (auto path = ArchivePath::resolve(baseDirectory_, reference)) {
        items.push_back({std::move(*path), std::move(mediaType)});
    }
}
