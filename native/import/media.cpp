#include "media.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 7> kInline = {"application/xhtml+xml",
                                                     "application/xml",
                                                     "application/smil+xml",
                                                     "application/x-dtbncx+xml",
                                                     "text/html",
                                                     "text/xml",
                                                     "image/svg+xml"};
constexpr std::array<std::string_view, 6> kImage = {"image/avif", "image/gif",     "image/jpeg",
                                                    "image/png",  "image/svg+xml", "image/webp"};
// Ogg (EPUB's Opus audio, "audio/ogg; codecs=opus", also written "audio/opus") plays in the
// web view as MP3 and AAC do.
constexpr std::array<std::string_view, 4> kAudio = {"audio/mpeg", "audio/mp4", "audio/ogg",
                                                    "audio/opus"};

} // namespace

bool Media::isInline(std::string_view mediaType)
{
    return std::ranges::find(kInline, mediaType) != kInline.end();
}

bool Media::isImage(std::string_view mediaType)
{
    return std::ranges::find(kImage, mediaType) != kImage.end();
}

bool Media::isAudio(std::string_view mediaType)
{
    return std::ranges::find(kAudio, essence(mediaType)) != kAudio.end();
}

std::string_view Media::essence(std::string_view mediaType)
{
    std::string_view type = mediaType.substr(0, mediaType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    return type;
}
