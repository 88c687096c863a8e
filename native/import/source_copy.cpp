#include "source_copy.h"

#include "import_error.h"
#include "output_file.h"
#include "read_only_file.h"

#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace {

struct DigestDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 through EVP, which picks the processor's SHA instructions where present.
class Sha256
{
public:
    Sha256()
        : context_(EVP_MD_CTX_new())
    {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }

    void update(const char *bytes, std::size_t count)
    {
        if (EVP_DigestUpdate(context_.get(), bytes, count) != 1) {
            throw std::runtime_error("SHA-256 failed");
        }
    }

    std::string hexDigest()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
            throw std::runtime_error("SHA-256 failed");
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text.push_back(kHex[digest[i] >> 4]);
            text.push_back(kHex[digest[i] & 0xF]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

} // namespace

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
