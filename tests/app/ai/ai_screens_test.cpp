#include "ai/ai_chat_panel.h"
#include "ai/ai_chat_window.h"
#include "ai/ai_conversation_band.h"
#include "ai/ai_reader_panels.h"
#include "ai/tessik_color_swatch.h"
#include "core/account_session.h"
#include "screens_fixture.h"
#include "settings/ai_settings.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

// The AI screens over a controller on a fake page that speaks the runtime's "ai" map: the chat
// window on the "ai" overlay, its page range and colour panels, and the settings page's AI
// section of an account workspace.

using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

constexpr int kPageTimeoutMs = 60'000;

// Drops the ticks of the timer it filters, so that the state the timer would end stays while the
// test looks; removed, the timer's next tick comes as usual.
class TimerHold final : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Timer; }
};

QJsonObject message(const char *role, const QString &text)
{
    return {{"role", role}, {"text", text}};
}

QJsonObject pagePassage(const QString &text, const QJsonObject &range = {})
{
    return {{"source", "page"},
            {"text", text},
            {"loading", false},
            {"pageRange", range},
            {"bookContext", QJsonObject{{"title", "Book"}}},
            {"targetLanguage", "es"}};
}

QJsonObject selectedPassage(const QString &text)
{
    return {{"source", "selection"},
            {"text", text},
            {"loading", false},
            {"noteTarget", QJsonObject{{"annotationId", "a1"}}}};
}

