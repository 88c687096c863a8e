#include "await_task.h"
#include "event_loop.h"
#include "platform/fonts/native_font_picker.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace app;
using testsupport::awaitTask;

namespace {

// Panels that the test answers: at once with the prepared choice, or later when `hold` is set.
struct FakePanels
{
    QStringList files;
    std::optional<QString> folder;
    bool hold = false;
    FontPickerPanels::FilesAnswer heldFiles;
    FontPickerPanels::FolderAnswer heldFolder;
    int shown = 0;

    FontPickerPanels panels(const QString &support)
    {
        FontPickerPanels p;
        p.openFonts = [this](FontPickerPanels::FilesAnswer answer) {
            ++shown;
            if (hold)
                heldFiles = std::move(answer);
            else
                answer(files);
        };
        p.chooseFolder = [this](FontPickerPanels::FolderAnswer answer) {
            ++shown;
            if (hold)
                heldFolder = std::move(answer);
            else
                answer(folder);
        };
        p.applicationSupport = [support] { return support; };
        return p;
    }
};

class FontPickerTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString support = dir.filePath("support");
    QString sources = dir.filePath("sources");
    FakePanels fake;
    NativeFontPicker picker{fake.panels(support)};

    void SetUp() override { QDir().mkpath(sources); }

    QString source(const QString &name, qint64 size, char fill = 'f')
    {
        const QString path = sources + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        if (size <= 1'000'000)
            file.write(QByteArray(size, fill));
        else
            file.resize(size);
        return path;
    }
    QString staging(const QString &id = "req-1") { return support + "/font-picker/" + id; }

    QJsonObject ok(const QString &method, QJsonObject options, NativeFontPicker *with = nullptr)
    {
        try {
            return awaitTask((with ? with : &picker)->request(method, options));
        } catch (const std::exception &e) {
            ADD_FAILURE() << method.toStdString() << ": " << e.what();
            return {};
        }
    }
    QString error(const QString &method, QJsonObject options)
    {
        try {
            awaitTask(picker.request(method, options));
            ADD_FAILURE() << method.toStdString() << " succeeded";
            return {};
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }
    static QJsonObject req(const QString &id = "req-1") { return {{"requestId", id}}; }
    QByteArray readAll(const QString &id, qint64 size)
    {
        QJsonObject options = req();
        options.insert("id", id);
        options.insert("offset", 0);
        options.insert("length", size);
        return QByteArray::fromBase64(ok("read", options).value("base64").toString().toLatin1());
    }
};

} // namespace

TEST_F(FontPickerTest, PickStagesCopiesAndRejectsOnlyEmptyOrOversizedFiles)
{
    fake.files = {source("a.ttf", 100, 'a'), source("empty.ttf", 0), source("b.otf", 200, 'b')};
    const QJsonObject answer = ok("pick", req());
    const QJsonArray files = answer.value("files").toArray();
    ASSERT_EQ(files.size(), 3);
    EXPECT_FALSE(answer.value("folder").toBool());
    EXPECT_EQ(answer.value("file"), files[0]);

    const QJsonObject a = files[0].toObject();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(a.value("id").toString()).hasMatch());
    EXPECT_EQ(a.value("name"), "a.ttf");
    EXPECT_EQ(a.value("size").toInteger(), 100);
    EXPECT_EQ(QUrl(a.value("path").toString()).toLocalFile(),
              staging() + "/font-" + a.value("id").toString());
    EXPECT_EQ(readAll(a.value("id").toString(), 100), QByteArray(100, 'a'));

    EXPECT_EQ(files[1].toObject().value("id"), "rejected-1");
    EXPECT_EQ(files[1].toObject().value("error"), "Font file is empty.");
    EXPECT_EQ(files[1].toObject().value("size").toInteger(), 0);
    EXPECT_FALSE(
        QFileInfo::exists(QUrl(files[1].toObject().value("path").toString()).toLocalFile()));
    EXPECT_EQ(files[2].toObject().value("name"), "b.otf");

    const QStringList left = QDir(staging()).entryList(QDir::Files);
    EXPECT_EQ(left.size(), 3) << left.join(",").toStdString(); // selection.json and two copies
    EXPECT_TRUE(left.contains("selection.json"));
    QFile saved(staging() + "/selection.json");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonArray savedFiles =
        QJsonDocument::fromJson(saved.readAll()).object().value("files").toArray();
    EXPECT_EQ(savedFiles.size(), 3);
    EXPECT_FALSE(savedFiles[0].toObject().contains("path"));

    QJsonObject beyond = req();
    beyond.insert("id", a.value("id"));
    beyond.insert("offset", 1);
    beyond.insert("length", 100);
    EXPECT_EQ(error("read", beyond), "Invalid font read.");
}

