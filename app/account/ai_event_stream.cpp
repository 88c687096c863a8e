#include "account/ai_event_stream.h"

#include <cstdint>

namespace app::ai {

namespace {

// UTF-16 code units of the well-formed UTF-8 in `bytes`: one per sequence, two for a sequence
// of four bytes.
std::size_t utf16Length(std::string_view bytes)
{
    std::size_t units = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The length of the sequence that `lead` begins and the range its second byte must lie in,
// which refuses overlong forms, surrogates and code points past U+10FFFF; 0 for no lead byte.
struct Lead
{
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead leadOf(unsigned char byte)
{
    if (byte < 0x80)
        return {1};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {};
}

void appendUtf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A strict JSON reader that checks a whole text and, for an object at the top, keeps the
// decoded texts of the members the stream needs. Input is already well-formed UTF-8.
class JsonReader
{
public:
    struct Members
    {
        bool isObject = false;
        std::optional<std::string> type;
        std::optional<std::string> text;
    };

    explicit JsonReader(std::string_view json)
        : json_(json)
    {}

    // Nothing when the text is not exactly one JSON value.
    std::optional<Members> read()
    {
        Members members;
        skipSpace();
        const bool valid = peek() == '{' ? object(0, &members) : value(0);
        skipSpace();
        if (!valid || at_ != json_.size())
            return std::nullopt;
        return members;
    }

private:
    char peek() const { return at_ < json_.size() ? json_[at_] : '\0'; }

    void skipSpace()
    {
        while (at_ < json_.size() && (json_[at_] == ' ' || json_[at_] == '\t' ||
                                      json_[at_] == '\n' || json_[at_] == '\r'))
            ++at_;
    }

    bool value(int depth)
    {
        if (depth > AiEventStream::kMaxDepth)
            return false;
        switch (peek()) {
        case '{':
            return object(depth, nullptr);
        case '[':
            return array(depth);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool object(int depth, Members *members)
    {
        ++at_;
        if (members)
            members->isObject = true;
        skipSpace();
        if (peek() == '}') {
            ++at_;
            return true;
        }
        while (true) {
            skipSpace();
            std::string key;
            if (peek() != '"' || !string(&key))
                return false;
            skipSpace();
            if (peek() != ':')
                return false;
            ++at_;
            skipSpace();
            std::optional<std::string> *kept = nullptr;
            if (members && key == "type")
                kept = &members->type;
            else if (members && key == "text")
                kept = &members->text;
            if (kept) {
                // A later member of the same name replaces an earlier one.
                kept->reset();
                if (peek() == '"') {
                    std::string decoded;
                    if (!string(&decoded))
                        return false;
                    *kept = std::move(decoded);
                } else if (!value(depth + 1)) {
                    return false;
                }
            } else if (!value(depth + 1)) {
                return false;
            }
            skipSpace();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != '}')
                return false;
            ++at_;
            return true;
        }
    }

    bool array(int depth)
    {
        ++at_;
        skipSpace();
        if (peek() == ']') {
            ++at_;
            return true;
        }
        while (true) {
            skipSpace();
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != ']')
                return false;
            ++at_;
            return true;
        }
    }

    bool literal(std::string_view word)
    {
        if (json_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    bool digits()
    {
        const std::size_t start = at_;
        while (peek() >= '0' && peek() <= '9')
            ++at_;
        return at_ > start;
    }

    bool number()
    {
        if (peek() == '-')
            ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (peek() == '.') {
            ++at_;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            if (!digits())
                return false;
        }
        return true;
    }

    std::optional<std::uint32_t> hex4()
    {
        if (json_.size() - at_ < 4)
            return std::nullopt;
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = json_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return code;
    }

    // A lone surrogate escape decodes to U+FFFD: the decoded text stays valid UTF-8.
    bool escapedCode(std::string *out)
    {
        std::optional<std::uint32_t> code = hex4();
        if (!code)
            return false;
        if (*code >= 0xD800 && *code <= 0xDBFF && json_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            const std::optional<std::uint32_t> low = hex4();
            if (!low)
                return false;
            if (*low >= 0xDC00 && *low <= 0xDFFF)
                code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            else
                at_ = back;
        }
        if (*code >= 0xD800 && *code <= 0xDFFF)
            code = 0xFFFD;
        if (out)
            appendUtf8(*out, *code);
        return true;
    }

    bool string(std::string *out)
    {
        ++at_;
        while (at_ < json_.size()) {
            const char c = json_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                if (out)
                    *out += c;
                ++at_;
                continue;
            }
            ++at_;
            const char escape = peek();
            ++at_;
            char plain = '\0';
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                plain = escape;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                if (!escapedCode(out))
                    return false;
                continue;
            default:
                return false;
            }
            if (out)
                *out += plain;
        }
        return false;
    }

    std::string_view json_;
    std::size_t at_ = 0;
};

} // namespace

AiEventStream::Failure AiEventStream::feed(std::string_view chunk)
{
    if (failure_ != Failure::None)
        return failure_;
    decode(chunk);
    if (failure_ != Failure::None)
        return failure_;
    // Bounded after the finished events are taken, so that where the chunks are cut does not
    // decide whether an answer fits: only what is kept counts.
    takeEvents();
    if (failure_ == Failure::None && textChars_ + pendingChars_ > kMaxChars)
        failure_ = Failure::TooLong;
    return failure_;
}

AiEventStream::Failure AiEventStream::finish()
{
    if (failure_ == Failure::None && !partial_.empty())
        failure_ = Failure::MalformedText;
    return failure_;
}

void AiEventStream::decode(std::string_view chunk)
{
    // A sequence cut at the end of the last chunk is completed from the front of this one.
    std::string joined;
    if (!partial_.empty()) {
        joined = partial_ + std::string(chunk);
        chunk = joined;
        partial_.clear();
    }
    std::size_t at = 0;
    while (at < chunk.size()) {
        const auto byte = static_cast<unsigned char>(chunk[at]);
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const Lead lead = leadOf(byte);
        if (lead.length == 0) {
            failure_ = Failure::MalformedText;
            return;
        }
        const std::size_t available = chunk.size() - at;
        for (std::size_t i = 1; i < static_cast<std::size_t>(lead.length) && i < available; ++i) {
            const auto next = static_cast<unsigned char>(chunk[at + i]);
            const unsigned char low = i == 1 ? lead.low : 0x80;
            const unsigned char high = i == 1 ? lead.high : 0xBF;
            if (next < low || next > high) {
                failure_ = Failure::MalformedText;
                return;
            }
        }
        if (available < static_cast<std::size_t>(lead.length)) {
            partial_ = std::string(chunk.substr(at));
            chunk = chunk.substr(0, at);
            break;
        }
        at += static_cast<std::size_t>(lead.length);
    }
    pending_.append(chunk);
    pendingChars_ += utf16Length(chunk);
}

void AiEventStream::takeEvents()
{
    std::size_t start = 0;
    std::size_t end = 0;
    while ((end = pending_.find("\n\n", std::max(start, searchFrom_))) != std::string::npos) {
        handleEvent(std::string_view(pending_).substr(start, end - start));
        if (failure_ != Failure::None)
            return;
        start = end + 2;
    }
    if (start > 0) {
        pendingChars_ -= utf16Length(std::string_view(pending_).substr(0, start));
        pending_.erase(0, start);
    }
    // The last byte may be the first LF of the next separator.
    searchFrom_ = pending_.empty() ? 0 : pending_.size() - 1;
}

void AiEventStream::handleEvent(std::string_view event)
{
    constexpr std::string_view kField = "data: ";
    while (failure_ == Failure::None) {
        const std::size_t lineEnd = event.find('\n');
        const std::string_view line = event.substr(0, lineEnd);
        if (line.substr(0, kField.size()) == kField)
            handleData(line.substr(kField.size()));
        if (lineEnd == std::string_view::npos)
            return;
        event.remove_prefix(lineEnd + 1);
    }
}

void AiEventStream::handleData(std::string_view json)
{
    const std::optional<JsonReader::Members> members = JsonReader(json).read();
    if (!members) {
        failure_ = Failure::MalformedEvent;
        return;
    }
    if (!members->isObject || !members->type)
        return;
    if (*members->type == "delta" && members->text && !members->text->empty()) {
        text_ += *members->text;
        textChars_ += utf16Length(*members->text);
    } else if (*members->type == "done") {
        done_ = std::string(json);
    }
}

} // namespace app::ai
