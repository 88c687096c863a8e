// Narration in the real reader page with the executable's native bridge, speaking to the private
// speech daemon of the speech tests' fixture (null audio): every word the daemon reports is
// marked over the page in order, accents, an emoji, "<" and "&" included; pause keeps the word
// and play goes on from it; the pages turn with the words; closing the book ends speech.
#include "await_task.h"
#include "core/reader_bridge.h"
#include "event_loop.h"
#include "reader_page_fixture.h"
#include "sample_books.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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

// A book whose chapter carries its own narration: a WAV spoken by espeak-ng, one clip for each
// of its two paragraphs.
std::string narratedBook(const QString &folder)
{
    const QString wav = folder + "/voice.wav";
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {"-w", wav, "The lamp was lit at dusk. The boats came home along the bay."});
    if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0)
        return {};
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray sound = file.readAll();
    const std::string smil =
        "<smil xmlns=\"http://www.w3.org/ns/SMIL\" version=\"3.0\"><body><seq>"
        "<par><text src=\"lamp.xhtml#first\"/><audio src=\"voice.wav\" clipBegin=\"0s\" "
        "clipEnd=\"1.5s\"/></par><par><text src=\"lamp.xhtml#second\"/><audio "
        "src=\"voice.wav\" clipBegin=\"1.5s\"/></par></seq></body></smil>";
    return e2e::packagedEpub(
        {{"lamp", "lamp.xhtml", "application/xhtml+xml",
          e2e::xhtmlPage("<p id=\"first\">The lamp was lit at dusk.</p>"
                         "<p id=\"second\">The boats came home along the bay.</p>"),
          "media-overlay=\"lampvoice\""},
         {"lampvoice", "lamp.smil", "application/smil+xml", smil},
         {"voice", "voice.wav", "audio/wav", sound.toStdString()}},
        {"lamp"}, "<li><a href=\"lamp.xhtml\">The lamp</a></li>",
        "<dc:title>The Lamp</dc:title>");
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
        openBook(e2e::epubOf("Spoken Pages", "Ada Marlow",
                             {{"text/one.xhtml", "text/one.xhtml", "One", spokenChapter(1)},
                              {"text/two.xhtml", "text/two.xhtml", "Two", spokenChapter(2)}}));
        ASSERT_TRUE(evaluate(kRecordWords).toBool());
    }

    void openBook(const std::string &book)
    {
        QDir().mkpath(home.path() + "/Books");
        QFile file(home.path() + "/Books/book" + QString::number(++books) + ".epub");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(book.data(), static_cast<qint64>(book.size()));
        file.close();
        panels.choices.push_back(file.fileName());
        const QJsonObject imported = command("import.pick").toObject();
        ASSERT_EQ(imported["status"], "imported");
        awaitTask(bridge->open(QJsonObject{{"id", imported["bookId"]}}), e2e::kPageMs);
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
    int books = 0;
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

TEST_F(ReaderNarrationTest, TheVoicePreviewSpeaksOneSentenceToItsEnd)
{
    const auto preview = [&] {
        QString last;
        for (const QJsonObject &event : events) {
            if (event["event"] == "audio.settings.changed")
                last = event["value"]["preview"].toString();
        }
        return last;
    };
    command("audio.preview");
    ASSERT_TRUE(waitUntil([&] { return preview() == "playing"; }, kSpeechMs))
        << preview().toStdString();
    ASSERT_TRUE(waitUntil([&] { return preview() == "idle"; }, kSpeechMs));
    EXPECT_EQ(awaitTask(bridge->state(), e2e::kPageMs)["audioSettings"].toObject()["preview"],
              "idle");
}

TEST_F(ReaderNarrationTest, ABooksOwnNarrationPlaysItsAudioAndMarksEachFragment)
{
    const std::string book = narratedBook(home.path());
    ASSERT_FALSE(book.empty()) << "espeak-ng could not write the narration";
    openBook(book);
    EXPECT_TRUE(audio()["embeddedAvailable"].toBool());
    command("audio.source", {{"embedded", true}});
    EXPECT_TRUE(audio()["embedded"].toBool());
    EXPECT_TRUE(audio()["sourceReady"].toBool());
    command("audio.play");
    // The page's audio element plays (its time advances, as the debug snapshot reads it), and
    // the fragment it speaks is marked.
    const auto audioTime = [&] {
        return evaluate("(document.querySelector('audio') || { currentTime: 0 }).currentTime")
            .toDouble();
    };
    ASSERT_TRUE(waitUntil([&] { return audioTime() > 0.2; }, kSpeechMs));
    const auto marked = [&] {
        return evaluate("document.getElementById('reader-stage').dataset.narrationWord || ''")
            .toString();
    };
    EXPECT_EQ(marked(), "first");
    ASSERT_TRUE(waitUntil([&] { return marked() == "second"; }, kSpeechMs));
    EXPECT_GE(audioTime(), 1.5);
    command("audio.pause");
    EXPECT_TRUE(evaluate("document.querySelector('audio').paused").toBool());
    // Off again, system speech reads the page.
    command("audio.source", {{"embedded", false}});
    command("audio.play");
    EXPECT_EQ(audio()["state"].toObject()["status"], "playing");
    EXPECT_FALSE(audio()["embedded"].toBool());
    command("audio.pause");
}

} // namespace