// A chat as the runtime reports it.
QJsonObject chat(const QJsonObject &selection, const QJsonArray &messages = {},
                 const QJsonObject &extra = {})
{
    QJsonObject map{{"available", true},
                    {"reason", QJsonValue()},
                    {"busy", false},
                    {"messages", messages},
                    {"vocabularyResponses", QJsonArray{}},
                    {"highlightBusy", false},
                    {"highlightStatus", ""},
                    {"selection", selection}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

class AiScreensTest : public ScreensTest
{
protected:
    explicit AiScreensTest(app::HalvoControllerOptions options = {})
        : ScreensTest(std::move(options))
    {
        // The page answers every state request with what it holds now, its "ai" map included.
        transport->on("state.get", [this](const QJsonObject &) {
            return testsupport::FakeReply::value(pageState);
        });
    }

    // The runtime's chat changes: reported as its event and held for the next state request.
    // What the panel asked before is answered first, as the runtime answers in order: the fake
    // builds a reply when asked, so a state reply still queued would carry the chat before this
    // change and land after it.
    void setAi(const QJsonObject &ai)
    {
        drainEvents();
        pageState.insert("ai", ai);
        event("ai.changed", ai);
        drainEvents();
    }

    // Opens a book and the chat about its current page, the toolbar's way.
    void openChat(const QJsonObject &ai)
    {
        pageState = {{"book", QJsonObject{{"format", "epub"}}}, {"ai", ai}};
        transport->respond("ai.page", QJsonObject{});
        openReading("b1", pageState);
        mount();
        run(controller->openAi(true));
        drainEvents();
        ASSERT_EQ(overlays(), QStringList({"ai"}));
        chat_ = find<ai::AiChatPanel>(QString());
        ASSERT_TRUE(chat_);
    }

    ai::AiChatPanel *chatPanel() const { return chat_; }

    QJsonValue evaluate(const QString &script)
    {
        auto result = std::make_shared<std::optional<QString>>();
        chatPanel()->window()->band()->view()->page()->runJavaScript(
            script, [result](const QVariant &value) { *result = value.toString(); });
        EXPECT_TRUE(waitUntil([&] { return result->has_value(); }, kPageTimeoutMs));
        return QJsonDocument::fromJson(QByteArray("[") + result->value_or(QString()).toUtf8() + "]")
            .array()
            .first();
    }

    QString bandText()
    {
        return evaluate("JSON.stringify(document.body ? document.body.innerText : '')").toString();
    }

    // Waits until the band shows `text`; the band's text then.
    QString waitForBand(const QString &text)
    {
        QString shown;
        waitUntil(
            [&] {
                shown = bandText();
                return shown.contains(text);
            },
            kPageTimeoutMs);
        return shown;
    }

    // Taps the band's control `key` as a person would, once the band shows it.
    void tap(const QString &key)
    {
        const QString script =
            QStringLiteral(
                "(function () { const c = document.querySelector("
                "'[data-key=\"%1\"]'); if (!c || c.disabled) return '\"no\"'; c.click(); "
                "return '\"ok\"'; })()")
                .arg(key);
        ASSERT_TRUE(waitUntil([&] { return evaluate(script) == QJsonValue("ok"); }, kPageTimeoutMs))
            << key.toStdString();
    }

    bool controlShown(const QString &key)
    {
        return evaluate(
                   QStringLiteral("document.querySelector('[data-key=\"%1\"]') !== null").arg(key))
            .toBool();
    }

    QPlainTextEdit *composer() const
    {
        return chatPanel()->findChild<QPlainTextEdit *>("ai-composer-field");
    }
    QToolButton *sendButton() const { return chatPanel()->findChild<QToolButton *>("ai-send"); }

    void screenshot(const QString &name)
    {
        const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(app->grab().save(folder + QLatin1Char('/') + name)) << name.toStdString();
    }

    QJsonObject pageState;
    QPointer<ai::AiChatPanel> chat_;
};

} // namespace

TEST_F(AiScreensTest, AskingShowsTheWaitTheAnswerAndTheRequestCanBeCancelled)
{
    openChat(chat(pagePassage("The page's text.")));
    const QString opened = waitForBand("Ask a question about the current page.");
    for (const char *quick : {"Translate", "Explain", "Summarize", "Find vocabulary",
                              "3 main points", "3 main questions"})
        EXPECT_TRUE(opened.contains(quick)) << quick;
    EXPECT_TRUE(opened.contains("Translate and Find vocabulary use Spanish from Settings"));

    transport->respond("ai.ask", QJsonObject{});
    tap("ai-quick-explain");
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.ask") == 1; }));
    EXPECT_EQ(argsOf(transport->last("ai.ask")), QJsonObject({{"action", "explain"}}));

    setAi(chat(pagePassage("The page's text."), {message("user", "Explain")},
               {{"busy", true}, {"action", "explain"}}));
    const QString waiting = waitForBand("Waiting for AI\u2026");
    EXPECT_TRUE(waiting.contains("Cancel request"));
    EXPECT_FALSE(waiting.contains("3 main points")) << "no quick actions while busy";
    EXPECT_FALSE(composer()->isEnabled());

    transport->respond("ai.cancel", QJsonObject{});
    tap("ai-cancel-request");
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.cancel") == 1; }));
    EXPECT_EQ(argsOf(transport->last("ai.cancel")), QJsonObject());

    setAi(chat(pagePassage("The page's text."),
               {message("user", "Explain"), message("model", "It says **why** $x^2$.")},
               {{"code", "completed"}, {"action", "explain"}}));
    const QString answered = waitForBand("It says why");
    EXPECT_FALSE(answered.contains("Waiting for AI"));
    EXPECT_TRUE(answered.contains("Copy response"));
    EXPECT_EQ(chatPanel()->findChild<QLabel *>("ai-composer-label")->text(), "Ask a follow-up");
    screenshot("ai-chat-panel-answered.png");

    // Leaving the chat ends it in the runtime.
    const qsizetype before = transport->types().size();
    run(controller->back());
    EXPECT_TRUE(sentSince(before).contains("ai.close"));
    EXPECT_TRUE(overlays().isEmpty());
}

TEST_F(AiScreensTest, EachFailureShowsItsTextAndEachReasonItsMessage)
{
    openChat(chat(pagePassage("Text.")));
    struct Case
    {
        const char *code;
        const char *shown;
    };
    const Case failures[] = {
        {"sign-in", "Sign in to your Tessik Reader account to use AI."},
        {"quota", "Your AI allowance is used up, or the service is busy. Try again later."},
        {"network", "Could not reach Tessik Reader AI. Check your connection and try again."},
        {"unavailable", "Tessik Reader AI is unavailable. Try again later."},
        {"blocked", "AI could not respond to this request. Try a different question or passage."},
        {"incomplete",
         "The response exceeded its length limit. Try a shorter question or passage."},
        {"cancelled",
         "Request cancelled. Work already started may still count against your AI allowance."},
        {"something-new", "Tessik Reader AI is unavailable. Try again later."},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.code);
        setAi(chat(pagePassage("Text."), {message("user", QStringLiteral("Q %1").arg(c.code))},
                   {{"code", c.code}}));
        const QString shown = waitForBand(QStringLiteral("Q %1").arg(c.code));
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.shown))) << shown.toStdString();
        EXPECT_TRUE(shown.contains("Retry with AI"));
        EXPECT_TRUE(shown.contains("Edit question"));
    }
    const Case reasons[] = {
        {"signed-out", "Sign in to your Tessik Reader account to use AI."},
        {"offline", "AI status could not be checked. Check your connection."},
        {"unheard-of", "AI status could not be checked. Check your connection."},
    };
    for (const Case &c : reasons) {
        SCOPED_TRACE(c.code);
        setAi(chat(selectedPassage(QStringLiteral("Reason %1").arg(c.code)), {},
                   {{"available", false}, {"reason", c.code}}));
        waitForBand(QStringLiteral("Reason %1").arg(c.code));
        EXPECT_EQ(evaluate("JSON.stringify(document.querySelector('[data-key=ai-unavailable]')"
                           ".textContent)")
                      .toString(),
                  QString::fromUtf8(c.shown));
        EXPECT_FALSE(composer()->isEnabled());
    }
}

