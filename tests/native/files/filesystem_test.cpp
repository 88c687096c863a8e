/*
 * Checks file requests against the disk: which paths they reach, how data is encoded, and how
 * folders, copies, byte ranges, account scopes and unfinished writes behave. A test usually
 * prepares files directly, sends a request through ok, failure or fs, and then looks at the disk
 * again, because a reply alone does not show what was touched. Much of the setup is there to show
 * that a path is judged by the place it leads to, after links and dot-dot are resolved. The error
 * mapping at the end needs no bridge.
 */
#include "files_fixture.h"
#include "reader_file_error.h"
#include "reader_files.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <unistd.h>

using namespace nativetest;

namespace {

// Serves as another account's name in the first test and as the active scope further down.
const QString kScope = QString(64, QLatin1Char('c'));

// Every entry below `folder`, but the import's staging folder and the folder holding it: the
// import service makes them as it starts, whatever the file calls do meanwhile.
QStringList treeOf(const QString &folder)
{
    QStringList entries;
    // Hidden and System bring in dot files, pipes and broken links, which a plain listing leaves
    // out. Links to folders are listed but not entered, so the outside folder is not walked a
    // second time through them.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (!entry.endsWith("/tessik-reader-books") &&
            !entry.contains("/tessik-reader-books/.staging"))
            entries << entry;
    }
    entries.sort();
    return entries;
}

} // namespace

using Filesystem = FilesFixture;

TEST_F(Filesystem, RefusesEveryPathOutsideReaderStorage)
{
    // Another account's folder inside the local DATA root, and links that lead out.
    write(data + "/accounts/" + kScope + "/notes.txt", "theirs");
    write(cache + "/accounts/" + kScope + "/c.txt", "theirs");
    ASSERT_TRUE(QFile::link(outside, data + "/out"));
    ASSERT_TRUE(QFile::link(secret, data + "/secret-link"));
    // This link leads from CACHE to DATA and so stays inside reader storage. It is refused because
    // the place it leads to is the accounts folder, which a check of the written path alone would
    // miss.
    ASSERT_TRUE(QFile::link(data + "/accounts", cache + "/accounts-link"));
    // Exists on purpose: the cases that name it must fail because of how they name it. For a
    // missing file some methods would answer "File does not exist." instead.
    write(data + "/inside.txt", "inside");

    const QString upToOutside = QDir(data).relativeFilePath(secret);
    ASSERT_TRUE(upToOutside.startsWith("../"));
    struct Case
    {
        const char *name;
        QJsonObject where;
    };
    // The cases fall into two groups: malformed requests, such as a wrong type, an unknown
    // directory or a NUL, and well-formed ones that lead to a forbidden place. In the encoded
    // cases %2e is a dot and %2F a slash, so the climb appears only once the URL is decoded. The
    // two roots themselves are refused as well, which keeps a recursive delete from emptying them.
    const std::vector<Case> cases{
        {"dot-dot out of DATA", {{"path", upToOutside}, {"directory", "DATA"}}},
        {"dot-dot out of CACHE",
         {{"path", QDir(cache).relativeFilePath(secret)}, {"directory", "CACHE"}}},
        {"DATA path that begins with /", {{"path", "/inside.txt"}, {"directory", "DATA"}}},
        {"lower-case directory", {{"path", "inside.txt"}, {"directory", "data"}}},
        {"unknown directory", {{"path", "inside.txt"}, {"directory", "DOCUMENTS"}}},
        {"absolute path outside", {{"path", secret}}},
        {"absolute path with dot-dot", {{"path", data + "/../../../outside/secret.txt"}}},
        {"file URL outside", {{"path", url(secret)}}},
        {"file URL with a host", {{"path", "file://example.org" + data + "/inside.txt"}}},
        {"relative text without directory", {{"path", "inside.txt"}}},
        {"directory of the wrong type", {{"path", "inside.txt"}, {"directory", 5}}},
        {"path of the wrong type", {{"path", 5}, {"directory", "DATA"}}},
        {"no path", {{"directory", "DATA"}}},
        {"other scheme", {{"path", "https://example.org/inside.txt"}}},
        {"link to a folder outside", {{"path", "out/secret.txt"}, {"directory", "DATA"}}},
        {"link to a file outside", {{"path", "secret-link"}, {"directory", "DATA"}}},
        {"NUL", {{"path", QStringLiteral("inside.txt") + QChar(0) + "x"}, {"directory", "DATA"}}},
        {"encoded NUL", {{"path", url(data) + "/inside.txt%00x"}}},
        {"encoded dot-dot", {{"path", url(data) + "/%2e%2e/%2E%2E/%2e%2e/outside/secret.txt"}}},
        {"encoded slash and dot-dot", {{"path", url(data) + "%2F..%2F..%2F..%2Foutside"}}},
        {"another account from the local scope",
         {{"path", "accounts/" + kScope + "/notes.txt"}, {"directory", "DATA"}}},
        {"the accounts folder itself", {{"path", "accounts"}, {"directory", "DATA"}}},
        {"another account's cache", {{"path", "accounts/" + kScope}, {"directory", "CACHE"}}},
        {"accounts through a link", {{"path", "accounts-link/" + kScope}, {"directory", "CACHE"}}},
        {"the DATA root itself", {{"path", ""}, {"directory", "DATA"}}},
        {"the CACHE root as dot", {{"path", "."}, {"directory", "CACHE"}}},
    };
    const QStringList before = treeOf(h.home.path());
    for (const Case &c : cases) {
        for (const char *method : {"readFile", "stat", "getUri", "readdir", "writeFile",
                                   "appendFile", "mkdir", "deleteFile", "rmdir"}) {
            SCOPED_TRACE(std::string(c.name) + " / " + method);
            QJsonObject options = c.where;
            // Valid data (eA== is the letter x) and recursive rule out other reasons for a
            // refusal, such as a write without data or a missing parent folder.
            options.insert("data", "eA==");
            options.insert("recursive", true);
            EXPECT_EQ(failure(method, options), kFailed);
        }
        SCOPED_TRACE(c.name);
        QJsonObject copy{{"from", data + "/inside.txt"}};
        copy.insert("to", c.where.value("path"));
        // A case without a directory yields an undefined value here, and inserting that into a
        // QJsonObject leaves the key out, so toDirectory is missing as well.
        copy.insert("toDirectory", c.where.value("directory"));
        EXPECT_EQ(failure("copy", copy), kFailed);
        QJsonObject move = c.where;
        move.insert("from", c.where.value("path"));
        move.insert("to", "moved");
        EXPECT_EQ(failure("rename", move), kFailed);
    }
    EXPECT_EQ(treeOf(h.home.path()), before) << "nothing was created, moved or removed";
    EXPECT_EQ(read(secret), "secret");
    EXPECT_EQ(read(data + "/accounts/" + kScope + "/notes.txt"), "theirs");
}

