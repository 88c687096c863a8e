/*
 * Sends pick and save requests through the bridge and checks the replies, the panels shown and the
 * files on disk. A request goes out with start, which leaves its panel open; the test then calls
 * the answer kept in panels.shown, and finish waits for the reply. For pickJson, pick joins the
 * three steps. Where a request has to be refused for its options, finish follows start directly,
 * since no panel is there to answer.
 */
#include "files_fixture.h"
#include "platform/host/page_uploads.h"
#include "platform_plugins.h"
#include "reader_file_actions.h"

using namespace nativetest;

namespace {

// Panels that stay open until the test answers them, as a user would.
class FakePanels : public channels::FilePanels
{
    Q_OBJECT

public:
    // One request for a panel. The callback is kept instead of called, so a test decides when the
    // panel closes and with what: a path, or std::nullopt for a cancelled panel.
    struct Shown
    {
        QString suggestedName;
        QStringList filters;
        Answer answer;
    };
    // Nothing is removed after an answer, so back() is the latest panel and size() counts all that
    // were asked for.
    std::vector<Shown> shown;

    void openFile(const QString &, const QStringList &filters, Answer answer) override
    {
        shown.push_back({{}, filters, std::move(answer)});
    }
    void saveFile(const QString &, const QString &suggestedName, const QStringList &filters,
                  Answer answer) override
    {
        shown.push_back({suggestedName, filters, std::move(answer)});
    }
};

class FileActions : public FilesFixture
{
protected:
    FileActions()
        : panelHarness(&panels)
    {}

    // Sends a request without waiting: panels stay open until answered.
    std::shared_ptr<std::vector<channels::ChannelReply>> start(const QString &method,
                                                               const QJsonObject &options)
    {
        // Replies are collected in a vector so that a second reply to one request shows up, and
        // the callback shares ownership so the vector lives until both sides have let go.
        auto replies = std::make_shared<std::vector<channels::ChannelReply>>();
        panelHarness.messenger.invoke(
            ReaderNativeBridge::kChannel,
            {QStringLiteral("request"),
             jsonText({{"plugin", "ReaderFileActions"}, {"method", method}, {"options", options}})},
            [replies](const channels::ChannelReply &r) { replies->push_back(r); });
        // Lets the queued work run, so that on return the panel is already in panels.shown and a
        // test may answer it at once.
        testsupport::drainEvents();
        return replies;
    }
    channels::ChannelReply finish(const std::shared_ptr<std::vector<channels::ChannelReply>> &r)
    {
        // Waits for the first reply, then drains once more to give a wrong second one the time to
        // arrive before the count is checked.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !r->empty(); }));
        testsupport::drainEvents();
        EXPECT_EQ(r->size(), 1u);
        return r->empty() ? channels::ChannelReply{} : r->front();
    }
    channels::ChannelReply pick(qint64 maxBytes, const std::optional<QString> &chosen,
                                QJsonObject options = {})
    {
        options.insert("maxBytes", double(maxBytes));
        auto replies = start("pickJson", options);
        EXPECT_FALSE(panels.shown.empty());
        if (panels.shown.empty())
            return {};
        panels.shown.back().answer(chosen);
        return finish(replies);
    }
    channels::ChannelReply message(const char *text)
    {
        return channels::ChannelError{"native-reader", text, QJsonValue()};
    }

    // Declared before panelHarness, which is given its address: it is built first and destroyed
    // last.
    FakePanels panels;
    // A second harness beside the fixture's h, built after the base constructor has filled data
    // and cache. A test that needs this bridge's own folders therefore looks them up again.
    BridgeHarness panelHarness;
};

} // namespace

