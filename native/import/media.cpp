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
constexpr std::array<std::string_view, 2> kAudio = {"audio/mpeg", "audio/mp4"};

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
    return std::ranges::find(kAudio, mediaType) != kAudio.end();
}