TEST_F(Filesystem, AcceptsAbsolutePathsAndLinksThatStayInsideReaderStorage)
{
    write(cache + "/cached.txt", "cached");
    ASSERT_TRUE(QFile::link(cache, data + "/to-cache"));
    const QString cachedUri = url(cache + "/cached.txt");

    EXPECT_EQ(ok("readFile",
                 {{"path", "to-cache/cached.txt"}, {"directory", "DATA"}, {"encoding", "utf8"}}),
              (QJsonObject{{"data", "cached"}}));
    // The answer names the place the link leads to, not the path that was asked for.
    EXPECT_EQ(ok("getUri", {{"path", "to-cache/cached.txt"}, {"directory", "DATA"}}),
              (QJsonObject{{"uri", cachedUri}}));
    EXPECT_EQ(ok("stat", {{"path", cache + "/cached.txt"}}).value("uri"), cachedUri);
    // No folder named sub was made, yet sub/.. cancels out; the size is that of the six letters in
    // the file.
    EXPECT_EQ(ok("stat", {{"path", url(cache) + "/sub/../cached.txt"}}).value("size"), 6);
    // A DATA path that leads into CACHE is accepted too.
    EXPECT_EQ(
        ok("getUri", {{"path", QDir(data).relativeFilePath(cache + "/x")}, {"directory", "DATA"}}),
        (QJsonObject{{"uri", url(cache + "/x")}}));
    // A missing item has a location; it just cannot be read.
    EXPECT_EQ(ok("getUri", {{"path", "new/file.txt"}, {"directory", "DATA"}}),
              (QJsonObject{{"uri", url(data + "/new/file.txt")}}));
    EXPECT_EQ(errorOf(fs("stat", {{"path", "new/file.txt"}, {"directory", "DATA"}})),
              (channels::ChannelError{"not-found", "File does not exist.", QJsonValue()}));
}