// A FIFO named like a font has no writer: reading it would wait for ever. Chosen on its own it
// is refused at once, and a folder's listing passes it by; the other font is still staged.
TEST_F(FontPickerTest, AFifoNamedLikeAFontIsNeverRead)
{
    const QString fonts = dir.filePath("fonts");
    QDir().mkpath(fonts);
    const QString fifo = fonts + "/pipe.ttf";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    source("../fonts/real.ttf", 5);
    fake.files = {fifo, fonts + "/real.ttf"};
    fake.folder = fonts;

    const QJsonArray picked = ok("pick", req()).value("files").toArray();
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(picked[0].toObject().value("name"), "pipe.ttf");
    EXPECT_EQ(picked[0].toObject().value("error"), "Font file is empty.");
    EXPECT_EQ(picked[1].toObject().value("size").toInteger(), 5);

    QJsonObject options = req();
    options.insert("keep", QJsonArray{});
    const QJsonArray listed = ok("folder", options).value("files").toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value("name"), "real.ttf");
}

TEST_F(FontPickerTest, CancellingKeepsTheSavedSelection)
{
    fake.files = {source("a.ttf", 10)};
    ok("pick", req());
    fake.files.clear();
    EXPECT_EQ(ok("pick", req()), QJsonObject({{"cancelled", true}}));
    EXPECT_EQ(ok("recover", req()).value("files").toArray().size(), 1);

    fake.folder.reset();
    QJsonObject keepAll = req();
    keepAll.insert("keep", QJsonArray{});
    EXPECT_EQ(ok("folder", keepAll), QJsonObject({{"cancelled", true}, {"folder", true}}));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/folder-pending"));
    EXPECT_EQ(ok("recover", req()).value("files").toArray().size(), 1);
}

TEST_F(FontPickerTest, CountAndSizeLimitsFailTheRequest)
{
    for (int i = 0; i < 33; ++i)
        fake.files.append(source(QString("f%1.ttf").arg(i), 1));
    EXPECT_EQ(error("pick", req()), "Choose at most 32 font files.");

    fake.files = {source("big1.ttf", 20'000'000), source("big2.ttf", 20'000'000),
                  source("big3.ttf", 20'000'000)};
    EXPECT_EQ(error("pick", req()), "Selected fonts exceed 50 MB.");
    EXPECT_EQ(ok("recover", req()), QJsonObject()) << "a failed request saves nothing";

    fake.files = {source("big1.ttf", 20'000'000), source("ok.ttf", 5)};
    const QJsonArray files = ok("pick", req()).value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].toObject().value("error"), "Font exceeds 10 MB.");
    EXPECT_EQ(files[1].toObject().value("size").toInteger(), 5);
    EXPECT_TRUE(QDir(staging()).entryList({"*.tmp"}, QDir::Files).isEmpty());
}

TEST_F(FontPickerTest, FolderChoosesVisibleFontFilesAndKeepsNamedEntries)
{
    fake.files = {source("keep.ttf", 3), source("drop.ttf", 4)};
    const QJsonArray first = ok("pick", req()).value("files").toArray();
    const QString keepId = first[0].toObject().value("id").toString();
    const QString dropId = first[1].toObject().value("id").toString();

    const QString fonts = dir.filePath("fonts");
    QDir().mkpath(fonts + "/dir.ttf");
    source("../fonts/X.OTF", 6);
    source("../fonts/.hidden.ttf", 7);
    source("../fonts/notes.txt", 8);
    QFile::link(source("elsewhere.otf", 9), fonts + "/link.otf");
    fake.folder = fonts;

    QJsonObject options = req();
    options.insert("keep", QJsonArray{keepId});
    const QJsonObject answer = ok("folder", options);
    EXPECT_TRUE(answer.value("folder").toBool());
    const QJsonArray files = answer.value("files").toArray();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].toObject().value("id"), keepId);
    EXPECT_EQ(files[1].toObject().value("name"), "X.OTF");
    EXPECT_EQ(files[2].toObject().value("name"), "link.otf");
    EXPECT_FALSE(QFileInfo::exists(staging() + "/font-" + dropId)) << "dropped copies are cleaned";
    EXPECT_TRUE(QFileInfo::exists(staging() + "/font-" + keepId));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/folder-pending"));

    options.insert("keep", QJsonArray{dropId});
    EXPECT_EQ(error("folder", options), "Invalid font selection.");
    options.insert("keep", QJsonArray{});
    EXPECT_EQ(ok("folder", options).value("files").toArray().size(), 2);
}

