/*
 * Tests linked book folders against real files in a temporary home. A typical test writes a tree,
 * links it through a folder panel that answers with a preset path, then goes through
 * beginScanFolder, nextScanBatch until it reports done, and endScanFolder, hashing or reading
 * files of the batch it was last given. The BookFolders fixture holds the panel, the harness and
 * the folders, and its helpers turn replies into results or error texts. Free functions make the
 * inputs: EPUBs, images, sparse files, links and names that are no UTF-8. Where timing, system
 * calls or the dialog matter, tests use NativeBookFoldersService, FolderScan or FolderPanel
 * directly.
 */
#include "folder_panel.h"
#include "folder_scan.h"
#include "native_book_folders_service.h"
#include "native_harness.h"
#include "path_bytes.h"
#include "platform_plugins.h"
#include "reader_account_storage.h"
#include "reader_folder_access.h"
#include "zip_writer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QSettings>
#include <QUrl>

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace nativetest;

namespace {

const QString kPlugin = QStringLiteral("NativeBookFolders");
// The error texts here are compared word for word, so a change of wording in the service has to be
// made here as well.
const QString kInterrupted =
    QStringLiteral("The folder scan was interrupted. Existing books have been kept.");
const QString kNotInBatch = QStringLiteral("Book is outside the current scan batch.");
const QString kHashFailed =
    QStringLiteral("Book identity could not be verified. Refresh to try again.");
const QString kMetadataFailed = QStringLiteral("Book metadata could not be read.");

// A folder panel answered by the test with the path a user would choose, or cancelled.
class FolderPanels : public channels::FilePanels
{
    Q_OBJECT

public:
    // Read when the panel is asked and kept afterwards, so a test sets it before pickFolder and
    // resets it to stand for a cancelled panel.
    std::optional<QString> choice;

