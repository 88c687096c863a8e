// The real reader page, driven from C++: the page host with the runtime's own assets, the
// executable's native bridge in the same process on the same messenger, and the reader protocol
// endpoint on top.
#include "await_task.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"
#include "event_loop.h"
#include "platform/webview/native_reader_transport.h"
#include "plugin_registry.h"
#include "reader_page_fixture.h"
#include "shell/app_entry.h"
#include "shell/reader_app.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSet>
#include <QTcpServer>
#include <QWebEngineView>
#include <QtMath>

#include <gtest/gtest.h>

#include <memory>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

using ReaderPageTest = e2e::ReaderPageFixture;
using e2e::kPageMs;

std::string faults(const QStringList &found)
{
    return found.join("; ").toStdString();
}

struct Exchange
{
    const char *type;
    QJsonObject args;
};

} // namespace

TEST_F(ReaderPageTest, TheRuntimeBecomesReadyAndAnswersAsTheContractSays)
{
    auto bridge = startPage();
    awaitTask(bridge->ready(), kPageMs);

    const Exchange exchanges[] = {
        {"app.settings.get", {}},
        {"app.library",
         {{"offset", 0},
          {"query", ""},
          {"sort", "most-recent"},
          {"readingStatus", "all"},
          {"withAudio", false}}},
        {"app.settings.set", {{"settings", QJsonObject{{"translationLanguage", "fr"}}}}},
        {"app.ai.instructions", {{"instructions", "Answer in one sentence."}}},
        {"app.ai.status", {}},
        {"close", {}},
    };
    QHash<QString, QJsonValue> results;
    for (const Exchange &e : exchanges) {
        const QJsonValue result = awaitTask(bridge->command(e.type, e.args));
        EXPECT_EQ(faults(contract.replyFaults(e.type, result)), "") << e.type;
        results.insert(e.type, result);
    }
    const QJsonObject library = results.value("app.library").toObject();
    EXPECT_EQ(library.value("total"), 0);
    EXPECT_LE(library.value("items").toArray().size(),
              contract.document()["values"]["LibraryPage.pageSize"][0].toInt());
    EXPECT_EQ(results.value("app.settings.set")["translationLanguage"], "fr");
    EXPECT_EQ(awaitTask(bridge->command("app.settings.get"))["translationLanguage"], "fr");
    // Kept in the page's own database; without an account AI reads as signed out.
    const QJsonObject aiStatus = results.value("app.ai.status").toObject();
    EXPECT_EQ(aiStatus.value("instructions"), "Answer in one sentence.");
    EXPECT_EQ(aiStatus.value("available"), false);
    EXPECT_EQ(aiStatus.value("reason"), "signed-out");

    const QJsonObject unsupported = contract.document().value("unsupported").toObject();
    try {
        awaitTask(bridge->command("no.such.command"));
        ADD_FAILURE() << "an unknown command was answered as a success";
    } catch (const app::ReaderBridgeException &e) {
        EXPECT_EQ(e.code(), unsupported.value("code").toString());
        EXPECT_EQ(e.message(), unsupported.value("message").toString());
    }

    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first().value("event"), contract.document()["readiness"]["ready"]);
    for (const QJsonObject &event : std::as_const(events))
        EXPECT_EQ(faults(contract.eventFaults(event)), "")
            << qPrintable(event.value("event").toString());
    awaitTask(bridge->dispose());
}

TEST_F(ReaderPageTest, TheLocalWorkspaceStartsOverTheRealPage)
{
    QWidget frame;
    frame.resize(800, 600);
    frame.show();
    app::HalvoController *controller = startApp(&frame);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !controller->initializing; }, kPageMs));

    EXPECT_EQ(controller->lastError, std::nullopt);
    EXPECT_TRUE(frame.updatesEnabled());
    EXPECT_EQ(faults(contract.replyFaults("app.settings.get", controller->appSettings)), "");
    EXPECT_EQ(controller->appSettings.value("androidNative"), false);
    EXPECT_EQ(faults(contract.replyFaults("app.library", controller->libraryPage)), "");
    EXPECT_TRUE(controller->libraryItems.isEmpty());
    auto *view = frame.findChild<QWebEngineView *>();
    ASSERT_NE(view, nullptr) << "the reader page fills the application's view";
    EXPECT_TRUE(view->isVisible());
    awaitTask(controller->bridge->dispose());
}

