#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// A file opened for reading that is known to be a regular file. It is opened non-blocking and
// checked before use, so a FIFO or device named by outside input cannot stall the caller.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const std::filesystem::path &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    std::int64_t size() const;
    void seek(std::int64_t offset);
    // Up to count bytes; 0 only at the end of the file.
    std::size_t readSome(char *buffer, std::size_t count);
    // Exactly count bytes (none for 0 or less); "EPUB ended unexpectedly" when the file ends first.
    std::string readExact(std::int64_t count);
    // Up to count bytes, fewer only when the file ends first.
    std::string readUpTo(std::size_t count);

private:
    int fd_ = -1;
    std::string name_;
};