TEST_F(FontPickerTest, FolderListingLimits)
{
    fake.files = {source("a.ttf", 1), source("b.ttf", 1)};
    const QJsonArray saved = ok("pick", req()).value("files").toArray();

    const QString many = dir.filePath("many");
    for (int i = 0; i < 257; ++i)
        source(QString("../many/n%1.txt").arg(i, 3, 10, QLatin1Char('0')), 1);
    fake.folder = many;
    QJsonObject options = req();
    options.insert("keep", QJsonArray{});
    EXPECT_EQ(error("folder", options), "Choose a folder with at most 256 entries.");

    const QString fonts = dir.filePath("thirty-one");
    for (int i = 0; i < 31; ++i)
        source(QString("../thirty-one/f%1.ttf").arg(i, 2, 10, QLatin1Char('0')), 1);
    fake.folder = fonts;
    options.insert("keep",
                   QJsonArray{saved[0].toObject().value("id"), saved[1].toObject().value("id")});
    EXPECT_EQ(error("folder", options), "Choose at most 32 font files.");
    EXPECT_EQ(ok("recover", req()).value("files").toArray(), saved)
        << "a failed folder request keeps the saved selection";
}

TEST_F(FontPickerTest, RecoverAfterARestartDuringAnOpenFolderPanel)
{
    fake.files = {source("a.ttf", 1)};
    ok("pick", req());
    fake.hold = true;
    QJsonObject options = req();
    options.insert("keep", QJsonArray{});
    auto open = picker.request("folder", options);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(fake.heldFolder); }));
    EXPECT_TRUE(QFileInfo::exists(staging() + "/folder-pending"));
    EXPECT_EQ(error("read", req("other")), "A font selection is already open.");

    FakePanels restarted;
    NativeFontPicker afterRestart(restarted.panels(support));
    const QJsonObject recovered = ok("recover", req(), &afterRestart);
    EXPECT_EQ(recovered.value("files").toArray().size(), 1);
    EXPECT_TRUE(recovered.value("needsFolderSelection").toBool());
    EXPECT_EQ(ok("recover", req("unknown"), &afterRestart), QJsonObject());

    fake.heldFolder(std::nullopt);
    EXPECT_EQ(awaitTask(open), QJsonObject({{"cancelled", true}, {"folder", true}}));
    EXPECT_FALSE(ok("recover", req()).contains("needsFolderSelection"));
}

TEST_F(FontPickerTest, LegacySelectionsFinishAndRefusals)
{
    QDir().mkpath(staging());
    QFile legacy(staging() + "/selection.json");
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.write(R"({"name": "old.ttf", "size": 3})");
    legacy.close();
    QFile font(staging() + "/font");
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.write("old");
    font.close();
    EXPECT_EQ(readAll("legacy", 3), "old");
    EXPECT_EQ(ok("recover", req()).value("file").toObject().value("id"), "legacy");

    EXPECT_EQ(error("erase", req()), "Invalid font picker method.");
    EXPECT_EQ(error("pick", req("bad id")), "Invalid font selection request.");
    EXPECT_EQ(error("pick", {{"requestId", QString(129, 'a')}}), "Invalid font selection request.");
    EXPECT_EQ(error("pick", {}), "Invalid font selection request.");

    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.write("{broken");
    legacy.close();
    EXPECT_FALSE(error("recover", req()).isEmpty());
    EXPECT_EQ(ok("finish", req()), QJsonObject({{"finished", true}}));
    EXPECT_FALSE(QFileInfo::exists(staging()));
    EXPECT_EQ(ok("finish", req("never-started")), QJsonObject({{"finished", true}}));
}

TEST(FontPickerDialogs, PanelsAreNonBlockingDialogsOnTheWindow)
{
    QTemporaryDir dir;
    QFile font(dir.filePath("a.ttf"));
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.close();
    QWidget window;
    window.show();
    const FontPickerPanels panels = FontPickerPanels::dialogs(&window);

    std::optional<QStringList> files;
    panels.openFonts([&](QStringList chosen) { files = chosen; });
    auto *open = window.findChild<QFileDialog *>("fontPickerOpenPanel");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(files) << "the panel does not block";
    open->setDirectory(dir.path());
    open->selectFile(dir.filePath("a.ttf"));
    static_cast<QDialog *>(open)->accept();
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, QStringList{dir.filePath("a.ttf")});

    std::optional<std::optional<QString>> folder;
    panels.chooseFolder([&](std::optional<QString> chosen) { folder = chosen; });
    auto *choose = window.findChild<QFileDialog *>("fontPickerFolderPanel");
    ASSERT_NE(choose, nullptr);
    // "Other styles in this folder": the panel opens where the fonts were chosen.
    EXPECT_EQ(choose->directory().canonicalPath(), QDir(dir.path()).canonicalPath());
    choose->reject();
    ASSERT_TRUE(folder);
    EXPECT_FALSE(*folder);
}
