// One table over archives built here: each row is an archive, what is done with it, and the
// exact outcome. The file-name prefix appears only where the message concerns the whole book.
#include "archive_reader.h"
#include "import_error.h"
#include "zip_writer.h"

#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

enum class Action { Inspect, Extract };

struct Row
{
    const char *label;
    std::function<ZipArchive()> archive;
    Action action;
    std::string message; // empty: must succeed
};

ZipEntry mimetype()
{
    return {.name = "mimetype", .content = "application/epub+zip"};
}

ZipArchive withMimetype(std::vector<ZipEntry> entries)
{
    entries.insert(entries.begin(), mimetype());
    return {.entries = std::move(entries)};
}

ZipEntry declared(std::string name, std::uint32_t compressed, std::uint32_t expanded)
{
    return {.name = std::move(name), .compressedSize = compressed, .expandedSize = expanded};
}

ZipEntry deflated(std::string name, std::string content)
{
    return {.name = std::move(name), .content = std::move(content), .method = 8};
}

std::string text(std::size_t size)
{
    return sampleText(size);
}

ZipArchive manyEntries(std::size_t count)
{
    std::vector<ZipEntry> entries;
    for (std::size_t i = 1; i < count; ++i) {
        entries.push_back({.name = "e" + std::to_string(i)});
    }
    return withMimetype(std::move(entries));
}

const std::string kName = "book.epub";

std::string prefixed(const char *message)
{
    return kName + message;
}

