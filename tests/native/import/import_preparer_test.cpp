/*
 * Checks how a selected book is turned into a staged import, using real files under a temporary
 * folder. Most tests write a small source, pass its file URL through `ImportPreparer` with a fresh
 * `ImportStage`, and then inspect either the `ImportResult` or the error. The fixture shares one
 * staging root and one simulated free-space figure, which a test sets before it prepares anything.
 * Refusals of content or size are expected as `ImportError` with exact text, while failures of the
 * file system surface as `std::system_error`. The remaining tests call `EpubPreparation`,
 * `ImportSpace` and `ImportStage` directly, for cases the full path cannot set up.
 */
#include "epub_preparation.h"
#include "import_error.h"
#include "import_preparer.h"
#include "import_stage.h"
#include "zip_writer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <limits>

namespace {

// 8 MiB (8 × 1,048,576 bytes), far above the small texts used here, so the limit does not decide
// those tests.
constexpr std::int64_t kTextLimit = 8'388'608;

class ImportPreparerTest : public testing::Test
{
protected:
    std::filesystem::path path(const std::string &name) const { return root_ / name; }

    // Returns the file URL rather than the path, because that is the form `prepare` accepts. The
    // stream is a temporary, so it is flushed and closed at the end of its statement, before a
    // caller can read the file.
    std::string write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return QUrl::fromLocalFile(QString::fromStdString(path(name).string()))
            .toString()
            .toStdString();
    }

    // Each call creates its own stage, so repeated calls in one test do not share a folder. The
    // space callback reads `free_` when it is invoked, so a test must set the value before
    // calling.
    ImportResult prepare(const std::string &uri, const std::string &fileName,
                         const SourceKind &kind, std::int64_t expected = 0)
    {
        const ImportStage stage = ImportStage::create(staging_);
        return ImportPreparer(ImportSpace([this] { return free_; }))
            .prepare(uri, fileName, kind, expected, stage);
    }

    // The message of the ImportError that preparing gives.
    std::string failure(const std::string &uri, const std::string &fileName, const SourceKind &kind,
                        std::int64_t expected = 0)
    {
        try {
            prepare(uri, fileName, kind, expected);
        } catch (const ImportError &error) {
            // Only `ImportError` becomes text; a `std::system_error` passes through, so tests
            // expecting one call `prepare` directly.
            return error.what();
        }
        return "no failure";
    }

    // Must stay the first member: members are initialised in declaration order, and `root_` and
    // then `staging_` are derived from it. Its destructor removes the folder with all stages in
    // it.
    QTemporaryDir dir_;
    std::filesystem::path root_ = dir_.path().toStdString();
    std::filesystem::path staging_ = ImportStage::stagingRoot(root_ / "data");
    // Empty by default, which stands for an unknown amount of free space and does not block an
    // import.
    std::optional<std::int64_t> free_;
};

TEST_F(ImportPreparerTest, StagesATextSourceWithItsHash)
{
    const std::string content = "# Notes\n\nSome text.\n";
    const auto uri = write("notes.md", content);
    const ImportResult result = prepare(uri, "notes.md", {"markdown", kTextLimit});
    const QJsonObject json = result.toJson();
    const auto copy = staging_ / result.stageId / "source.markdown";

    EXPECT_EQ(json.value("format").toString(), "markdown");
    // 36 characters is the hyphenated UUID form, 32 hex digits plus 4 hyphens; the next check
    // requires lower case.
    EXPECT_EQ(json.value("stageId").toString().size(), 36);
    EXPECT_EQ(json.value("stageId").toString(), json.value("stageId").toString().toLower());
    EXPECT_EQ(
        json.value("sourceHash").toString(),
        QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256)
            .toHex());
    EXPECT_EQ(json.value("sourceBytes").toInteger(), static_cast<qint64>(content.size()));
    EXPECT_EQ(QUrl(json.value("sourceUri").toString()).toLocalFile().toStdString(), copy.string());
    EXPECT_EQ(json.value("expandedBytes").toInteger(), 0);
    EXPECT_EQ(json.value("extractedBytes").toInteger(), 0);
    EXPECT_TRUE(json.value("entries").toArray().isEmpty());
    // An exact match, so a permission bit for group or others fails the test as surely as a
    // missing owner bit.
    EXPECT_EQ(std::filesystem::status(copy).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The same file again: a new stage, the same hash.
    const ImportResult again = prepare(uri, "notes.md", {"markdown", kTextLimit});
    EXPECT_NE(again.stageId, result.stageId);
    EXPECT_EQ(again.sourceHash, result.sourceHash);
}

