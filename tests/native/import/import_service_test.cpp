#include "import_thumbnail.h"
#include "native_harness.h"
#include "platform_plugins.h"
#include "reader_account_storage.h"
#include "reader_images.h"
#include "zip_writer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSettings>
#include <QUrl>

#include <sys/stat.h>

#include <filesystem>

using namespace nativetest;

namespace {

const QString kPlugin = QStringLiteral("NativeEpubImport");

// An open panel that stays open until the test answers it, as a user would.
class HeldPanels : public channels::FilePanels
{
    Q_OBJECT

public:
    std::vector<Answer> open;
    QStringList filters;

    void openFile(const QString &, const QStringList &nameFilters, Answer answer) override
    {
        filters = nameFilters;
        open.push_back(std::move(answer));
    }
    void saveFile(const QString &, const QString &, const QStringList &, Answer answer) override
    {
        answer(std::nullopt);
    }
};

QByteArray imageBytes(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    }
    return image;
}

// Pixels no JPEG encoder can squeeze: every one drawn at random.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    }
    return image;
}

std::string sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

int modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0
               ? static_cast<int>(status.st_mode & 0777)
               : -1;
}

const std::string kContainer = R"(<?xml version="1.0"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>
</rootfiles></container>)";

const std::string kPackage = R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="css" href="style.css" media-type="text/css"/>
<item id="cover" href="images/cover.jpg" media-type="image/jpeg" properties="cover-image"/>
<item id="fake" href="images/fake.jpg" media-type="image/jpeg"/>
<item id="fig" href="images/figure.svg" media-type="image/svg+xml"/>
<item id="smil" href="overlay.smil" media-type="application/smil+xml"/>
<item id="font" href="font.otf" media-type="font/otf"/>
</manifest><spine><itemref idref="nav"/></spine></package>)";

const std::string kPage = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>One</p>"
                          "</body></html>";
const std::string kStyle = "p { margin: 0 }";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
const std::string kSmil = "<smil xmlns=\"http://www.w3.org/ns/SMIL\"><body/></smil>";

// An EPUB with a page, a style sheet, a JPEG cover, a "JPEG" that is a PNG, an SVG figure, a
// media overlay and a font; compressed and stored entries mixed.
struct TestBook
{
    std::string cover = imageBytes(gradient(4000, 3000), "JPEG").toStdString();
    std::string fake = imageBytes(gradient(8, 8), "PNG").toStdString();
    std::vector<ZipEntry> entries{
        {.name = "mimetype", .content = "application/epub+zip"},
        {.name = "META-INF/container.xml", .content = kContainer, .method = 8},
        {.name = "OEBPS/content.opf", .content = kPackage, .method = 8},
        {.name = "OEBPS/nav.xhtml", .content = kPage, .method = 8},
        {.name = "OEBPS/style.css", .content = kStyle},
        {.name = "OEBPS/images/cover.jpg", .content = cover},
        {.name = "OEBPS/images/fake.jpg", .content = fake},
        {.name = "OEBPS/images/figure.svg", .content = kSvg, .method = 8},
        {.name = "OEBPS/overlay.smil", .content = kSmil},
        {.name = "OEBPS/font.otf", .content = "OTTO"},
    };

    QByteArray bytes() const { return QByteArray::fromStdString(ZipArchive{entries}.build()); }
};

