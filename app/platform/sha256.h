#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// A running SHA-256 through OpenSSL's EVP interface, which uses the processor's SHA
// instructions where it has them.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const char *bytes, std::size_t count);
    // The digest as 64 lower-case hexadecimal digits; ends the hashing.
    std::string hexDigest();

private:
    struct Deleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Deleter> context_;
};
