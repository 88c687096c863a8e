#include "ai/ai_band_sections.h"
#include "ai/ai_chat_state.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using ai::AiChatPanelState;
using ai::AiChatState;

QJsonObject pagePassage(const QString &text, QJsonObject extra = {})
{
    extra.insert("text", text);
    extra.insert("source", "page");
    return extra;
}

QJsonArray messages(int count, bool lastIsUser = false)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(
            QJsonObject{{"role", (i % 2 == 0) == !lastIsUser ? "model" : "user"}, {"text", "m"}});
    return list;
}

AiChatPanelState composing(const QString &composer, bool editing = false)
{
    AiChatPanelState panel;
    panel.composer = composer;
    panel.editingQuestion = editing;
    return panel;
}

AiChatState state(QJsonObject ai, AiChatPanelState panel = {})
{
    return AiChatState(std::move(ai), {}, std::move(panel));
}

} // namespace

TEST(AiChatState, PassageLimits)
{
    const struct
    {
        const char *name;
        QJsonObject selection;
        bool usable;
        QString headShows;
    } cases[] = {
        {"200,000 characters", pagePassage(QString(200'000, 'a')), true, {}},
        {"200,001 characters", pagePassage(QString(200'001, 'a')), false,
         "Choose text of up to 200,000 characters."},
        {"only white space", pagePassage("  \n\t "), false,
         "This page has no readable text. Select text from another page to ask AI."},
        {"loading", pagePassage("text", {{"loading", true}}), false, "Loading current page…"},
        {"an error", pagePassage("text", {{"error", "The page could not be read."}}), false,
         "The page could not be read."},
        {"a context prefix that fills the context",
         pagePassage(QString(200'000, 'a'), {{"bookContext", QString(300'000, 'b')}}), false,
         "Choose text of up to 200,000 characters."},
    };
    for (const auto &c : cases) {
        const AiChatState chat =
            state({{"available", true}, {"selection", c.selection}}, composing("q"));
        EXPECT_EQ(chat.passageUsable(), c.usable) << c.name;
        EXPECT_EQ(chat.canSend(), c.usable) << c.name;
        const QString head = ai::aiBandHeadHtml(chat);
        if (!c.headShows.isEmpty()) {
            EXPECT_TRUE(head.contains(c.headShows.toHtmlEscaped())) << c.name;
        }
        // The quick actions are offered, and enabled only with a usable passage.
        EXPECT_EQ(head.count(" disabled>"), c.usable ? 0 : 6) << c.name;
    }
}

TEST(AiChatState, MessageAndSizeLimits)
{
    const struct
    {
        const char *name;
        int messages;
        QString code;
        QString composer;
        bool contextFull;
    } cases[] = {
        {"199 messages", 199, "completed", "next", false},
        {"200 messages", 200, "completed", "next", true},
        {"200 messages after a failure", 200, "network", "next", false},
        {"201 messages after a failure", 201, "network", "next", true},
        {"the composer counts while the last request succeeded", 2, "completed",
         QString(400'000, 'c'), true},
        {"but not after a failure", 2, "network", QString(400'000, 'c'), false},
    };
    for (const auto &c : cases) {
        const AiChatState chat = state({{"available", true},
                                        {"code", c.code},
                                        {"messages", messages(c.messages)},
                                        {"selection", pagePassage(QString(100'000, 'p'))}},
                                       composing(c.composer));
        EXPECT_EQ(chat.contextFull(), c.contextFull) << c.name;
        EXPECT_EQ(ai::aiBandTailHtml(chat).contains("reached its context limit"), c.contextFull)
            << c.name;
        if (c.code == "completed") {
            EXPECT_EQ(chat.canSend(), !c.contextFull) << c.name;
        }
    }
}

TEST(AiChatState, LabelsMessagesAndButtons)
{
    const struct
    {
        QJsonObject range;
        QString label;
        QString disclosure;
    } ranges[] = {
        {{}, "the current page", "Current page text"},
        {{{"from", 3}, {"to", 3}, {"total", 9}}, "page 3", "Page 3 text"},
        {{{"from", 3}, {"to", 5}, {"total", 9}}, "pages 3 to 5", "Pages 3 to 5 text"},
    };
    for (const auto &r : ranges) {
        const AiChatState chat =
            state({{"available", true}, {"selection", pagePassage("x", {{"pageRange", r.range}})}});
        EXPECT_EQ(chat.pageLabel(), r.label);
        EXPECT_TRUE(ai::aiBandHeadHtml(chat).contains(r.disclosure)) << r.label.toStdString();
    }

    const struct
    {
        QJsonObject ai;
        QString message;
    } unavailable[] = {
        {{{"available", false}, {"reason", "signed-out"}},
         "Sign in to your Tessik Reader account to use AI."},
        {{{"available", false}}, "AI status could not be checked. Check your connection."},
        {{{"available", false}, {"reason", "elsewhere"}},
         "AI status could not be checked. Check your connection."},
    };
    for (const auto &u : unavailable)
        EXPECT_TRUE(ai::aiBandHeadHtml(state(u.ai))
                        .contains("data-key=\"ai-unavailable\">" + u.message + "</p>"))
            << u.message.toStdString();

    const struct
    {
        QString code;
        QString message;
    } failures[] = {
        {"quota", "Your AI allowance is used up, or the service is busy. Try again later."},
        {"cancelled", "Request cancelled. Work already started may still count against your AI "
                      "allowance."},
        {"something new", "Tessik Reader AI is unavailable. Try again later."},
    };
    for (const auto &f : failures) {
        const QString tail = ai::aiBandTailHtml(state({{"available", true},
                                                       {"code", f.code},
                                                       {"messages", messages(1, true)},
                                                       {"selection", pagePassage("x")}}));
        EXPECT_TRUE(tail.contains(f.message)) << f.code.toStdString();
        EXPECT_TRUE(tail.contains("data-key=\"ai-retry\">")) << f.code.toStdString();
        EXPECT_TRUE(tail.contains("data-key=\"ai-edit\"")) << f.code.toStdString();
    }

    // While busy: the waiting text and "Cancel request"; no quick actions; the composer locked.
    const AiChatState busy = state({{"available", true},
                                    {"busy", true},
                                    {"messages", messages(1, true)},
                                    {"selection", pagePassage("x")}},
                                   composing("more"));
    EXPECT_TRUE(ai::aiBandTailHtml(busy).contains("Waiting for AI…"));
    EXPECT_TRUE(ai::aiBandTailHtml(busy).contains("data-key=\"ai-cancel-request\""));
    EXPECT_FALSE(ai::aiBandHeadHtml(busy).contains("ai-quick-"));
    EXPECT_TRUE(busy.locked());

    // Editing the question hides it and the failure, and unlocks the composer.
    const AiChatState editing = state({{"available", true},
                                       {"code", "network"},
                                       {"messages", messages(3, true)},
                                       {"selection", pagePassage("x")}},
                                      composing("question", true));
    EXPECT_EQ(editing.shownMessages().size(), 2);
    EXPECT_FALSE(editing.failed());
    EXPECT_TRUE(editing.canSend());
    EXPECT_FALSE(ai::aiBandTailHtml(editing).contains("ai-retry"));

    AiChatPanelState copied;
    copied.copyStatus = "Copied.";
    copied.copiedIndex = 1;
    // The note action only under the last response of a selected passage with a note target.
    const auto shown = ai::aiBandMessages(
        state({{"available", true},
               {"messages", messages(4)},
               {"vocabularyResponses", QJsonArray{1}},
               {"selection", QJsonObject{{"text", "x"}, {"noteTarget", QJsonObject{}}}}},
              copied));
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[1].offerHighlights && shown[1].copied && !shown[1].offerNote);
    EXPECT_TRUE(shown[3].offerNote && !shown[3].offerHighlights && !shown[3].copied);

    // The target language comes from the passage, then the settings, then Spanish.
    EXPECT_EQ(
        AiChatState({}, {"fr", QJsonArray{QJsonObject{{"code", "fr"}, {"name", "French"}}}}, {})
            .targetLanguageName(),
        "French");
    EXPECT_EQ(AiChatState({}, {}, {}).targetLanguageName(), "Spanish");
    EXPECT_EQ(AiChatState({{"selection", QJsonObject{{"targetLanguage", "de"}}}}, {}, {})
                  .targetLanguageName(),
              "de");
}