class ImportService : public ::testing::Test
{
protected:
    ImportService()
    {
        data = QDir(ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Documents))
                   .canonicalPath();
        staging = data + QStringLiteral("/tessik-reader-books/.staging");
        outside = h.home.path() + QStringLiteral("/outside");
    }

    channels::ChannelReply send(const QString &method, const QJsonObject &options)
    {
        return h.call(kPlugin, method, options);
    }
    QJsonObject ok(const QString &method, const QJsonObject &options)
    {
        const channels::ChannelReply reply = send(method, options);
        if (const auto *e = std::get_if<channels::ChannelError>(&reply))
            ADD_FAILURE() << method.toStdString() << ": " << e->message.toStdString();
        return std::holds_alternative<QString>(reply) ? resultOf(reply) : QJsonObject();
    }
    QString failure(const QString &method, const QJsonObject &options)
    {
        const channels::ChannelReply reply = send(method, options);
        const auto *error = std::get_if<channels::ChannelError>(&reply);
        if (error == nullptr)
            return QStringLiteral("(succeeded)");
        EXPECT_EQ(error->code, QStringLiteral("native-reader"));
        return error->message;
    }
    // Starts "pickAndPrepare" and answers its panel with path (nothing: cancelled).
    channels::ChannelReply pickReply(const std::optional<QString> &path)
    {
        auto replies = std::make_shared<std::vector<channels::ChannelReply>>();
        const QJsonObject message{{"plugin", kPlugin}, {"method", "pickAndPrepare"}};
        h.messenger.invoke(ReaderNativeBridge::kChannel, {"request", jsonText(message)},
                           [replies](const channels::ChannelReply &r) { replies->push_back(r); });
        EXPECT_TRUE(testsupport::waitUntil([&] { return !panels.open.empty(); }, 5000));
        if (panels.open.empty())
            return channels::ChannelReply{};
        const auto answer = std::move(panels.open.back());
        panels.open.pop_back();
        answer(path);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !replies->empty(); }, 20000));
        return replies->empty() ? channels::ChannelReply{} : replies->front();
    }
    QJsonObject pick(const std::optional<QString> &path) { return resultOf(pickReply(path)); }
    // The first request starts the service, which clears the stages earlier runs left: a test
    // that makes stages by hand makes them after it.
    void startService()
    {
        ok("discardStage", {{"stageId", "00000000-0000-4000-8000-000000000000"}});
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QString url(const QString &path) { return QUrl::fromLocalFile(path).toString(); }
    QStringList stages() const
    {
        return QDir(staging).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    }
    QString stage(const QJsonObject &result) const
    {
        return staging + QLatin1Char('/') + result.value("stageId").toString();
    }

    HeldPanels panels;
    BridgeHarness h{&panels};
    QString data;
    QString staging;
    QString outside;
};