TEST_F(ReaderPageTest, TheRootViewShowsOnlyTheFailureWhenThePageHostCannotStart)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    const QString port = QString::number(taken.serverPort());
    const struct
    {
        QString variable;
        QString text;
    } cases[] = {
        {port, "Reader prototype could not start: The page server could not listen on "
               "127.0.0.1:" +
                   port},
        {"54017x", "Reader prototype could not start: TESSIK_PAGE_SERVER_PORT is not a port "
                   "number."},
    };
    channels::PluginRegistry plugins;
    for (const auto &c : cases) {
        qputenv("TESSIK_PAGE_SERVER_PORT", c.variable.toUtf8());
        std::unique_ptr<QWidget> root(app::createRootView({&messenger, &plugins}));
        qunsetenv("TESSIK_PAGE_SERVER_PORT");
        QLabel *text = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (text = root->findChild<QLabel *>("start-failure-text")) != nullptr; },
            kPageMs));
        EXPECT_TRUE(text->text().startsWith(c.text)) << qPrintable(text->text());
        EXPECT_EQ(root->findChild<app::HalvoController *>(), nullptr);
        EXPECT_EQ(root->findChild<QWebEngineView *>(), nullptr);
    }
}

// Each built-in typeface's preview is the runtime's PNG of its name drawn in that typeface's own
// face, which the page loaded from its assets; a name the page cannot draw is refused.
TEST_F(ReaderPageTest, TypefacePreviewsAreDrawnInTheirOwnBundledFaces)
{
    auto bridge = startPage();
    awaitTask(bridge->ready(), kPageMs);
    // The Helvetica-like face loads after the page is ready: the state says so once it has.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonObject state = awaitTask(bridge->command("state.get")).toObject();
            return state.value("helveticaAvailable") == QJsonValue(true);
        },
        kPageMs))
        << "the page has the Helvetica-like face";
    const std::pair<const char *, const char *> typefaces[] = {{"vollkorn", "Vollkorn"},
                                                               {"lora", "Lora"},
                                                               {"sans", "Inter"},
                                                               {"roboto", "Roboto"},
                                                               {"helvetica", "Arimo"},
                                                               {"literata", "Literata"},
                                                               {"merriweather", "Merriweather"},
                                                               {"goudy", "Sorts Mill Goudy"}};
    QSet<QByteArray> images;
    for (const auto &[id, face] : typefaces) {
        SCOPED_TRACE(id);
        const QJsonObject request{{"fontFamily", id},
                                  {"size", 24},
                                  {"width", 320},
                                  {"pixelRatio", 2},
                                  {"color", qint64(0xFF000000)}};
        const QJsonValue reply = awaitTask(bridge->command("app.font.preview", request), kPageMs);
        EXPECT_EQ(faults(contract.replyFaults("app.font.preview", reply)), "");
        const QByteArray png = QByteArray::fromBase64(reply["png"].toString().toLatin1());
        const QImage image = QImage::fromData(png, "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), qCeil(reply["width"].toDouble() * 2));
        EXPECT_LE(reply["width"].toDouble(), 320);
        EXPECT_GT(reply["height"].toDouble(), 24);
        images.insert(png);
        // Drawn in the face itself: the page holds it loaded, and a system fallback would draw
        // the same name at another width.
        const QString probe =
            QString("(() => { const c = document.createElement('canvas').getContext('2d');"
                    " c.font = \"24px '%1'\"; const own = c.measureText('%2').width;"
                    " c.font = '24px serif'; const serif = c.measureText('%2').width;"
                    " c.font = '24px sans-serif'; const sans = c.measureText('%2').width;"
                    " return JSON.stringify({ loaded: [...document.fonts].some((f) =>"
                    " f.family.replace(/[\"']/g, '') === '%1' && f.status === 'loaded'),"
                    " own, serif, sans }); })()")
                .arg(face, QString(id).left(1).toUpper() + QString(id).mid(1));
        const QJsonObject measured =
            QJsonDocument::fromJson(
                awaitTask(bridge->transport().evaluate(probe), kPageMs).toString().toUtf8())
                .object();
        EXPECT_TRUE(measured["loaded"].toBool());
        EXPECT_NE(measured["own"].toDouble(), measured["serif"].toDouble());
        EXPECT_NE(measured["own"].toDouble(), measured["sans"].toDouble());
        EXPECT_NEAR(reply["width"].toDouble(), std::ceil(measured["own"].toDouble()) + 2, 1);
    }
    EXPECT_EQ(images.size(), 8) << "each typeface draws its own image";

    for (const QJsonObject &bad : {QJsonObject{{"fontFamily", "comic"},
                                               {"size", 24},
                                               {"width", 320},
                                               {"pixelRatio", 1},
                                               {"color", 0}},
                                   QJsonObject{{"fontFamily", "lora"},
                                               {"size", 24},
                                               {"width", 801},
                                               {"pixelRatio", 1},
                                               {"color", 0}}}) {
        EXPECT_THROW(awaitTask(bridge->command("app.font.preview", bad), kPageMs),
                     app::ReaderBridgeException);
    }
    awaitTask(bridge->dispose());
}