TEST_F(ImportPreparerTest, RefusesWhatIsNotAReadableBookFile)
{
    const auto uri = write("book.txt", "text");
    const std::string notUrl = "The selected EPUB does not expose a readable file URL.";
    // The URL is valid here, so the missing format alone causes the refusal.
    EXPECT_EQ(failure(uri, "book.doc", {std::nullopt, kTextLimit}),
              "Choose an EPUB, PDF, HTML, Markdown or TXT file.");
    EXPECT_EQ(failure(path("book.txt").string(), "book.txt", {"txt", kTextLimit}), notUrl);
    EXPECT_EQ(failure("https://example.com/book.txt", "book.txt", {"txt", kTextLimit}), notUrl);
    // `%00` decodes to a NUL byte. C file calls stop there and would open the existing `book.txt`,
    // although the URL appears to end in `.png`.
    EXPECT_EQ(failure(uri + "%00.png", "book.txt", {"txt", kTextLimit}), notUrl);
    // A file URL with a relative path is refused too, since it would depend on the working
    // directory.
    EXPECT_EQ(failure("file:book.txt", "book.txt", {"txt", kTextLimit}), notUrl);
    EXPECT_EQ(failure(write("empty.txt", ""), "empty.txt", {"txt", kTextLimit}),
              "empty.txt: book file is empty");
}

TEST_F(ImportPreparerTest, AppliesTheSizeLimitEarlyAndWhileCopying)
{
    const auto uri = write("big.txt", std::string(1000, 'x'));
    // The declared size of 1000 already exceeds 999. In the next call the declared size is 0, so
    // the limit must be hit by the bytes actually read.
    EXPECT_EQ(failure(uri, "big.txt", {"txt", 999}, 1000), "Book exceeds its source size limit");
    EXPECT_EQ(failure(uri, "big.txt", {"txt", 999}, 0), "Book exceeds its source size limit");
    // The limit is inclusive, and a declared size that is too small does no harm: 10 is declared,
    // yet 1000 bytes are staged and reported.
    EXPECT_EQ(prepare(uri, "big.txt", {"txt", 1000}, 10).sourceBytes, 1000);
}

TEST_F(ImportPreparerTest, MeasuresSpaceForTheWholeSource)
{
    const auto uri = write("book.txt", "text");
    // One byte short of 33 MiB. The declared 1 MiB leads to a demand of 33 MiB, so 32 MiB is
    // required on top of it, and the declared size counts rather than the 4 bytes in the file.
    free_ = 33 * 1'048'576 - 1;
    EXPECT_EQ(failure(uri, "book.txt", {"txt", kTextLimit}, 1'048'576),
              "There is not enough free device storage to import this book. Free at least 33 "
              "MiB and try again.");
    free_ = std::nullopt;
    EXPECT_NO_THROW(prepare(uri, "book.txt", {"txt", kTextLimit}, 1'048'576));
}

TEST_F(ImportPreparerTest, ChecksThePdfHeader)
{
    const SourceKind pdf{"pdf", 268'435'456};
    const std::string invalid = "The selected file is not a valid PDF";
    // Four matching letters are not enough without what follows them, and the next case shows that
    // the header is case-sensitive.
    EXPECT_EQ(failure(write("a.pdf", "%PDF"), "a.pdf", pdf), invalid);
    EXPECT_EQ(failure(write("b.pdf", "%pdf-1.7"), "b.pdf", pdf), invalid);
    const ImportResult result = prepare(write("c.pdf", "%PDF-1.7\n"), "c.pdf", pdf);
    EXPECT_EQ(result.format, "pdf");
    // The staged copy is named after the format, not after the selected `c.pdf`.
    EXPECT_TRUE(result.sourceUri->ends_with("/source.pdf"));
}