TEST_F(ImportService, StagesAnEpubAndItsMediaThenReleasesAndDiscardsIt)
{
    const mode_t savedMask = ::umask(022);
    const TestBook book;
    const QByteArray bytes = book.bytes();
    const QString source = data + QStringLiteral("/Inbox/story.epub");
    write(source, bytes);

    const QJsonObject result = ok(
        "prepareImport",
        {{"sourceUri", url(source)}, {"fileName", "story.epub"}, {"expectedBytes", bytes.size()}});
    ::umask(savedMask);
    const QString folder = stage(result);
    EXPECT_FALSE(result.contains("format"));
    EXPECT_FALSE(result.contains("sourceUri"));
    EXPECT_FALSE(result.contains("fileName"));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")
                    .match(result.value("stageId").toString())
                    .hasMatch());
    EXPECT_EQ(result.value("sourceHash").toString().toStdString(), sha256(bytes));
    EXPECT_EQ(result.value("sourceBytes").toInteger(), bytes.size());

    const QJsonArray entries = result.value("entries").toArray();
    ASSERT_EQ(entries.size(), static_cast<qsizetype>(book.entries.size()));
    qint64 expanded = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        const ZipEntry &zipped = book.entries[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.value("path").toString().toStdString(), zipped.name);
        EXPECT_EQ(entry.value("expandedBytes").toInteger(),
                  static_cast<qint64>(zipped.content.size()));
        EXPECT_EQ(entry.value("compressionMethod").toInt(), zipped.method);
        expanded += entry.value("expandedBytes").toInteger();
    }
    EXPECT_EQ(result.value("expandedBytes").toInteger(), expanded);
    const auto entry = [&](qsizetype i) { return entries[i].toObject(); };
    const auto data64 = [&](qsizetype i) {
        return QByteArray::fromBase64(entry(i).value("data").toString().toLatin1()).toStdString();
    };
    EXPECT_EQ(data64(0), "application/epub+zip");
    EXPECT_EQ(data64(1), kContainer);
    EXPECT_EQ(data64(2), kPackage);
    EXPECT_EQ(data64(3), kPage);
    EXPECT_EQ(data64(4), kStyle);
    EXPECT_EQ(data64(7), kSvg);
    EXPECT_EQ(data64(8), kSmil);
    EXPECT_FALSE(entry(5).contains("data"));
    EXPECT_FALSE(entry(9).contains("data"));
    EXPECT_EQ(entry(5).value("signatureValid"), QJsonValue(true));
    EXPECT_EQ(entry(6).value("signatureValid"), QJsonValue(false));
    EXPECT_FALSE(entry(7).contains("signatureValid"));
    EXPECT_FALSE(entry(8).contains("signatureValid"));
    for (const qsizetype i : {5, 6, 7, 8})
        EXPECT_TRUE(entry(i).value("staged").toBool()) << i;
    for (const qsizetype i : {0, 1, 2, 3, 4, 9})
        EXPECT_FALSE(entry(i).value("staged").toBool()) << i;
    EXPECT_EQ(
        result.value("extractedBytes").toInteger(),
        static_cast<qint64>(book.cover.size() + book.fake.size() + kSvg.size() + kSmil.size()));

    // Staged copies are private; the SMIL and SVG written from captured bytes keep the umask's.
    const QString assets = folder + QStringLiteral("/assets/OEBPS/");
    EXPECT_EQ(modeOf(folder + "/source.epub"), 0600);
    EXPECT_EQ(modeOf(assets + "images/cover.jpg"), 0600);
    EXPECT_EQ(modeOf(assets + "images/fake.jpg"), 0600);
    EXPECT_EQ(modeOf(assets + "images/figure.svg"), 0644);
    EXPECT_EQ(modeOf(assets + "overlay.smil"), 0644);
    EXPECT_FALSE(QFile::exists(assets + "font.otf"));

    // A 4000 × 3000 cover: 396 × 297 first, then 264 × 198.
    const QJsonObject thumbnail =
        ok("createThumbnail",
           {{"stageId", result.value("stageId")}, {"sourcePath", "assets/OEBPS/images/cover.jpg"}});
    EXPECT_EQ(thumbnail, (QJsonObject{{"available", true},
                                      {"path", "thumbnail.jpg"},
                                      {"byteSize", QFileInfo(folder + "/thumbnail.jpg").size()},
                                      {"width", 264},
                                      {"height", 198}}));
    EXPECT_EQ(QImage(folder + "/thumbnail.jpg").size(), QSize(264, 198));
    EXPECT_LE(thumbnail.value("byteSize").toInteger(), 98'304);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList({"source.epub", "thumbnail.jpg"}));

    EXPECT_EQ(ok("releaseSource", {{"stageId", result.value("stageId")}}), QJsonObject());
    EXPECT_FALSE(QFile::exists(folder + "/source.epub"));
    EXPECT_TRUE(QFile::exists(folder + "/thumbnail.jpg"));
    EXPECT_TRUE(QFile::exists(assets + "images/cover.jpg"));

    // Ids are matched in either case.
    EXPECT_EQ(ok("discardStage", {{"stageId", result.value("stageId").toString().toUpper()}}),
              QJsonObject());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFile::exists(source));
}

TEST_F(ImportService, ImportsTheInstalledPackagingGuide)
{
    const QString guide = "/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub";
    if (!QFile::exists(guide))
        GTEST_SKIP() << "ubuntu-packaging-guide-epub is not installed";
    const QJsonObject result = pick(guide);
    QFile file(guide);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.value("fileName").toString(), "ubuntu-packaging-guide.epub");
    EXPECT_EQ(result.value("sourceHash").toString().toStdString(), sha256(file.readAll()));
    EXPECT_FALSE(result.contains("format"));
    qint64 staged = 0;
    for (const QJsonValue &value : result.value("entries").toArray()) {
        const QJsonObject entry = value.toObject();
        if (!entry.value("staged").toBool())
            continue;
        staged += entry.value("expandedBytes").toInteger();
        EXPECT_EQ(modeOf(stage(result) + "/assets/" + entry.value("path").toString()), 0600);
    }
    EXPECT_GT(staged, 0);
    EXPECT_EQ(result.value("extractedBytes").toInteger(), staged);
}

// A tiny PDF that readers open: one page of 200 × 100 points drawn by `contents` (empty when
// none), with a correct cross-reference table.
QByteArray tinyPdf(const QByteArray &contents = {})
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(contents.size()) + " >>\nstream\n" + contents +
            "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

