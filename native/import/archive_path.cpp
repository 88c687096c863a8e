#include "archive_path.h"

#include "import_error.h"
#include "utf8.h"

#include <vector>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string> ArchivePath::percentDecode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!Utf8::valid(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<std::string> ArchivePath::resolve(std::string_view text)
{
    auto decoded = percentDecode(text);
    // A NUL that only appears after decoding would cut the path short in every system call.
    if (!decoded || decoded->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> kept;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        const auto cut = rest.find_first_of("/\\");
        const auto piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (piece.empty() || piece == ".") {
            continue;
        }
        if (piece == "..") {
            if (kept.empty()) {
                return std::nullopt;
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    std::string joined;
    for (const auto piece : kept) {
        if (!joined.empty()) {
            joined.push_back('/');
        }
        joined.append(piece);
    }
    return joined;
}

std::string ArchivePath::normalize(std::string_view text)
{
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string_view::npos) {
        throw ImportError("EPUB contains an unsafe path");
    }
    auto resolved = resolve(text);
    if (!resolved) {
        throw ImportError("EPUB contains an unsafe path");
    }
    return *resolved;
}
