#include "source_copy.h"

#include "import_error.h"
#include "output_file.h"
#include "platform/sha256.h"
#include "read_only_file.h"

#include <vector>

SourceCopy::Result SourceCopy::copyAndHash(const std::filesystem::path &source,
                                           const std::filesystem::path &target, std::int64_t limit)
{
    ReadOnlyFile input(source);
    OutputFile output = OutputFile::replacePrivate(target);
    Sha256 sha;
    std::vector<char> buffer(kChunk);
    Result result;
    while (const std::size_t got = input.readSome(buffer.data(), buffer.size())) {
        result.byteCount += static_cast<std::int64_t>(got);
        if (result.byteCount > limit) {
            throw ImportError("Book exceeds its source size limit");
        }
        sha.update(buffer.data(), got);
        output.write(buffer.data(), got);
    }
    result.hash = sha.hexDigest();
    return result;
}