TEST_F(AiScreensTest, RetryEditAndSendFollowWhatWasAsked)
{
    transport->respond("ai.ask", QJsonObject{});
    openChat(chat(pagePassage("Text.")));
    waitForBand("Ask a question about the current page.");

    // A typed question is sent as a question and the composer empties.
    QTest::keyClicks(composer(), "What is it?");
    ASSERT_TRUE(sendButton()->isEnabled());
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.ask") == 1; }));
    EXPECT_EQ(argsOf(transport->last("ai.ask")), QJsonObject({{"question", "What is it?"}}));
    ASSERT_TRUE(waitUntil([&] { return composer()->toPlainText().isEmpty(); }));

    // After a failure "Retry with AI" asks the same question again.
    setAi(chat(pagePassage("Text."), {message("user", "What is it?")}, {{"code", "network"}}));
    tap("ai-retry");
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.ask") == 2; }));
    EXPECT_EQ(argsOf(transport->last("ai.ask")), QJsonObject({{"question", "What is it?"}}));

    // "Edit question" takes it back into the composer, hiding it and the failure.
    setAi(chat(pagePassage("Text."), {message("user", "What is it?")}, {{"code", "quota"}}));
    waitForBand("Your AI allowance is used up");
    tap("ai-edit");
    ASSERT_TRUE(waitUntil([&] { return composer()->toPlainText() == "What is it?"; }));
    const QString editing = waitForBand("3 main points");
    EXPECT_FALSE(editing.contains("Your AI allowance")) << editing.toStdString();
    EXPECT_FALSE(editing.contains("Retry with AI"));
    EXPECT_TRUE(composer()->isEnabled());

    // A send that fails keeps the text.
    transport->respondError("ai.ask", "invalid", "The question is too long.");
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.ask") == 3; }));
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    EXPECT_EQ(composer()->toPlainText(), "What is it?");
    // The reader's error line lies under the chat's window: the chat shows the failure itself.
    auto *error = chatPanel()->findChild<QLabel *>("ai-error");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisibleTo(chatPanel()));
    EXPECT_TRUE(error->text().contains("The question is too long.")) << error->text().toStdString();
    EXPECT_EQ(error->textFormat(), Qt::PlainText);

    // A quick action that failed is retried as that action.
    transport->respond("ai.ask", QJsonObject{});
    setAi(chat(pagePassage("Text.")));
    tap("ai-quick-summarize");
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.ask") == 4; }));
    setAi(chat(pagePassage("Text."), {message("user", "Summarize")},
               {{"code", "unavailable"}, {"action", "summarize"}}));
    tap("ai-retry");
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.ask") == 5; }));
    EXPECT_EQ(argsOf(transport->last("ai.ask")), QJsonObject({{"action", "summarize"}}));
}