TEST_F(Filesystem, ReadsAndWritesFilesAsBase64OrText)
{
    const QJsonObject where{{"path", "books/a.txt"}, {"directory", "DATA"}};
    // Adds the path and directory to a request's other options; on a shared key the fixed ones
    // win.
    auto with = [&](QJsonObject extra) {
        for (auto it = where.begin(); it != where.end(); ++it)
            extra.insert(it.key(), it.value());
        return extra;
    };
    EXPECT_EQ(failure("writeFile", with({{"data", "aGk="}})), "File does not exist.")
        << "no parent folder without recursive";
    EXPECT_EQ(ok("writeFile", with({{"data", "aGk="}, {"recursive", true}})),
              (QJsonObject{{"uri", url(data + "/books/a.txt")}}));
    EXPECT_EQ(read(data + "/books/a.txt"), "hi");
    EXPECT_EQ(ok("readFile", where), (QJsonObject{{"data", "aGk="}}));
    // An encoding that is not text is ignored, and the data comes back as base64.
    EXPECT_EQ(ok("readFile", with({{"encoding", 3}})), (QJsonObject{{"data", "aGk="}}));

    // Any text value of "encoding" selects text, "base64" included.
    ok("writeFile", with({{"data", "aGk="}, {"encoding", "base64"}}));
    EXPECT_EQ(read(data + "/books/a.txt"), "aGk=");
    ok("writeFile", with({{"data", QStringLiteral("\u00e9t\u00e9")}, {"encoding", "utf8"}}));
    EXPECT_EQ(ok("readFile", with({{"encoding", "utf8"}})),
              (QJsonObject{{"data", QStringLiteral("\u00e9t\u00e9")}}));
    // Without an encoding the data is base64: IQ== is an exclamation mark, added after the five
    // bytes already there.
    ok("appendFile", with({{"data", "IQ=="}}));
    EXPECT_EQ(read(data + "/books/a.txt"), QStringLiteral("\u00e9t\u00e9!").toUtf8());
    ok("appendFile", {{"path", "books/new.txt"}, {"directory", "DATA"}, {"data", "YQ=="}});
    EXPECT_EQ(read(data + "/books/new.txt"), "a");

    // Decoding is strict: foreign characters, a trailing line break and non-ASCII text are each
    // refused, not skipped over.
    for (const char *bad : {"not base64!", "aGk=\n", "\u00e9"})
        EXPECT_EQ(failure("writeFile", with({{"data", bad}})), kFailed) << bad;
    EXPECT_EQ(failure("writeFile", where), kFailed) << "no data";
    EXPECT_EQ(read(data + "/books/a.txt"), QStringLiteral("\u00e9t\u00e9!").toUtf8())
        << "a refused write leaves the file as it was";

    write(data + "/books/latin1.txt", "\xe9t\xe9");
    // In UTF-8 the byte 0xe9 starts a three-byte character, and the letter after it cannot
    // continue one. The read fails instead of putting replacement characters in the text.
    EXPECT_EQ(failure("readFile",
                      {{"path", "books/latin1.txt"}, {"directory", "DATA"}, {"encoding", "utf8"}}),
              kFailed);
    EXPECT_EQ(failure("readFile", {{"path", "books"}, {"directory", "DATA"}}), kFailed);
    EXPECT_EQ(failure("chmod", where), kFailed);
}