    // File panels play no part in these tests. They answer as cancelled at once, so a request that
    // opened one would not be left waiting.
    void openFile(const QString &, const QStringList &, Answer answer) override
    {
        answer(std::nullopt);
    }
    void saveFile(const QString &, const QString &, const QStringList &, Answer answer) override
    {
        answer(std::nullopt);
    }
    void openFolder(const QString &, Answer answer) override { answer(choice); }
};

QByteArray imageBytes(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A new QImage holds undefined pixels until it is filled. One flat colour also keeps the encoded
// bytes small, even at 4000 by 6000.
QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return image;
}

// The path is used twice by epub(): as the href in the manifest and, after "OEBPS/", as the name
// of the archive entry. The two have to agree for the cover to be found.
struct Cover
{
    std::string path; // inside OEBPS
    std::string bytes;
};

// An EPUB 3 whose package names the title, the author and, when given, a cover-image item.
std::string epub(const std::string &title, const std::string &author,
                 const std::optional<Cover> &cover = std::nullopt, const std::string &extra = "")
{
    // The item is declared as image/png whatever the cover is. The tests also pass a .jpg and .svg
    // covers, so the covers they expect cannot depend on the declared type.
    const std::string coverItem =
        cover ? "<item id=\"c\" href=\"" + cover->path +
                    "\" media-type=\"image/png\" properties=\"cover-image\"/>"
              : "";
    // The texts are put into the XML as they are, so title, author and extra must already be valid
    // there. The identifier is made from the title: "Png Title" gives "urn:test:Png Title", which
    // the metadata test looks for.
    const std::string package =
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
        "unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:identifier id=\"uid\">urn:test:" +
        title + "</dc:identifier><dc:title>" + title + "</dc:title><dc:creator>" + author +
        "</dc:creator>" + extra + "</metadata><manifest><item id=\"p\" href=\"p.xhtml\" " +
        "media-type=\"application/xhtml+xml\"/>" + coverItem +
        "</manifest><spine><itemref idref=\"p\"/></spine></package>";
    ZipArchive zip;
    // The EPUB container format wants "mimetype" as the first entry, so the order of these
    // additions matters.
    zip.entries.push_back({"mimetype", "application/epub+zip"});
    zip.entries.push_back(
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
         "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>",
         8});
    zip.entries.push_back({"OEBPS/content.opf", package, 8});
    // The length of this text decides the estimated page count: MetadataAndCoversOfEachFormat
    // expects 5 pages from these 12,000 bytes.
    zip.entries.push_back({"OEBPS/p.xhtml", sampleText(12'000), 8});
    if (cover)
        zip.entries.push_back({"OEBPS/" + cover->path, cover->bytes});
    return zip.build();
}

// Makes missing parent folders and replaces a file that is already there. The file is closed when
// the function returns, so a scan may follow at once. A failed ASSERT leaves this helper only; the
// test goes on with the failure recorded.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Growing an empty file with truncate leaves a hole that reads as zeros, so files of a gigabyte
// take next to no disk space.
void writeSparse(const QString &path, qint64 size)
{
    write(path, QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
}

// Takes the target first and the place of the link second, as symlink does. The target is stored
// as given and is not opened.
void link(const QString &target, const QString &at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()),
              0);
}

// Root reads every file whatever its mode; without these two capabilities a thread started
// meanwhile reads as the files' owner would. Threads take their capabilities from the thread
// that starts them.
class WithoutReadOverride
{
public:
    WithoutReadOverride()
    {
        ::syscall(SYS_capget, &header_, saved_);
        // This version of the capability calls splits the bits over two 32-bit blocks. Both
        // capabilities have numbers below 32, so the first block alone is changed.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set is lowered. The permitted set keeps both bits, which is what lets
        // the destructor raise them again without further rights. Run as an ordinary user, the
        // mask finds nothing to clear.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, lowered);
    }
    // Gives the capabilities back to the thread that runs the destructor, so the object has to end
    // on the thread that made it. Threads started in between keep the lowered set.
    ~WithoutReadOverride() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutReadOverride(const WithoutReadOverride &) = delete;
    WithoutReadOverride &operator=(const WithoutReadOverride &) = delete;

private:
    // A pid of 0 means the calling thread, so other threads that are already running are not
    // changed.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

class BookFolders : public ::testing::Test
{
protected:
    BookFolders()
    {
        root = h.home.path() + QStringLiteral("/Books");
        QDir().mkpath(root);
        outside = h.home.path() + QStringLiteral("/outside");
        QDir().mkpath(outside);
        // Cover paths are compared as text later, so links in the way to the documents folder are
        // resolved here first.
        data = QDir(ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Documents))
                   .canonicalPath();
    }
    // The list of linked folders is kept in QSettings and not in the folders the test made. Left
    // there, it would break the next test that expects to start with none.
    ~BookFolders() override { QSettings().remove(ReaderFolderAccess::foldersKey(std::nullopt)); }

    channels::ChannelReply call(const QString &method, const QJsonObject &options = {})
    {
        return h.call(kPlugin, method, options);
    }
    QJsonObject ok(const QString &method, const QJsonObject &options = {})
    {
        // A refused request is recorded as a failure and answered with an empty object. Callers
        // can go on reading values from it without a crash, and the scan loops take the empty
        // object as their sign to stop.
        const channels::ChannelReply reply = call(method, options);
        if (const auto *e = std::get_if<channels::ChannelError>(&reply))
            ADD_FAILURE() << method.toStdString() << ": " << e->message.toStdString();
        return std::holds_alternative<QString>(reply) ? resultOf(reply) : QJsonObject();
    }
    // An unexpected success comes back as a text that matches none of the expected messages, so
    // the caller's comparison fails and shows what happened.
    QString failure(const QString &method, const QJsonObject &options = {})
    {
        const channels::ChannelReply reply = call(method, options);
        const auto *e = std::get_if<channels::ChannelError>(&reply);
        return e ? e->message : QStringLiteral("(succeeded)");
    }

    // Links `folder` through the folder panel and answers the id the panel's answer names.
    QString linkFolder(const QString &folder)
    {
        panels.choice = folder;
        const QJsonObject answer = ok("pickFolder");
        const QString id = answer.value("folderId").toString();
        // The answer lists all linked folders, not just the chosen one, so the entry is found by
        // its id and not by its place.
        for (const QJsonValue &entry : answer.value("folders").toArray()) {
            const QJsonObject listed = entry.toObject();
            if (listed.value("id").toString() == id) {
                // The name is checked against the resolved path: a folder chosen through a link is
                // expected to carry the name of the real one.
                EXPECT_EQ(listed.value("name"), QFileInfo(QDir(folder).canonicalPath()).fileName());
                EXPECT_TRUE(listed.value("available").toBool());
                return id;
            }
        }
        ADD_FAILURE() << "the chosen folder is not listed";
        return {};
    }
    QString beginScan(const QString &folderId)
    {
        return ok("beginScanFolder", {{"folderId", folderId}}).value("scanId").toString();
    }
    // Every file of a whole scan, by relative path.
    std::map<QString, QJsonObject> scanAll(const QString &folderId)
    {
        const QString scan = beginScan(folderId);
        std::map<QString, QJsonObject> files;
        // The limit on calls ends a scan that does not report done, so a fault shows up as a
        // failed test and not as one that hangs.
        for (int calls = 0; calls < 1000; ++calls) {
            const QJsonObject batch = ok("nextScanBatch", {{"scanId", scan}});
            for (const QJsonValue &file : batch.value("files").toArray())
                files[file.toObject().value("relativePath").toString()] = file.toObject();
            if (batch.value("done").toBool() || batch.isEmpty())
                break;
        }
        ok("endScanFolder", {{"scanId", scan}});
        return files;
    }
    // A scan whose first batch holds the files of a small folder.
    std::pair<QString, QJsonArray> firstBatch(const QString &folderId)
    {
        // The scan is left open on purpose: files can be hashed and read only while their batch is
        // the current one. The caller ends it, and a folder of more than 24 books shows just its
        // first 24 here.
        const QString scan = beginScan(folderId);
        return {scan, ok("nextScanBatch", {{"scanId", scan}}).value("files").toArray()};
    }
    // Looks for the bare file name, not the path, so two books of one name in different folders
    // would give the first. The empty object for no match is also how tests check that a file is
    // absent.
    static QJsonObject fileNamed(const QJsonArray &files, const QString &name)
    {
        for (const QJsonValue &file : files) {
            if (file.toObject().value("fileName").toString() == name)
                return file.toObject();
        }
        return {};
    }
    QJsonObject ids(const QString &scan, const QJsonObject &file)
    {
        return {{"scanId", scan}, {"fileId", file.value("id")}};
    }

    // Declared before the harness, which takes its address: members are made in this order and
    // destroyed in reverse, so the panels outlive the harness that uses them.
    FolderPanels panels;
    BridgeHarness h{&panels};
    QString root;
    QString outside;
    QString data;
};

TEST_F(BookFolders, PickingKeepsOneRecordPerFolderAndReportsLostAccess)
{
    EXPECT_EQ(ok("listFolders").value("folders").toArray().size(), 0);
    panels.choice.reset();
    const QJsonObject cancelled = ok("pickFolder");
    EXPECT_TRUE(cancelled.value("cancelled").toBool());
    EXPECT_TRUE(cancelled.value("folders").toArray().isEmpty());

    const QString id = linkFolder(root);
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(linkFolder(root), id) << "the same folder keeps its record";
    const QString second = h.home.path() + "/File Provider Storage";
    QDir().mkpath(second);
    linkFolder(second);
    QJsonArray folders = ok("listFolders").value("folders").toArray();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(
        folders[0].toObject(),
        (QJsonObject{{"id", id}, {"name", "Books"}, {"location", "Books"}, {"available", true}}));
    EXPECT_EQ(folders[1].toObject().value("name"), "File Provider Storage");

    EXPECT_EQ(linkFolder(root), id) << "chosen again after another, it is named again";

    write(h.home.path() + "/plain.txt", "text");
    panels.choice = h.home.path() + "/plain.txt";
    EXPECT_EQ(failure("pickFolder"), "Choose a folder, not a file.");
    panels.choice = h.home.path() + "/absent";
    EXPECT_EQ(failure("pickFolder"),
              "Could not save access to this folder: No such file or directory");

    // Renamed away: the record stays with its stored name, and the folder at its new place is
    // a new record until the old one is removed.
    ASSERT_TRUE(QDir().rename(root, h.home.path() + "/Moved"));
    // A folder that is missing stays listed as unavailable under the name it had when it was
    // linked; the record is not dropped by itself.
    folders = ok("listFolders").value("folders").toArray();
    EXPECT_EQ(folders[0].toObject().value("available"), false);
    EXPECT_EQ(folders[0].toObject().value("name"), "Books");
    EXPECT_EQ(failure("beginScanFolder", {{"folderId", id}}),
              "This folder is no longer accessible.");
    const QString moved = linkFolder(h.home.path() + "/Moved");
    EXPECT_NE(moved, id);
    EXPECT_EQ(ok("listFolders").value("folders").toArray().size(), 3);
    // A file where the folder was: the record is there, the folder cannot be opened.
    ASSERT_TRUE(QDir(h.home.path() + "/Moved").removeRecursively());
    // The path exists again but is a file, which is expected to give another message than a path
    // that is gone.
    write(h.home.path() + "/Moved", "not a folder");
    EXPECT_EQ(ok("listFolders").value("folders").toArray()[2].toObject().value("available"), false);
    EXPECT_EQ(failure("beginScanFolder", {{"folderId", moved}}),
              "Could not open this book folder.");

    // Removing takes the key "id" while scanning takes "folderId", so a valid id under the wrong
    // key counts as missing. An id that is unknown is no error and leaves the three records as
    // they are.
    EXPECT_EQ(failure("removeFolder", {{"folderId", id}}), "Missing folder identifier.");
    EXPECT_EQ(failure("removeFolder", {{"id", 7}}), "Missing folder identifier.");
    EXPECT_EQ(ok("removeFolder", {{"id", "unknown"}}).value("folders").toArray().size(), 3);
    // Records keep the order in which they were linked: Books, File Provider Storage, Moved.
    // Taking out the first brings the moved folder from place 2 to place 1.
    folders = ok("removeFolder", {{"id", id}}).value("folders").toArray();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[1].toObject().value("id"), moved);
}

TEST_F(BookFolders, ADamagedStoredListIsReportedNotReplaced)
{
    // The damaged list is put straight into the settings before the first request, so the service
    // meets it as stored data.
    QSettings().setValue(ReaderFolderAccess::foldersKey(std::nullopt),
                         QByteArray(R"([{"id":"A","bookmark":"","name":"n"}])"));
    EXPECT_EQ(failure("listFolders"), "Selected book folders could not be read.");
    EXPECT_EQ(failure("beginScanFolder", {{"folderId", "A"}}),
              "Selected book folders could not be read.");
    EXPECT_TRUE(
        failure("removeFolder", {{"id", "A"}}).startsWith("Could not remove this folder: "));
    // Reads the stored bytes themselves: after three refused requests, one of them a removal, the
    // list must not have been rewritten.
    EXPECT_EQ(QSettings().value(ReaderFolderAccess::foldersKey(std::nullopt)).toByteArray(),
              QByteArray(R"([{"id":"A","bookmark":"","name":"n"}])"));
}

TEST_F(BookFolders, BatchesStopAtTwentyFourFiles)
{
    struct Case
    {
        int books;
        std::vector<std::pair<int, bool>> batches; // files, done
    };
    // With 30 books the second batch brings the last 6 and the end. With exactly 24 the first
    // batch is full but not yet done, and an empty one follows to say so. An empty folder is done
    // at once, and asking again gives the same answer.
    const std::vector<Case> cases{{30, {{24, false}, {6, true}}},
                                  {24, {{24, false}, {0, true}}},
                                  {0, {{0, true}, {0, true}}}};
    for (const Case &c : cases) {
        // Each case builds its folder anew at the same path, so books of the case before are not
        // counted.
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        for (int i = 0; i < c.books; ++i)
            write(root + QStringLiteral("/book-%1.txt").arg(i), "text");
        const QString scan = beginScan(linkFolder(root));
        for (const auto &[files, done] : c.batches) {
            const QJsonObject batch = ok("nextScanBatch", {{"scanId", scan}});
            EXPECT_EQ(batch.value("files").toArray().size(), files) << c.books << " books";
            EXPECT_EQ(batch.value("done").toBool(), done) << c.books << " books";
        }
        EXPECT_EQ(ok("endScanFolder", {{"scanId", scan}}), QJsonObject());
        // Ending a scan twice is allowed and answers the same, whereas asking an ended scan for a
        // batch is an error.
        EXPECT_EQ(ok("endScanFolder", {{"scanId", scan}}), QJsonObject());
        EXPECT_EQ(failure("nextScanBatch", {{"scanId", scan}}), "Folder scan is no longer active.");
    }
    EXPECT_EQ(failure("nextScanBatch"), "Folder scan is no longer active.");
    EXPECT_EQ(failure("beginScanFolder"), "This folder is no longer accessible.");
}

TEST_F(BookFolders, TheWalkReportsBookFilesOnlyAndFollowsNoLink)
{
    write(outside + "/outside.epub", "outside");
    // Of everything written here only two files count as books. The ending is matched whatever its
    // case, as .EPUB and .Markdown show, while .htm, a name with no ending, a folder called
    // x.epub, and hidden files or folders are passed over.
    write(root + "/Book.EPUB", "a");
    write(root + "/nested/deeper/notes.Markdown", "b");
    write(root + "/page.htm", "c");
    write(root + "/no-extension", "d");
    QDir().mkpath(root + "/x.epub");
    write(root + "/.hidden.epub", "e");
    write(root + "/.git/inside.epub", "f");
    link(root + "/Book.EPUB", root + "/link.epub");
    link(outside, root + "/outside-folder");
    // This link leads back to the top, so a walk that followed links would go round in it.
    link(root, root + "/nested/loop");
    // Opening a FIFO for reading can block until something writes to it, so the walk has to tell
    // it from a file by its type and not by its ending.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/nested/fifo.epub").constData(), 0600), 0);

    const std::map<QString, QJsonObject> files = scanAll(linkFolder(root));
    std::set<QString> found;
    for (const auto &[path, file] : files)
        found.insert(path);
    EXPECT_EQ(found, (std::set<QString>{"Book.EPUB", "nested/deeper/notes.Markdown"}));
    const QJsonObject &book = files.at("nested/deeper/notes.Markdown");
    const QString path = QDir(root).canonicalPath() + "/nested/deeper/notes.Markdown";
    // The id is a hash of the resolved full path, not of the content. The same file therefore gets
    // the same id in later scans, which the last line of this test relies on.
    EXPECT_EQ(book.value("id").toString(),
              "linked-" +
                  QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(book.value("sourceUri").toString(), QUrl::fromLocalFile(path).toString());
    EXPECT_EQ(book.value("fileName"), "notes.Markdown");
    EXPECT_EQ(book.value("size"), 1);
    EXPECT_EQ(book.value("modifiedAt").toInteger(),
              QFileInfo(path).lastModified().toMSecsSinceEpoch());
    EXPECT_EQ(scanAll(linkFolder(root)), files) << "an unchanged folder scans the same";
}

TEST_F(BookFolders, DepthAndItemLimitsInterruptTheScan)
{
    QString deepest = root;
    // The loop adds 63 folders, from level 1 to 63, which with the root makes 64. A book in the
    // deepest of them must still be found, under a relative path of 63 times "d/" and its name.
    for (int level = 1; level < 64; ++level)
        deepest += QStringLiteral("/d");
    write(deepest + "/deep.txt", "deep");
    const QString id = linkFolder(root);
    EXPECT_EQ(scanAll(id).count(QString("d/").repeated(63) + "deep.txt"), 1u);

    // One folder deeper is one too many, and the scan is to stop with an error instead of quietly
    // leaving the book out.
    write(deepest + "/d/too-deep.txt", "too deep");
    const QString scan = beginScan(id);
    QString message;
    // The batch that meets the limit need not be the first, so several are asked for until one is
    // refused.
    for (int attempt = 0; attempt < 10 && message.isEmpty(); ++attempt) {
        const channels::ChannelReply reply = call("nextScanBatch", {{"scanId", scan}});
        if (const auto *e = std::get_if<channels::ChannelError>(&reply))
            message = e->message;
    }
    EXPECT_EQ(message, kInterrupted);
}

TEST_F(BookFolders, HashesTheBytesOfFilesOfTheCurrentBatchOnly)
{
    write(root + "/one.txt", "same bytes");
    write(root + "/two/one-again.txt", "same bytes");
    write(root + "/empty.md", "");
    const QString id = linkFolder(root);
    const auto [scan, files] = firstBatch(id);
    ASSERT_EQ(files.size(), 3);
    const QJsonObject one = fileNamed(files, "one.txt");
    const QJsonObject again = fileNamed(files, "one-again.txt");
    const QString hash = ok("hashBookFile", ids(scan, one)).value("sourceHash").toString();
    EXPECT_EQ(hash, QCryptographicHash::hash("same bytes", QCryptographicHash::Sha256).toHex());
    // Equal bytes give equal hashes although the ids differ, since ids come from paths. This is
    // what lets two copies of one book be recognised.
    EXPECT_EQ(ok("hashBookFile", ids(scan, again)).value("sourceHash").toString(), hash);
    EXPECT_NE(one.value("id"), again.value("id"));
    EXPECT_EQ(ok("hashBookFile", ids(scan, fileNamed(files, "empty.md"))).value("sourceHash"),
              QString(QCryptographicHash::hash("", QCryptographicHash::Sha256).toHex()));

    // The first batch held all three files, so this one is empty. It still replaces the first as
    // the current batch, and the ids handed out before are no longer accepted.
    ok("nextScanBatch", {{"scanId", scan}});
    EXPECT_EQ(failure("hashBookFile", ids(scan, one)), kNotInBatch);
    EXPECT_EQ(failure("readBookMetadata", ids(scan, one)), kNotInBatch);
    ok("endScanFolder", {{"scanId", scan}});
    EXPECT_EQ(failure("hashBookFile", ids(scan, one)), kNotInBatch);
    EXPECT_EQ(failure("hashBookFile", {{"scanId", scan}}), kNotInBatch);
}

// Written by its bytes: QFile would store a name's bytes that are no UTF-8 as U+FFFD.
void writeBytesAt(const QByteArray &path, const std::string &bytes)
{
    // The path goes to the file system as a plain byte string with no conversion to text. The
    // stream is a temporary, so the file is closed and complete when the function returns.
    const std::string where = path.toStdString();
    std::filesystem::create_directories(std::filesystem::path(where).parent_path());
    std::ofstream(where, std::ios::binary) << bytes;
}

// Names copied from a system that wrote Latin-1: the folder's own name and its books' names
// hold bytes that are no UTF-8. Two names that differ only in those bytes are two books, each
// hashed, read and served by its own bytes; the texts shown carry U+FFFD for them.
TEST_F(BookFolders, NamesThatAreNoUtf8AreKeptByteForByte)
{
    const QByteArray shelf = pathbytes::bytes(QDir(root).canonicalPath()) + "/\xC9tag\xE8re";
    struct Case
    {
        QByteArray name;
        std::string content;
        QString shownName;
        QString shownPath;
        QString title; // of the book's metadata
    };
    // The first two names show as the same text but differ in one byte. The third spells out a
    // percent sign, and its address must become caf%25E9.epub so that it is not taken for the
    // first. The fourth is valid UTF-8 and shows its accent. The last has odd bytes in both folder
    // and file, and as plain text it takes its title from the file name.
    const std::vector<Case> cases = {
        {"caf\xE9.epub", epub("Latin E Acute", "Ann"), QStringLiteral("caf\uFFFD.epub"),
         QStringLiteral("caf\uFFFD.epub"), QStringLiteral("Latin E Acute")},
        {"caf\xE8.epub", epub("Latin E Grave", "Bo"), QStringLiteral("caf\uFFFD.epub"),
         QStringLiteral("caf\uFFFD.epub"), QStringLiteral("Latin E Grave")},
        {"caf%E9.epub", epub("Percent Sign", "Cy"), QStringLiteral("caf%E9.epub"),
         QStringLiteral("caf%E9.epub"), QStringLiteral("Percent Sign")},
        {"caf\xC3\xA9.epub", epub("UTF-8", "Di"), QStringLiteral("caf\u00E9.epub"),
         QStringLiteral("caf\u00E9.epub"), QStringLiteral("UTF-8")},
        {"r\xFF/notes \xFF.txt", "plain notes", QStringLiteral("notes \uFFFD.txt"),
         QStringLiteral("r\uFFFD/notes \uFFFD.txt"), QStringLiteral("notes \uFFFD")},
    };
    // QTemporaryDir lists names as text and so could not remove these.
    const std::shared_ptr<void> removed(
        nullptr, [&](void *) { std::filesystem::remove_all(shelf.toStdString()); });
    for (const Case &book : cases)
        writeBytesAt(shelf + "/" + book.name, book.content);

    // The panel interface carries a QString, so the bytes have to survive the change to text and
    // back. If they did not, the addresses and ids checked below would not match.
    panels.choice = pathbytes::text(shelf);
    const QJsonObject picked = ok("pickFolder");
    const QString folderId = picked.value("folderId").toString();
    ASSERT_FALSE(folderId.isEmpty()) << "a folder whose own name is no UTF-8 is linked";
    const QJsonArray listed = ok("listFolders").value("folders").toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject(), (QJsonObject{{"id", folderId},
                                                 {"name", QStringLiteral("\uFFFDtag\uFFFDre")},
                                                 {"location", QStringLiteral("\uFFFDtag\uFFFDre")},
                                                 {"available", true}}));

    const auto [scan, files] = firstBatch(folderId);
    ASSERT_EQ(files.size(), static_cast<qsizetype>(cases.size()));
    QJsonArray catalogued;
    std::set<QString> entryIds;
    for (const Case &book : cases) {
        const QByteArray path = shelf + "/" + book.name;
        // Encodes the raw bytes and leaves the slashes alone, so byte E9 becomes "%E9".
        const QString uri = "file://" + QString::fromLatin1(path.toPercentEncoding("/"));
        // Found by address because the shown name fits two of the books.
        const auto found = std::find_if(files.begin(), files.end(), [&](const QJsonValue &file) {
            return file.toObject().value("sourceUri").toString() == uri;
        });
        ASSERT_NE(found, files.end()) << uri.toStdString();
        const QJsonObject file = found->toObject();
        // The encoded name is plain ASCII and differs for each case, which makes it fit both for
        // failure messages and as the book's id in the catalog.
        const QString name = QString::fromLatin1(book.name.toPercentEncoding());
        EXPECT_EQ(file.value("id").toString(),
                  "linked-" + QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex())
            << name.toStdString();
        EXPECT_EQ(file.value("fileName").toString(), book.shownName) << name.toStdString();
        EXPECT_EQ(file.value("relativePath").toString(), book.shownPath) << name.toStdString();
        entryIds.insert(file.value("id").toString());

        EXPECT_EQ(ok("hashBookFile", ids(scan, file)).value("sourceHash").toString(),
                  QCryptographicHash::hash(QByteArray::fromStdString(book.content),
                                           QCryptographicHash::Sha256)
                      .toHex())
            << name.toStdString();
        EXPECT_EQ(ok("readBookMetadata", ids(scan, file)).value("title").toString(), book.title)
            << name.toStdString();
        catalogued.append(QJsonObject{{"id", name}, {"sourceUri", uri}});
    }
    EXPECT_EQ(entryIds.size(), cases.size()) << "every name has its own id";
    ok("endScanFolder", {{"scanId", scan}});

    // Read by its address, as the page server asks for a linked file.
    ok("saveCatalog", {{"json", jsonText(QJsonObject{{"books", catalogued}})}});
    // The scan has ended by now, so there is no current batch to go by; the reads use the
    // addresses from the catalog just saved. Asking for the whole length and comparing it as
    // base64 shows that each address led to its own file, also for the two names that look alike.
    for (int index = 0; index < static_cast<int>(cases.size()); ++index) {
        const QString uri = catalogued[index].toObject().value("sourceUri").toString();
        const std::string &content = cases[index].content;
        const channels::ChannelReply reply =
            h.call("Filesystem", "serveLinkedRead",
                   {{"path", uri}, {"offset", 0}, {"length", qint64(content.size())}});
        EXPECT_EQ(resultOf(reply).value("data").toString(),
                  QString::fromLatin1(QByteArray::fromStdString(content).toBase64()))
            << uri.toStdString();
    }
}

// The panel lists names as text: a folder whose name is no UTF-8 is clicked or typed there with
// U+FFFD, and the panel answers that folder's own path. Two folders that show alike are not
// guessed between, nor is a file taken for a folder.
TEST_F(BookFolders, ThePanelAnswersTheFolderItShowsByItsBytes)
{
    const QByteArray base = pathbytes::bytes(QDir(root).canonicalPath());
    // A shared_ptr made from nullptr with a deleter still runs the deleter at the end of the
    // scope, even when an ASSERT leaves the test early.
    const std::shared_ptr<void> removed(nullptr, [&](void *) {
        for (const char *made : {"/\xC9tag\xE8re", "/twin\xE9", "/twin\xE8", "/file\xE9"})
            std::filesystem::remove_all((base + made).toStdString());
    });
    writeBytesAt(base + "/\xC9tag\xE8re/inner/book.txt", "x");
    writeBytesAt(base + "/twin\xE9/book.txt", "x");
    writeBytesAt(base + "/twin\xE8/book.txt", "x");
    writeBytesAt(base + "/file\xE9", "not a folder");
    const QString shown = pathbytes::text(base);
    struct Case
    {
        QString shown;
        std::vector<QByteArray> folders;
    };
    // The second case shows that a plain name below an unclear one is reached too. The third gives
    // both twins, leaving the choice to the caller, and the last two give nothing: one is a file
    // and the other does not exist.
    const std::vector<Case> cases = {
        {shown + QStringLiteral("/\uFFFDtag\uFFFDre"), {base + "/\xC9tag\xE8re"}},
        {shown + QStringLiteral("/\uFFFDtag\uFFFDre/inner"), {base + "/\xC9tag\xE8re/inner"}},
        {shown + QStringLiteral("/twin\uFFFD"), {base + "/twin\xE8", base + "/twin\xE9"}},
        {shown + QStringLiteral("/file\uFFFD"), {}},
        {shown + QStringLiteral("/absent\uFFFD"), {}},
    };
    for (const Case &item : cases) {
        std::vector<QByteArray> folders;
        for (const QString &folder : FolderPanel::foldersShownAs(item.shown))
            folders.push_back(pathbytes::bytes(folder));
        // The order in which matches are found is not tested. Sorted by bytes, the twin with E8
        // comes before the one with E9, as the case lists them.
        std::sort(folders.begin(), folders.end());
        EXPECT_EQ(folders, item.folders) << item.shown.toStdString();
    }

    // Typed into the panel as a person would, and taken.
    const auto typed = [](FolderPanel &panel, const QString &path) {
        // open() shows the dialog and returns at once, where exec() would wait for a person. The
        // path then goes into the dialog's own name field, and accept() does what its button
        // would.
        panel.open();
        panel.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        panel.accept();
    };
    FolderPanel chosen(nullptr, QStringLiteral("Choose"));
    typed(chosen, cases[0].shown);
    EXPECT_EQ(chosen.result(), QDialog::Accepted);
    EXPECT_EQ(pathbytes::bytes(chosen.chosen()), cases[0].folders[0]);
    FolderPanel twins(nullptr, QStringLiteral("Choose"));
    typed(twins, cases[2].shown);
    // Accepting an unclear name must leave the dialog open, so that another folder can still be
    // chosen in it.
    EXPECT_TRUE(twins.isVisible()) << "two folders that show alike: nothing is chosen";
    // The message is looked up as a child of the dialog by its object name, so renaming it in the
    // panel breaks this test.
    const auto *told = twins.findChild<QMessageBox *>(QStringLiteral("folder-panel-ambiguous"));
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text(), QStringLiteral("Several folders here show as \u201Ctwin\uFFFD\u201D. "
                                           "Rename one of them to choose it."));
}

