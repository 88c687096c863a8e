#include "native_harness.h"
#include "reader_account_storage.h"
#include "reader_book_formats.h"
#include "reader_images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace nativetest;

TEST(ReaderBookFormats, NamesTheFormatAndLimitOfAFileName)
{
    struct Case
    {
        const char *name;
        std::optional<QString> format;
        qint64 limit;
    };
    const std::vector<Case> cases{
        {"BOOK.EPUB", "epub", 1'073'741'824},
        {"a.pdf", "pdf", 268'435'456},
        {"my.book.pdf", "pdf", 268'435'456},
        {"notes.md", "markdown", 8'388'608},
        {"n.markdown", "markdown", 8'388'608},
        {"page.html", "html", 8'388'608},
        {"t.TXT", "txt", 8'388'608},
        {"story.htm", std::nullopt, 8'388'608},
        {"archive.zip", std::nullopt, 8'388'608},
        {"README", std::nullopt, 8'388'608},
        {"dir.epub/file", std::nullopt, 8'388'608},
        {"/a/b/c.epub", "epub", 1'073'741'824},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReaderBookFormats::sourceFormat(c.name), c.format) << c.name;
        EXPECT_EQ(ReaderBookFormats::sourceLimit(c.name), c.limit) << c.name;
    }
    EXPECT_EQ(ReaderBookFormats::extensions(),
              (QStringList{"epub", "pdf", "html", "md", "markdown", "txt"}));
    const QStringList types = ReaderBookFormats::pickerTypes();
    ASSERT_EQ(types.size(), 6);
    EXPECT_EQ(types[0], "application/epub+zip");
    EXPECT_EQ(types[1], "application/pdf");
}

TEST(ReaderAccountStorage, PlacesAccountFoldersBelowTheResolvedBaseFolders)
{
    PrivateHome home;
    const QString scope(64, QLatin1Char('d'));
    using Directory = ReaderAccountStorage::Directory;
    const QString documents = ReaderAccountStorage::folder(Directory::Documents);
    EXPECT_EQ(ReaderAccountStorage::root(Directory::Documents, std::nullopt), documents);
    EXPECT_TRUE(documents.startsWith(home.path()));
    EXPECT_TRUE(documents.endsWith("/documents"));
    EXPECT_EQ(QFile::permissions(documents) & 0x0077, 0);
    EXPECT_TRUE(ReaderAccountStorage::folder(Directory::Caches).endsWith("/reader"));
    EXPECT_EQ(ReaderAccountStorage::root(Directory::Caches, scope),
              QDir(ReaderAccountStorage::folder(Directory::Caches)).canonicalPath() + "/accounts/" +
                  scope);

    EXPECT_EQ(ReaderAccountStorage::prepare(scope), std::nullopt);
    EXPECT_EQ(ReaderAccountStorage::prepare(scope), std::nullopt);
    EXPECT_TRUE(QFileInfo(ReaderAccountStorage::root(Directory::Documents, scope)).isDir());
    EXPECT_TRUE(QFileInfo(ReaderAccountStorage::root(Directory::Caches, scope)).isDir());

    // The scope's own folder as a link is refused too.
    const QString other(64, QLatin1Char('e'));
    QDir().mkpath(home.path() + "/elsewhere");
    ASSERT_TRUE(QFile::link(home.path() + "/elsewhere",
                            QDir(documents).canonicalPath() + "/accounts/" + other));
    EXPECT_NE(ReaderAccountStorage::prepare(other), std::nullopt);
}

TEST(ReaderImages, ResizesOverWhiteAndEncodesJpeg)
{
    QImage source(4, 2, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    const QImage resized = ReaderImages::resize(source, QSize(8, 8));
    EXPECT_EQ(resized.size(), QSize(8, 8));
    EXPECT_EQ(resized.pixelColor(3, 3), QColor(Qt::white));

    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    const std::optional<QByteArray> jpeg = ReaderImages::jpegData(red, 0.8);
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
    EXPECT_FALSE(ReaderImages::jpegData(QImage(), 0.8));
}
