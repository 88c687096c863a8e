#include "ai/ai_math_prescan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace ai {

namespace {

using Kind = AiPlaceholderSpan::Kind;

bool isSpaceChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isSpaceChar(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpaceChar(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isBlank(std::string_view line)
{
    return trim(line).empty();
}

// The column of the first character that is not a space; a tab advances to the next stop of 4.
int indentColumn(std::string_view line)
{
    int column = 0;
    for (char c : line) {
        if (c == ' ')
            ++column;
        else if (c == '\t')
            column += 4 - column % 4;
        else
            break;
    }
    return column;
}

// Up to three leading spaces removed, or nothing when the line is indented further.
std::optional<std::string_view> withinThreeSpaces(std::string_view line)
{
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ')
        ++spaces;
    if (spaces > 3 || (spaces < line.size() && line[spaces] == '\t'))
        return std::nullopt;
    return line.substr(spaces);
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

struct Fence
{
    char marker;
    std::size_t length;
};

std::optional<Fence> fenceOpening(std::string_view line, bool anyIndent)
{
    const std::string_view rest =
        anyIndent ? trim(line) : withinThreeSpaces(line).value_or(std::string_view());
    if (rest.empty() || (rest.front() != '`' && rest.front() != '~'))
        return std::nullopt;
    const char marker = rest.front();
    const std::size_t length = rest.find_first_not_of(marker);
    const std::size_t run = length == std::string_view::npos ? rest.size() : length;
    if (run < 3)
        return std::nullopt;
    if (marker == '`' && rest.substr(run).find('`') != std::string_view::npos)
        return std::nullopt;
    return Fence{marker, run};
}

bool closesFence(std::string_view line, const Fence &fence)
{
    const std::string_view rest = trim(line);
    return rest.size() >= fence.length &&
           rest.find_first_not_of(fence.marker) == std::string_view::npos;
}

bool isListItemStart(std::string_view line)
{
    const auto rest = withinThreeSpaces(line);
    if (!rest || rest->empty())
        return false;
    const auto followedBySpace = [&](std::size_t at) {
        return at >= rest->size() || (*rest)[at] == ' ' || (*rest)[at] == '\t';
    };
    const char first = rest->front();
    if (first == '-' || first == '*' || first == '+')
        return followedBySpace(1);
    std::size_t digits = 0;
    while (digits < rest->size() && digits < 10 && std::isdigit((unsigned char)(*rest)[digits]))
        ++digits;
    return digits >= 1 && digits <= 9 && digits < rest->size() &&
           ((*rest)[digits] == '.' || (*rest)[digits] == ')') && followedBySpace(digits + 1);
}

// The closing line's text of a display block opened by this line, if it opens one. Inside a
// list item the line may be indented as far as the item's text is.
std::optional<std::string_view> displayBlockCloser(std::string_view line, bool anyIndent)
{
    const auto rest = anyIndent ? std::optional(line) : withinThreeSpaces(line);
    if (!rest)
        return std::nullopt;
    const std::string_view opener = trim(*rest);
    if (opener == "$$")
        return std::string_view("$$");
    if (opener == "\\[")
        return std::string_view("\\]");
    return std::nullopt;
}

// The block quote markers a line starts with ("> ", "> > "), or nothing.
std::string_view quotePrefix(std::string_view line)
{
    std::size_t end = 0;
    while (true) {
        std::size_t at = end;
        while (at < line.size() && at - end < 3 && line[at] == ' ')
            ++at;
        if (at >= line.size() || line[at] != '>')
            return line.substr(0, end);
        ++at;
        if (at < line.size() && line[at] == ' ')
            ++at;
        end = at;
    }
}

// Markers compared without their spaces: "> >" and ">>" open the same quote.
std::string quoteDepthOf(std::string_view prefix)
{
    std::string markers;
    for (const char c : prefix)
        if (c == '>')
            markers.push_back(c);
    return markers;
}

// The text before a list item's content ("- ", "12. "), or nothing when the line starts none.
std::string_view listMarkerPrefix(std::string_view line)
{
    if (!isListItemStart(line))
        return {};
    std::size_t at = line.find_first_of(" \t", line.find_first_not_of(" \t"));
    at = std::min(line.find_first_not_of(" \t", at), line.size());
    return line.substr(0, at);
}

bool isTagNameChar(char c)
{
    return std::isalnum((unsigned char)c) || c == '-';
}

// A complete opening or closing tag alone on the line, as the last kind of HTML block needs.
bool isLoneCompleteTag(std::string_view text)
{
    std::size_t at = 1;
    const bool closing = at < text.size() && text[at] == '/';
    if (closing)
        ++at;
    if (at >= text.size() || !std::isalpha((unsigned char)text[at]))
        return false;
    while (at < text.size() && isTagNameChar(text[at]))
        ++at;
    const auto skipSpaces = [&] {
        const std::size_t start = at;
        while (at < text.size() && isSpaceChar(text[at]))
            ++at;
        return at > start;
    };
    if (!closing) {
        while (true) {
            const bool spaced = skipSpaces();
            if (at >= text.size())
                return false;
            const char c = text[at];
            if (!spaced || !(std::isalpha((unsigned char)c) || c == '_' || c == ':'))
                break;
            while (at < text.size() &&
                   (std::isalnum((unsigned char)text[at]) ||
                    std::string_view("_.:-").find(text[at]) != std::string_view::npos))
                ++at;
            const std::size_t beforeValue = at;
            skipSpaces();
            if (at < text.size() && text[at] == '=') {
                ++at;
                skipSpaces();
                if (at >= text.size())
                    return false;
                if (text[at] == '"' || text[at] == '\'') {
                    const std::size_t end = text.find(text[at], at + 1);
                    if (end == std::string_view::npos)
                        return false;
                    at = end + 1;
                } else {
                    const std::size_t start = at;
                    while (at < text.size() && !isSpaceChar(text[at]) &&
                           std::string_view("\"'=<>`").find(text[at]) == std::string_view::npos)
                        ++at;
                    if (at == start)
                        return false;
                }
            } else {
                at = beforeValue;
            }
        }
        if (at < text.size() && text[at] == '/')
            ++at;
    } else {
        skipSpaces();
    }
    if (at >= text.size() || text[at] != '>')
        return false;
    return trim(text.substr(at + 1)).empty();
}

// The kind (1 to 7) of HTML block this line starts, or 0.
int htmlBlockKind(std::string_view line)
{
    const auto rest = withinThreeSpaces(line);
    if (!rest || rest->empty() || rest->front() != '<')
        return 0;
    const std::string text = lowered(*rest);
    const auto tagEnds = [&](std::size_t at) {
        return at >= text.size() || text[at] == ' ' || text[at] == '\t' || text[at] == '>' ||
               startsWith(std::string_view(text).substr(at), "/>");
    };
    for (std::string_view name : {"script", "pre", "style", "textarea"})
        if (startsWith(std::string_view(text).substr(1), name) && tagEnds(1 + name.size()) &&
            !startsWith(std::string_view(text).substr(1 + name.size()), "/>"))
            return 1;
    if (startsWith(text, "<!--"))
        return 2;
    if (startsWith(text, "<?"))
        return 3;
    if (startsWith(text, "<![cdata["))
        return 5;
    if (text.size() > 2 && text[1] == '!' && std::isalpha((unsigned char)text[2]))
        return 4;
    static const std::vector<std::string_view> blockNames{
        "address", "article",  "aside",   "base",     "basefont", "blockquote", "body",
        "caption", "center",   "col",     "colgroup", "dd",       "details",    "dialog",
        "dir",     "div",      "dl",      "dt",       "fieldset", "figcaption", "figure",
        "footer",  "form",     "frame",   "frameset", "h1",       "h2",         "h3",
        "h4",      "h5",       "h6",      "head",     "header",   "hr",         "html",
        "iframe",  "legend",   "li",      "link",     "main",     "menu",       "menuitem",
        "nav",     "noframes", "ol",      "optgroup", "option",   "p",          "param",
        "search",  "section",  "summary", "table",    "tbody",    "td",         "tfoot",
        "th",      "thead",    "title",   "tr",       "track",    "ul"};
    const std::size_t nameStart = text.size() > 1 && text[1] == '/' ? 2 : 1;
    std::size_t nameEnd = nameStart;
    while (nameEnd < text.size() && isTagNameChar(text[nameEnd]))
        ++nameEnd;
    const std::string_view name = std::string_view(text).substr(nameStart, nameEnd - nameStart);
    if (std::find(blockNames.begin(), blockNames.end(), name) != blockNames.end() &&
        tagEnds(nameEnd))
        return 6;
    return isLoneCompleteTag(text) ? 7 : 0;
}

bool endsHtmlBlock(int kind, std::string_view line)
{
    const std::string text = lowered(line);
    switch (kind) {
    case 1:
        return text.find("</script>") != std::string::npos ||
               text.find("</pre>") != std::string::npos ||
               text.find("</style>") != std::string::npos ||
               text.find("</textarea>") != std::string::npos;
    case 2:
        return text.find("-->") != std::string::npos;
    case 3:
        return text.find("?>") != std::string::npos;
    case 4:
        return text.find('>') != std::string::npos;
    case 5:
        return text.find("]]>") != std::string::npos;
    default:
        return false;
    }
}

bool isPlaceholderChar(std::string_view text, std::size_t at)
{
    const std::string_view rest = text.substr(at);
    return startsWith(rest, kPlaceholderOpen) || startsWith(rest, kPlaceholderClose);
}

class Prescanner
{
public:
    explicit Prescanner(std::string_view text)
        : text_(text)
    {
        splitLines();
    }

    AiPrescan run()
    {
        while (next_ < lines_.size())
            readLine();
        flushRegion();
        return {std::move(out_), std::move(spans_)};
    }

private:
    void splitLines()
    {
        std::size_t start = 0;
        while (start < text_.size()) {
            const std::size_t end = std::min(text_.find('\n', start), text_.size());
            lines_.push_back(text_.substr(start, end - start));
            start = end + 1;
        }
    }

    void readLine()
    {
        const std::string_view line = lines_[next_];
        if (const auto fence = fenceOpening(line, inList_)) {
            flushRegion();
            readFencedCode(*fence);
            return;
        }
        if (isBlank(line)) {
            flushRegion();
            out_.append(line).push_back('\n');
            inParagraph_ = false;
            afterBlank_ = true;
            ++next_;
            return;
        }
        if (indentColumn(line) >= 4 && !inParagraph_ && !inList_) {
            appendNeutralized(line);
            out_.push_back('\n');
            ++next_;
            return;
        }
        if (readContainedDisplayBlock(line))
            return;
        if (const auto closer = displayBlockCloser(line, false)) {
            flushRegion();
            readDisplayBlock(*closer);
            return;
        }
        if (const int kind = htmlBlockKind(line); kind != 0 && (kind != 7 || !inParagraph_)) {
            flushRegion();
            readHtmlBlock(kind);
            return;
        }
        if (isListItemStart(line))
            inList_ = true;
        else if (afterBlank_ && indentColumn(line) == 0)
            inList_ = false;
        if (regionLines_ == 0)
            regionStart_ = line.data();
        regionEnd_ = line.data() + line.size();
        ++regionLines_;
        inParagraph_ = true;
        afterBlank_ = false;
        ++next_;
    }

    void readFencedCode(const Fence &fence)
    {
        appendNeutralized(lines_[next_++]);
        out_.push_back('\n');
        while (next_ < lines_.size()) {
            const std::string_view line = lines_[next_++];
            appendNeutralized(line);
            out_.push_back('\n');
            if (closesFence(line, fence))
                break;
        }
        inParagraph_ = false;
        afterBlank_ = false;
    }

    void readDisplayBlock(std::string_view closer)
    {
        const std::size_t first = next_;
        std::size_t closing = first + 1;
        while (closing < lines_.size() && trim(lines_[closing]) != closer)
            ++closing;
        if (closing < lines_.size()) {
            addBlock(Kind::DisplayBlock, joined(first + 1, closing), joined(first, closing + 1));
            next_ = closing + 1;
        } else {
            std::string literal(trim(lines_[first]));
            if (first + 1 < lines_.size())
                literal.append("\n").append(joined(first + 1, lines_.size()));
            addBlock(Kind::LiteralBlock, literal, joined(first, lines_.size()));
            next_ = lines_.size();
        }
    }

    // A display block inside a block quote or a list item stays in it: its placeholder is
    // written with the container's markers (or the item's indent) as a paragraph of its own,
    // and the markers of its lines are not part of the TeX. One not closed within its
    // container is read as the container's text.
    bool readContainedDisplayBlock(std::string_view line)
    {
        const std::string_view quote = quotePrefix(line);
        const std::string_view marker = quote.empty() ? listMarkerPrefix(line) : std::string_view();
        const bool indentedInList = inList_ && quote.empty() && indentColumn(line) > 0;
        if (quote.empty() && marker.empty() && !indentedInList)
            return false;
        const std::size_t opening = quote.size() + marker.size();
        const auto closer =
            displayBlockCloser(line.substr(opening), !quote.empty() || inList_ || !marker.empty());
        if (!closer)
            return false;
        const std::string depth = quoteDepthOf(quote);
        std::vector<std::string_view> body;
        for (std::size_t at = next_ + 1; at < lines_.size(); ++at) {
            const std::string_view inner = lines_[at].substr(quotePrefix(lines_[at]).size());
            if (quoteDepthOf(quotePrefix(lines_[at])) != depth)
                return false;
            if (trim(inner) == *closer) {
                writeContainedBlock(line, quote, marker, body, at);
                return true;
            }
            body.push_back(inner);
        }
        return false;
    }

    void writeContainedBlock(std::string_view line, std::string_view quote, std::string_view marker,
                             const std::vector<std::string_view> &body, std::size_t closing)
    {
        flushRegion();
        std::string content;
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (i > 0)
                content.push_back('\n');
            content.append(body[i]);
        }
        const std::string quoteLine(trim(quote));
        if (marker.empty())
            out_.append(quoteLine).push_back('\n');
        const std::string_view indent = line.substr(0, line.find_first_not_of(" \t"));
        out_.append(!quote.empty() ? quote : !marker.empty() ? marker : indent);
        appendPlaceholder(Kind::DisplayBlock, std::move(content), joined(next_, closing + 1));
        out_.push_back('\n');
        out_.append(quoteLine).push_back('\n');
        next_ = closing + 1;
        inParagraph_ = false;
        afterBlank_ = quote.empty();
        if (!marker.empty())
            inList_ = true;
    }

    void readHtmlBlock(int kind)
    {
        const std::size_t first = next_;
        std::size_t end = first;
        if (kind >= 6) {
            while (end < lines_.size() && !isBlank(lines_[end]))
                ++end;
        } else {
            while (end < lines_.size() && !endsHtmlBlock(kind, lines_[end]))
                ++end;
            end = std::min(end + 1, lines_.size());
        }
        const std::string raw = joined(first, end);
        addBlock(Kind::LiteralBlock, raw, raw);
        next_ = end;
    }

    std::string joined(std::size_t from, std::size_t to) const
    {
        std::string result;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from)
                result.push_back('\n');
            result.append(lines_[i]);
        }
        return result;
    }

    void addBlock(Kind kind, std::string content, std::string source)
    {
        if (!out_.empty() && !out_.ends_with("\n\n"))
            out_.push_back('\n');
        appendPlaceholder(kind, std::move(content), std::move(source));
        out_.append("\n\n");
        inParagraph_ = false;
        afterBlank_ = true;
    }

    void appendPlaceholder(Kind kind, std::string content, std::string source)
    {
        out_.append(kPlaceholderOpen);
        out_.append(std::to_string(spans_.size()));
        out_.append(kPlaceholderClose);
        spans_.push_back({kind, std::move(content), std::move(source)});
    }

    // Copies text, swapping any placeholder character of the response itself for a placeholder
    // that gives it back, so that no text can pose as one of ours.
    void appendNeutralized(std::string_view text)
    {
        std::size_t start = 0;
        for (std::size_t at = 0; at < text.size();) {
            if (isPlaceholderChar(text, at)) {
                out_.append(text.substr(start, at - start));
                const std::string character(text.substr(at, 3));
                appendPlaceholder(Kind::LiteralText, character, character);
                at += 3;
                start = at;
            } else {
                ++at;
            }
        }
        out_.append(text.substr(start));
    }

    void flushRegion()
    {
        if (regionLines_ == 0)
            return;
        scanInline(std::string_view(regionStart_, std::size_t(regionEnd_ - regionStart_)));
        out_.push_back('\n');
        regionLines_ = 0;
    }

    static std::size_t closerSlot(std::string_view closer)
    {
        return closer == "$" ? 0 : closer == "$$" ? 1 : closer == "\\]" ? 2 : 3;
    }

    void scanInline(std::string_view region)
    {
        closerMissingFrom_.fill(std::string_view::npos);
        std::size_t at = 0;
        while (at < region.size()) {
            const char c = region[at];
            if (c == '`') {
                at = copyCodeSpan(region, at);
            } else if (c == '\\' && at + 1 < region.size()) {
                const char next = region[at + 1];
                const bool opener = next == '[' || next == '(';
                if (opener && tryMath(region, at, region.substr(at, 2))) {
                    at = resumeAt_;
                } else if (opener) {
                    // An opener never closed is text as written: its backslash is kept (an
                    // escaped backslash) and the bracket stays escaped, so it starts no link.
                    out_.append("\\\\\\");
                    out_.push_back(next);
                    at += 2;
                } else {
                    out_.append(region.substr(at, std::ispunct((unsigned char)next) ? 2 : 1));
                    at += std::ispunct((unsigned char)next) ? 2 : 1;
                }
            } else if (c == '$') {
                const std::size_t length = at + 1 < region.size() && region[at + 1] == '$' ? 2 : 1;
                if (tryMath(region, at, region.substr(at, length))) {
                    at = resumeAt_;
                } else {
                    out_.append(region.substr(at, length));
                    at += length;
                }
            } else if (isPlaceholderChar(region, at)) {
                appendNeutralized(region.substr(at, 3));
                at += 3;
            } else {
                const std::size_t plain = region.find_first_of("`\\$\xEE", at + 1);
                const std::size_t end = plain == std::string_view::npos ? region.size() : plain;
                out_.append(region.substr(at, end - at));
                at = end;
            }
        }
    }

    // A code span is copied whole, so nothing in it is read as math; an unmatched run of
    // backticks is plain text.
    std::size_t copyCodeSpan(std::string_view region, std::size_t at)
    {
        const std::size_t runEnd = std::min(region.find_first_not_of('`', at), region.size());
        const std::size_t run = runEnd - at;
        std::size_t search = runEnd;
        while (true) {
            const std::size_t found = region.find('`', search);
            if (found == std::string_view::npos) {
                out_.append(region.substr(at, run));
                return runEnd;
            }
            const std::size_t foundEnd =
                std::min(region.find_first_not_of('`', found), region.size());
            if (foundEnd - found == run) {
                appendNeutralized(region.substr(at, foundEnd - at));
                return foundEnd;
            }
            search = foundEnd;
        }
    }

    bool tryMath(std::string_view region, std::size_t at, std::string_view opener)
    {
        const bool display = opener == "$$" || opener == "\\[";
        const std::string_view closer = opener == "\\[" ? "\\]" : opener == "\\(" ? "\\)" : opener;
        const std::size_t bodyStart = at + opener.size();
        // Once a closer is missing from some point on, it is missing from every later point:
        // a response of openers alone is read in one pass, not one pass per opener.
        std::size_t &missingFrom = closerMissingFrom_[closerSlot(closer)];
        std::size_t search = bodyStart;
        std::size_t found = std::string_view::npos;
        while (true) {
            if (search >= missingFrom)
                return false;
            found = region.find(closer, search);
            if (found == std::string_view::npos) {
                missingFrom = search;
                return false;
            }
            std::size_t backslashes = 0;
            while (found - backslashes > bodyStart && region[found - backslashes - 1] == '\\')
                ++backslashes;
            if (backslashes % 2 == 0)
                break;
            search = found + closer.size();
        }
        const std::string_view body = region.substr(bodyStart, found - bodyStart);
        if (trim(body).empty() || (!display && body.find('\n') != std::string_view::npos))
            return false;
        const std::size_t end = found + closer.size();
        appendPlaceholder(display ? Kind::InlineDisplayMath : Kind::InlineMath, std::string(body),
                          std::string(region.substr(at, end - at)));
        resumeAt_ = end;
        return true;
    }

    std::string_view text_;
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
    std::string out_;
    std::vector<AiPlaceholderSpan> spans_;
    bool inParagraph_ = false;
    bool inList_ = false;
    bool afterBlank_ = true;
    const char *regionStart_ = nullptr;
    const char *regionEnd_ = nullptr;
    std::size_t regionLines_ = 0;
    std::size_t resumeAt_ = 0;
    std::array<std::size_t, 4> closerMissingFrom_{};
};

} // namespace

AiPrescan prescanAiResponse(std::string_view text)
{
    return Prescanner(text).run();
}

} // namespace ai