// Each change lands between the scan and the read; the read must not report stale or outside
// data.
TEST_F(BookFolders, AFileChangedOrReplacedAfterTheScanIsRefused)
{
    write(outside + "/book.txt", "outside words");
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> change; // given the root
        QString hashMessage;
        QString metadataMessage;
    };
    // The outcomes fall into two groups. A file that was changed, deleted or is no longer a
    // regular file could not be verified or read, while one that now leads through a link is
    // refused as outside. The new text has 19 bytes against 10 before, so the size tells them
    // apart even if the time of change does not.
    const std::vector<Case> cases{
        {"rewritten", [](const QString &r) { write(r + "/shelf/book.txt", "other words, longer"); },
         kHashFailed, kMetadataFailed},
        {"deleted", [](const QString &r) { QFile::remove(r + "/shelf/book.txt"); }, kHashFailed,
         kMetadataFailed},
        {"replaced by a link to an outside file",
         [this](const QString &r) {
             QFile::remove(r + "/shelf/book.txt");
             link(outside + "/book.txt", r + "/shelf/book.txt");
         },
         kNotInBatch, QStringLiteral("Book is outside the selected folder.")},
        {"its folder swapped for a link to an outside folder",
         [this](const QString &r) {
             // Removing the shelf first frees its name, so that the link can take its place. The
             // path of the book stays the same and still leads to a file called book.txt, just not
             // the one that was scanned.
             QDir(r + "/shelf").removeRecursively();
             link(outside, r + "/shelf");
         },
         kNotInBatch, QStringLiteral("Book is outside the selected folder.")},
        {"turned into a FIFO",
         [](const QString &r) {
             // The name now belongs to a FIFO with no writer, so a plain blocking open for reading
             // would hang here instead of failing.
             QFile::remove(r + "/shelf/book.txt");
             ::mkfifo(QFile::encodeName(r + "/shelf/book.txt").constData(), 0600);
         },
         kHashFailed, kMetadataFailed},
    };
    for (const Case &c : cases) {
        // The case before may have left a link at shelf. The link itself is removed and not the
        // folder it points to, so the outside book is still there for the later cases.
        QDir(root).removeRecursively();
        QFile::remove(root + "/shelf");
        write(root + "/shelf/book.txt", "some words");
        const auto [scan, files] = firstBatch(linkFolder(root));
        ASSERT_EQ(files.size(), 1);
        c.change(root);
        EXPECT_EQ(failure("hashBookFile", ids(scan, files[0].toObject())), c.hashMessage) << c.name;
        EXPECT_EQ(failure("readBookMetadata", ids(scan, files[0].toObject())), c.metadataMessage)
            << c.name;
        ok("endScanFolder", {{"scanId", scan}});
    }
}