std::vector<Row> rows()
{
    const std::string notReadable = prefixed(": EPUB is not a readable ZIP archive");
    const std::string multiDisk = prefixed(": multi-disk ZIP archives are not supported");
    const std::string badDirectory = prefixed(": EPUB has an invalid ZIP directory");
    const std::string badEntry = prefixed(": EPUB has an invalid ZIP directory entry");
    const std::string unsupported = prefixed(": EPUB uses unsupported ZIP features");
    const std::string aliased = prefixed(": EPUB contains duplicate, aliased, or overlong paths");
    const std::string oversized = prefixed(": EPUB contains an oversized or suspicious entry");
    const std::string unsafe = "EPUB contains an unsafe path";
    const std::string incomplete = "EPUB entry could not be completely decompressed";
    const std::string checksum = "EPUB entry failed its size or checksum validation";
    const auto A = Action::Inspect;
    const auto X = Action::Extract;
    const std::string deflatedText = deflateRaw(text(5000));
    return {
        // End record search.
        {"only mimetype", [] { return withMimetype({}); }, A, ""},
        {"no mimetype entry", [] { return ZipArchive{.entries = {{.name = "a.txt"}}}; }, A,
         notReadable},
        {"mimetype only as folder name",
         [] { return ZipArchive{.entries = {{.name = "mimetype/x"}}}; }, A, notReadable},
        {"not a zip at all", [] { return ZipArchive{.raw = text(3000)}; }, A, notReadable},
        {"empty file", [] { return ZipArchive{.raw = ""}; }, A, notReadable},
        {"end record cut short", [] { return ZipArchive{.entries = {mimetype()}, .cutTail = 3}; },
         A, notReadable},
        {"comment of 65,535 bytes",
         [] { return ZipArchive{.entries = {mimetype()}, .comment = std::string(65535, 'c')}; }, A,
         ""},
        {"end record beyond the search window",
         [] {
             return ZipArchive{
                 .entries = {mimetype()}, .comment = std::string(65535, 'c'), .trailing = "x"};
         },
         A, notReadable},
        // Disks and directory bounds.
        {"disk number 1", [] { return ZipArchive{.entries = {mimetype()}, .diskNumber = 1}; }, A,
         multiDisk},
        {"directory on disk 1",
         [] { return ZipArchive{.entries = {mimetype()}, .directoryDisk = 1}; }, A, multiDisk},
        {"entry counts differ",
         [] { return ZipArchive{.entries = {mimetype()}, .entriesOnDisk = 2}; }, A, multiDisk},
        {"10,000 entries", [] { return manyEntries(10000); }, A, ""},
        {"10,001 entries", [] { return manyEntries(10001); }, A, badDirectory},
        {"ZIP64 entry count",
         [] { return ZipArchive{.entries = {mimetype()}, .totalEntries = 0xFFFF}; }, A,
         badDirectory},
        {"directory beyond the file",
         [] { return ZipArchive{.entries = {mimetype()}, .directorySize = 1000}; }, A,
         badDirectory},
        {"ZIP64 directory offset",
         [] { return ZipArchive{.entries = {mimetype()}, .directoryOffset = 0xFFFFFFFF}; }, A,
         badDirectory},
        {"more entries counted than present",
         [] { return ZipArchive{.entries = {mimetype()}, .totalEntries = 2}; }, A, badEntry},
        {"directory entry with a wrong signature",
         [] { return ZipArchive{.entries = {mimetype()}, .directorySignature = 0x02014B51}; }, A,
         badEntry},
        // Unsupported features.
        {"extra field beyond the directory",
         [] { return withMimetype({{.name = "a", .extraLength = 200}}); }, A, unsupported},
        {"encrypted entry", [] { return withMimetype({{.name = "a", .flags = 1}}); }, A,
         unsupported},
        {"method 12", [] { return withMimetype({{.name = "a", .method = 12, .data = "x"}}); }, A,
         unsupported},
        // Paths.
        {"name not UTF-8", [] { return withMimetype({{.name = "a\xFF"}}); }, A,
         prefixed(": EPUB contains an invalid path")},
        {"overlong UTF-8 form", [] { return withMimetype({{.name = "\xC0\xAF"}}); }, A,
         prefixed(": EPUB contains an invalid path")},
        {"parent of the root", [] { return withMimetype({{.name = "../x"}}); }, A, unsafe},
        {"absolute path", [] { return withMimetype({{.name = "/x"}}); }, A, unsafe},
        {"encoded parent", [] { return withMimetype({{.name = "%2E%2E/x"}}); }, A, unsafe},
        {"backslash parents", [] { return withMimetype({{.name = "a\\..\\..\\x"}}); }, A, unsafe},
        {"encoded backslash parents", [] { return withMimetype({{.name = "a%5C..%5C..%5Cx"}}); }, A,
         unsafe},
        {"NUL in the name", [] { return withMimetype({{.name = std::string("a\0b", 3)}}); }, A,
         unsafe},
        {"encoded NUL", [] { return withMimetype({{.name = "a%00b"}}); }, A, unsafe},
        {"bad percent escape", [] { return withMimetype({{.name = "a%2"}}); }, A, unsafe},
        {"escape that is not UTF-8", [] { return withMimetype({{.name = "a%FF"}}); }, A, unsafe},
        {"empty name", [] { return withMimetype({{.name = ""}}); }, A, unsafe},
        {"only dots", [] { return withMimetype({{.name = "./."}}); }, A, unsafe},
        {"aliased by a dot",
         [] {
             return withMimetype({{.name = "a/b"}, {.name = "a/./b"}});
         },
         A, aliased},
        {"aliased by a double slash",
         [] {
             return withMimetype({{.name = "a/b"}, {.name = "a//b"}});
         },
         A, aliased},
        {"aliased by a backslash",
         [] {
             return withMimetype({{.name = "a/b"}, {.name = "a\\b"}});
         },
         A, aliased},
        {"aliased by an escape",
         [] {
             return withMimetype({{.name = "a b"}, {.name = "a%20b"}});
         },
         A, aliased},
        {"aliased folder entry",
         [] {
             return withMimetype({{.name = "d/"}, {.name = "d"}});
         },
         A, aliased},
        {"path of 1,024 bytes", [] { return withMimetype({{.name = std::string(1024, 'p')}}); }, A,
         ""},
        {"path of 1,025 bytes", [] { return withMimetype({{.name = std::string(1025, 'p')}}); }, A,
         aliased},
        {"plus stays plus",
         [] {
             return withMimetype({{.name = "a+b"}, {.name = "a%2Bb"}});
         },
         A, aliased},
        // Sizes.
        {"entry of 100 MiB", [] { return withMimetype({declared("a", 600000, 104857600)}); }, A,
         ""},
        {"entry over 100 MiB", [] { return withMimetype({declared("a", 600000, 104857601)}); }, A,
         oversized},
        {"ratio of 200 from 1 byte", [] { return withMimetype({declared("a", 1, 200)}); }, A, ""},
        {"ratio of 201 from 0 bytes", [] { return withMimetype({declared("a", 0, 201)}); }, A,
         oversized},
        {"ratio over 200", [] { return withMimetype({declared("a", 1000, 200001)}); }, A,
         oversized},
        {"empty entry of any size", [] { return withMimetype({declared("a", 50000, 0)}); }, A, ""},
        {"total over 1 GiB",
         [] {
             std::vector<ZipEntry> entries;
             for (int i = 0; i < 11; ++i) {
                 entries.push_back(declared("big" + std::to_string(i), 1000000, 100000000));
             }
             return withMimetype(std::move(entries));
         },
         A, prefixed(": EPUB expands beyond the 1 GiB limit")},
        // Local headers.
        {"stored and deflated entries",
         [] {
             return withMimetype({{.name = "s", .content = "stored"}, deflated("d", text(300000))});
         },
         X, ""},
        {"empty stored entry", [] { return withMimetype({{.name = "empty"}}); }, X, ""},
        {"local name aliased alike",
         [] { return withMimetype({{.name = "a/b", .content = "x", .localName = "a/./b"}}); }, X,
         ""},
        {"local signature wrong",
         [] { return withMimetype({{.name = "a", .content = "x", .localSignature = 0x04034B51}}); },
         X, "EPUB has an invalid local ZIP entry"},
        {"local method differs",
         [] { return withMimetype({{.name = "a", .content = "x", .localMethod = 8}}); }, X,
         "EPUB has an invalid local ZIP entry"},
        {"local entry encrypted",
         [] { return withMimetype({{.name = "a", .content = "x", .localFlags = 1}}); }, X,
         "EPUB has an invalid local ZIP entry"},
        {"local name differs",
         [] { return withMimetype({{.name = "a", .content = "x", .localName = "b"}}); }, X,
         "EPUB ZIP entry names do not match"},
        {"local name not UTF-8",
         [] { return withMimetype({{.name = "a", .content = "x", .localName = "a\xFF"}}); }, X,
         "EPUB ZIP entry names do not match"},
        {"local name unsafe",
         [] { return withMimetype({{.name = "a", .content = "x", .localName = "../a"}}); }, X,
         unsafe},
        {"entry after the end record",
         [] { return withMimetype({{.name = "a", .content = "x", .afterEnd = true}}); }, X, ""},
        {"local header past the end",
         [] {
             ZipArchive archive = withMimetype({{.name = "a", .content = "x", .afterEnd = true}});
             archive.cutTail = 10;
             return archive;
         },
         X, "EPUB ended unexpectedly"},
        // Entry data.
        {"stored data shorter than declared",
         [] {
             ZipArchive archive =
                 withMimetype({{.name = "a", .content = text(100), .afterEnd = true}});
             archive.cutTail = 40;
             return archive;
         },
         X, "EPUB entry ended unexpectedly"},
        {"stored entry larger than declared",
         [] { return withMimetype({{.name = "a", .content = text(10), .expandedSize = 5}}); }, X,
         "EPUB entry expanded beyond its declared size"},
        {"deflated entry larger than declared",
         [] {
             ZipEntry entry = deflated("a", text(300000));
             entry.expandedSize = 200000;
             return withMimetype({entry});
         },
         X, "EPUB entry expanded beyond its declared size"},
        {"stored entry smaller than declared",
         [] { return withMimetype({{.name = "a", .content = text(10), .expandedSize = 11}}); }, X,
         checksum},
        {"wrong CRC-32",
         [] { return withMimetype({{.name = "a", .content = text(10), .crc = 1}}); }, X, checksum},
        {"deflated entry of 0 stored bytes",
         [] { return withMimetype({{.name = "a", .method = 8, .data = ""}}); }, X, incomplete},
        {"deflate stream cut short",
         [deflatedText] {
             return withMimetype({{.name = "a",
                                   .content = text(5000),
                                   .method = 8,
                                   .data = deflatedText.substr(0, deflatedText.size() / 2)}});
         },
         X, incomplete},
        {"deflate stream shorter than the stored data",
         [deflatedText] {
             return withMimetype({{.name = "a",
                                   .content = text(5000),
                                   .method = 8,
                                   .data = deflatedText + "trailing"}});
         },
         X, incomplete},
        {"deflate data invalid",
         [] { return withMimetype({{.name = "a", .content = "x", .method = 8, .data = "\x07"}}); },
         X, "EPUB entry could not be decompressed"},
    };
}

