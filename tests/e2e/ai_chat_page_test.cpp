// The AI chat window over the real page of a workspace without the account's AI service: the
// page's own "ai" map reaches the window, which says AI needs the account, offers nothing to
// send, and ends the chat in the page when the reader leaves it.
#include "ai/ai_chat_panel.h"
#include "ai/ai_chat_window.h"
#include "ai/ai_conversation_band.h"
#include "await_task.h"
#include "core/halvo_controller.h"
#include "event_loop.h"
#include "reader_page_fixture.h"
#include "sample_books.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using testsupport::awaitTask;
using testsupport::waitUntil;

QString writeBook(const QString &home, const QString &name, const std::string &bytes)
{
    const QString path = home + "/Books/" + name;
    QDir().mkpath(home + "/Books");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// The text the band shows now.
QString bandText(ai::AiChatPanel *panel)
{
    auto result = std::make_shared<std::optional<QString>>();
    panel->window()->band()->view()->page()->runJavaScript(
        "document.body ? document.body.innerText : ''",
        [result](const QVariant &value) { *result = value.toString(); });
    EXPECT_TRUE(waitUntil([&] { return result->has_value(); }, e2e::kPageMs));
    return result->value_or(QString());
}

// Waits until the band asks the reader to sign in; `shown` is what it showed last.
bool asksToSignIn(ai::AiChatPanel *panel, QString &shown)
{
    return waitUntil(
        [&] {
            shown = bandText(panel);
            return shown.contains("Sign in to your Tessik Reader account to use AI.");
        },
        e2e::kPageMs);
}

class AiChatPageTest : public e2e::ReaderPageFixture
{
protected:
    // Starts the application in `frame` and opens a book in it; null when that failed.
    app::HalvoController *openBookIn(QWidget &frame)
    {
        frame.resize(1000, 760);
        frame.show();
        app::HalvoController *controller = startApp(&frame);
        if (!controller || !waitUntil([&] { return !controller->initializing; }, e2e::kPageMs))
            return nullptr;
        panels.choices.push_back(writeBook(home.path(), "keeper.epub", e2e::journeyEpub()));
        awaitTask(controller->importBook(), e2e::kPageMs);
        if (controller->libraryItems.size() != 1)
            return nullptr;
        awaitTask(controller->openBook(controller->libraryItems.first()), e2e::kPageMs);
        return controller->lastError ? nullptr : controller;
    }
};

} // namespace

TEST_F(AiChatPageTest, WithoutTheAccountsServiceTheChatAsksToSignInAndSendsNothing)
{
    QWidget frame;
    app::HalvoController *controller = openBookIn(frame);
    ASSERT_NE(controller, nullptr);

    awaitTask(controller->openAi(true), e2e::kPageMs);
    ASSERT_EQ(controller->current().overlays, QStringList({"ai"}))
        << controller->lastError.value_or("").toStdString();
    ai::AiChatPanel *panel = frame.findChild<ai::AiChatPanel *>();
    ASSERT_NE(panel, nullptr);

    // The page reads the shown page's text and reports the chat as signed out.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject ai = controller->readerState.value("ai").toObject();
            const QJsonObject selection = ai.value("selection").toObject();
            return ai.value("reason") == "signed-out" &&
                   selection.value("loading") == QJsonValue(false);
        },
        e2e::kPageMs));
    const QJsonObject ai = controller->readerState.value("ai").toObject();
    EXPECT_EQ(ai.value("available"), QJsonValue(false));
    EXPECT_EQ(ai.value("selection").toObject().value("source"), "page");
    EXPECT_FALSE(ai.value("selection").toObject().value("text").toString().trimmed().isEmpty());

    QString shown;
    ASSERT_TRUE(asksToSignIn(panel, shown)) << shown.toStdString();
    // The page names the pages it shows, and their text is behind its disclosure.
    EXPECT_TRUE(shown.contains(QRegularExpression("Ask a question about pages? \\d+")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression("Pages? \\d+( to \\d+)? text")));
    EXPECT_TRUE(shown.contains("Explain"));
    EXPECT_FALSE(shown.contains("Waiting for AI"));
    auto *composer = panel->findChild<QPlainTextEdit *>("ai-composer-field");
    ASSERT_NE(composer, nullptr);
    EXPECT_FALSE(composer->isEnabled());
    EXPECT_FALSE(panel->findChild<QToolButton *>("ai-send")->isEnabled());
    // The quick actions are there but cannot be used.
    auto disabled = std::make_shared<std::optional<QString>>();
    panel->window()->band()->view()->page()->runJavaScript(
        "JSON.stringify([...document.querySelectorAll('[data-key^=\"ai-quick-\"]')]"
        ".map((b) => b.disabled))",
        [disabled](const QVariant &value) { *disabled = value.toString(); });
    ASSERT_TRUE(waitUntil([&] { return disabled->has_value(); }, e2e::kPageMs));
    EXPECT_EQ(**disabled, "[true,true,true,true,true,true]");

    // Leaving ends the chat in the page: its map keeps no passage.
    awaitTask(controller->back(), e2e::kPageMs);
    EXPECT_TRUE(controller->current().overlays.isEmpty());
    const QJsonObject after = awaitTask(controller->bridge->state(), e2e::kPageMs);
    EXPECT_FALSE(after.value("ai").toObject().contains("selection"));
    awaitTask(controller->bridge->dispose());
}

// The chat opened and closed again and again over the open book: each time its band's page comes
// up, and each closed chat is gone before the next opens. Every band's page lives on one web
// profile for the application's life; a profile made and deleted with each chat corrupted the
// heap now and then as a chat closed.
TEST_F(AiChatPageTest, TheChatOpensAndClosesAgainAndAgainOverTheOpenBook)
{
    QWidget frame;
    app::HalvoController *controller = openBookIn(frame);
    ASSERT_NE(controller, nullptr);
    for (int round = 0; round < 20; ++round) {
        awaitTask(controller->openAi(true), e2e::kPageMs);
        ASSERT_EQ(controller->current().overlays, QStringList({"ai"})) << "round " << round;
        QPointer<ai::AiChatPanel> panel = frame.findChild<ai::AiChatPanel *>();
        ASSERT_NE(panel, nullptr);
        QString shown;
        ASSERT_TRUE(asksToSignIn(panel, shown)) << "round " << round << ": " << shown.toStdString();
        awaitTask(controller->back(), e2e::kPageMs);
        ASSERT_TRUE(waitUntil([&] { return panel.isNull(); }, e2e::kPageMs)) << "round " << round;
    }
    // The reader's own page still answers, with the chat ended.
    const QJsonObject after = awaitTask(controller->bridge->state(), e2e::kPageMs);
    EXPECT_FALSE(after.value("ai").toObject().contains("selection"));
    awaitTask(controller->bridge->dispose());
}