TEST_F(FileActions, ReadsAPickedBackupWithinItsLimit)
{
    const QString backup = outside + "/backup.json";
    // Seven bytes: a limit of 7 accepts the file and a limit of 6 refuses it, so the limit itself
    // is still allowed.
    write(backup, "{\"b\":1}");
    EXPECT_EQ(resultOf(pick(7, backup)), (QJsonObject{{"contents", "{\"b\":1}"}}));
    EXPECT_EQ(panels.shown.back().filters, QStringList{"JSON (*.json)"});
    EXPECT_EQ(pick(6, backup),
              message("The selected backup could not be read within its size limit."));
    // Two bytes are well within the limit of 10, but 0xff occurs nowhere in UTF-8, so the refusal
    // comes from the content.
    write(backup, "\xff\xfe");
    EXPECT_EQ(pick(10, backup),
              message("The selected backup could not be read within its size limit."));
    write(backup, "");
    // An empty file gives an empty string and a cancelled panel gives null, so the page can tell
    // them apart.
    EXPECT_EQ(resultOf(pick(10, backup)), (QJsonObject{{"contents", ""}}));
    EXPECT_EQ(resultOf(pick(10, std::nullopt)), (QJsonObject{{"contents", QJsonValue::Null}}));
    EXPECT_EQ(pick(10, outside + "/missing.json"),
              message("The selected backup could not be read within its size limit."));
    // Opening a pipe for reading normally waits for a writer, and none comes here. The pick must
    // be refused instead of leaving the reply outstanding.
    ASSERT_EQ(::mkfifo(QFile::encodeName(outside + "/pipe").constData(), 0600), 0);
    EXPECT_EQ(pick(10, outside + "/pipe"),
              message("The selected backup could not be read within its size limit."));

    const std::size_t shownBefore = panels.shown.size();
    for (const QJsonValue &bad :
         {QJsonValue(0), QJsonValue(10'000'001), QJsonValue("10"), QJsonValue(1.5), QJsonValue()}) {
        QJsonObject options;
        // The null entry stands for a request that leaves maxBytes out.
        if (!bad.isNull())
            options.insert("maxBytes", bad);
        EXPECT_EQ(finish(start("pickJson", options)), message("Invalid backup size limit."));
    }
    EXPECT_EQ(panels.shown.size(), shownBefore) << "no panel for a refused request";
}

// Delivered as a file, the pick is a copy in reader storage that the page server's own file
// plugin serves and deletes; only the latest copy is kept.
TEST_F(FileActions, LeavesAPickedFileAsOneCopyInTheCache)
{
    const QJsonObject asFile{{"delivery", "file"}};
    const QString backup = outside + "/pack.json";
    // Each accented letter takes two bytes in UTF-8, so the file has 16 bytes but 14 characters.
    // The bytes field checked below must be the first of these.
    write(backup, "{\"term\":\"\u00e9t\u00e9\"}");
    const QJsonObject first = resultOf(pick(100, backup, asFile));
    const QString copy = first["path"].toString();
    // This bridge's own storage, the place its page server serves from.
    const QString panelCache =
        QDir(ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Caches)).canonicalPath();
    const auto files = [&](const QString &method, const QString &path) {
        return resultOf(panelHarness.call("Filesystem", method, {{"path", path}}));
    };
    EXPECT_TRUE(copy.startsWith(panelCache + "/picked-json/")) << copy.toStdString();
    EXPECT_EQ(first["bytes"].toInteger(), read(backup).size());
    EXPECT_EQ(read(copy), read(backup));
    EXPECT_EQ(files("serveInfo", copy)["size"].toInteger(), read(backup).size());

    write(backup, "[]");
    const QString second = resultOf(pick(100, backup, asFile))["path"].toString();
    // With a new name, a path from an earlier reply finds nothing instead of quietly giving the
    // new contents.
    EXPECT_NE(second, copy);
    EXPECT_FALSE(QFileInfo::exists(copy)) << "an older copy is not kept";
    EXPECT_EQ(read(second), "[]");
    files("deleteFile", second);
    EXPECT_FALSE(QFileInfo::exists(second));

    EXPECT_EQ(resultOf(pick(100, std::nullopt, asFile)), (QJsonObject{{"path", QJsonValue::Null}}));
    write(backup, "\xff\xfe");
    EXPECT_EQ(pick(100, backup, asFile),
              message("The selected backup could not be read within its size limit."));
    write(backup, "12345");
    EXPECT_EQ(pick(4, backup, asFile),
              message("The selected backup could not be read within its size limit."));
    // The last good copy was deleted above, so whatever the folder held now would come from the
    // two refused picks.
    EXPECT_TRUE(QFileInfo(second).dir().isEmpty()) << "a refused pick leaves no copy";
    // An explicit null is refused too, while leaving the key out, as the first test does, gives
    // the contents in the reply.
    for (const QJsonValue &bad : {QJsonValue("text"), QJsonValue(true), QJsonValue()}) {
        EXPECT_EQ(finish(start("pickJson", {{"maxBytes", 10}, {"delivery", bad}})),
                  message("Invalid pick delivery."));
    }
}