TEST_F(AiScreensTest, ResponseActionsOpenTheirPanelsAndCopy)
{
    const QJsonArray answered{message("user", "Find vocabulary"),
                              message("model", "- **casa**: house")};
    openChat(chat(selectedPassage("La casa."), answered,
                  {{"code", "completed"}, {"vocabularyResponses", QJsonArray{1}}}));
    waitForBand("Selected passage");

    QGuiApplication::clipboard()->clear();
    // The copied mark is held from before the copy: drawing the band may take a slow machine
    // longer than the mark's moment.
    QTimer *markTimer = nullptr;
    for (QTimer *timer : chatPanel()->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
        if (timer->interval() == ai::AiChatPanel::kCopiedMarkMs)
            markTimer = timer;
    }
    ASSERT_TRUE(markTimer);
    TimerHold hold;
    markTimer->installEventFilter(&hold);
    tap("ai-copy-1");
    ASSERT_TRUE(waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "- **casa**: house");
    waitForBand("Copied.");
    EXPECT_TRUE(waitUntil(
        [&] {
            return evaluate("document.querySelector('[data-index=\"1\"] .copied') !== null")
                .toBool();
        },
        kPageTimeoutMs));
    // The mark goes after a moment; the status line stays.
    markTimer->removeEventFilter(&hold);
    ASSERT_TRUE(
        waitUntil([&] { return !evaluate("document.querySelector('.copied') !== null").toBool(); },
                  kPageTimeoutMs));
    EXPECT_TRUE(bandText().contains("Copied."));

    tap("ai-add-highlights-1");
    ASSERT_TRUE(waitUntil([&] { return overlays().contains("ai-vocabulary-color"); }));
    EXPECT_EQ(controller->aiResponseIndex, 1);
    run(controller->back());
    ASSERT_EQ(overlays(), QStringList({"ai"}));

    tap("ai-add-note");
    ASSERT_TRUE(waitUntil([&] { return overlays().contains("ai-note-color"); }));
    run(controller->back());

    // While terms are being added, the work can be stopped and no second start is offered.
    setAi(chat(selectedPassage("La casa."), answered,
               {{"code", "completed"},
                {"vocabularyResponses", QJsonArray{1}},
                {"highlightBusy", true},
                {"highlightStatus", "Adding 1 of 3\u2026"}}));
    waitForBand("Adding 1 of 3");
    EXPECT_TRUE(
        evaluate("document.querySelector('[data-key=\"ai-add-highlights-1\"]').disabled").toBool());
    transport->respond("ai.highlights.cancel", QJsonObject{});
    tap("ai-cancel-highlights");
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.highlights.cancel") == 1; }));
}

TEST_F(AiScreensTest, PageLinkAndPageTextFollowTheRange)
{
    const QJsonObject range{{"from", 3}, {"to", 5}, {"total", 300}};
    openChat(chat(pagePassage("Words of three pages.", range)));
    const QString shown = waitForBand("Ask a question about pages 3 to 5.");
    EXPECT_TRUE(shown.contains("Pages 3 to 5 text"));
    EXPECT_FALSE(shown.contains("Words of three pages."));
    tap("ai-page-text");
    waitForBand("Words of three pages.");
    tap("ai-page-range");
    ASSERT_TRUE(waitUntil([&] { return overlays().contains("ai-page-range"); }));
    auto *from = visible<QLineEdit>("ai-page-from");
    ASSERT_TRUE(from);
    EXPECT_EQ(from->text(), "3");
    EXPECT_EQ(visible<QLineEdit>("ai-page-to")->text(), "5");
    EXPECT_EQ(visible<QLabel>("ai-page-bounds")->text(), "Pages 1\u2013300");
    screenshot("ai-page-range.png");
}

