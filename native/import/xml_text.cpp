#include "xml_text.h"

#include <array>
#include <charconv>

namespace {

// Unicode white space (including line breaks) beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 18> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F"};
constexpr std::string_view kIdeographicSpace = "\u3000";

// Length of the white-space character at the start of text, 0 when there is none.
std::size_t spaceAt(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    const char c = text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    if (text.starts_with(kIdeographicSpace)) {
        return kIdeographicSpace.size();
    }
    for (const auto space : kWideSpaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t spaceBefore(std::string_view text)
{
    if (!text.empty()) {
        const char c = text.back();
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            return 1;
        }
    }
    for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
        if (spaceAt(text.substr(text.size() - length)) == length) {
            return length;
        }
    }
    return 0;
}

} // namespace

std::string_view XmlText::localName(std::string_view qualifiedName)
{
    while (!qualifiedName.empty() && qualifiedName.back() == ':') {
        qualifiedName.remove_suffix(1);
    }
    const auto cut = qualifiedName.rfind(':');
    return cut == std::string_view::npos ? qualifiedName : qualifiedName.substr(cut + 1);
}

std::string_view XmlText::trim(std::string_view text)
{
    while (const std::size_t length = spaceAt(text)) {
        text.remove_prefix(length);
    }
    while (const std::size_t length = spaceBefore(text)) {
        text.remove_suffix(length);
    }
    return text;
}

std::vector<std::string_view> XmlText::tokens(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = spaceAt(text.substr(i));
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > start) {
            pieces.push_back(text.substr(start, i - start));
        }
        i += length;
        start = i;
    }
    if (i > start) {
        pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

bool XmlText::hasToken(std::string_view text, std::string_view token)
{
    for (const auto piece : tokens(text)) {
        if (piece == token) {
            return true;
        }
    }
    return false;
}

std::string XmlText::lower(std::string_view text)
{
    std::string lowered(text);
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

std::int64_t XmlText::number(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return 0;
        }
    }
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty()) {
        return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}