// A FIFO named as the source fails at once instead of blocking the import queue.
TEST_F(ImportPreparerTest, RefusesASourceThatIsNotARegularFile)
{
    // The owner may read and write the FIFO, so permissions are not what stops the import. With no
    // writer, an ordinary blocking open for reading would hang this test rather than fail it.
    ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
    const auto uri =
        QUrl::fromLocalFile(QString::fromStdString(path("pipe.txt").string())).toString();
    EXPECT_THROW(prepare(uri.toStdString(), "pipe.txt", {"txt", kTextLimit}), std::system_error);
}

// A real book from Debian: every picture is staged with a valid signature and every page is
// captured for the runtime.
TEST_F(ImportPreparerTest, PreparesARealEpub)
{
    const QString book = "/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub";
    if (!QFile::exists(book)) {
        GTEST_SKIP() << "ubuntu-packaging-guide-epub is not installed";
    }
    const ImportResult result = prepare(QUrl::fromLocalFile(book).toString().toStdString(),
                                        "guide.epub", {"epub", 1'073'741'824});
    const QJsonObject json = result.toJson();
    EXPECT_FALSE(json.contains("format"));
    EXPECT_FALSE(json.contains("sourceUri"));
    EXPECT_EQ(json.value("sourceBytes").toInteger(), QFileInfo(book).size());
    // Summed from the entries and compared below with the totals in the result: `expanded` covers
    // every entry, `staged` only those written to the assets folder.
    std::int64_t expanded = 0;
    std::int64_t staged = 0;
    int pictures = 0;
    int pages = 0;
    for (const auto &value : json.value("entries").toArray()) {
        const QJsonObject entry = value.toObject();
        expanded += entry.value("expandedBytes").toInteger();
        const QString entryPath = entry.value("path").toString();
        if (entry.value("staged").toBool()) {
            staged += entry.value("expandedBytes").toInteger();
            EXPECT_TRUE(std::filesystem::is_regular_file(staging_ / result.stageId / "assets" /
                                                         entryPath.toStdString()));
        }
        if (entryPath.endsWith(".png")) {
            ++pictures;
            // Compares the JSON value itself, so a missing or null signature result fails as well
            // as a false one.
            EXPECT_EQ(entry.value("signatureValid"), QJsonValue(true)) << entryPath.toStdString();
        }
        if (entryPath.endsWith(".xhtml") && entry.contains("data")) {
            ++pages;
        }
    }
    // Tied to the contents of the installed book; a package with a different number of entries
    // needs a new figure.
    EXPECT_EQ(json.value("entries").toArray().size(), 200);
    EXPECT_EQ(json.value("expandedBytes").toInteger(), expanded);
    EXPECT_EQ(json.value("extractedBytes").toInteger(), staged);
    // Without these two checks the loop could pass without having met a picture or a captured
    // page.
    EXPECT_GT(pictures, 0);
    EXPECT_GT(pages, 0);
}

// A link planted inside the stage is never followed: neither for a folder on the way to an
// asset nor for the asset itself.
TEST_F(ImportPreparerTest, NeverWritesThroughALinkInTheStage)
{
    const std::string container = "<container><rootfiles><rootfile full-path=\"p.opf\"/>"
                                  "</rootfiles></container>";
    const std::string package = "<package><manifest>"
                                "<item href=\"img/a.png\" media-type=\"image/png\"/>"
                                "<item href=\"b.svg\" media-type=\"image/svg+xml\"/>"
                                "</manifest></package>";
    // The smallest book needed here: a container naming the package, and a package listing one
    // nested and one top-level picture. In `\x89PNG` the escape ends before `P`, which is not a
    // hex digit.
    const ZipArchive book{.entries = {{.name = "mimetype", .content = "application/epub+zip"},
                                      {.name = "META-INF/container.xml", .content = container},
                                      {.name = "p.opf", .content = package},
                                      {.name = "img/a.png", .content = "\x89PNG"},
                                      {.name = "b.svg", .content = "<svg/>"}}};
    const auto bytes = book.build();
    std::ofstream(path("book.epub"), std::ios::binary) << bytes;
    const auto outside = path("outside");
    std::filesystem::create_directories(outside);

    // Repeats the staging steps by hand, because the link has to be planted after the stage exists
    // and before extraction starts, a moment `prepare` does not expose. Each run gets a new stage,
    // so the two links cannot affect each other.
    const auto run = [&](const std::function<void(const ImportStage &)> &plant) {
        const ImportStage stage = ImportStage::create(staging_);
        std::filesystem::copy_file(path("book.epub"), stage.source("epub"));
        std::filesystem::create_directories(stage.assets());
        plant(stage);
        const ImportSpace space([] { return std::nullopt; });
        EpubPreparation(stage.source("epub"), static_cast<std::int64_t>(bytes.size()), "b.epub",
                        space)
            .run(stage);
    };
    // If the folder link were followed, `img/a.png` would land in `outside/a.png`.
    EXPECT_THROW(run([&](const ImportStage &stage) {
                     std::filesystem::create_directory_symlink(outside, stage.assets() / "img");
                 }),
                 std::system_error);
    // The link dangles, since `outside/b.svg` does not exist; an ordinary create through it would
    // make that file.
    EXPECT_THROW(run([&](const ImportStage &stage) {
                     std::filesystem::create_symlink(outside / "b.svg", stage.assets() / "b.svg");
                 }),
                 std::system_error);
    // Throwing is not enough: this also catches a write that happened before the error, in either
    // run.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST(ImportSpaceTest, MeasuresTheFileSystemOfTheDataFolder)
{
    QTemporaryDir dir;
    const ImportSpace space = ImportSpace::onFileSystemOf(dir.path().toStdString());
    EXPECT_NO_THROW(space.ensureAvailable(1));
    // Larger than any real disk, while halving the maximum leaves room to add to the amount
    // without overflow.
    EXPECT_THROW(space.ensureAvailable(std::numeric_limits<std::int64_t>::max() / 2), ImportError);
    // A folder that cannot be measured is an error here, not unknown space that lets the import
    // continue.
    EXPECT_THROW(
        ImportSpace::onFileSystemOf(dir.filePath("missing").toStdString()).ensureAvailable(1),
        std::system_error);
}

TEST(ImportStageTest, FindsStagesByIdInEitherCase)
{
    QTemporaryDir dir;
    const std::filesystem::path staging = dir.filePath(".staging").toStdString();
    const ImportStage stage = ImportStage::create(staging);
    EXPECT_TRUE(std::filesystem::is_directory(stage.folder()));
    EXPECT_EQ(stage.folder(), staging / stage.id());

    QString upper = QString::fromStdString(stage.id()).toUpper();
    // The folder found must be the original lower-case one, which matters on case-sensitive file
    // systems.
    const auto found = ImportStage::find(staging, upper.toStdString());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder(), stage.folder());
    // The empty string and `..` would resolve to existing folders, so existence alone cannot
    // decide. The UUID-like ids are one digit short, end in a non-hex `g`, or have 36 characters
    // with a hyphen missing.
    for (const char *bad : {"", "..", "not-a-uuid", "123e4567-e89b-12d3-a456-42661417400",
                            "123e4567-e89b-12d3-a456-42661417400g",
                            "123e4567e89b-12d3-a456-4266141740000", "../../../../etc/passwd00"}) {
        EXPECT_FALSE(ImportStage::find(staging, bad)) << bad;
    }
}

TEST(SafeAssetTargetTest, KeepsTargetsInsideTheAssetsFolder)
{
    const std::filesystem::path root = "/stage/assets";
    // The expected paths are in normal form: `.` parts vanish, as do those and the trailing slash
    // in the root.
    EXPECT_EQ(EpubPreparation::safeAssetTarget(root, "a/./b"), "/stage/assets/a/b");
    EXPECT_EQ(EpubPreparation::safeAssetTarget("/stage/./assets/", "x"), "/stage/assets/x");
    // `a/../../x` climbs out only once it is resolved, while `a/..` and the empty name resolve to
    // the assets folder itself. The explicit length 3 keeps the NUL inside the last string, which
    // would otherwise be just `a`.
    for (const std::string &bad :
         std::vector<std::string>{"../x", "a/../../x", "a/..", "", std::string("a\0b", 3)}) {
        try {
            EpubPreparation::safeAssetTarget(root, bad);
            ADD_FAILURE() << bad;
        } catch (const ImportError &error) {
            EXPECT_STREQ(error.what(), "EPUB contains an unsafe asset path");
        }
    }
}

} // namespace