TEST_F(AiScreensTest, ThePageRangeIsCheckedBeforeItIsSent)
{
    const QJsonObject range{{"from", 2}, {"to", 2}, {"total", 300}};
    openChat(chat(pagePassage("Text.", range)));
    const QString outside = "Enter a page range from 1 to 300, with From no greater than To.";
    struct Case
    {
        const char *from;
        const char *to;
        QString error;
    };
    const Case refused[] = {
        {"5", "25", "Choose a range of at most 20 pages."},
        {"0", "3", outside},
        {"7", "5", outside},
        {"290", "301", outside},
        {"five", "9", outside},
        {"", "9", outside},
        {"1.5", "3", outside},
    };
    run(controller->overlay("ai-page-range"));
    // The fields start filled: what each one asks for is a label that shows beside the value.
    for (const auto &[name, text] :
         {std::pair{"ai-page-from", "From page"}, std::pair{"ai-page-to", "To page"}}) {
        auto *label = visible<QLabel>(QString::fromLatin1(name) + "-label");
        ASSERT_TRUE(label) << name;
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->buddy(), visible<QLineEdit>(name));
        EXPECT_FALSE(visible<QLineEdit>(name)->text().isEmpty());
    }
    for (const Case &c : refused) {
        SCOPED_TRACE(std::string(c.from) + "-" + c.to);
        auto *from = visible<QLineEdit>("ai-page-from");
        auto *to = visible<QLineEdit>("ai-page-to");
        ASSERT_TRUE(from && to);
        from->setText(c.from);
        to->setText(c.to);
        QTest::mouseClick(visible<QPushButton>("ai-page-ok"), Qt::LeftButton);
        drainEvents();
        EXPECT_EQ(visible<QLabel>("ai-page-range-error")->text(), c.error);
        EXPECT_EQ(transport->count("ai.pageRange"), 0);
    }

    // A range the runtime refuses keeps the panel open to try again.
    transport->respondError("ai.pageRange", "invalid", "Refused.");
    visible<QLineEdit>("ai-page-from")->setText(" 5 ");
    visible<QLineEdit>("ai-page-to")->setText("24");
    QTest::mouseClick(visible<QPushButton>("ai-page-ok"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        QLabel *error = visible<QLabel>("ai-page-range-error");
        return error && error->text() == "Could not change the page range. Try again.";
    }));
    EXPECT_TRUE(visible<QPushButton>("ai-page-ok")->isEnabled());
    EXPECT_EQ(overlays(), QStringList({"ai", "ai-page-range"}));

    // Twenty pages are sent as numbers and the panel closes.
    transport->respond("ai.pageRange", QJsonObject{});
    QTest::mouseClick(visible<QPushButton>("ai-page-ok"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList({"ai"}); }));
    EXPECT_EQ(argsOf(transport->last("ai.pageRange")), QJsonObject({{"from", 5}, {"to", 24}}));
    EXPECT_TRUE(argsOf(transport->last("ai.pageRange")).value("from").isDouble());
}

TEST_F(AiScreensTest, WithoutARangeThePanelStartsAtTheFirstPage)
{
    openChat(chat(pagePassage("Text.")));
    run(controller->overlay("ai-page-range"));
    EXPECT_EQ(visible<QLineEdit>("ai-page-from")->text(), "1");
    EXPECT_EQ(visible<QLineEdit>("ai-page-to")->text(), "1");
    EXPECT_EQ(visible<QLabel>("ai-page-bounds")->text(), "Pages 1\u20131");
}

TEST_F(AiScreensTest, AColourSendsTheAnswerToItsHighlights)
{
    struct Case
    {
        const char *overlay;
        const char *command;
        QJsonObject args;
    };
    const Case cases[] = {
        {"ai-vocabulary-color", "ai.highlights",
         QJsonObject{{"category", "Greens"}, {"responseIndex", 3}}},
        {"ai-note-color", "ai.note", QJsonObject{{"category", "Greens"}}},
    };
    openChat(chat(selectedPassage("Text.")));
    controller->aiResponseIndex = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overlay);
        // The panel of the last case has left.
        ASSERT_TRUE(waitUntil([&] {
            drainEvents();
            return app->findChildren<shell::TessikColorSwatch *>().isEmpty();
        }));
        // Refused first: the panel stays.
        transport->respondError(c.command, "invalid", "No highlight.");
        run(controller->overlay(c.overlay));
        auto *green = visible<shell::TessikColorSwatch>("ai-color-Greens");
        ASSERT_TRUE(green);
        EXPECT_EQ(green->accessibleName().isEmpty() ? green->text() : green->accessibleName(),
                  "Green highlight");
        EXPECT_EQ(app->findChildren<shell::TessikColorSwatch *>().size(), 5);
        QTest::mouseClick(green, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return transport->count(c.command) == 1; }));
        ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
        drainEvents();
        EXPECT_EQ(overlays(), QStringList({"ai", c.overlay}));
        EXPECT_EQ(argsOf(transport->last(c.command)), c.args);

        transport->respond(c.command, QJsonObject{});
        QTest::mouseClick(visible<shell::TessikColorSwatch>("ai-color-Greens"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList({"ai"}); }));
        EXPECT_EQ(transport->count(c.command), 2);
    }
}

