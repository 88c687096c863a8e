#include "ai/html_entity.h"

#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace ai {

namespace {

// The names a response is likely to use: markup, typography, arrows, relations and Greek.
constexpr std::array<std::pair<std::string_view, char32_t>, 104> kNamed{{
    {"AMP", 0x26},      {"Alpha", 0x391},   {"Beta", 0x392},   {"Chi", 0x3A7},
    {"Delta", 0x394},   {"Epsilon", 0x395}, {"Eta", 0x397},    {"GT", 0x3E},
    {"Gamma", 0x393},   {"Iota", 0x399},    {"Kappa", 0x39A},  {"LT", 0x3C},
    {"Lambda", 0x39B},  {"Mu", 0x39C},      {"Nu", 0x39D},     {"Omega", 0x3A9},
    {"Omicron", 0x39F}, {"Phi", 0x3A6},     {"Pi", 0x3A0},     {"Psi", 0x3A8},
    {"QUOT", 0x22},     {"Rho", 0x3A1},     {"Sigma", 0x3A3},  {"Tau", 0x3A4},
    {"Theta", 0x398},   {"Upsilon", 0x3A5}, {"Xi", 0x39E},     {"Zeta", 0x396},
    {"alpha", 0x3B1},   {"amp", 0x26},      {"apos", 0x27},    {"beta", 0x3B2},
    {"bull", 0x2022},   {"cent", 0xA2},     {"chi", 0x3C7},    {"copy", 0xA9},
    {"darr", 0x2193},   {"deg", 0xB0},      {"delta", 0x3B4},  {"divide", 0xF7},
    {"epsilon", 0x3B5}, {"equiv", 0x2261},  {"eta", 0x3B7},    {"euro", 0x20AC},
    {"frac12", 0xBD},   {"frac14", 0xBC},   {"frac34", 0xBE},  {"gamma", 0x3B3},
    {"ge", 0x2265},     {"gt", 0x3E},       {"harr", 0x2194},  {"hellip", 0x2026},
    {"infin", 0x221E},  {"iota", 0x3B9},    {"kappa", 0x3BA},  {"lambda", 0x3BB},
    {"laquo", 0xAB},    {"larr", 0x2190},   {"ldquo", 0x201C}, {"le", 0x2264},
    {"lsaquo", 0x2039}, {"lsquo", 0x2018},  {"lt", 0x3C},      {"mdash", 0x2014},
    {"micro", 0xB5},    {"middot", 0xB7},   {"minus", 0x2212}, {"mu", 0x3BC},
    {"nbsp", 0xA0},     {"ndash", 0x2013},  {"ne", 0x2260},    {"nu", 0x3BD},
    {"omega", 0x3C9},   {"omicron", 0x3BF}, {"para", 0xB6},    {"phi", 0x3C6},
    {"pi", 0x3C0},      {"plusmn", 0xB1},   {"pound", 0xA3},   {"prime", 0x2032},
    {"psi", 0x3C8},     {"quot", 0x22},     {"raquo", 0xBB},   {"rarr", 0x2192},
    {"rdquo", 0x201D},  {"reg", 0xAE},      {"rho", 0x3C1},    {"rsaquo", 0x203A},
    {"rsquo", 0x2019},  {"sect", 0xA7},     {"shy", 0xAD},     {"sigma", 0x3C3},
    {"sup2", 0xB2},     {"sup3", 0xB3},     {"tau", 0x3C4},    {"theta", 0x3B8},
    {"times", 0xD7},    {"trade", 0x2122},  {"uarr", 0x2191},  {"upsilon", 0x3C5},
    {"xi", 0x3BE},      {"yen", 0xA5},      {"zeta", 0x3B6},   {"zwj", 0x200D},
}};

std::string utf8(char32_t code)
{
    const QString text = QString::fromUcs4(&code, 1);
    return text.toStdString();
}

} // namespace

std::string decodeHtmlEntity(std::string_view entity)
{
    if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';')
        return std::string(entity);
    const std::string_view body = entity.substr(1, entity.size() - 2);
    if (body.front() == '#') {
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        const std::string_view digits = body.substr(hex ? 2 : 1);
        unsigned long code = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        const bool valid = error == std::errc() && end == digits.data() + digits.size() &&
                           code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        return utf8(valid ? char32_t(code) : char32_t(0xFFFD));
    }
    const auto found = std::lower_bound(
        kNamed.begin(), kNamed.end(), body,
        [](const auto &entry, std::string_view name) { return entry.first < name; });
    if (found == kNamed.end() || found->first != body)
        return std::string(entity);
    return utf8(found->second);
}

} // namespace ai
