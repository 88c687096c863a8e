#include "files_fixture.h"
#include "reader_storage.h"

using namespace nativetest;

// Whole-file limits need files of tens of megabytes: a program of their own keeps the other
// file tests quick.
using FilesystemLimits = FilesFixture;

TEST_F(FilesystemLimits, EnforcesTheReadAndWriteSizeLimits)
{
    QFile big(data + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(ReaderStorage::kMaxReadBytes));
    big.close();
    const QJsonObject bigFile{{"path", "big.bin"}, {"directory", "DATA"}};
    EXPECT_EQ(ok("readFile", bigFile).value("data").toString().size(),
              (ReaderStorage::kMaxReadBytes + 2) / 3 * 4);
    ASSERT_TRUE(big.resize(ReaderStorage::kMaxReadBytes + 1));
    EXPECT_EQ(failure("readFile", bigFile), kFailed);
    // Its opening can still be read.
    QJsonObject opening = bigFile;
    opening.insert("length", 3);
    EXPECT_EQ(ok("readFile", opening), (QJsonObject{{"data", "AAAA"}}));
    QFile::remove(big.fileName());

    // The limit applies to the text as sent, whatever it decodes to.
    const QString text(ReaderStorage::kMaxWriteText, QLatin1Char('a'));
    ok("writeFile", {{"path", "w.txt"}, {"directory", "DATA"}, {"data", text}, {"encoding", "t"}});
    EXPECT_EQ(QFileInfo(data + "/w.txt").size(), ReaderStorage::kMaxWriteText);
    QFile::remove(data + "/w.txt");
    EXPECT_EQ(
        failure(
            "writeFile",
            {{"path", "w.txt"}, {"directory", "DATA"}, {"data", text + "a"}, {"encoding", "t"}}),
        kFailed);
    EXPECT_FALSE(QFileInfo::exists(data + "/w.txt"));
}
