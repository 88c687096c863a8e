#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text rules that the package parsers share: local names, trimming, token lists, numbers.
class XmlText
{
public:
    // The qualified name cut at ":", empty pieces dropped, last piece kept.
    static std::string_view localName(std::string_view qualifiedName);
    // Without leading and trailing Unicode white space and line breaks.
    static std::string_view trim(std::string_view text);
    // Cut at every Unicode white-space character, empty pieces dropped.
    static std::vector<std::string_view> tokens(std::string_view text);
    static bool hasToken(std::string_view text, std::string_view token);
    static std::string lower(std::string_view text);
    // An optional sign and ASCII digits that fit 64 bits; anything else reads as 0.
    static std::int64_t number(std::string_view text);
};
