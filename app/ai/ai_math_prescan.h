#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ai {

// What a placeholder in the prepared Markdown stands for.
struct AiPlaceholderSpan
{
    enum class Kind {
        InlineMath,        // "$…$" or "\(…\)"
        InlineDisplayMath, // "$$…$$" or "\[…\]" inside a line
        DisplayBlock,      // lines between "$$" or "\[" lines
        LiteralBlock,      // raw HTML, or a display block that was never closed
        LiteralText,       // a placeholder character that was in the response itself
    };
    Kind kind;
    std::string content; // the TeX source or the literal text (UTF-8)
    std::string source;  // the span as written, shown where it turns out to be code
};

// The response with every math span, literal block and stray placeholder character swapped
// for a placeholder the Markdown parser passes through as text: U+E000, the span's index in
// decimal, U+E001. Block placeholders stand alone between blank lines.
struct AiPrescan
{
    std::string markdown;
    std::vector<AiPlaceholderSpan> spans;
};

inline constexpr std::string_view kPlaceholderOpen = "\xEE\x80\x80";  // U+E000
inline constexpr std::string_view kPlaceholderClose = "\xEE\x80\x81"; // U+E001

// Finds math and raw HTML the way the response's own syntaxes read them, skipping code.
AiPrescan prescanAiResponse(std::string_view text);

} // namespace ai
