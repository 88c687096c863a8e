#include "ai/ai_chat_window.h"
#include "ai/ai_conversation_band.h"
#include "ui/tessik_theme.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using ai::AiChatPanelState;
using ai::AiChatState;
using ai::AiChatWindow;

QJsonObject pagePassage(const QString &text, const QJsonObject &pageRange = {})
{
    return {{"source", "page"}, {"text", text}, {"pageRange", pageRange}};
}

QJsonObject chat(const QJsonObject &selection, const QJsonArray &messages = {}, bool busy = false)
{
    return {{"available", true}, {"busy", busy}, {"selection", selection}, {"messages", messages}};
}

class ChatWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<AiChatWindow>(shell::tessikTheme(shell::Brightness::Light));
        window->resize(900, 700);
        window->show();
    }

    void show(const QJsonObject &ai, const QString &composer)
    {
        window->setComposerText(composer);
        AiChatPanelState panel;
        panel.composer = composer;
        window->showState(AiChatState(ai, {}, panel));
    }

    template<typename T> T *child(const char *name)
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    std::unique_ptr<AiChatWindow> window;
};

TEST_F(ChatWindowTest, TheComposerFollowsTheChat)
{
    const QJsonArray asked{QJsonObject{{"role", "user"}, {"text", "Why?"}}};
    const QJsonArray answered{QJsonObject{{"role", "user"}, {"text", "Why?"}},
                              QJsonObject{{"role", "model"}, {"text", "Because."}}};
    struct Case
    {
        const char *name;
        QJsonObject ai;
        QString composer;
        QString label;
        QString hint;
        bool composerEnabled;
        bool sendEnabled;
        QString sendName;
    };
    const Case cases[] = {
        {"an empty composer", chat(pagePassage("Page text.")), "", "Ask a question",
         "Ask about the current page…", true, false, "Send question"},
        {"a question typed", chat(pagePassage("Page text.")), "  Why?  ", "Ask a question",
         "Ask about the current page…", true, true, "Send question"},
        {"only white space typed", chat(pagePassage("Page text.")), " \n ", "Ask a question",
         "Ask about the current page…", true, false, "Send question"},
        {"after an answer", chat(pagePassage("Page text."), answered), "More?", "Ask a follow-up",
         "Ask about the current page…", true, true, "Send follow-up"},
        {"a question waiting", chat(pagePassage("Page text."), asked, true), "More?",
         "Ask a question", "Ask about the current page…", false, false, "Send question"},
        {"one page chosen", chat(pagePassage("Text.", {{"from", 3}, {"to", 3}, {"total", 9}})), "",
         "Ask a question", "Ask about page 3…", true, false, "Send question"},
        {"pages chosen", chat(pagePassage("Text.", {{"from", 3}, {"to", 5}, {"total", 9}})), "",
         "Ask a question", "Ask about pages 3 to 5…", true, false, "Send question"},
        {"a selected passage", chat({{"source", "selection"}, {"text", "A line."}}), "Why?",
         "Ask a question", "Ask about the selected text…", true, true, "Send question"},
        {"a passage at its limit", chat(pagePassage(QString(200'000, 'a'))), "Why?",
         "Ask a question", "Ask about the current page…", true, true, "Send question"},
        {"a passage past its limit", chat(pagePassage(QString(200'001, 'a'))), "Why?",
         "Ask a question", "Ask about the current page…", false, false, "Send question"},
        {"AI not available",
         QJsonObject{
             {"available", false}, {"reason", "offline"}, {"selection", pagePassage("Text.")}},
         "Why?", "Ask a question", "Ask about the current page…", false, false, "Send question"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(c.ai, c.composer);
        EXPECT_EQ(child<QLabel>("ai-composer-label")->text(), c.label);
        auto *composer = child<QPlainTextEdit>("ai-composer-field");
        EXPECT_EQ(composer->placeholderText(), c.hint);
        EXPECT_EQ(composer->isEnabled(), c.composerEnabled);
        auto *send = child<QToolButton>("ai-send");
        EXPECT_EQ(send->isEnabled(), c.sendEnabled);
        EXPECT_EQ(send->accessibleName(), c.sendName);
    }
    EXPECT_EQ(window->objectName(), "ai-chat-window");
    EXPECT_NE(child<QWidget>("ai-composer"), nullptr);
}

TEST_F(ChatWindowTest, NarrowWindowsKeepTheIconsAlone)
{
    struct Case
    {
        int width;
        bool words;
        int textSize;
    };
    const Case cases[] = {{639, false, 16}, {640, true, 16}, {767, true, 16}, {768, true, 14}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        window->resize(c.width, 700);
        EXPECT_EQ(child<QToolButton>("ai-back-text")->isVisible(), c.words);
        EXPECT_EQ(child<QToolButton>("ai-send")->toolButtonStyle(),
                  c.words ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        EXPECT_EQ(child<QPlainTextEdit>("ai-composer-field")->font().pixelSize(), c.textSize);
    }
}

TEST_F(ChatWindowTest, ReturnBreaksTheLineAndOnlyTheButtonSends)
{
    show(chat(pagePassage("Page text.")), "");
    QSignalSpy sent(window.get(), &AiChatWindow::sendRequested);
    QSignalSpy back(window.get(), &AiChatWindow::backRequested);
    auto *composer = child<QPlainTextEdit>("ai-composer-field");
    composer->setFocus();
    QTest::keyClicks(composer, "Why");
    QTest::keyClick(composer, Qt::Key_Return);
    QTest::keyClicks(composer, "not?");
    EXPECT_EQ(window->composerText(), "Why\nnot?");
    EXPECT_TRUE(sent.isEmpty());
    show(chat(pagePassage("Page text.")), window->composerText());
    QTest::mouseClick(child<QToolButton>("ai-send"), Qt::LeftButton);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), "Why\nnot?");
    QTest::mouseClick(child<QToolButton>("ai-back"), Qt::LeftButton);
    QTest::mouseClick(child<QToolButton>("ai-back-text"), Qt::LeftButton);
    EXPECT_EQ(back.size(), 2);
}

TEST_F(ChatWindowTest, TheComposerHoldsAtMostItsLimitWithoutSplittingACharacter)
{
    const QString face = QString::fromUtf8("😀");
    struct Case
    {
        const char *name;
        QString pasted;
        QString kept;
    };
    const Case cases[] = {
        {"at the limit", QString(4'000, 'a'), QString(4'000, 'a')},
        {"one past it", QString(4'001, 'a'), QString(4'000, 'a')},
        {"a pair across the limit", QString(3'999, 'a') + face, QString(3'999, 'a')},
        {"a pair just inside it", QString(3'998, 'a') + face + "b", QString(3'998, 'a') + face},
    };
    QSignalSpy changed(window.get(), &AiChatWindow::composerChanged);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *composer = child<QPlainTextEdit>("ai-composer-field");
        composer->clear();
        composer->insertPlainText(c.pasted);
        EXPECT_EQ(window->composerText(), c.kept);
        EXPECT_EQ(changed.last().at(0).toString(), c.kept);
    }
}

} // namespace
