#pragma once

#include <filesystem>
#include <string_view>

// Checks that extracted media begin as their declared type says. Nothing is decoded: these are
// byte-prefix checks only.
class MediaSignature
{
public:
    // Whether the first bytes of a picture match its media type; never true for SVG.
    static bool validImage(std::string_view bytes, std::string_view mediaType);
    // Whether a sound file has an MP4 "ftyp" box, an Ogg page, or an MPEG frame after an optional
    // ID3 tag, as its media type (parameters aside) says.
    static bool validAudio(const std::filesystem::path &file, std::string_view mediaType);
};
