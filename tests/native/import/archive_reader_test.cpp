#include "archive_path.h"
#include "archive_reader.h"
#include "import_error.h"
#include "zip_writer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ArchiveReaderTest : public testing::Test
{
protected:
    std::filesystem::path path(const char *name) const { return dir_.filePath(name).toStdString(); }

    // Writes the archive and returns its records.
    std::vector<ArchiveRecord> inspect(const ZipArchive &archive)
    {
        std::ofstream(book_, std::ios::binary) << archive.build();
        return ArchiveReader::inspectArchive(
            book_, static_cast<std::int64_t>(std::filesystem::file_size(book_)), "b.epub");
    }

    QTemporaryDir dir_;
    std::filesystem::path book_ = path("b.epub");
};

// Entry names are names, taken as the archive stores them: "%" is a character like any other.
TEST(ArchivePathTest, NormalisesEntryNamesWithoutDecodingThem)
{
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"OEBPS/./Text/../ch1.xhtml", "OEBPS/ch1.xhtml"},
        {"a//b/", "a/b"},
        {"dir/", "dir"},
        {"a\\b", "a/b"},
        {"a+b", "a+b"},
        {"100%.xhtml", "100%.xhtml"},
        {"a%20b.xhtml", "a%20b.xhtml"},
        {"%2E%2E/x", "%2E%2E/x"},
        {"a%2", "a%2"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &[text, expected] : accepted) {
        EXPECT_EQ(ArchivePath::normalize(text), expected) << text;
    }
    for (const std::string &text :
         {std::string("../x"), std::string("/x"), std::string(), std::string("a/../.."),
          std::string("./."), std::string("a\0b", 3)}) {
        EXPECT_THROW(
            {
                try {
                    ArchivePath::normalize(text);
                } catch (const ImportError &error) {
                    EXPECT_STREQ(error.what(), "EPUB contains an unsafe path");
                    throw;
                }
            },
            ImportError)
            << text;
    }
}

// The package's references are URLs: decoded once, then walked from the folder that holds them.
TEST(ArchivePathTest, DecodesReferencesOnceAndWalksThemFromTheirFolder)
{
    struct Case
    {
        std::string base;
        std::string href;
        std::optional<std::string> entry;
    };
    const std::vector<Case> cases = {
        {"OEBPS", "100%25.xhtml", "OEBPS/100%.xhtml"},
        {"OEBPS", "a%2520b.xhtml", "OEBPS/a%20b.xhtml"},
        {"OEBPS", "a%20b.xhtml", "OEBPS/a b.xhtml"},
        {"OEBPS", "a+b", "OEBPS/a+b"},
        {"OEBPS", "a%2Bb", "OEBPS/a+b"},
        {"", "caf%C3%A9", "caf\xC3\xA9"},
        {"OEBPS/Text", "../ch1.xhtml", "OEBPS/ch1.xhtml"},
        {"OEBPS/Text", "..\\ch1.xhtml", "OEBPS/ch1.xhtml"},
        // The folder is an entry name already: it is not decoded again.
        {"100%25", "x.xhtml", "100%25/x.xhtml"},
        {"", "../x", std::nullopt},
        {"OEBPS", "%2E%2E/%2E%2E/x", std::nullopt},
        {"OEBPS", "..%5C..%5Cx", std::nullopt},
        {"OEBPS", "/x", std::nullopt},
        {"OEBPS", "", std::nullopt},
        {"", ".", std::nullopt},
        {"", "%", std::nullopt},
        {"", "%zz", std::nullopt},
        {"", "a%0", std::nullopt},
        {"", "a%00b", std::nullopt},
        {"", "a%FF", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ArchivePath::resolve(c.base, c.href), c.entry) << c.base << " + " << c.href;
    }
}

TEST(LastSignatureTest, FindsTheLastMatch)
{
    const std::string end("PK\x05\x06", 4);
    EXPECT_EQ(ArchiveReader::lastSignature(0x06054B50, end), 0U);
    EXPECT_EQ(ArchiveReader::lastSignature(0x06054B50, "xx" + end + "y" + end), 7U);
    EXPECT_EQ(ArchiveReader::lastSignature(0x06054B50, "PK\x05"), std::nullopt);
    EXPECT_EQ(ArchiveReader::lastSignature(0x06054B50, end.substr(0, 3) + "x"), std::nullopt);
}

