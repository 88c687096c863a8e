#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// A new file written by the import. It is always created with O_EXCL and O_NOFOLLOW, so a link
// or file planted at the target is never written through.
class OutputFile
{
public:
    // Removes whatever is at path, then creates a file readable by the owner only (0600).
    static OutputFile replacePrivate(const std::filesystem::path &path);
    // Creates a file with the default permissions; fails when anything exists at path.
    static OutputFile createNew(const std::filesystem::path &path);

    ~OutputFile();
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&) = delete;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const char *bytes, std::size_t count);

private:
    OutputFile(int fd, std::string name);

    int fd_ = -1;
    std::string name_;
};
