#include "await_task.h"
#include "platform/fonts/native_font_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace app;
using testsupport::awaitTask;

namespace {

const QString kHash = QString(64, QLatin1Char('a'));
const QString kOther = QString(64, QLatin1Char('b'));

QByteArray pattern(qint64 size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xff);
    return bytes;
}

class FontStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath("account/reader-fonts");
    NativeFontStore store{[this] { return dir.filePath("account"); }};

    QJsonObject ok(const QString &method, const QJsonObject &options)
    {
        try {
            return awaitTask(store.request(method, options));
        } catch (const std::exception &e) {
            ADD_FAILURE() << method.toStdString() << ": " << e.what();
            return {};
        }
    }
    QString error(const QString &method, const QJsonObject &options)
    {
        try {
            awaitTask(store.request(method, options));
            ADD_FAILURE() << method.toStdString() << " succeeded";
            return {};
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }
    QJsonObject writeAt(const QString &hash, qint64 offset, const QByteArray &bytes)
    {
        return {{"hash", hash}, {"offset", offset}, {"base64", QString(bytes.toBase64())}};
    }
    void saveFont(const QString &hash, const QByteArray &bytes)
    {
        ok("write", writeAt(hash, 0, bytes));
        ok("commit", {{"hash", hash}, {"size", bytes.size()}});
    }
    QJsonValue size(const QString &hash) { return ok("stat", {{"hash", hash}}).value("size"); }
};

} // namespace

TEST_F(FontStoreTest, ALargestFontIsWrittenInPiecesThenRenamedIntoPlace)
{
    const QByteArray font = pattern(NativeFontStore::kMaxFontBytes);
    for (qint64 offset = 0; offset < font.size(); offset += NativeFontStore::kMaxPieceBytes) {
        const QByteArray piece = font.mid(offset, NativeFontStore::kMaxPieceBytes);
        EXPECT_EQ(ok("write", writeAt(kHash, offset, piece)).value("written").toInteger(),
                  piece.size());
    }
    EXPECT_TRUE(size(kHash).isNull()) << "nothing is saved before the commit";
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + kHash + ".part"));
    EXPECT_EQ(error("write", writeAt(kHash, font.size(), "x")), "Invalid saved font write.");

    EXPECT_EQ(ok("commit", {{"hash", kHash}, {"size", font.size()}}),
              QJsonObject({{"saved", true}}));
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + kHash + ".part"));
    EXPECT_EQ(size(kHash).toInteger(), font.size());
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0777, 0x0700);

    const qint64 lastOffset = font.size() - 1000;
    const QJsonObject tail =
        ok("read", {{"hash", kHash}, {"offset", lastOffset}, {"length", 1000}});
    EXPECT_EQ(QByteArray::fromBase64(tail.value("base64").toString().toLatin1()),
              font.mid(lastOffset));
    EXPECT_EQ(error("read", {{"hash", kHash}, {"offset", lastOffset}, {"length", 1001}}),
              "Invalid saved font read.");

    const QByteArray replacement = pattern(5000, 9);
    saveFont(kHash, replacement);
    EXPECT_EQ(size(kHash).toInteger(), 5000) << "a commit replaces a saved font of that hash";
}

TEST_F(FontStoreTest, PartialFontsContinueOnlyAtTheirEnd)
{
    ok("write", writeAt(kHash, 0, pattern(999)));
    EXPECT_TRUE(size(kHash).isNull()) << "a partial font is not a saved font";
    EXPECT_EQ(error("write", writeAt(kHash, 1000, "x")), "Invalid saved font write.");
    EXPECT_EQ(error("write", writeAt(kOther, 5, "x")), "Invalid saved font write.");
    ok("write", writeAt(kHash, 999, "z"));
    EXPECT_EQ(error("commit", {{"hash", kHash}, {"size", 999}}), "Incomplete saved font.");
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + kHash + ".part"));
    ok("write", writeAt(kHash, 0, "ab"));
    ok("commit", {{"hash", kHash}, {"size", 2}});
    EXPECT_EQ(QByteArray::fromBase64(ok("read", {{"hash", kHash}, {"offset", 0}, {"length", 2}})
                                         .value("base64")
                                         .toString()
                                         .toLatin1()),
              "ab");
    const QString missing = error("commit", {{"hash", kOther}, {"size", 2}});
    EXPECT_FALSE(missing.isEmpty());
    EXPECT_NE(missing, "Incomplete saved font.") << "a missing partial font is a file error";
}

