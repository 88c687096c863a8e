// Narration in the real reader page with the executable's native bridge, speaking to the private
// speech daemon of the speech tests' fixture (null audio): every word the daemon reports is
// marked over the page in order, accents, an emoji, "<" and "&" included; pause keeps the word
// and play goes on from it; the pages turn with the words; closing the book ends speech.
#include "await_task.h"
#include "event_loop.h"
#include "reader_bridge.h"
#include "reader_page_fixture.h"
#include "sample_books.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

constexpr int kSpeechMs = 30000;

// Keeps every word the page marks, in order, as it marks it: the stage's word attribute changes
// once a word.
const char *kRecordWords = R"JS((function () {
  const stage = document.getElementById('reader-stage');
  window.__narrated = [];
  new MutationObserver(() => {
    if (stage.dataset.narrationWord) window.__narrated.push(stage.dataset.narrationWord);
  }).observe(stage, { attributes: true, attributeFilter: ['data-narration-words'] });
  return true;
})())JS";

std::string spokenChapter(int number)
{
    std::string body;
    for (int i = 1; i <= 14; ++i) {
        body += "<p>Paragraph " + std::to_string(number) + "." + std::to_string(i) +
                ": Café déjà vu 😀 fish &amp; chips &lt; tea. The keeper climbed the stair "
                "and lit the lamp before the light was gone, and counted the boats that came "
                "home along the grey water of the bay.</p>";
    }
    return body;
}

class ReaderNarrationTest : public e2e::ReaderPageFixture
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS"))
            GTEST_SKIP() << "no speech daemon was started for this test";
        bridge = startPage();
        awaitTask(bridge->ready(), e2e::kPageMs);
        const std::string book = e2e::epubOf(
            "Spoken Pages", "Ada Marlow",
            {{"text/one.xhtml", "text/one.xhtml", "One", spokenChapter(1)},
             {"text/two.xhtml", "text/two.xhtml", "Two", spokenChapter(2)}});
        QDir().mkpath(home.path() + "/Books");
        QFile file(home.path() + "/Books/spoken.epub");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(book.data(), static_cast<qint64>(book.size()));
        file.close();
        panels.choices.push_back(file.fileName());
        const QJsonObject imported = command("import.pick").toObject();
        ASSERT_EQ(imported["status"], "imported");
        awaitTask(bridge->open(QJsonObject{{"id", imported["bookId"]}}), e2e::kPageMs);
        ASSERT_TRUE(evaluate(kRecordWords).toBool());
    }
    void TearDown() override
    {
        if (bridge)
            awaitTask(bridge->dispose());
    }

    QJsonValue command(const QString &type, const QJsonObject &args = {})
    {
        return awaitTask(bridge->command(type, args), e2e::kPageMs);
    }
    QJsonValue evaluate(const QString &expression)
    {
        return awaitTask(bridge->transport().evaluate(expression), e2e::kPageMs);
    }
    QStringList narrated()
    {
        QStringList words;
        for (const QJsonValue &word : evaluate("window.__narrated").toArray())
            words << word.toString();
        return words;
    }
    QJsonObject audio() { return awaitTask(bridge->state(), e2e::kPageMs)["audio"].toObject(); }
    // The last audio map the runtime sent, merged as the host merges it.
    QString lastStatus()
    {
        QString status;
        for (const QJsonObject &event : events) {
            if (event["event"] == "audio.changed")
                status = event["value"]["state"]["status"].toString();
        }
        return status;
    }

    std::unique_ptr<app::ReaderBridge> bridge;
};

TEST_F(ReaderNarrationTest, WordsAreMarkedInOrderAndPauseResumesAtTheWord)
{
    command("audio.play");
    EXPECT_EQ(lastStatus(), "playing");
    ASSERT_TRUE(waitUntil([&] { return narrated().size() >= 12; }, kSpeechMs))
        << narrated().join(u' ').toStdString();
    const QStringList words = narrated();
    // The heading, then the first paragraph as it is written, word for word; the daemon may
    // leave out a mark (after a sentence end), so every word marked is the next or a later one.
    const QStringList expected =
        QStringLiteral("One Paragraph 1.1 Café déjà vu fish chips tea The keeper climbed the "
                       "stair and lit the lamp")
            .split(u' ');
    qsizetype at = 0;
    for (const QString &word : words.mid(0, 12)) {
        const qsizetype found = expected.indexOf(word, at);
        EXPECT_GE(found, at) << word.toStdString() << " in " << words.join(u' ').toStdString();
        at = found + 1;
    }
    EXPECT_EQ(evaluate("[...document.querySelectorAll('iframe.reader-frame')].filter((f) => "
                       "getComputedStyle(f).visibility !== 'hidden').map((f) => f.contentDocument"
                       ".querySelectorAll('[data-reader-narration=\"word\"]').length)[0] > 0")
                  .toBool(),
              true);

    command("audio.pause");
    EXPECT_EQ(audio()["state"].toObject()["status"], "paused");
    const QString paused = narrated().constLast();
    const qsizetype before = narrated().size();
    command("audio.play");
    ASSERT_TRUE(waitUntil([&] { return narrated().size() > before; }, kSpeechMs));
    EXPECT_EQ(narrated().at(before), paused) << "play goes on from the paused word";

    awaitTask(bridge->close(), e2e::kPageMs);
    EXPECT_EQ(lastStatus(), "idle");
}

TEST_F(ReaderNarrationTest, ThePageTurnsWithTheWord)
{
    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 34}}}});
    const int page = awaitTask(bridge->state(), e2e::kPageMs)["page"].toInt();
    command("audio.play");
    ASSERT_TRUE(waitUntil(
        [&] { return awaitTask(bridge->state(), e2e::kPageMs)["page"].toInt() > page; },
        kSpeechMs * 2))
        << narrated().join(u' ').toStdString();
    EXPECT_FALSE(audio()["bringToView"].toBool());
    command("audio.pause");
}

} // namespace
