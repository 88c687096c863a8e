// One table over archives built here: each row is an archive, what is done with it, and the
// exact outcome. The file-name prefix appears only where the message concerns the whole book.
#include "archive_reader.h"
#include "import_error.h"
#include "import_preparer.h"
#include "import_stage.h"
#include "zip_writer.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// Inspect: read the directory. Extract: also expand every entry. Prepare: import the archive
// as an EPUB into a new stage.
enum class Action { Inspect, Extract, Prepare };

using Check = std::function<void(const ImportResult &, const ImportStage &)>;

struct Row
{
    const char *label;
    std::function<ZipArchive()> archive;
    Action action;
    std::string message; // empty: must succeed
    Check check = nullptr;
    std::optional<std::int64_t> freeBytes = std::nullopt;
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
        entries.push_back({.name = std::string("e").append(std::to_string(i))});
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
        {"backslash parents", [] { return withMimetype({{.name = "a\\..\\..\\x"}}); }, A, unsafe},
        {"NUL in the name", [] { return withMimetype({{.name = std::string("a\0b", 3)}}); }, A,
         unsafe},
        // Names are taken as stored: what looks like an escape is part of the name.
        {"percent signs in names",
         [] {
             return withMimetype({{.name = "%2E%2E/x"},
                                  {.name = "a%5C..%5C..%5Cx"},
                                  {.name = "a%00b"},
                                  {.name = "a%2"},
                                  {.name = "a%FF"},
                                  {.name = "100%.xhtml"}});
         },
         A, ""},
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
        {"an escape in a name is no alias",
         [] {
             return withMimetype(
                 {{.name = "a b"}, {.name = "a%20b"}, {.name = "a+b"}, {.name = "a%2Bb"}});
         },
         A, ""},
        {"aliased folder entry",
         [] {
             return withMimetype({{.name = "d/"}, {.name = "d"}});
         },
         A, aliased},
        {"path of 1,024 bytes", [] { return withMimetype({{.name = std::string(1024, 'p')}}); }, A,
         ""},
        {"path of 1,025 bytes", [] { return withMimetype({{.name = std::string(1025, 'p')}}); }, A,
         aliased},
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

std::string containerXml(const std::string &packagePath)
{
    return "<?xml version=\"1.0\"?><container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
           "<rootfile full-path=\"" +
           packagePath +
           "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

std::string packageXml(const std::string &items)
{
    return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
           "<metadata/><manifest>" +
           items + "</manifest><spine/></package>";
}

std::string item(const std::string &href, const std::string &mediaType)
{
    return "<item id=\"i" + std::to_string(std::hash<std::string>{}(href) % 100000) + "\" href=\"" +
           href + "\" media-type=\"" + mediaType + "\"/>";
}

struct Book
{
    std::string items{};
    std::vector<ZipEntry> files = {};
    std::string mimetype = "application/epub+zip";
    std::optional<std::string> container = containerXml("OEBPS/content.opf");
    std::optional<std::string> package = std::nullopt; // default: packageXml(items)

    ZipArchive archive() const
    {
        ZipArchive zip{.entries = {{.name = "mimetype", .content = mimetype}}};
        if (container) {
            zip.entries.push_back(deflated("META-INF/container.xml", *container));
        }
        zip.entries.push_back(deflated("OEBPS/content.opf", package.value_or(packageXml(items))));
        zip.entries.insert(zip.entries.end(), files.begin(), files.end());
        return zip;
    }
};

std::optional<QJsonObject> entryOf(const QJsonArray &entries, const QString &path)
{
    for (const auto &entry : entries) {
        if (entry.toObject().value("path").toString() == path) {
            return entry.toObject();
        }
    }
    return std::nullopt;
}

// Checks the reply map of one entry: staged, captured and signature flags.
Check entryIs(QString path, bool staged, bool captured, std::optional<bool> signature)
{
    return [=](const ImportResult &result, const ImportStage &stage) {
        const QJsonObject json = result.toJson();
        const auto entry = entryOf(json.value("entries").toArray(), path);
        ASSERT_TRUE(entry) << path.toStdString();
        EXPECT_EQ(entry->value("staged").toBool(), staged) << path.toStdString();
        EXPECT_EQ(entry->contains("data"), captured) << path.toStdString();
        EXPECT_EQ(entry->contains("signatureValid"), signature.has_value());
        if (signature) {
            EXPECT_EQ(entry->value("signatureValid").toBool(), *signature);
        }
        const auto asset = stage.assets() / path.toStdString();
        EXPECT_EQ(std::filesystem::exists(asset), staged) << asset;
        if (staged && !captured) {
            EXPECT_EQ(std::filesystem::status(asset).permissions(),
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    };
}

const std::string kPng("\x89PNG\r\n\x1A\n0000", 12);
const std::string kJpeg("\xFF\xD8\xFF\xE0jpeg", 8);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

ZipEntry sized(std::string name, std::size_t size)
{
    return deflated(std::move(name), text(size));
}

std::vector<Row> epubRows()
{
    const auto P = Action::Prepare;
    const std::string noPackage = prefixed(": EPUB package document could not be found");
    const std::string missing = prefixed(": EPUB package metadata is missing");
    const std::string tooBig = "EPUB entry exceeds its size limit";
    const std::string malformed = "EPUB contains malformed XML";
    constexpr std::int64_t kMiB = 1'048'576;
    return {
        {"smallest book", [] { return Book{}.archive(); }, P, ""},
        {"no container", [] { return Book{.container = std::nullopt}.archive(); }, P, missing},
        {"mimetype with a line break",
         [] { return Book{.mimetype = "application/epub+zip\n"}.archive(); }, P,
         prefixed(": EPUB has an invalid mimetype entry")},
        {"mimetype of 129 bytes", [] { return Book{.mimetype = std::string(129, 'm')}.archive(); },
         P, tooBig},
        {"container of more than 2 MiB",
         [] {
             return Book{.container =
                             containerXml("OEBPS/content.opf") + "<!--" + text(2 * kMiB) + "-->"}
                 .archive();
         },
         P, tooBig},
        {"container without a package path",
         [] { return Book{.container = "<container><rootfiles/></container>"}.archive(); }, P,
         noPackage},
        {"container naming a missing package",
         [] { return Book{.container = containerXml("OEBPS/other.opf")}.archive(); }, P, noPackage},
        {"package path above the root",
         [] { return Book{.container = containerXml("../content.opf")}.archive(); }, P,
         "EPUB contains an unsafe path"},
        {"malformed container",
         [] { return Book{.container = "<container><rootfiles>"}.archive(); }, P, malformed},
        {"malformed package", [] { return Book{.package = "<package><manifest>"}.archive(); }, P,
         malformed},
        {"package that is not UTF-8 text",
         [] { return Book{.package = "<package>\xFF</package>"}.archive(); }, P, malformed},
        {"entity expansion bomb",
         [] {
             std::string doctype =
                 "<!DOCTYPE package [<!ENTITY a0 \"" + std::string(64, 'x') + "\">";
             for (int i = 1; i < 12; ++i) {
                 doctype += "<!ENTITY a" + std::to_string(i) + " \"" +
                            std::string("&a" + std::to_string(i - 1) + ";") + std::string() + "&a" +
                            std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" +
                            std::to_string(i - 1) + ";\">";
             }
             return Book{.package = doctype + "]><package>&a11;</package>"}.archive();
         },
         P, malformed},
        {"encrypted resources are captured",
         [] {
             return Book{.files = {deflated("META-INF/encryption.xml", "<encryption/>")}}.archive();
         },
         P, "", entryIs("META-INF/encryption.xml", false, true, std::nullopt)},
        {"style sheet of 1 MiB is captured",
         [] {
             return Book{.items = item("s.css", "text/css"), .files = {sized("OEBPS/s.css", kMiB)}}
                 .archive();
         },
         P, "", entryIs("OEBPS/s.css", false, true, std::nullopt)},
        {"larger style sheet is left alone",
         [] {
             return Book{.items = item("s.css", "text/css"),
                         .files = {sized("OEBPS/s.css", kMiB + 1)}}
                 .archive();
         },
         P, "", entryIs("OEBPS/s.css", false, false, std::nullopt)},
        {"XHTML over 8 MiB is left alone",
         [] {
             return Book{.items = item("c.xhtml", "application/xhtml+xml"),
                         .files = {sized("OEBPS/c.xhtml", 8 * kMiB + 1)}}
                 .archive();
         },
         P, "", entryIs("OEBPS/c.xhtml", false, false, std::nullopt)},
        {"text beyond 64 MiB",
         [] {
             Book book;
             const std::string content = text(8 * kMiB);
             const std::string stored = deflateRaw(content);
             for (int i = 0; i < 8; ++i) {
                 const std::string name = std::string("c").append(std::to_string(i)) + ".xhtml";
                 book.items += item(name, "application/xhtml+xml");
                 book.files.push_back(
                     {.name = "OEBPS/" + name, .content = content, .method = 8, .data = stored});
             }
             return book.archive();
         },
         P, prefixed(": EPUB contains too much text metadata")},
        {"media type in capitals",
         [] {
             return Book{.items = item("c.xhtml", "  Application/XHTML+XML "),
                         .files = {deflated("OEBPS/c.xhtml", "<html/>")}}
                 .archive();
         },
         P, "", entryIs("OEBPS/c.xhtml", false, true, std::nullopt)},
        {"JPEG is staged and checked",
         [] {
             return Book{.items = item("i/c.jpg", "image/jpeg"),
                         .files = {{.name = "OEBPS/i/c.jpg", .content = kJpeg}}}
                 .archive();
         },
         P, "", entryIs("OEBPS/i/c.jpg", true, false, true)},
        {"JPEG holding a PNG is staged as invalid",
         [] {
             return Book{.items = item("c.jpg", "image/jpeg"),
                         .files = {{.name = "OEBPS/c.jpg", .content = kPng}}}
                 .archive();
         },
         P, "", entryIs("OEBPS/c.jpg", true, false, false)},
        {"JPEG over 25 MiB is not staged",
         [] {
             return Book{.items = item("c.jpg", "image/jpeg"),
                         .files = {sized("OEBPS/c.jpg", 25 * kMiB + 1)}}
                 .archive();
         },
         P, "", entryIs("OEBPS/c.jpg", false, false, std::nullopt)},
        {"escaped references name the entries as stored",
         [] {
             return Book{.items = item("100%25.xhtml", "application/xhtml+xml") +
                                  item("a%2520b.xhtml", "application/xhtml+xml") +
                                  item("c%2520d.jpg", "image/jpeg"),
                         .files = {deflated("OEBPS/100%.xhtml", "<html/>"),
                                   deflated("OEBPS/a%20b.xhtml", "<html/>"),
                                   {.name = "OEBPS/c%20d.jpg", .content = kJpeg}}}
                 .archive();
         },
         P, "",
         [](const ImportResult &result, const ImportStage &stage) {
             entryIs("OEBPS/100%.xhtml", false, true, std::nullopt)(result, stage);
             entryIs("OEBPS/a%20b.xhtml", false, true, std::nullopt)(result, stage);
             entryIs("OEBPS/c%20d.jpg", true, false, true)(result, stage);
         }},
        {"SVG is captured and staged without a check",
         [] {
             return Book{.items = item("c.svg", "image/svg+xml"),
                         .files = {deflated("OEBPS/c.svg", kSvg)}}
                 .archive();
         },
         P, "",
         [](const ImportResult &result, const ImportStage &stage) {
             entryIs("OEBPS/c.svg", true, true, std::nullopt)(result, stage);
             const auto asset = stage.assets() / "OEBPS/c.svg";
             std::ifstream in(asset);
             EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kSvg);
         }},
        {"MP3 with an ID3 tag is staged and checked",
         [] {
             const std::string mp3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x02", 10) + "xx" +
                                     std::string("\xFF\xFB\x90\x00", 4);
             return Book{.items = item("a.mp3", "audio/mpeg"),
                         .files = {{.name = "OEBPS/a.mp3", .content = mp3}}}
                 .archive();
         },
         P, "", entryIs("OEBPS/a.mp3", true, false, true)},
        {"SMIL overlay is captured and staged",
         [] {
             return Book{.items = item("o.smil", "application/smil+xml"),
                         .files = {deflated("OEBPS/o.smil", "<smil/>")}}
                 .archive();
         },
         P, "", entryIs("OEBPS/o.smil", true, true, std::nullopt)},
        {"item missing from the archive is ignored",
         [] { return Book{.items = item("gone.jpg", "image/jpeg")}.archive(); }, P, ""},
        {"font is neither captured nor staged",
         [] {
             return Book{.items = item("f.otf", "font/otf"),
                         .files = {deflated("OEBPS/f.otf", "font")}}
                 .archive();
         },
         P, "", entryIs("OEBPS/f.otf", false, false, std::nullopt)},
        {"no space to stage at all", [] { return Book{}.archive(); }, P,
         "There is not enough free device storage to import this book. Free at least 32 MiB "
         "and try again.",
         nullptr, 1000},
        {"no space for the media",
         [] {
             return Book{.items = item("c.jpg", "image/jpeg"),
                         .files = {sized("OEBPS/c.jpg", 1000)}}
                 .archive();
         },
         P,
         "There is not enough free device storage to import this book. Free at least 33 MiB "
         "and try again.",
         nullptr, 32 * kMiB + 10},
    };
}

std::vector<Row> allRows()
{
    std::vector<Row> all = rows();
    for (Row &row : epubRows()) {
        all.push_back(std::move(row));
    }
    return all;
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
void prepare(const Row &row, const std::filesystem::path &file, const std::filesystem::path &out)
{
    const ImportStage stage = ImportStage::create(out / "staging");
    const std::optional<std::int64_t> free = row.freeBytes;
    const ImportPreparer preparer(ImportSpace([free] { return free; }));
    const ImportResult result = preparer.prepare(
        QUrl::fromLocalFile(QString::fromStdString(file.string())).toString().toStdString(), kName,
        {"epub", 1'073'741'824}, 0, stage);
    EXPECT_EQ(result.stageId, stage.id());
    EXPECT_EQ(result.sourceBytes, static_cast<std::int64_t>(std::filesystem::file_size(file)));
    if (row.check) {
        row.check(result, stage);
    }
}

void run(const Row &row, const std::filesystem::path &file, const std::filesystem::path &out)
{
    if (row.action == Action::Prepare) {
        prepare(row, file, out);
        return;
    }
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

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveTable, testing::ValuesIn(allRows()),
                         [](const testing::TestParamInfo<Row> &info) {
                             std::string name;
                             for (const char c : std::string(info.param.label)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
