// Feeds untrusted bytes to the archive reader and the package parsers, as an EPUB archive and as
// XML documents. Only ImportError and system errors may come out; anything else is a fault.
#include "archive_reader.h"
#include "container_parser.h"
#include "import_error.h"
#include "linked_document_parser.h"
#include "linked_metadata_parser.h"
#include "manifest_parser.h"
#include "xml_parser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr std::int64_t kMostExpanded = 1 << 20;

void parseAll(std::string_view document)
{
    ContainerParser container;
    XmlParser::run(document, container);
    ManifestParser manifest("OEBPS/content.opf");
    XmlParser::run(document, manifest);
    LinkedMetadataParser metadata;
    XmlParser::run(document, metadata);
    (void)metadata.identifier();
    LinkedDocumentParser page;
    XmlParser::run(document, page);
}

// The archive lives in an anonymous in-memory file, rewritten for every input.
const std::string &archivePath()
{
    static const std::string path = [] {
        const int fd = memfd_create("import-fuzz", 0);
        if (fd < 0) {
            std::abort();
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void readArchive(const std::uint8_t *data, std::size_t size)
{
    const std::string &path = archivePath();
    const int fd = std::stoi(path.substr(path.rfind('/') + 1));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const auto records =
        ArchiveReader::inspectArchive(path, static_cast<std::int64_t>(size), "fuzz.epub");
    for (const ArchiveRecord &record : records) {
        try {
            parseAll(ArchiveReader::readRecord(record, path, kMostExpanded));
        } catch (const ImportError &) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    parseAll(std::string_view(reinterpret_cast<const char *>(data), size));
    try {
        readArchive(data, size);
    } catch (const ImportError &) {
    } catch (const std::system_error &) {
    }
    return 0;
}