// The next batch is walked while the page works on the one before. Whatever the scan did in
// between, the batch asked for shows its files as they are when it is asked for: a book changed
// meanwhile with its new size (and it can be hashed), one removed or replaced by a link not at
// all, one the scan's user cannot read still there; a book added meanwhile is found by the next
// scan at the latest.
TEST_F(BookFolders, ABatchWalkedAheadShowsItsFilesAsTheyAreWhenAskedFor)
{
    // Made before the service's first request, so its queue's thread reads as a user would.
    const WithoutReadOverride asUser;
    write(outside + "/outside.txt", "outside words");
    // At 27 bytes against the 5 of "words", the size alone tells whether the batch shows the file
    // as it was or as it is.
    const QByteArray rewritten = "words written again, longer";
    struct Case
    {
        const char *name;
        // Work of the scan after its first batch, given the scan, that batch and the folder id.
        std::function<void(const QString &, const QJsonArray &, const QString &)> between;
    };
    const std::vector<Case> cases{
        {"a book of the first batch hashed",
         [this](const QString &scan, const QJsonArray &first, const QString &) {
             ok("hashBookFile", ids(scan, first[0].toObject()));
         }},
        {"a book of the first batch read for its details",
         [this](const QString &scan, const QJsonArray &first, const QString &) {
             ok("readBookMetadata", ids(scan, first[0].toObject()));
         }},
        {"the folder unlinked",
         [this](const QString &, const QJsonArray &, const QString &folderId) {
             ok("removeFolder", {{"id", folderId}});
         }},
    };
    for (const Case &c : cases) {
        QDir(root).removeRecursively();
        std::set<QString> names;
        // Thirty books leave six for the second batch, enough for the four changes below.
        for (int i = 0; i < 30; ++i) {
            names.insert(QStringLiteral("book-%1.txt").arg(i));
            write(root + "/" + QStringLiteral("book-%1.txt").arg(i), "words");
        }
        const QString id = linkFolder(root);
        const auto [scan, first] = firstBatch(id);
        ASSERT_EQ(first.size(), 24) << c.name;
        // The order of a folder's entries is not fixed, so which six books are left is worked out
        // from the batch itself and not from the numbers in their names.
        for (const QJsonValue &file : first)
            names.erase(file.toObject().value("fileName").toString());
        // Answered by the scan queue after the next batch was walked.
        ok("listFolders");
        // Unlinking the folder is one of these steps, yet the scan already running is expected to
        // go on and give its next batch as usual.
        c.between(scan, first, id);
        auto rest = names.begin();
        const QString changed = *rest++;
        const QString removed = *rest++;
        const QString linked = *rest++;
        const QString locked = *rest++;
        write(root + "/" + changed, rewritten);
        QFile::remove(root + "/" + removed);
        QFile::remove(root + "/" + linked);
        link(outside + "/outside.txt", root + "/" + linked);
        // Mode 0 shuts out the owner too, but only because the capabilities were dropped before;
        // root would read the file all the same.
        ASSERT_EQ(::chmod(QFile::encodeName(root + "/" + locked).constData(), 0), 0);
        write(root + "/late.txt", "late");

        const QJsonArray second = ok("nextScanBatch", {{"scanId", scan}}).value("files").toArray();
        EXPECT_EQ(fileNamed(second, changed).value("size"), rewritten.size()) << c.name;
        // A new size alone would not be enough: the hash shows that the service also took over the
        // file's new state, as it refuses files that differ from what it recorded.
        EXPECT_EQ(ok("hashBookFile", ids(scan, fileNamed(second, changed))).value("sourceHash"),
                  QString(QCryptographicHash::hash(rewritten, QCryptographicHash::Sha256).toHex()))
            << c.name;
        EXPECT_TRUE(fileNamed(second, removed).isEmpty()) << c.name;
        EXPECT_TRUE(fileNamed(second, linked).isEmpty()) << c.name;
        // The size of a file can be learnt without reading it, so the locked book still shows the
        // 5 bytes of "words".
        EXPECT_EQ(fileNamed(second, locked).value("size"), 5) << c.name;
        ok("endScanFolder", {{"scanId", scan}});

        // Linked anew because one of the cases removed the folder's record; for the others this
        // gives the record they already have.
        const std::map<QString, QJsonObject> next = scanAll(linkFolder(root));
        EXPECT_EQ(next.count("late.txt"), 1u) << c.name;
        EXPECT_EQ(next.at(changed).value("size"), rewritten.size()) << c.name;
        EXPECT_EQ(next.count(removed) + next.count(linked), 0u) << c.name;
    }

    // A scan ended while its next batch waits answers no more batches.
    const auto [scan, first] = firstBatch(linkFolder(root));
    ok("listFolders");
    ok("endScanFolder", {{"scanId", scan}});
    EXPECT_EQ(failure("nextScanBatch", {{"scanId", scan}}), "Folder scan is no longer active.");
}

