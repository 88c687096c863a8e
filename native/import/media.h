#pragma once

#include <string_view>

// The fixed sets of lower-case media types that decide how the import treats a manifest item.
class Media
{
public:
    // Text documents the runtime parses itself.
    static bool isInline(std::string_view mediaType);
    static bool isImage(std::string_view mediaType);
    // Sound files, whatever parameters follow the type ("audio/ogg; codecs=opus").
    static bool isAudio(std::string_view mediaType);
    // The type without its parameters: "audio/ogg" of "audio/ogg; codecs=opus".
    static std::string_view essence(std::string_view mediaType);
};
