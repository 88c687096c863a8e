#include "import_preparer.h"

#include "epub_preparation.h"
#include "import_error.h"
#include "import_stage.h"
#include "path_bytes.h"
#include "read_only_file.h"
#include "resolved_path.h"
#include "source_copy.h"

#include <QFile>
#include <QUrl>

#include <algorithm>

namespace {

// The local path of a file URL; the decoded path must be absolute and free of NUL bytes,
// so that escapes cannot make it name something else than it says.
std::filesystem::path localFile(const std::string &sourceUri)
{
    // Byte for byte: a name that is no UTF-8 is still the file it names.
    const std::optional<QString> path = fileUrlPath(QString::fromStdString(sourceUri));
    if (!path || path->startsWith("//"))
        throw ImportError("The selected EPUB does not expose a readable file URL.");
    return pathbytes::bytes(*path).toStdString();
}

void checkPdfHeader(const std::filesystem::path &copy)
{
    ReadOnlyFile file(copy);
    if (file.readUpTo(5) != "%PDF-") {
        throw ImportError("The selected file is not a valid PDF");
    }
}

} // namespace

ImportPreparer::ImportPreparer(ImportSpace space)
    : space_(std::move(space))
{}

ImportResult ImportPreparer::prepare(const std::string &sourceUri, const std::string &fileName,
                                     const SourceKind &kind, std::int64_t expectedBytes,
                                     const ImportStage &stage) const
{
    if (!kind.format) {
        throw ImportError("Choose an EPUB, PDF, HTML, Markdown or TXT file.");
    }
    const std::filesystem::path source = localFile(sourceUri);
    space_.ensureAvailable(std::max<std::int64_t>(expectedBytes, 0) + kSpaceMargin);
    if (kind.limit < expectedBytes) {
        throw ImportError("Book exceeds its source size limit");
    }
    const std::filesystem::path copy = stage.source(*kind.format);
    const SourceCopy::Result copied = SourceCopy::copyAndHash(source, copy, kind.limit);
    if (copied.byteCount < 1) {
        throw ImportError(fileName + ": book file is empty");
    }

    ImportResult result;
    result.stageId = stage.id();
    result.sourceHash = copied.hash;
    result.sourceBytes = copied.byteCount;
    if (*kind.format == "epub") {
        EpubContents contents =
            EpubPreparation(copy, copied.byteCount, fileName, space_).run(stage);
        for (const ArchiveRecord &record : contents.records) {
            result.expandedBytes += record.expandedBytes;
        }
        result.extractedBytes = contents.extractedBytes;
        result.entries = std::move(contents.records);
        return result;
    }
    if (*kind.format == "pdf") {
        checkPdfHeader(copy);
    }
    result.format = kind.format;
    result.sourceUri = QUrl::fromLocalFile(QFile::decodeName(copy.c_str()))
                           .toString(QUrl::FullyEncoded)
                           .toStdString();
    return result;
}