TEST_F(FontStoreTest, RefusesMalformedRequestsWithTheirMessages)
{
    saveFont(kHash, pattern(100));
    const QString tooLong(NativeFontStore::kMaxPieceBase64 + 4, QLatin1Char('A'));
    struct Case
    {
        QString method;
        QJsonObject options;
        QString error;
    };
    const QList<Case> cases{
        {"read", {{"hash", kHash}, {"offset", 0}, {"length", 393217}}, "Invalid saved font read."},
        {"read", {{"hash", kHash}, {"offset", 0}, {"length", 0}}, "Invalid saved font read."},
        {"read", {{"hash", kHash}, {"offset", -1}, {"length", 1}}, "Invalid saved font read."},
        {"read", {{"hash", kHash}, {"offset", 0.5}, {"length", 1}}, "Invalid saved font read."},
        {"read", {{"hash", kHash}, {"offset", "0"}, {"length", 1}}, "Invalid saved font read."},
        {"read", {{"hash", kHash}, {"offset", 99}, {"length", 2}}, "Invalid saved font read."},
        {"write", {{"hash", kHash}, {"offset", 0}, {"base64", ""}}, "Invalid saved font write."},
        {"write",
         {{"hash", kHash}, {"offset", 0}, {"base64", tooLong}},
         "Invalid saved font write."},
        {"write",
         {{"hash", kHash}, {"offset", 0}, {"base64", QString(pattern(393217).toBase64())}},
         "Invalid saved font write."},
        {"write",
         {{"hash", kHash}, {"offset", -1}, {"base64", "YQ=="}},
         "Invalid saved font write."},
        {"write",
         {{"hash", kHash}, {"offset", 10000000}, {"base64", "YQ=="}},
         "Invalid saved font write."},
        {"write", {{"hash", kHash}, {"offset", 0}, {"base64", "Y*=="}}, "Invalid base64 text"},
        {"commit", {{"hash", kHash}, {"size", 0}}, "Incomplete saved font."},
        {"commit", {{"hash", kHash}, {"size", 10000001}}, "Incomplete saved font."},
        {"stat", {{"hash", kHash.toUpper()}}, "Invalid saved font ID."},
        {"stat", {{"hash", 5}}, "Invalid saved font ID."},
        {"stat", {}, "Invalid saved font ID."},
        {"erase", {{"hash", "../x"}}, "Invalid saved font ID."},
        {"erase", {{"hash", kHash}}, "Invalid font storage method."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(
            c.method.toStdString() + " " +
            QJsonDocument(c.options).toJson(QJsonDocument::Compact).left(120).toStdString());
        EXPECT_EQ(error(c.method, c.options), c.error);
    }
    EXPECT_EQ(size(kHash).toInteger(), 100) << "no refused request changed the font";
}

TEST_F(FontStoreTest, RetainKeepsNamedFontsAndOtherFilesAndDropsEveryPartial)
{
    saveFont(kHash, "a");
    saveFont(kOther, "b");
    ok("write", writeAt(kHash, 0, "partial"));
    QFile notes(folder + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    QDir().mkpath(folder + "/" + QString(64, QLatin1Char('c')));

    QJsonArray tooMany;
    for (int i = 0; i < 257; ++i)
        tooMany.append(kHash);
    for (const QJsonValue &bad : {QJsonValue(tooMany), QJsonValue(QJsonArray{kHash.toUpper()}),
                                  QJsonValue(QJsonArray{1}), QJsonValue("x")}) {
        EXPECT_EQ(error("retain", {{"hashes", bad}}), "Invalid saved font IDs.");
    }
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + kHash + ".part"))
        << "a refused retain deletes nothing";

    EXPECT_EQ(ok("retain", {{"hashes", QJsonArray{kOther}}}), QJsonObject({{"retained", true}}));
    EXPECT_TRUE(size(kHash).isNull());
    EXPECT_EQ(size(kOther).toInteger(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + kHash + ".part"));

    ok("retain", {{"hashes", QJsonArray{}}});
    EXPECT_TRUE(size(kOther).isNull());
    EXPECT_TRUE(QFileInfo::exists(folder + "/notes.txt"));
    EXPECT_TRUE(QFileInfo(folder + "/" + QString(64, QLatin1Char('c'))).isDir());
}

TEST_F(FontStoreTest, ASecondRequestWhileOneRunsIsRefused)
{
    auto first = store.request("write", writeAt(kHash, 0, pattern(300000)));
    EXPECT_EQ(error("stat", {{"hash", kHash}}), "Font storage is busy.");
    EXPECT_EQ(awaitTask(first).value("written").toInteger(), 300000);
    EXPECT_TRUE(size(kHash).isNull());
    EXPECT_EQ(error("commit", {{"hash", kHash}, {"size", 1}}), "Incomplete saved font.");
    EXPECT_TRUE(size(kHash).isNull()) << "busy was cleared after the failure";
}