// A read given a length takes at most that many bytes from the file's start; read as text, it
// ends before a character the bound cut, while a file that ends inside one is still refused.
TEST_F(Filesystem, ReadsAtMostALengthFromTheStartOfAFile)
{
    // "a", a euro sign (three bytes) and a face (four bytes).
    const QByteArray text("a\xe2\x82\xac\xf0\x9f\x98\x80");
    write(data + "/books/opening.txt", text);
    // Hides the fixture's read, which looks at the disk; here each call is a request.
    auto read = [&](QJsonValue length, bool asText = false) {
        QJsonObject options{
            {"path", "books/opening.txt"}, {"directory", "DATA"}, {"length", length}};
        if (asText)
            options.insert("encoding", "utf8");
        return fs("readFile", options);
    };
    // Each row gives the bytes of a plain read and the text of a text read for one length. At 3
    // the bound falls inside the euro sign: the bytes come back as they are, but the text ends
    // after the letter. At 7 the face lacks its last byte, so the text stops after the euro sign.
    // A length of 9 is more than the file has and gives all of it.
    const struct
    {
        int length;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {1, "a", "a"},
        {2, text.first(2), "a"},
        {3, text.first(3), "a"},
        {4, text.first(4), QStringLiteral("a\u20ac")},
        {7, text.first(7), QStringLiteral("a\u20ac")},
        {8, text, QStringLiteral("a\u20ac\U0001F600")},
        {9, text, QStringLiteral("a\u20ac\U0001F600")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(resultOf(read(c.length)),
                  (QJsonObject{{"data", QString::fromLatin1(c.bytes.toBase64())}}));
        EXPECT_EQ(resultOf(read(c.length, true)), (QJsonObject{{"data", c.text}}));
    }
    EXPECT_EQ(resultOf(read(ReaderStorage::kMaxReadBytes)),
              (QJsonObject{{"data", QString::fromLatin1(text.toBase64())}}));

    // A null length is refused and not treated as a missing one, with which the earlier reads got
    // the whole file.
    for (const QJsonValue &bad :
         {QJsonValue(0), QJsonValue(-1), QJsonValue(1.5), QJsonValue("4"), QJsonValue(true),
          QJsonValue(QJsonValue::Null), QJsonValue(double(ReaderStorage::kMaxReadBytes + 1))}) {
        EXPECT_EQ(errorOf(read(bad)).message, kFailed) << bad.toVariant().toString().toStdString();
        EXPECT_EQ(errorOf(read(bad, true)).message, kFailed);
    }

    // Not cut by the bound: a broken last character is the file's own.
    write(data + "/books/broken.txt", text.first(7));
    // The same seven bytes were accepted above as the start of a longer file. Here the file ends
    // before the length of 8 is reached, so nothing was cut and the text is invalid.
    EXPECT_EQ(failure("readFile", {{"path", "books/broken.txt"},
                                   {"directory", "DATA"},
                                   {"length", 8},
                                   {"encoding", "utf8"}}),
              kFailed);
}

TEST_F(Filesystem, ManagesFoldersAndListsThem)
{
    const auto at = [](const QString &path) {
        return QJsonObject{{"path", path}, {"directory", "DATA"}};
    };
    EXPECT_EQ(ok("mkdir", at("shelf")), QJsonObject());
    EXPECT_NE(failure("mkdir", at("shelf")), "(succeeded)") << "exists";
    EXPECT_NE(failure("mkdir", at("a/b/c")), "(succeeded)") << "missing parent";
    QJsonObject recursive = at("a/b/c");
    recursive.insert("recursive", true);
    EXPECT_EQ(ok("mkdir", recursive), QJsonObject());
    // With recursive the request asks that the folder exists, so repeating it succeeds; without
    // it, as above, an existing folder is an error.
    EXPECT_EQ(ok("mkdir", recursive), QJsonObject()) << "an existing folder is fine";

    write(data + "/shelf/one.txt", "12345");
    write(data + "/shelf/.hidden", "");
    QJsonArray files = ok("readdir", at("shelf")).value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    QJsonObject one;
    for (const QJsonValue &file : files) {
        if (file.toObject().value("name") == "one.txt")
            one = file.toObject();
    }
    EXPECT_EQ(one.value("uri"), url(data + "/shelf/one.txt"));
    EXPECT_EQ(one.value("type"), "file");
    EXPECT_EQ(one.value("size"), 5);
    EXPECT_NEAR(one.value("mtime").toDouble(),
                double(QFileInfo(data + "/shelf/one.txt").lastModified().toMSecsSinceEpoch()), 1.0);
    EXPECT_EQ(ok("stat", at("shelf")).value("type"), "directory");
    EXPECT_EQ(ok("stat", at("shelf")).value("size"), 0);

    // Only a hidden file: not empty.
    QFile::remove(data + "/shelf/one.txt");
    EXPECT_NE(failure("rmdir", at("shelf")), "(succeeded)");
    EXPECT_TRUE(QFileInfo::exists(data + "/shelf/.hidden"));
    QJsonObject wholeShelf = at("shelf");
    wholeShelf.insert("recursive", true);
    EXPECT_EQ(ok("rmdir", wholeShelf), QJsonObject());
    EXPECT_FALSE(QFileInfo::exists(data + "/shelf"));
    // Unlike rmdir, deleteFile takes a whole folder without being given recursive.
    EXPECT_EQ(ok("deleteFile", at("a")), QJsonObject()) << "a folder goes with its contents";
    EXPECT_FALSE(QFileInfo::exists(data + "/a"));

    // An entry that leads out of reader storage fails the whole listing.
    QDir(data).mkpath("listed");
    write(data + "/listed/fine.txt", "x");
    ASSERT_TRUE(QFile::link(secret, data + "/listed/escape"));
    EXPECT_EQ(failure("readdir", at("listed")), kFailed);
    // Removing a folder removes links in it, never what they lead to.
    EXPECT_EQ(ok("deleteFile", at("listed")), QJsonObject());
    EXPECT_EQ(read(secret), "secret");
}

TEST_F(Filesystem, CopiesAndMovesWithoutReplacingOrFollowingLinksOut)
{
    write(data + "/src/a.txt", "a");
    // A link out of storage makes a listing fail, but a folder that holds one can still be copied,
    // since the link itself is copied and not followed.
    ASSERT_TRUE(QFile::link(outside, data + "/src/out"));
    write(data + "/taken.txt", "keep");

    EXPECT_EQ(ok("copy", {{"from", "src"}, {"to", "copy"}, {"directory", "DATA"}}),
              (QJsonObject{{"uri", url(data + "/copy")}}));
    EXPECT_EQ(read(data + "/copy/a.txt"), "a");
    EXPECT_TRUE(QFileInfo(data + "/copy/out").isSymLink()) << "a link is copied as a link";
    // The exists call follows links, so secret.txt is found through a copied link as well; the
    // check fails only if out became a real folder with the file in it.
    EXPECT_FALSE(QFileInfo::exists(data + "/copy/out/secret.txt") &&
                 !QFileInfo(data + "/copy/out").isSymLink());
    EXPECT_EQ(failure("readFile", {{"path", "copy/out/secret.txt"}, {"directory", "DATA"}}),
              kFailed);

    EXPECT_EQ(failure("copy", {{"from", "src/a.txt"}, {"to", "taken.txt"}, {"directory", "DATA"}}),
              kFailed);
    // A plain POSIX rename replaces an existing target without asking, so the refusal has to be
    // made explicitly.
    EXPECT_EQ(
        failure("rename", {{"from", "src/a.txt"}, {"to", "taken.txt"}, {"directory", "DATA"}}),
        kFailed);
    EXPECT_EQ(read(data + "/taken.txt"), "keep");
    // Copied into itself, a folder could grow a new level for each one it copies.
    EXPECT_EQ(failure("copy", {{"from", "src"}, {"to", "src/inner"}, {"directory", "DATA"}}),
              kFailed);

    // With toDirectory the target lies in the other root. The source must be gone afterwards, or
    // this would be a copy.
    EXPECT_EQ(ok("rename", {{"from", "src/a.txt"},
                            {"directory", "DATA"},
                            {"to", "moved.txt"},
                            {"toDirectory", "CACHE"}}),
              (QJsonObject{{"uri", url(cache + "/moved.txt")}}));
    EXPECT_EQ(read(cache + "/moved.txt"), "a");
    EXPECT_FALSE(QFileInfo::exists(data + "/src/a.txt"));
    EXPECT_EQ(errorOf(fs("copy", {{"from", "nothing"}, {"to", "x"}, {"directory", "DATA"}})).code,
              "not-found");
}

TEST_F(Filesystem, NeverBlocksOnAFifo)
{
    const QString fifo = data + "/pipe";
    // No process opens the other end. A normal open of a pipe for reading waits for a writer and
    // one for writing waits for a reader, so both the reads and the append could hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QJsonObject at{{"path", "pipe"}, {"directory", "DATA"}};
    EXPECT_EQ(failure("readFile", at), kFailed);
    EXPECT_EQ(failure("serveRead", {{"path", fifo}, {"offset", 0}, {"length", 10}}), kFailed);
    EXPECT_EQ(failure("appendFile", {{"path", "pipe"}, {"directory", "DATA"}, {"data", "YQ=="}}),
              kFailed);
    EXPECT_EQ(failure("copy", {{"from", "pipe"}, {"to", "pipe2"}, {"directory", "DATA"}}), kFailed);
    EXPECT_FALSE(QFileInfo::exists(data + "/pipe2"));
    // Asking for the status needs no open, so it still answers, and reports the pipe as a file.
    EXPECT_EQ(ok("stat", at).value("type"), "file");
}

TEST_F(Filesystem, ServesByteRangesOfBookFiles)
{
    // Each digit equals its offset, which makes the ranges easy to read: offset 2 and length 3
    // give 234.
    write(data + "/book.pdf", "0123456789");
    const QString path = data + "/book.pdf";
    for (const char *method : {"serveRead", "serveLinkedRead"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(ok(method, {{"path", path}, {"offset", 2}, {"length", 3}}),
                  (QJsonObject{{"data", QString::fromLatin1(QByteArray("234").toBase64())}}));
        // A range that runs past the end is shortened: from 8 on, just 89 is left. The length used
        // here is the largest that is accepted, as 786433 is refused below.
        EXPECT_EQ(ok(method, {{"path", url(path)}, {"offset", 8}, {"length", 786432}}),
                  (QJsonObject{{"data", QString::fromLatin1(QByteArray("89").toBase64())}}));
        EXPECT_EQ(ok(method, {{"path", path}, {"offset", 1e12}, {"length", 5}}),
                  (QJsonObject{{"data", ""}}));
        // Offset and length must be whole numbers in range. Converting a double such as 1e300 to
        // an integer type that cannot hold it is undefined in C++, so the range has to be checked
        // before the conversion.
        for (const QJsonObject &bad :
             {QJsonObject{{"offset", 0}, {"length", 0}},
              QJsonObject{{"offset", 0}, {"length", 786433}},
              QJsonObject{{"offset", -1}, {"length", 5}},
              QJsonObject{{"offset", 0.5}, {"length", 5}},
              QJsonObject{{"offset", "0"}, {"length", 5}}, QJsonObject{{"length", 5}},
              QJsonObject{{"offset", 0}, {"length", 1e300}}}) {
            QJsonObject options = bad;
            options.insert("path", path);
            EXPECT_EQ(failure(method, options), kFailed);
        }
    }
    EXPECT_EQ(ok("serveInfo", {{"path", path}}), ok("serveLinkedInfo", {{"path", url(path)}}));
    EXPECT_EQ(ok("serveInfo", {{"path", path}}).value("size"), 10);
    // A full path is needed here: the same file named relative to DATA is refused.
    EXPECT_EQ(failure("serveInfo", {{"path", "book.pdf"}, {"directory", "DATA"}}), kFailed);
    EXPECT_EQ(failure("serveOther", {{"path", path}}), kFailed);
}

TEST_F(Filesystem, ScopedStorageLivesBelowTheAccountsFolders)
{
    // From here on DATA stands for this account's own folder, while the fixture's data member
    // still names the shared root.
    ASSERT_EQ(h.configure(kScope), channels::ChannelReply{});
    const QString scoped = data + "/accounts/" + kScope;
    EXPECT_EQ(ok("writeFile", {{"path", "mine.txt"}, {"directory", "DATA"}, {"data", "YQ=="}}),
              (QJsonObject{{"uri", url(scoped + "/mine.txt")}}));
    EXPECT_EQ(failure("readFile", {{"path", secret}}), kFailed);
    // One step up lies the accounts folder, which is inside the shared root but outside the scope.
    EXPECT_EQ(failure("readFile", {{"path", "../other.txt"}, {"directory", "DATA"}}), kFailed);
    write(data + "/local.txt", "local");
    EXPECT_EQ(failure("readFile", {{"path", data + "/local.txt"}}), kFailed)
        << "the local workspace's files are not an account's";
}

// Writes are put together out of sight and renamed into place: no reader of storage ever finds a
// half-written file, and what a crash left half written is gone at the next start.
TEST_F(Filesystem, PartialWritesAreNeverStoredFilesAndGoAtTheNextStart)
{
    const auto at = [](const QString &path, const QString &directory = "DATA") {
        return QJsonObject{{"path", path}, {"directory", directory}};
    };
    QJsonObject first = at("shelf/a.txt");
    first.insert("data", "aGk=");
    first.insert("recursive", true);
    ok("writeFile", first);
    QJsonObject cached = at("c.txt", "CACHE");
    cached.insert("data", "YQ==");
    ok("writeFile", cached);
    EXPECT_EQ(read(data + "/shelf/a.txt"), "hi");
    // Hidden entries are included, or a temporary file with a leading dot would go unnoticed.
    const QStringList names =
        QDir(data + "/shelf").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(names, QStringList{"a.txt"}) << "no temporary beside the file";
    EXPECT_EQ(treeOf(data + "/.partial-writes"), QStringList()) << "nothing left after a write";
    EXPECT_EQ(treeOf(cache + "/.partial-writes"), QStringList());

    // What a crash in the middle of writes leaves behind: the page can neither see nor reach it.
    write(data + "/.partial-writes/write-Ab12Cd", "half a fi");
    write(cache + "/.partial-writes/write-Ef34Gh", "half");
    write(data + "/.partial-writes/folder/write-Ij56Kl", "half");
    for (const auto &where : {at(".partial-writes"), at(".partial-writes/write-Ab12Cd"),
                              at(".partial-writes/write-Ef34Gh", "CACHE"),
                              QJsonObject{{"path", data + "/.partial-writes/write-Ab12Cd"}}}) {
        for (const char *method : {"readFile", "stat", "readdir", "deleteFile", "rmdir"})
            EXPECT_EQ(failure(method, where), kFailed)
                << method << " " << jsonText(where).toStdString();
        // Writing is tried apart because it needs data; without it the request would be refused
        // anyway.
        QJsonObject overwrite = where;
        overwrite.insert("data", "YQ==");
        EXPECT_EQ(failure("writeFile", overwrite), kFailed) << jsonText(where).toStdString();
    }
    EXPECT_EQ(read(data + "/.partial-writes/write-Ab12Cd"), "half a fi");

    // The next start: the files' queue clears them before it takes any request; the queue runs
    // its work to the end before it is destroyed.
    {
        // Constructed for its start-up work alone. The block ends its life before the checks,
        // which would otherwise race with the queue.
        ReaderFiles files(std::nullopt);
    }
    EXPECT_EQ(treeOf(data + "/.partial-writes"), QStringList());
    EXPECT_EQ(treeOf(cache + "/.partial-writes"), QStringList());
    EXPECT_EQ(read(data + "/shelf/a.txt"), "hi") << "stored files stay";
    EXPECT_EQ(read(cache + "/c.txt"), "a");
}

TEST(ReaderFilesErrors, MapsSystemErrorsToTheirReplies)
{
    struct Case
    {
        ReaderFileError error;
        const char *code;
        const char *message;
    };
    // A missing file and a full disk keep codes of their own, so the page can tell them from the
    // rest. The other errors listed here share one code and text.
    const std::vector<Case> cases{
        {ReaderFileError::system(ENOENT), "not-found", "File does not exist."},
        {ReaderFileError::system(ENOSPC), "insufficient-storage", "Not enough free space."},
        {ReaderFileError::system(EACCES), "native-reader", "Reader file operation failed."},
        {ReaderFileError::system(EEXIST), "native-reader", "Reader file operation failed."},
        {ReaderFileError::failure(), "native-reader", "Reader file operation failed."},
        {ReaderFileError::unavailable(), "native-reader", "Reader file operation failed."},
    };
    for (const Case &c : cases) {
        const channels::ChannelError reply = ReaderFiles::replyError(c.error);
        EXPECT_EQ(reply, (channels::ChannelError{c.code, c.message, QJsonValue()}));
    }
}
