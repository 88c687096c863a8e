#include "files_fixture.h"
#include "folder_bookmark.h"
#include "reader_file_error.h"
#include "reader_folder_access.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

using namespace nativetest;

namespace {

// Linked folders and a catalog as the folder list and the catalog services keep them.
class LinkedBooks : public FilesFixture
{
protected:
    LinkedBooks()
    {
        first = h.home.path() + "/shelf-one";
        second = h.home.path() + "/shelf-two";
        book = second + "/novel.pdf";
        write(first + "/other.pdf", "other");
        write(book, "%PDF-1.7 book");
        linkFolders({first, second});
        catalog({url(book)});
    }
    ~LinkedBooks() override { QSettings().remove(ReaderFolderAccess::foldersKey(std::nullopt)); }

    void linkFolders(const QStringList &folders)
    {
        QJsonArray list;
        for (const QString &folder : folders) {
            const std::optional<QByteArray> bookmark = FolderBookmark::create(folder);
            ASSERT_TRUE(bookmark);
            list.append(QJsonObject{{"id", folder.section('/', -1)},
                                    {"bookmark", QString::fromLatin1(bookmark->toBase64())},
                                    {"name", folder.section('/', -1)},
                                    {"location", folder}});
        }
        QSettings().setValue(ReaderFolderAccess::foldersKey(std::nullopt),
                             QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    void catalog(const QStringList &sources)
    {
        QJsonArray books;
        for (const QString &source : sources)
            books.append(QJsonObject{{"id", "b"}, {"sourceUri", source}});
        write(data + "/tessik-reader-linked-library/catalog.json",
              QJsonDocument(QJsonObject{{"books", books}}).toJson());
    }
    QJsonObject read(const QString &path)
    {
        return ok("serveLinkedRead", {{"path", path}, {"offset", 0}, {"length", 8}});
    }

    QString first;
    QString second;
    QString book;
};

const QJsonObject kBookStart{{"data", QString::fromLatin1(QByteArray("%PDF-1.7").toBase64())}};

} // namespace

TEST_F(LinkedBooks, ServesABookThatTheCatalogListsAndALinkedFolderHolds)
{
    EXPECT_EQ(read(book), kBookStart);
    EXPECT_EQ(read(url(book)), kBookStart);
    EXPECT_EQ(ok("serveInfo", {{"path", book}}), ok("serveLinkedInfo", {{"path", book}}));
    EXPECT_EQ(ok("serveInfo", {{"path", book}}).value("size"), 13);

    // Listed only with "." and ".." in its address: still the same book.
    catalog({url(second) + "/./x/../novel.pdf"});
    EXPECT_EQ(read(book), kBookStart);
}

TEST_F(LinkedBooks, RefusesWhatTheCatalogOrTheFoldersDoNotCover)
{
    EXPECT_EQ(failure("serveRead", {{"path", first + "/other.pdf"}, {"offset", 0}, {"length", 5}}),
              kFailed)
        << "in a linked folder but not in the catalog";
    write(second + "/notes.zip", "zip");
    catalog({url(book), url(second + "/notes.zip")});
    EXPECT_EQ(failure("serveRead", {{"path", second + "/notes.zip"}, {"offset", 0}, {"length", 3}}),
              kFailed)
        << "not a book format";
    EXPECT_EQ(failure("serveInfo", {{"path", secret}}), kFailed);
    EXPECT_EQ(failure("serveInfo", {{"path", "file://example.org" + book}}), kFailed);

    // Listed, but no linked folder holds it.
    const QString stray = h.home.path() + "/stray.pdf";
    write(stray, "%PDF-");
    catalog({url(book), url(stray)});
    EXPECT_EQ(failure("serveInfo", {{"path", stray}}), kFailed);

    // Listed through a link: the catalog compares addresses without resolving links.
    ASSERT_TRUE(QFile::link(second, h.home.path() + "/shelf-link"));
    catalog({url(h.home.path() + "/shelf-link/novel.pdf")});
    EXPECT_EQ(failure("serveInfo", {{"path", book}}), kFailed);

    QFile::remove(data + "/tessik-reader-linked-library/catalog.json");
    EXPECT_EQ(errorOf(fs("serveInfo", {{"path", book}})),
              (channels::ChannelError{"not-found", "File does not exist.", QJsonValue()}));
    write(data + "/tessik-reader-linked-library/catalog.json", "{not json");
    EXPECT_EQ(failure("serveInfo", {{"path", book}}), kFailed);
}

TEST_F(LinkedBooks, AFolderWhoseBookmarkNoLongerResolvesStopsTheLookUp)
{
    ASSERT_TRUE(QDir(first).removeRecursively());
    EXPECT_EQ(failure("serveInfo", {{"path", book}}), "File does not exist.");

    QSettings().setValue(ReaderFolderAccess::foldersKey(std::nullopt), QByteArray("[{}]"));
    EXPECT_EQ(failure("serveInfo", {{"path", book}}), kFailed);
    QSettings().remove(ReaderFolderAccess::foldersKey(std::nullopt));
    EXPECT_EQ(failure("serveInfo", {{"path", book}}), kFailed);
}

TEST(FolderBookmark, ResolvesWhileThePathNamesAFolder)
{
    PrivateHome home;
    const QString folder = home.path() + "/books";
    QDir().mkpath(folder);
    const std::optional<QByteArray> bookmark = FolderBookmark::create(folder);
    ASSERT_TRUE(bookmark);
    EXPECT_FALSE(FolderBookmark::create(folder + "/missing"));
    EXPECT_EQ(FolderBookmark::resolve(*bookmark).path, QDir(folder).canonicalPath());
    EXPECT_FALSE(FolderBookmark::resolve(*bookmark).stale);

    // Remounted (a removable drive, FUSE, a btrfs subvolume after a reboot): another device
    // number, the same path and inode. It is the same folder.
    QJsonObject remounted = QJsonDocument::fromJson(*bookmark).object();
    remounted.insert("device",
                     QString::number(remounted.value("device").toString().toULongLong() + 7));
    const QByteArray remountedBookmark = QJsonDocument(remounted).toJson();
    EXPECT_FALSE(FolderBookmark::resolve(remountedBookmark).stale);

    // Another folder under the same name: it resolves, marked stale, whatever the device.
    QDir().rename(folder, home.path() + "/moved");
    QDir().mkpath(folder);
    EXPECT_TRUE(FolderBookmark::resolve(*bookmark).stale);
    EXPECT_TRUE(FolderBookmark::resolve(remountedBookmark).stale);
    QDir(folder).removeRecursively();
    EXPECT_THROW(FolderBookmark::resolve(*bookmark), ReaderFileError);

    // A file where the folder was resolves, as no folder.
    QFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(FolderBookmark::resolve(*bookmark).isFolder);
    EXPECT_THROW(FolderBookmark::resolve("garbage"), ReaderFileError);
}