class ArchiveTable : public testing::TestWithParam<Row>
{
protected:
    std::filesystem::path write(const std::string &bytes)
    {
        const std::filesystem::path file = dir_.filePath("book.epub").toStdString();
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    QTemporaryDir dir_;
};

// Inspects, and for extraction rows expands every entry to a file and into memory, checking the
// bytes against what the writer put in.
void run(const Row &row, const std::filesystem::path &file, const std::filesystem::path &out)
{
    const ZipArchive archive = row.archive();
    const auto records = ArchiveReader::inspectArchive(
        file, static_cast<std::int64_t>(std::filesystem::file_size(file)), kName);
    if (row.action == Action::Inspect) {
        return;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto target = out / records[i].path;
        const std::string captured =
            ArchiveReader::extractRecord(records[i], file, target, records[i].expandedBytes);
        const std::string &content = archive.entries[i].content;
        EXPECT_EQ(captured, content) << records[i].path;
        std::ifstream written(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), content);
        EXPECT_EQ(std::filesystem::status(target).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST_P(ArchiveTable, GivesTheExactOutcome)
{
    const Row &row = GetParam();
    const auto file = write(row.archive().build());
    const std::filesystem::path out = dir_.filePath("out").toStdString();
    if (row.message.empty()) {
        EXPECT_NO_THROW(run(row, file, out));
        return;
    }
    try {
        run(row, file, out);
        ADD_FAILURE() << "expected: " << row.message;
    } catch (const ImportError &error) {
        EXPECT_EQ(error.what(), row.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &info) {
                             std::string name;
                             for (const char c : std::string(info.param.label)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