TEST_F(BookFolders, AnUnreadableFileWaitsForTheNextScan)
{
    // Made before the service's first request, so its queue's thread reads as a user would.
    const WithoutReadOverride asUser;
    write(root + "/locked.txt", "locked");
    write(root + "/open.txt", "open");
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/locked.txt").constData(), 0), 0);
    const auto [scan, files] = firstBatch(linkFolder(root));
    // Listing a file needs access to its folder and not to its content, so the locked book appears
    // in the batch and is refused only when it is hashed or read.
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(failure("hashBookFile", ids(scan, fileNamed(files, "locked.txt"))), kHashFailed);
    EXPECT_EQ(failure("readBookMetadata", ids(scan, fileNamed(files, "locked.txt"))),
              kMetadataFailed);
    EXPECT_EQ(ok("hashBookFile", ids(scan, fileNamed(files, "open.txt"))).value("sourceHash"),
              QString(QCryptographicHash::hash("open", QCryptographicHash::Sha256).toHex()));
}

TEST_F(BookFolders, AnUnreadableSubfolderIsPassedByAndNamed)
{
    const WithoutReadOverride asUser;
    write(root + "/top.txt", "top");
    write(root + "/lost+found/inside.txt", "inside");
    write(root + "/deep/open/reachable.txt", "reachable");
    write(root + "/deep/locked/hidden.txt", "hidden");
    // A root-only folder of another owner, and one of ours whose mode shuts everyone out.
    const QByteArray lost = QFile::encodeName(root + "/lost+found");
    const QByteArray locked = QFile::encodeName(root + "/deep/locked");
    // Root can give the folder to another user and keep mode 0700, as with a real lost+found. An
    // ordinary user cannot change the owner, so there mode 0 has to do the same job.
    const bool asRoot = ::geteuid() == 0;
    ASSERT_EQ(::chmod(lost.constData(), asRoot ? 0700 : 0), 0);
    if (asRoot) {
        ASSERT_EQ(::chown(lost.constData(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);

    const QString scan = beginScan(linkFolder(root));
    std::set<QString> files;
    std::map<QString, QString> unreadable;
    for (int calls = 0; calls < 100; ++calls) {
        const QJsonObject batch = ok("nextScanBatch", {{"scanId", scan}});
        for (const QJsonValue &file : batch.value("files").toArray())
            files.insert(file.toObject().value("relativePath").toString());
        // Unreadable folders are reported along with the files of a batch. They may turn up in any
        // of them, so they are gathered over the whole scan.
        for (const QJsonValue &folder : batch.value("unreadableFolders").toArray()) {
            unreadable[folder.toObject().value("relativePath").toString()] =
                folder.toObject().value("uri").toString();
        }
        if (batch.value("done").toBool() || batch.isEmpty())
            break;
    }
    ok("endScanFolder", {{"scanId", scan}});
    EXPECT_EQ(files, (std::set<QString>{"top.txt", "deep/open/reachable.txt"}));
    const QString canonical = QDir(root).canonicalPath();
    // Only the folders that could not be opened are named. Their parent "deep" is not among them,
    // as its other subfolder was read in full.
    EXPECT_EQ(unreadable,
              (std::map<QString, QString>{
                  {"lost+found", QUrl::fromLocalFile(canonical + "/lost+found").toString()},
                  {"deep/locked", QUrl::fromLocalFile(canonical + "/deep/locked").toString()}}));
    // Opened up again so that the temporary home can be removed: an ordinary owner cannot empty a
    // folder of mode 0.
    EXPECT_EQ(::chmod(locked.constData(), 0700), 0);
    EXPECT_EQ(::chmod(lost.constData(), 0700), 0);
}

// Closing (an account switch, a quit) answers the queued hashes at once and leaves the book in
// progress to end on its own: the window never waits for 24 large books to be read.
TEST_F(BookFolders, ClosingAnswersQueuedWorkWithoutReadingIt)
{
    // Twenty-four files fill one batch exactly. Each has 1 << 30 bytes, the largest EPUB that
    // SizeLimitsApplyToTheWholeContent still expects to be hashed, so reading them all would take
    // noticeable time.
    for (int n = 0; n < 24; ++n)
        writeSparse(root + QStringLiteral("/large-%1.epub").arg(n, 2, 10, QChar('0')), 1 << 30);
    const QString folderId = linkFolder(root);
    // A service of the test's own, so that it can be destroyed in the middle of its work. It knows
    // the folder linked through the harness from the stored list.
    auto service = std::make_unique<NativeBookFoldersService>();
    // One slot for the scan, one for the batch and 24 for the hashes. The callbacks write here by
    // reference even after the service is gone, so the test waits for each slot before it returns.
    std::vector<std::optional<channels::ChannelReply>> replies(26);
    const auto send = [&](void (NativeBookFoldersService::*method)(const ReaderCall &),
                          const QJsonObject &options, std::size_t slot) {
        (service.get()->*method)(
            ReaderCall(options, [&replies, slot](const auto &reply) { replies[slot] = reply; }));
    };
    const auto answered = [&](std::size_t slot) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return replies[slot].has_value(); }, 60000));
        return replies[slot] ? resultOf(*replies[slot]) : QJsonObject();
    };
    send(&NativeBookFoldersService::beginScanFolder, {{"folderId", folderId}}, 0);
    const QString scan = answered(0).value("scanId").toString();
    send(&NativeBookFoldersService::nextScanBatch, {{"scanId", scan}}, 1);
    const QJsonArray files = answered(1).value("files").toArray();
    ASSERT_EQ(files.size(), 24);
    for (qsizetype n = 0; n < files.size(); ++n) {
        send(&NativeBookFoldersService::hashBookFile,
             {{"scanId", scan}, {"fileId", files[n].toObject().value("id")}},
             static_cast<std::size_t>(n + 2));
    }
    // Destroys the service while hashes are still queued. This has to return without waiting for
    // them.
    service.reset();

    // The first books may have been read meanwhile; the rest were never started.
    for (std::size_t slot = 2; slot < replies.size(); ++slot) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return replies[slot].has_value(); }, 60000));
        const auto *error = std::get_if<channels::ChannelError>(&*replies[slot]);
        // Slots 2 and 3 belong to the first two books, which may have been hashed before the
        // service closed, so either answer is accepted there. From slot 4 on, the answer must be
        // the error.
        if (slot >= 4) {
            ASSERT_NE(error, nullptr) << slot;
            EXPECT_EQ(error->message, "The book folders were closed.");
        }
    }
}