TEST_F(ImportService, StagesSingleFileBooksChosenInThePanel)
{
    struct Case
    {
        QString name;
        QByteArray content;
        QString format;
    };
    const std::vector<Case> cases{
        {"paper.pdf", tinyPdf(), "pdf"},
        {"page.html", "<html><body>Hi</body></html>", "html"},
        {"notes.md", "# Notes\n", "markdown"},
        {"plain.txt", "Just text.\n", "txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        write(outside + "/" + c.name, c.content);
        const QJsonObject result = pick(outside + "/" + c.name);
        const QString copy = stage(result) + "/source." + c.format;
        EXPECT_EQ(result, (QJsonObject{{"format", c.format},
                                       {"stageId", result.value("stageId")},
                                       {"sourceHash", QString::fromStdString(sha256(c.content))},
                                       {"sourceBytes", c.content.size()},
                                       {"sourceUri", url(copy)},
                                       {"expandedBytes", 0},
                                       {"extractedBytes", 0},
                                       {"entries", QJsonArray()},
                                       {"fileName", c.name}}));
        EXPECT_EQ(modeOf(copy), 0600);
    }
    EXPECT_TRUE(panels.filters.join(' ').contains("*.epub"));
    EXPECT_TRUE(panels.filters.join(' ').contains("*.md"));
}

TEST_F(ImportService, AnswersEachPanelOnce)
{
    EXPECT_EQ(pick(std::nullopt), QJsonObject({{"cancelled", true}}));

    auto first = std::make_shared<std::vector<channels::ChannelReply>>();
    const QJsonObject message{{"plugin", kPlugin}, {"method", "pickAndPrepare"}};
    h.messenger.invoke(ReaderNativeBridge::kChannel, {"request", jsonText(message)},
                       [first](const channels::ChannelReply &r) { first->push_back(r); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panels.open.empty(); }, 5000));
    EXPECT_EQ(failure("pickAndPrepare", {}), "An EPUB picker is already open.");
    EXPECT_TRUE(first->empty());
    panels.open.front()(std::nullopt);
    panels.open.clear();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !first->empty(); }, 5000));
    testsupport::drainEvents();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(resultOf(first->front()), QJsonObject({{"cancelled", true}}));

    // A picked file that went away before it was staged.
    EXPECT_EQ(errorOf(pickReply(outside + "/gone.epub")).message, "No such file or directory");
    EXPECT_TRUE(stages().isEmpty());
}

TEST(ImportServiceWithoutPanels, ReportsTheMissingPanelAsCancelled)
{
    BridgeHarness h;
    EXPECT_EQ(resultOf(h.call(kPlugin, "pickAndPrepare")), QJsonObject({{"cancelled", true}}));
}