TEST_F(ArchiveReaderTest, MarksDirectoriesAndKeepsDirectoryOrder)
{
    const auto records = inspect({.entries = {{.name = "dir/"},
                                              {.name = "mimetype", .content = "m"},
                                              {.name = "a%20b", .content = "xyz", .method = 8}}});
    ASSERT_EQ(records.size(), 3U);
    EXPECT_TRUE(records[0].directory);
    EXPECT_EQ(records[0].path, "dir");
    EXPECT_EQ(records[0].rawName, "dir/");
    EXPECT_EQ(records[2].path, "a%20b") << "the name as stored";
    EXPECT_EQ(records[2].method, 8);
    EXPECT_EQ(records[2].expandedBytes, 3);
    EXPECT_EQ(records[2].crc, crcOf("xyz"));
    EXPECT_FALSE(records[2].staged);
    EXPECT_FALSE(records[2].signatureValid.has_value());
}

TEST_F(ArchiveReaderTest, CapturesOnlyWhatIsAskedWhileWritingEverything)
{
    const std::string content = sampleText(400000);
    const auto records = inspect(
        {.entries = {{.name = "mimetype"}, {.name = "a", .content = content, .method = 8}}});
    const auto target = path("t/deep/a");
    EXPECT_EQ(ArchiveReader::extractRecord(records[1], book_, target, 0), "");
    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(ArchiveReader::extractRecord(records[1], book_, std::nullopt, 10),
              content.substr(0, 10));
    EXPECT_EQ(ArchiveReader::extractRecord(records[1], book_, std::nullopt, 1 << 20), content);

    EXPECT_EQ(ArchiveReader::readRecord(records[1], book_, 400000), content);
    try {
        ArchiveReader::readRecord(records[1], book_, 399999);
        ADD_FAILURE();
    } catch (const ImportError &error) {
        EXPECT_STREQ(error.what(), "EPUB entry exceeds its size limit");
    }
}

TEST_F(ArchiveReaderTest, BadChecksumLeavesTheWrittenFileBehind)
{
    const auto records =
        inspect({.entries = {{.name = "mimetype"}, {.name = "a", .content = "hello", .crc = 7}}});
    const auto target = path("a");
    EXPECT_THROW(ArchiveReader::extractRecord(records[1], book_, target, 0), ImportError);
    EXPECT_EQ(readFile(target), "hello");
}

TEST_F(ArchiveReaderTest, RefusesANegativeOffset)
{
    auto records = inspect({.entries = {{.name = "mimetype"}}});
    records[0].localOffset = -1;
    try {
        ArchiveReader::extractRecord(records[0], book_, std::nullopt, 0);
        ADD_FAILURE();
    } catch (const ImportError &error) {
        EXPECT_STREQ(error.what(), "Invalid ZIP offset");
    }
}

// A link planted at the target is replaced, never written through.
TEST_F(ArchiveReaderTest, ReplacesALinkAtTheTarget)
{
    const auto records =
        inspect({.entries = {{.name = "mimetype"}, {.name = "a", .content = "new"}}});
    const auto outside = path("outside");
    std::ofstream(outside) << "keep";
    const auto target = path("a");
    std::filesystem::create_symlink(outside, target);
    ArchiveReader::extractRecord(records[1], book_, target, 0);
    EXPECT_EQ(readFile(outside), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(readFile(target), "new");
}

TEST_F(ArchiveReaderTest, FailsToCreateAnAssetWhereAFolderStands)
{
    const auto records =
        inspect({.entries = {{.name = "mimetype"}, {.name = "a", .content = "new"}}});
    std::filesystem::create_directories(path("a/inner"));
    try {
        ArchiveReader::extractRecord(records[1], book_, path("a"), 0);
        ADD_FAILURE();
    } catch (const ImportError &error) {
        EXPECT_STREQ(error.what(), "Could not create an EPUB asset");
    }
}

// A FIFO named as the archive must fail at once instead of blocking the import queue.
TEST_F(ArchiveReaderTest, RefusesSourcesThatAreNotRegularFiles)
{
    const auto fifo = path("fifo.epub");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(ArchiveReader::inspectArchive(fifo, 100, "fifo.epub"), std::system_error);
    EXPECT_THROW(ArchiveReader::inspectArchive(path("missing.epub"), 100, "missing.epub"),
                 std::system_error);
}

} // namespace
