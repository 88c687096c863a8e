#pragma once

#include <string_view>

// Strict UTF-8 checks: overlong forms, surrogates and code points above U+10FFFF are invalid.
class Utf8
{
public:
    static bool valid(std::string_view bytes);
};