TEST_F(FileActions, SavesAnExportWhereTheUserChooses)
{
    const QString target = outside + "/export.html";
    auto replies = start("saveJson", {{"suggestedName", "notes.html"}, {"contents", "<p>x</p>"}});
    ASSERT_EQ(panels.shown.size(), 1u);
    EXPECT_EQ(panels.shown[0].suggestedName, "notes.html");
    // The filter follows the extension of the suggested name: .html here, .json in the next
    // request.
    EXPECT_EQ(panels.shown[0].filters, QStringList{"HTML (*.html)"});
    panels.shown[0].answer(target);
    EXPECT_EQ(resultOf(finish(replies)), (QJsonObject{{"saved", true}}));
    EXPECT_EQ(read(target), "<p>x</p>");

    replies = start("saveJson", {{"suggestedName", "b.json"}, {"contents", "{}"}});
    EXPECT_EQ(panels.shown.back().filters, QStringList{"JSON (*.json)"});
    panels.shown.back().answer(std::nullopt);
    EXPECT_EQ(resultOf(finish(replies)), (QJsonObject{{"saved", false}}));

    replies = start("saveJson", {{"suggestedName", "b.json"}, {"contents", "{}"}});
    panels.shown.back().answer(outside + "/no/such/folder/b.json");
    EXPECT_EQ(finish(replies), message("The export could not be written."));

    // The extension must be lower case and follow a name, and the name may hold no slash,
    // backslash or line break. With its five-character extension the long name has 241 characters,
    // one too many. Contents must be text and not empty.
    for (const QJsonObject &bad :
         {QJsonObject{{"suggestedName", "b.JSON"}, {"contents", "{}"}},
          QJsonObject{{"suggestedName", ".json"}, {"contents", "{}"}},
          QJsonObject{{"suggestedName", "a/b.json"}, {"contents", "{}"}},
          QJsonObject{{"suggestedName", "a\\b.json"}, {"contents", "{}"}},
          QJsonObject{{"suggestedName", "a\nb.json"}, {"contents", "{}"}},
          QJsonObject{{"suggestedName", QString(236, 'a') + ".json"}, {"contents", "{}"}},
          QJsonObject{{"suggestedName", "b.json"}, {"contents", ""}},
          QJsonObject{{"suggestedName", "b.json"}, {"contents", 5}},
          QJsonObject{{"contents", "{}"}}}) {
        EXPECT_EQ(finish(start("saveJson", bad)), message("Invalid JSON export."));
    }
    // 235 letters and .json make 240 characters, the longest name accepted. Cancelling the panel
    // shows that it opened, without writing a file.
    replies =
        start("saveJson", {{"suggestedName", QString(235, 'a') + ".json"}, {"contents", "x"}});
    panels.shown.back().answer(std::nullopt);
    EXPECT_EQ(resultOf(finish(replies)), (QJsonObject{{"saved", false}})) << "240 characters";
}