namespace {

class SignedIn final : public app::AccountSession
{
public:
    bool busy() const override { return false; }
    QCoro::Task<> cancelPending() override { co_return; }
};

SignedIn &signedIn()
{
    static SignedIn session;
    return session;
}

class AiSettingsTest : public AiScreensTest
{
protected:
    AiSettingsTest()
        : AiScreensTest({QString(64, QLatin1Char('c')), &signedIn()})
    {}

    void openSettings()
    {
        mount();
        run(controller->selectTab("app-settings"));
        drainEvents();
    }

    ai::AiSettings *section() const { return visible<ai::AiSettings>("ai-settings"); }
    QPlainTextEdit *field() const { return section()->findChild<QPlainTextEdit *>(); }
    QString notice() const
    {
        QLabel *label = section()->findChild<QLabel *>("ai-settings-message");
        return label->isVisibleTo(section()) ? label->text() : QString();
    }
};

} // namespace

TEST_F(AiSettingsTest, TheAccessLineFollowsTheReason)
{
    struct Case
    {
        QJsonObject status;
        QString line;
    };
    const Case cases[] = {
        {{{"available", true}, {"reason", QJsonValue()}, {"instructions", "Be brief."}},
         "AI is available for this account."},
        {{{"available", false}, {"reason", "signed-out"}, {"instructions", ""}},
         "Sign in to your Tessik Reader account to use AI."},
        {{{"available", false}, {"reason", "no-allowance"}}, ""},
        {{{"available", false}, {"reason", "offline"}},
         "AI status could not be checked. Check your connection."},
        {{{"available", false}}, "AI status could not be checked. Check your connection."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        transport->respond("app.ai.status", c.status);
        app.reset();
        openSettings();
        ASSERT_TRUE(section());
        ASSERT_TRUE(waitUntil([&] { return !section()->working(); }));
        EXPECT_EQ(section()->findChild<QLabel *>("ai-access-status")->text(), c.line);
        EXPECT_EQ(field()->toPlainText(), c.status.value("instructions").toString());
        EXPECT_EQ(notice(), "");
    }
}

TEST_F(AiSettingsTest, InstructionsAreSavedUpToTheirLimitAndKeptOnFailure)
{
    transport->respond("app.ai.status", QJsonObject{{"available", true}, {"instructions", ""}});
    openSettings();
    ASSERT_TRUE(waitUntil([&] { return section() && !section()->working(); }));
    EXPECT_EQ(transport->count("app.ai.status"), 1);

    const QString full(500, QLatin1Char('i'));
    field()->setFocus();
    QTest::keyClicks(field(), full);
    QTest::keyClicks(field(), "j");
    EXPECT_EQ(field()->toPlainText(), full) << "a 501st character is not taken";
    // A pair of UTF-16 units is never cut in half at the limit.
    field()->setPlainText(QString(499, QLatin1Char('i')) + QString::fromUtf8("\U0001F600"));
    EXPECT_EQ(field()->toPlainText(), QString(499, QLatin1Char('i')));

    field()->setPlainText(full);
    transport->respond("app.ai.instructions",
                       QJsonObject{{"available", true}, {"instructions", full}});
    QTest::mouseClick(section()->findChild<QPushButton *>("ai-save-instructions"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notice() == "Saved."; }));
    EXPECT_EQ(argsOf(transport->last("app.ai.instructions")),
              QJsonObject({{"instructions", full}}));
    screenshot("ai-settings.png");

    // Redrawing the page keeps the section as it was: no second status request.
    controller->changed();
    drainEvents();
    EXPECT_EQ(notice(), "Saved.");
    EXPECT_EQ(transport->count("app.ai.status"), 1);

    transport->respondError("app.ai.instructions", "invalid", "Too long.");
    field()->setPlainText("Answer in French.");
    QTest::mouseClick(section()->findChild<QPushButton *>("ai-save-instructions"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notice() == "AI settings could not be loaded."; }));
    EXPECT_EQ(field()->toPlainText(), "Answer in French.");
    EXPECT_TRUE(field()->isEnabled());
}

TEST_F(AiScreensTest, TheLocalWorkspaceHasNoAiSettings)
{
    mount();
    run(controller->selectTab("app-settings"));
    drainEvents();
    ASSERT_TRUE(visible("app-settings-heading"));
    EXPECT_EQ(find<ai::AiSettings>("ai-settings"), nullptr);
    EXPECT_EQ(transport->count("app.ai.status"), 0);
}