// Makes openat2 fail with `error` on the calling thread alone, as a sandbox's filter would.
bool refuseOpenat2(int error)
{
    // Loads the number of the system call and compares it. If it is openat2, the next line returns
    // the error; if not, one line is skipped and the call is allowed. The error number sits in the
    // low 16 bits of the result, hence the mask.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xffff)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The kernel lets a thread without special rights install a filter only after it has given up
    // gaining new privileges, so the order of the two calls is fixed. Neither can be undone, which
    // is why callers use a thread that ends soon.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(BookFolders, BooksOpenWithoutOpenat2AndStillFollowNoLink)
{
    write(root + "/shelf/inner/book.txt", "inside");
    write(outside + "/secret.txt", "secret");
    link(outside, root + "/shelf/away");
    // ENOSYS is what a kernel without the call answers, EPERM what a filter may answer. The scan
    // has to manage without openat2 in both cases.
    for (const int error : {ENOSYS, EPERM}) {
        // On a thread of its own, which alone carries the filter.
        std::thread([&] {
            ASSERT_TRUE(refuseOpenat2(error));
            // Made on this thread, so the walk and the opens below go through the filter. The
            // object is used directly because the service does its work on a thread of its own.
            FolderScan scan(QDir(root).canonicalPath(), QStringLiteral("F"));
            std::vector<QJsonObject> files;
            for (FolderScan::Batch batch; !batch.done;) {
                batch = scan.nextBatch();
                files.insert(files.end(), batch.files.begin(), batch.files.end());
            }
            ASSERT_EQ(files.size(), 1u);
            const int fd = scan.open(*scan.relativePath(files[0].value("id").toString()));
            char bytes[16] = {};
            EXPECT_EQ(::read(fd, bytes, sizeof bytes), 6) << error;
            ::close(fd);
            // The first path leaves the folder through a link and the second through "..". Both
            // must be refused without help from the kernel's own path checks.
            for (const char *path : {"shelf/away/secret.txt", "../outside/secret.txt"})
                EXPECT_THROW(scan.open(QString::fromLatin1(path)), FolderScan::Outside) << path;
        }).join();
    }
}

TEST_F(BookFolders, SizeLimitsApplyToTheWholeContent)
{
    struct Case
    {
        QString name;
        qint64 size;
        bool hashed;
    };
    // The limits are inclusive: 1,073,741,824 bytes for an EPUB and 8,388,608 for a text are still
    // hashed, and a single byte more is refused.
    const std::vector<Case> cases{{"exact.epub", 1'073'741'824, true},
                                  {"over.epub", 1'073'741'825, false},
                                  {"over.md", 8'388'609, false},
                                  {"exact.md", 8'388'608, true}};
    for (const Case &c : cases)
        writeSparse(root + "/" + c.name, c.size);
    const auto [scan, files] = firstBatch(linkFolder(root));
    for (const Case &c : cases) {
        const channels::ChannelReply reply =
            call("hashBookFile", ids(scan, fileNamed(files, c.name)));
        EXPECT_EQ(std::holds_alternative<QString>(reply), c.hashed) << c.name.toStdString();
    }
    EXPECT_EQ(failure("readBookMetadata", ids(scan, fileNamed(files, "over.md"))), kMetadataFailed);
}

// A null thumbnail gives an empty path, which then fails the comparison or the loading of the
// image in the caller.
QString coverPathOf(const QJsonObject &metadata)
{
    return QUrl(metadata.value("thumbnailUri").toString()).toLocalFile();
}

TEST_F(BookFolders, MetadataAndCoversOfEachFormat)
{
    const QByteArray png = imageBytes(filled(100, 100), "PNG");
    // A ratio of 2 to 3, so the reduced cover can be checked exactly: 4000 by 6000 times 0.066 is
    // 264 by 396.
    const QByteArray large = imageBytes(filled(4000, 6000), "JPEG");
    const std::string safeSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
    const std::string unsafeSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><image "
                                  "href=\"http://example.invalid/a.png\"/></svg>";
    write(root + "/notes.v2.md", "# Notes");
    write(root + "/png.epub", QByteArray::fromStdString(epub("Png Title", "Ann Writer",
                                                             Cover{"c.png", png.toStdString()})));
    write(root + "/large.epub", QByteArray::fromStdString(epub(
                                    "Large", "Bo", Cover{"images/c.jpg", large.toStdString()})));
    write(root + "/safe.epub",
          QByteArray::fromStdString(epub("Svg", "Cy", Cover{"c.svg", safeSvg})));
    write(root + "/unsafe.epub",
          QByteArray::fromStdString(epub("Unsafe", "Di", Cover{"c.svg", unsafeSvg})));
    write(root + "/broken.epub", "PK not really");
    {
        // The inner block ends the painter and then the writer, which completes the PDF before the
        // folder is scanned.
        QPdfWriter writer(root + "/paper.pdf");
        writer.setTitle(QStringLiteral("Paper Title"));
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("first"));
        writer.newPage();
        painter.drawText(100, 100, QStringLiteral("second"));
    }
    const auto [scan, files] = firstBatch(linkFolder(root));
    ASSERT_EQ(files.size(), 7);
    auto metadata = [&](const QString &name) {
        return ok("readBookMetadata", ids(scan, fileNamed(files, name)));
    };

    // Compared as a whole object, so a key too many or too few fails as well. Only the last ending
    // is cut from the name, which leaves "notes.v2", and details that a text does not have are
    // null instead of missing.
    EXPECT_EQ(metadata("notes.v2.md"), (QJsonObject{{"title", "notes.v2"},
                                                    {"author", "Unknown author"},
                                                    {"epubVersion", QJsonValue()},
                                                    {"pageCount", 0},
                                                    {"audioDetected", false},
                                                    {"thumbnailUri", QJsonValue()},
                                                    {"epubIdentifier", QJsonValue()}}));

    const QJsonObject pngBook = metadata("png.epub");
    EXPECT_EQ(pngBook.value("title"), "Png Title");
    EXPECT_EQ(pngBook.value("author"), "Ann Writer");
    EXPECT_EQ(pngBook.value("epubVersion"), 3);
    EXPECT_EQ(pngBook.value("epubIdentifier"), "urn:test:Png Title");
    EXPECT_EQ(pngBook.value("pageCountEstimated"), true);
    EXPECT_EQ(pngBook.value("pageCount"), 5) << "12,000 bytes of text at 2,400 a page";
    const QJsonObject entry = fileNamed(files, "png.epub");
    // The cover's name is made of the book's id, size and time of change, so a changed book gets a
    // new file while an unchanged one writes to the same place. A PNG cover is stored as .jpg too.
    EXPECT_EQ(coverPathOf(pngBook),
              data + "/tessik-reader-linked-library/covers/" + entry.value("id").toString() + "-" +
                  QString::number(entry.value("size").toInteger()) + "-" +
                  QString::number(entry.value("modifiedAt").toInteger()) + ".jpg");
    EXPECT_EQ(QImage(coverPathOf(pngBook)).size(), QSize(100, 100)) << "never enlarged";
    EXPECT_EQ(metadata("png.epub"), pngBook) << "the same file writes the same cover";

    EXPECT_EQ(QImage(coverPathOf(metadata("large.epub"))).size(), QSize(264, 396));
    const QString svgCover = coverPathOf(metadata("safe.epub"));
    EXPECT_TRUE(svgCover.endsWith(".svg"));
    QFile svg(svgCover);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    // An accepted SVG is kept byte for byte and not turned into a JPEG like the others.
    EXPECT_EQ(svg.readAll().toStdString(), safeSvg);
    EXPECT_EQ(metadata("unsafe.epub").value("thumbnailUri"), QJsonValue())
        << "an SVG reaching outside is no cover";

    const QJsonObject paper = metadata("paper.pdf");
    EXPECT_EQ(paper.value("title"), "Paper Title");
    EXPECT_EQ(paper.value("pageCount"), 2);
    EXPECT_EQ(paper.value("epubVersion"), QJsonValue());
    EXPECT_FALSE(QImage(coverPathOf(paper)).isNull());

    // The .epub ending gets the file into the scan, but its content is no archive, so reading it
    // must give an error and not a title made from the file name.
    EXPECT_EQ(failure("readBookMetadata", ids(scan, fileNamed(files, "broken.epub"))),
              kMetadataFailed);
}

// Embeddings, overrides and isolates in a book's metadata or in its file's name would reorder
// the screens that show them; they are left out, and marks stay.
TEST_F(BookFolders, DirectionControlsAreLeftOutOfTitlesAndAuthors)
{
    // Traced through: the isolate pair around "Tide" and the embedding pair around "Tables" go,
    // and the mark U+200F at the end stays, so "Tide Tables" and the mark are expected.
    write(root + "/bidi.epub",
          QByteArray::fromStdString(epub("\u2067Tide\u2069 \u202aTables\u202c\u200f",
                                         "\u202eAnn \u202b\u202dWriter\u2066\u2068")));
    write(root + "/\u202egnp.md", "# Notes");
    const auto [scan, files] = firstBatch(linkFolder(root));
    ASSERT_EQ(files.size(), 2);
    const QJsonObject book = ok("readBookMetadata", ids(scan, fileNamed(files, "bidi.epub")));
    EXPECT_EQ(book.value("title"), QStringLiteral("Tide Tables\u200f"));
    EXPECT_EQ(book.value("author"), "Ann Writer");
    // The file is still found under its full name, control included, because fileName has to show
    // the name as it is; the control is dropped from the title alone.
    const QJsonObject named =
        ok("readBookMetadata", ids(scan, fileNamed(files, QStringLiteral("\u202egnp.md"))));
    EXPECT_EQ(named.value("title"), "gnp");
    EXPECT_EQ(named.value("author"), "Unknown author");
}

TEST_F(BookFolders, TheCatalogIsStoredWholeAndItsCoversRepointed)
{
    const QString library = data + "/tessik-reader-linked-library";
    // Nothing saved yet is no error but a null, which tells a first start from a catalog that
    // cannot be read.
    EXPECT_EQ(ok("loadCatalog"), (QJsonObject{{"json", QJsonValue()}}));
    EXPECT_EQ(failure("saveCatalog"), "Missing catalog.");
    EXPECT_EQ(failure("saveCatalog", {{"json", 3}}), "Missing catalog.");
    EXPECT_FALSE(QFile::exists(library + "/catalog.json"));

    write(library + "/covers/kept.jpg", "jpeg");
    // One book for each way a cover can go: the file is in the present covers folder, it is gone,
    // the address is not a local one, or it is no address at all.
    const QJsonObject catalog{
        {"version", 1},
        {"books",
         QJsonArray{QJsonObject{{"id", "a"}, {"thumbnailUri", "file:///old/place/kept.jpg"}},
                    QJsonObject{{"id", "b"}, {"thumbnailUri", "file:///old/place/gone.jpg"}},
                    QJsonObject{{"id", "c"}, {"thumbnailUri", "https://example.invalid/c.jpg"}},
                    QJsonObject{{"id", "d"}, {"thumbnailUri", "no url"}}}}};
    ok("saveCatalog", {{"json", jsonText(catalog)}});
    const QJsonArray books =
        parsedObject(ok("loadCatalog").value("json").toString()).value("books").toArray();
    ASSERT_EQ(books.size(), 4);
    // Only the file name of the old address is used. "kept.jpg" is looked for in the present
    // covers folder, so covers survive a move of the documents folder.
    EXPECT_EQ(books[0].toObject().value("thumbnailUri"),
              QUrl::fromLocalFile(library + "/covers/kept.jpg").toString());
    // A lost cover becomes null and the book is marked with metadataWarning, while its other
    // values stay as they were.
    EXPECT_EQ(
        books[1].toObject(),
        (QJsonObject{{"id", "b"}, {"thumbnailUri", QJsonValue()}, {"metadataWarning", true}}));
    EXPECT_EQ(books[2].toObject(), catalog.value("books").toArray()[2].toObject());
    EXPECT_EQ(books[3].toObject(), catalog.value("books").toArray()[3].toObject());

    // Saving takes any text, and the check comes on loading. "[1, 2]" is valid JSON but a list and
    // not an object, so it is refused like the text that is no JSON.
    for (const QString &text : {QStringLiteral("[1, 2]"), QStringLiteral("not json")}) {
        ok("saveCatalog", {{"json", text}});
        EXPECT_EQ(failure("loadCatalog"), "The linked book catalog could not be read.");
    }
    // An entry that is not an object has no cover to repoint and is passed through unchanged.
    ok("saveCatalog", {{"json", R"({"books":[1]})"}});
    EXPECT_EQ(parsedObject(ok("loadCatalog").value("json").toString()),
              parsedObject(R"({"books":[1]})"));
}

TEST_F(BookFolders, OnlyCoversCanBeRemoved)
{
    const QString library = data + "/tessik-reader-linked-library";
    write(library + "/covers/a.jpg", "jpeg");
    write(library + "/covers/inner/b.jpg", "jpeg");
    // Makes catalog.json exist, so that the check after the refused requests can show that it was
    // not deleted.
    ok("saveCatalog", {{"json", "{}"}});
    // The second address lies inside covers but in a subfolder, and the third starts in covers and
    // leaves it by "..". A check of how the path begins would let both through.
    const std::vector<QString> refused{
        QUrl::fromLocalFile(library + "/catalog.json").toString(),
        QUrl::fromLocalFile(library + "/covers/inner/b.jpg").toString(),
        "file://" + library + "/covers/../catalog.json", "https://example.invalid/a.jpg",
        "not a url"};
    for (const QString &uri : refused)
        EXPECT_EQ(failure("removeThumbnail", {{"uri", uri}}), "Invalid thumbnail.")
            << uri.toStdString();
    EXPECT_EQ(failure("removeThumbnail"), "Invalid thumbnail.");
    EXPECT_TRUE(QFile::exists(library + "/catalog.json"));
    const QString cover = QUrl::fromLocalFile(library + "/covers/a.jpg").toString();
    EXPECT_EQ(ok("removeThumbnail", {{"uri", cover}}), QJsonObject());
    EXPECT_FALSE(QFile::exists(library + "/covers/a.jpg"));
    // Removing a cover that is no longer there succeeds, so a caller may repeat the request.
    EXPECT_EQ(ok("removeThumbnail", {{"uri", cover}}), QJsonObject()) << "already gone";
}

// A folder outside, linked from inside the linked folder by a folder link and a file link: the
// whole scan and every read of its books leave it unopened.
TEST_F(BookFolders, NothingOutsideTheFolderIsOpened)
{
    write(outside + "/elsewhere.epub", "outside words");
    write(root + "/inside.txt", "inside words");
    link(outside, root + "/outside-folder");
    link(outside + "/elsewhere.epub", root + "/linked.epub");
    // The watch does not block: with nothing to report, the read at the end returns -1 at once
    // instead of waiting.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the outside file was written, as that write opens the file too. From here on, an
    // open of the folder or of a file in it leaves an event, and linking, scanning, hashing and
    // reading all happen while it watches.
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(outside).constData(), IN_OPEN), 0);
    const QString scan = beginScan(linkFolder(root));
    const QJsonArray files = ok("nextScanBatch", {{"scanId", scan}}).value("files").toArray();
    ASSERT_EQ(files.size(), 1);
    ok("hashBookFile", ids(scan, files[0].toObject()));
    ok("readBookMetadata", ids(scan, files[0].toObject()));
    ok("endScanFolder", {{"scanId", scan}});
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "something outside was opened";
    ::close(watch);
}

} // namespace

#include "book_folders_test.moc"