// The page hands a large export over as an upload: it is saved as it came and taken once, also
// when the save is cancelled or refused.
TEST_F(FileActions, SavesAnUploadedExportAndTakesItOnce)
{
    const QString target = outside + "/backup.json";
    const QByteArray text = "{\"books\":[\"Caf\xc3\xa9\"]}";
    const QString saved = "0f8fad5b-d9cb-469f-a165-70867728950e";
    app::PageUploads::keep(saved, text);
    auto replies = start("saveJson", {{"suggestedName", "backup.json"}, {"upload", saved}});
    ASSERT_EQ(panels.shown.size(), 1u);
    EXPECT_EQ(panels.shown[0].filters, QStringList{"JSON (*.json)"});
    panels.shown[0].answer(target);
    EXPECT_EQ(resultOf(finish(replies)), (QJsonObject{{"saved", true}}));
    EXPECT_EQ(read(target), text);

    const QString cancelled = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    app::PageUploads::keep(cancelled, text);
    replies = start("saveJson", {{"suggestedName", "backup.json"}, {"upload", cancelled}});
    panels.shown.back().answer(std::nullopt);
    EXPECT_EQ(resultOf(finish(replies)), (QJsonObject{{"saved", false}}));

    const QString refused = "2b4e28ba-2fa1-41d2-883f-0016d3cca427";
    app::PageUploads::keep(refused, text);
    // An upload and contents together are refused before a panel opens, yet the upload is used up.
    EXPECT_EQ(
        finish(start("saveJson",
                     {{"suggestedName", "backup.json"}, {"upload", refused}, {"contents", "{}"}})),
        message("Invalid JSON export."));
    for (const QString &name : {saved, cancelled, refused})
        EXPECT_EQ(app::PageUploads::take(name, 1000), std::nullopt) << name.toStdString();

    // An upload that is not there, or is not UTF-8, writes nothing.
    const QString notText = "3b4e28ba-2fa1-41d2-883f-0016d3cca427";
    app::PageUploads::keep(notText, "{\"a\":\"\xff\"}");
    // The upload named by saved was taken by the first save, so it now stands for one that is not
    // there. In both cases the error comes after the panel is answered, not before it opens.
    for (const QString &name : {saved, notText}) {
        const QString elsewhere = outside + "/" + name + ".json";
        replies = start("saveJson", {{"suggestedName", "backup.json"}, {"upload", name}});
        panels.shown.back().answer(elsewhere);
        EXPECT_EQ(finish(replies), message("The export could not be written."));
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
    }
    for (const QJsonValue &bad : {QJsonValue("../backup.json"), QJsonValue(5), QJsonValue("")}) {
        EXPECT_EQ(finish(start("saveJson", {{"suggestedName", "backup.json"}, {"upload", bad}})),
                  message("Invalid JSON export."));
    }
}

TEST_F(FileActions, ServesOnePanelAtATime)
{
    auto first = start("pickJson", {{"maxBytes", 10}});
    EXPECT_EQ(finish(start("pickJson", {{"maxBytes", 10}})),
              message("A file operation is already open or unavailable."));
    // The busy check comes before the method is looked at: an unknown method gets the busy answer
    // now and its own error once the panel is closed.
    EXPECT_EQ(finish(start("other", {})),
              message("A file operation is already open or unavailable."));
    panels.shown.front().answer(std::nullopt);
    finish(first);
    EXPECT_EQ(finish(start("other", {})), message("Unsupported backup operation."));
}

TEST(FileActionsWithoutWindow, AnswersWithoutAPanel)
{
    BridgeHarness h; // no panels
    // Without panels a pick answers as if it was cancelled, while a save answers with an error.
    EXPECT_EQ(resultOf(h.call("ReaderFileActions", "pickJson", {{"maxBytes", 5}})),
              (QJsonObject{{"contents", QJsonValue::Null}}));
    EXPECT_EQ(errorOf(h.call("ReaderFileActions", "saveJson",
                             {{"suggestedName", "a.json"}, {"contents", "{}"}}))
                  .message,
              "The save panel is unavailable.");
    // The bridge is built with a live window that is destroyed before the request comes. It must
    // answer with an error instead of using the pointer it was given.
    auto window = std::make_unique<QWidget>();
    channels::Messenger messenger;
    ReaderNativeBridge bridge(messenger, window.get(), nullptr,
                              ReaderNativeBridge::Hosts{h.keys, noBus(), &h.activity});
    window.reset();
    std::optional<channels::ChannelReply> reply;
    messenger.invoke(ReaderNativeBridge::kChannel,
                     {"request", jsonText({{"plugin", "ReaderFileActions"},
                                           {"method", "pickJson"},
                                           {"options", QJsonObject{{"maxBytes", 5}}}})},
                     [&](const channels::ChannelReply &r) { reply = r; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return reply.has_value(); }));
    EXPECT_EQ(errorOf(*reply).message, "A file operation is already open or unavailable.");
}

#include "file_actions_test.moc"
