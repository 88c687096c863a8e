#pragma once

#include <string>
#include <string_view>

namespace ai {

// The UTF-8 text of an entity the Markdown parser found ("&amp;", "&#x3C0;", "&#960;"). Numeric
// references outside Unicode, or to NUL or a surrogate, give U+FFFD; a name not known here
// stays as written, so nothing of the response is lost.
std::string decodeHtmlEntity(std::string_view entity);

} // namespace ai
