#include "archive_path.h"

#include "import_error.h"
#include "percent_decoding.h"
#include "utf8.h"

#include <vector>

namespace {

// Splits and walks a path; none when ".." climbs above the root or nothing is left.
std::optional<std::string> walk(std::string_view path)
{
    std::vector<std::string_view> kept;
    std::string_view rest = path;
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

} // namespace

std::optional<std::string> ArchivePath::resolve(std::string_view base, std::string_view href)
{
    if (href.empty() || href.front() == '/') {
        return std::nullopt;
    }
    const auto decoded = channels::percentDecode(QByteArrayView(href.data(), href.size()));
    // A NUL that only appears after decoding would cut the path short in every system call.
    if (!decoded || decoded->contains('\0') ||
        !Utf8::valid(std::string_view(decoded->constData(), decoded->size()))) {
        return std::nullopt;
    }
    std::string joined(base);
    if (!joined.empty()) {
        joined.push_back('/');
    }
    joined.append(decoded->constData(), decoded->size());
    return walk(joined);
}

std::string ArchivePath::normalize(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
        throw ImportError("EPUB contains an unsafe path");
    }
    auto walked = walk(name);
    if (!walked) {
        throw ImportError("EPUB contains an unsafe path");
    }
    return *walked;
}
