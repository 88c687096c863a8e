#pragma once

#include "import_result.h"
#include "import_space.h"

#include <cstdint>
#include <optional>
#include <string>

class ImportStage;

// How the format table classifies the source's file name.
struct SourceKind
{
    std::optional<std::string> format; // none: not a supported book file
    std::int64_t limit = 0;            // largest accepted source size in bytes
};

// Stages one book source: checks format and size, copies it with its SHA-256 into the stage,
// validates the content and, for an EPUB, captures and extracts what the runtime needs.
class ImportPreparer
{
public:
    static constexpr std::int64_t kSpaceMargin = 33'554'432;

    explicit ImportPreparer(ImportSpace space);

    // Fills the stage and returns the result; never removes the stage, which the caller owns.
    ImportResult prepare(const std::string &sourceUri, const std::string &fileName,
                         const SourceKind &kind, std::int64_t expectedBytes,
                         const ImportStage &stage) const;

private:
    ImportSpace space_;
};