TEST_F(ImportService, FailedImportsAnswerTheirReasonAndLeaveNoStage)
{
    TestBook broken;
    broken.entries.erase(broken.entries.begin() + 1); // no container
    write(data + "/in/broken.epub", broken.bytes());
    write(data + "/in/empty.txt", "");
    write(data + "/in/fake.pdf", "%pdf-1.4 lower case");
    write(data + "/in/notes.txt", "text");
    write(data + "/in/big.txt", QByteArray(8'388'609, 'x'));
    write(outside + "/book.epub", TestBook().bytes());

    struct Case
    {
        QJsonObject options;
        QString message;
    };
    const std::vector<Case> cases{
        {{}, "The selected EPUB does not expose a native source URL."},
        {{{"sourceUri", ""}}, "The selected EPUB does not expose a native source URL."},
        {{{"sourceUri", 7}}, "The selected EPUB does not expose a native source URL."},
        {{{"sourceUri", url(outside + "/book.epub")}},
         "Source is outside reader storage; use the book picker."},
        {{{"sourceUri", url(data + "/in/../../outside/book.epub")}},
         "Source is outside reader storage; use the book picker."},
        {{{"sourceUri", data + "/in/notes.txt"}, {"fileName", "notes.txt"}},
         "The selected EPUB does not expose a readable file URL."},
        {{{"sourceUri", url(data + "/in/notes.txt")}, {"fileName", "notes.doc"}},
         "Choose an EPUB, PDF, HTML, Markdown or TXT file."},
        {{{"sourceUri", url(data + "/in/broken.epub")}, {"fileName", "broken.epub"}},
         "broken.epub: EPUB package metadata is missing"},
        {{{"sourceUri", url(data + "/in/empty.txt")}, {"fileName", "empty.txt"}},
         "empty.txt: book file is empty"},
        {{{"sourceUri", url(data + "/in/fake.pdf")}, {"fileName", "fake.pdf"}},
         "The selected file is not a valid PDF"},
        {{{"sourceUri", url(data + "/in/big.txt")}, {"fileName", "big.txt"}},
         "Book exceeds its source size limit"},
        {{{"sourceUri", url(data + "/in/notes.txt")},
          {"fileName", "notes.txt"},
          {"expectedBytes", 8'388'609}},
         "Book exceeds its source size limit"},
        {{{"sourceUri", url(data + "/in/missing.txt")}, {"fileName", "missing.txt"}},
         "No such file or directory"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(failure("prepareImport", c.options), c.message)
            << jsonText(c.options).toStdString();
        EXPECT_TRUE(stages().isEmpty()) << jsonText(c.options).toStdString();
    }

    // Without a name the source is taken for "book.epub".
    write(data + "/in/untitled", TestBook().bytes());
    const QJsonObject result = ok("prepareImport", {{"sourceUri", url(data + "/in/untitled")}});
    EXPECT_TRUE(QFile::exists(stage(result) + "/source.epub"));
}

TEST_F(ImportService, AnAccountImportsTheBookFilesItsPageHostDownloaded)
{
    const QString scope(64, 'c');
    const QString other(64, 'd');
    ASSERT_EQ(h.configure(scope), channels::ChannelReply{});
    const QString downloads = ReaderAccountStorage::cloudDownloads(scope);
    const QByteArray bytes = TestBook().bytes();
    write(downloads + "/Ab-_0123456789xy.source", bytes);
    write(downloads + "/short.source", bytes);
    write(downloads + "/inner/Ab-_0123456789xy.source", bytes);
    write(ReaderAccountStorage::cloudDownloads(other) + "/Ab-_0123456789xy.source", bytes);
    write(outside + "/book.epub", bytes);
    ASSERT_TRUE(QFile::link(outside + "/book.epub", downloads + "/Linked0123456789.source"));

    const QJsonObject result =
        ok("prepareImport", {{"sourceUri", url(downloads + "/Ab-_0123456789xy.source")},
                             {"fileName", "book.epub"},
                             {"expectedBytes", bytes.size()}});
    EXPECT_EQ(result.value("sourceHash").toString().toStdString(), sha256(bytes));
    const QString accountStaging =
        ReaderAccountStorage::root(ReaderAccountStorage::Directory::Documents, scope) +
        "/tessik-reader-books/.staging/";
    EXPECT_TRUE(QFile::exists(accountStaging + result.value("stageId").toString() +
                              "/source.epub"));
    ok("discardStage", {{"stageId", result.value("stageId")}});

    for (const QString &refused :
         {downloads + "/short.source", downloads + "/inner/Ab-_0123456789xy.source",
          ReaderAccountStorage::cloudDownloads(other) + "/Ab-_0123456789xy.source",
          downloads + "/Linked0123456789.source",
          downloads + "/../tessik-cloud-downloads/short.source"}) {
        EXPECT_EQ(
            failure("prepareImport", {{"sourceUri", url(refused)}, {"fileName", "book.epub"}}),
            "Source is outside reader storage; use the book picker.")
            << refused.toStdString();
    }
}

TEST_F(ImportService, LinkedImportsCheckTheSourceAndItsHash)
{
    const QByteArray bytes = "Linked text.\n";
    const QString hash = QString::fromStdString(sha256(bytes));
    const QString inside = data + "/linked/story.txt";
    write(inside, bytes);
    write(outside + "/story.txt", bytes);
    const auto linked = [&](const QString &path, const QJsonValue &expected) {
        return QJsonObject{
            {"sourceUri", url(path)}, {"fileName", "story.txt"}, {"expectedHash", expected}};
    };
    const QString invalid = "The linked book source is invalid.";
    EXPECT_EQ(failure("prepareLinkedImport", linked(inside, hash.toUpper())), invalid);
    EXPECT_EQ(failure("prepareLinkedImport", linked(inside, hash.left(63))), invalid);
    EXPECT_EQ(failure("prepareLinkedImport", linked(inside, 5)), invalid);
    EXPECT_EQ(failure("prepareLinkedImport", {{"sourceUri", url(inside)}, {"expectedHash", hash}}),
              invalid);

    EXPECT_EQ(failure("prepareLinkedImport", linked(inside, QString(64, 'a'))),
              "Book changed during preparation.");
    // Outside reader storage only the linked library's catalog can let a book through.
    EXPECT_EQ(failure("prepareLinkedImport", linked(outside + "/story.txt", hash)),
              "No such file or directory");
    write(data + "/tessik-reader-linked-library/catalog.json", R"({"books": []})");
    EXPECT_EQ(failure("prepareLinkedImport", linked(outside + "/story.txt", hash)),
              "The linked book is no longer accessible. Refresh its folder to retry.");
    EXPECT_TRUE(stages().isEmpty());

    const QJsonObject result = ok("prepareLinkedImport", linked(inside, hash));
    EXPECT_EQ(result.value("sourceHash").toString(), hash);
    EXPECT_EQ(result.value("format").toString(), "txt");
    EXPECT_FALSE(result.contains("fileName"));
}

TEST_F(ImportService, ThumbnailsStayInsideTheStageAndWithinTheirSize)
{
    const QString id = "0b9e7a54-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    const QString folder = staging + "/" + id;
    startService();
    write(folder + "/assets/small.png", imageBytes(gradient(100, 50), "PNG"));
    write(folder + "/assets/wide.webp", imageBytes(gradient(1000, 200), "WEBP"));
    write(folder + "/assets\\flat.png", imageBytes(gradient(30, 60), "PNG"));
    write(folder + "/assets/cover.avif", QByteArray("\0\0\0\x1c"
                                                    "ftypavif",
                                                    12) +
                                             QByteArray(64, 0));
    write(folder + "/assets/broken.png", "\x89PNG\r\n\x1a\n broken");
    write(folder + "/source.epub", TestBook().bytes());
    write(outside + "/outside.png", imageBytes(gradient(20, 20), "PNG"));
    QFile::link(outside + "/outside.png", folder + "/assets/link.png");
    const QString other = staging + "/1b9e7a54-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    write(other + "/assets/small.png", imageBytes(gradient(100, 50), "PNG"));

    const QJsonObject unavailable{{"available", false}};
    const auto thumbnail = [&](const QString &path) {
        return ok("createThumbnail", {{"stageId", id}, {"sourcePath", path}});
    };
    for (const QString &path :
         {QString("assets/../source.epub"), QString("source.epub"), QString("assets/missing.png"),
          QString("assets/cover.avif"), QString("assets/broken.png"), QString("assets/link.png"),
          QString("assets/../../" + other.section('/', -1) + "/assets/small.png"),
          QString::fromUtf8("assets/small.png\0x", 18), QString()}) {
        EXPECT_EQ(thumbnail(path), unavailable) << path.toStdString();
    }
    EXPECT_FALSE(QFile::exists(folder + "/thumbnail.jpg"));

    struct Case
    {
        QString path;
        QSize size;
    };
    for (const Case &c : {Case{"assets/small.png", {100, 50}}, Case{"assets/wide.webp", {264, 52}},
                          Case{"assets\\flat.png", {30, 60}}}) {
        const QJsonObject reply = thumbnail(c.path);
        EXPECT_EQ(reply.value("available"), QJsonValue(true)) << c.path.toStdString();
        EXPECT_EQ(QSize(reply.value("width").toInt(), reply.value("height").toInt()), c.size);
        EXPECT_EQ(QImage(folder + "/thumbnail.jpg").size(), c.size);
        EXPECT_EQ(reply.value("byteSize").toInteger(), QFileInfo(folder + "/thumbnail.jpg").size());
    }
    // Written anew: a link planted at the name is replaced, not written through.
    QFile::remove(folder + "/thumbnail.jpg");
    QFile::link(outside + "/outside.png", folder + "/thumbnail.jpg");
    const QByteArray before = [&] {
        QFile f(outside + "/outside.png");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_EQ(thumbnail("assets/small.png").value("available"), QJsonValue(true));
    EXPECT_FALSE(QFileInfo(folder + "/thumbnail.jpg").isSymLink());
    QFile f(outside + "/outside.png");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(folder).entryList({".thumbnail-*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A PDF's cover is its first page, drawn to fit the cover size; only the staged PDF itself
// is read that way, and a file that is no PDF gives no cover.
TEST_F(ImportService, APdfsCoverIsItsFirstPage)
{
    const QString id = "2b9e7a54-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    const QString folder = staging + "/" + id;
    startService();
    // Black over the left half of a 200 × 100 page.
    write(folder + "/source.pdf", tinyPdf("0 0 0 rg 0 0 100 100 re f"));
    write(folder + "/assets/source.pdf", tinyPdf("0 0 0 rg 0 0 100 100 re f"));
    const auto thumbnail = [&](const QString &path) {
        return ok("createThumbnail", {{"stageId", id}, {"sourcePath", path}});
    };
    const QJsonObject reply = thumbnail("source.pdf");
    ASSERT_EQ(reply.value("available"), QJsonValue(true));
    EXPECT_EQ(QSize(reply.value("width").toInt(), reply.value("height").toInt()), QSize(264, 132));
    EXPECT_LE(reply.value("byteSize").toInteger(), ImportThumbnail::kMaxBytes);
    const QImage cover(folder + "/thumbnail.jpg");
    ASSERT_EQ(cover.size(), QSize(264, 132));
    EXPECT_LT(qGray(cover.pixel(40, 66)), 40);
    EXPECT_GT(qGray(cover.pixel(224, 66)), 215);

    QFile::remove(folder + "/thumbnail.jpg");
    const QJsonObject unavailable{{"available", false}};
    for (const QString &path : {QString("./source.pdf"), QString("assets/../source.pdf"),
                                QString("assets/source.pdf"), QString("source.PDF")})
        EXPECT_EQ(thumbnail(path), unavailable) << path.toStdString();
    write(folder + "/source.pdf", "%PDF-1.4 and then nothing a reader can use");
    EXPECT_EQ(thumbnail("source.pdf"), unavailable);
    QFile::remove(folder + "/source.pdf");
    write(outside + "/elsewhere.pdf", tinyPdf("0 0 0 rg 0 0 100 100 re f"));
    QFile::link(outside + "/elsewhere.pdf", folder + "/source.pdf");
    EXPECT_EQ(thumbnail("source.pdf"), unavailable);
    EXPECT_FALSE(QFile::exists(folder + "/thumbnail.jpg"));
}

// Pure noise needs lower qualities to fit; far more of it fits in none.
TEST(ImportThumbnailTest, EncodesAtTheHighestQualityThatFits)
{
    const QImage detailed = noise(450, 450);
    const std::optional<QByteArray> jpeg = ImportThumbnail::compactJpeg(detailed);
    ASSERT_TRUE(jpeg);
    EXPECT_LE(jpeg->size(), ImportThumbnail::kMaxBytes);
    std::optional<double> used;
    for (const double quality : {0.76, 0.66, 0.56, 0.46, 0.36, 0.26}) {
        if (!used && ReaderImages::jpegData(detailed, quality) == jpeg)
            used = quality;
    }
    ASSERT_TRUE(used);
    EXPECT_LT(*used, 0.76);
    EXPECT_GT(ReaderImages::jpegData(detailed, *used + 0.1)->size(), ImportThumbnail::kMaxBytes);

    EXPECT_EQ(ImportThumbnail::compactJpeg(noise(800, 800)), std::nullopt);
    EXPECT_EQ(ImportThumbnail::compactJpeg(QImage()), std::nullopt);
}

TEST_F(ImportService, StageOperationsNeedAStageId)
{
    const QString missing = "0b9e7a54-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    for (const char *method : {"discardStage", "releaseSource", "createThumbnail"}) {
        for (const QJsonValue &id :
             {QJsonValue(), QJsonValue(12), QJsonValue("nope"), QJsonValue("../" + missing.mid(3)),
              QJsonValue(missing + "0"), QJsonValue("{" + missing + "}")}) {
            const QJsonObject options =
                id.isUndefined() ? QJsonObject() : QJsonObject{{"stageId", id}};
            EXPECT_EQ(failure(method, options), "Invalid EPUB import stage.") << method;
        }
    }
    EXPECT_EQ(ok("discardStage", {{"stageId", missing}}), QJsonObject());
    EXPECT_EQ(ok("releaseSource", {{"stageId", missing}}), QJsonObject());
    EXPECT_EQ(ok("createThumbnail", {{"stageId", missing}, {"sourcePath", "assets/a.png"}}),
              QJsonObject({{"available", false}}));
    EXPECT_EQ(failure("prepareBook", {}), "Unsupported native service operation.");
}

} // namespace

#include "import_service_test.moc"
