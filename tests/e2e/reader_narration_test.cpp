// Narration in the real reader page with the executable's native bridge, speaking to the private
// speech daemon of the speech tests' fixture (null audio): every word the daemon reports is
// marked over the page in order, accents, an emoji, "<" and "&" included; pause keeps the word
// and play goes on from it; the pages turn with the words; closing the book ends speech.
#include "await_task.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"
#include "event_loop.h"
#include "reader_page_fixture.h"
#include "sample_books.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// The narration of one chapter `name`: one clip for each of its two paragraphs ("<name>-first"
// and "<name>-second") in voice.wav, or their text alone when `withAudio` is false.
std::string chapterOverlay(const std::string &name, bool withAudio)
{
    const auto par = [&](const std::string &id, const std::string &clip) {
        return "<par><text src=\"" + name + ".xhtml#" + name + "-" + id + "\"/>" +
               (withAudio ? "<audio src=\"voice.wav\" " + clip + "/>" : std::string()) + "</par>";
    };
    return "<smil xmlns=\"http://www.w3.org/ns/SMIL\" version=\"3.0\"><body><seq>" +
           par("first", "clipBegin=\"0s\" clipEnd=\"1.5s\"") + par("second", "clipBegin=\"1.5s\"") +
           "</seq></body></smil>";
}

// A book whose chapters "lamp" and "boats" carry their own narration: a WAV spoken by espeak-ng
// (empty when it cannot be made), or the passages' text alone when `withAudio` is false.
std::string narratedBook(const QString &folder, bool withAudio = true)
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
    const auto page = [](const std::string &name, const std::string &first,
                         const std::string &second) {
        return e2e::xhtmlPage("<p id=\"" + name + "-first\">" + first + "</p><p id=\"" + name +
                              "-second\">" + second + "</p>");
    };
    std::vector<e2e::ManifestItem> items{
        {"lamp", "lamp.xhtml", "application/xhtml+xml",
         page("lamp", "The lamp was lit at dusk.", "The boats came home along the bay."),
         "media-overlay=\"lampvoice\""},
        {"lampvoice", "lamp.smil", "application/smil+xml", chapterOverlay("lamp", withAudio)},
        {"boats", "boats.xhtml", "application/xhtml+xml",
         page("boats", "Night fell on the bay.", "The keeper slept."),
         "media-overlay=\"boatsvoice\""},
        {"boatsvoice", "boats.smil", "application/smil+xml", chapterOverlay("boats", withAudio)},
    };
    if (withAudio)
        items.push_back({"voice", "voice.wav", "audio/wav", sound.toStdString()});
    return e2e::packagedEpub(items, {"lamp", "boats"},
                             "<li><a href=\"lamp.xhtml\">The lamp</a></li>"
                             "<li><a href=\"boats.xhtml\">The boats</a></li>",
                             "<dc:title>The Lamp</dc:title>");
}

// The CRC of an Ogg page: polynomial 0x04C11DB7, unreflected, starting at 0.
std::uint32_t oggCrc(const std::string &bytes)
{
    std::uint32_t crc = 0;
    for (const unsigned char byte : bytes) {
        crc ^= std::uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
    }
    return crc;
}

void putLittleEndian(std::string &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string oggPage(int type, std::uint64_t granule, int sequence,
                    const std::vector<std::string> &packets)
{
    std::string page("OggS\0", 5);
    page += static_cast<char>(type);
    putLittleEndian(page, granule, 8);
    putLittleEndian(page, 0x7E55, 4);
    putLittleEndian(page, static_cast<std::uint64_t>(sequence), 4);
    putLittleEndian(page, 0, 4);
    std::string lacing;
    std::string body;
    for (const std::string &packet : packets) {
        size_t left = packet.size();
        for (; left >= 255; left -= 255)
            lacing += static_cast<char>(255);
        lacing += static_cast<char>(left);
        body += packet;
    }
    page += static_cast<char>(lacing.size());
    page += lacing + body;
    const std::uint32_t crc = oggCrc(page);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return page;
}

// One second of silence as an Ogg Opus file: fifty 20-ms frames of mono CELT silence.
std::string silentOpus()
{
    constexpr int kPreSkip = 312;
    std::string head("OpusHead\x01\x01", 10);
    putLittleEndian(head, kPreSkip, 2);
    putLittleEndian(head, 48000, 4);
    putLittleEndian(head, 0, 3); // no gain, mapping family 0
    std::string tags = "OpusTags";
    putLittleEndian(tags, 6, 4);
    tags += "tessik";
    putLittleEndian(tags, 0, 4);
    const std::vector<std::string> frames(50, std::string("\xF8\xFF\xFE", 3));
    return oggPage(0x02, 0, 0, {head}) + oggPage(0x00, 0, 1, {tags}) +
           oggPage(0x04, kPreSkip + 48000, 2, frames);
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
    // The id of the passage the book's own narration marks.
    QString markedPassage()
    {
        return evaluate("document.getElementById('reader-stage').dataset.narrationWord || ''")
            .toString();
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
    // A pause that falls after a sentence's last word was heard, before the next sentence is,
    // goes on from that next sentence: its last word is not spoken again.
    const QHash<QString, QString> nextSentence{
        {"One", "Paragraph"}, {"tea", "The"}, {"bay", "Paragraph"}};
    const QString resumed = narrated().at(before);
    EXPECT_TRUE(resumed == paused || resumed == nextSentence.value(paused))
        << "play goes on from the paused word " << paused.toStdString() << ", not from "
        << resumed.toStdString();

    awaitTask(bridge->close(), e2e::kPageMs);
    EXPECT_EQ(lastStatus(), "idle");
}

TEST_F(ReaderNarrationTest, ThePageTurnsWithTheWord)
{
    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 34}}}});
    const int page = awaitTask(bridge->state(), e2e::kPageMs)["page"].toInt();
    command("audio.play");
    ASSERT_TRUE(
        waitUntil([&] { return awaitTask(bridge->state(), e2e::kPageMs)["page"].toInt() > page; },
                  kSpeechMs * 2))
        << narrated().join(u' ').toStdString();
    EXPECT_FALSE(audio()["bringToView"].toBool());
    command("audio.pause");
}

TEST_F(ReaderNarrationTest, TheVoicePreviewSpeaksOneSentenceToItsEnd)
{
    // Every preview state the page reported, in order: a short sentence may start and end
    // between two looks at the events.
    const auto previews = [&] {
        QStringList seen;
        for (const QJsonObject &event : events) {
            if (event["event"] == "audio.settings.changed")
                seen << event["value"]["preview"].toString();
        }
        return seen;
    };
    const qsizetype before = previews().size();
    command("audio.preview");
    const auto since = [&] { return previews().mid(before); };
    ASSERT_TRUE(waitUntil([&] { return since().contains("playing"); }, kSpeechMs))
        << since().join(u' ').toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList seen = since();
            return seen.indexOf("idle", seen.indexOf("playing")) >= 0;
        },
        kSpeechMs))
        << since().join(u' ').toStdString();
    EXPECT_EQ(awaitTask(bridge->state(), e2e::kPageMs)["audioSettings"].toObject()["preview"],
              "idle");
}

TEST_F(ReaderNarrationTest, ABooksOwnNarrationPlaysItsAudioAndMarksEachFragment)
{
    const std::string book = narratedBook(home.path());
    ASSERT_FALSE(book.empty()) << "espeak-ng could not write the narration";
    openBook(book);
    // Offered first: the book opens with its own narration chosen.
    EXPECT_TRUE(audio()["embeddedAvailable"].toBool());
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
    EXPECT_EQ(marked(), "lamp-first");
    ASSERT_TRUE(waitUntil([&] { return marked() == "lamp-second"; }, kSpeechMs));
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

// Chosen in the contents while the book's own narration plays, the next chapter is heard.
TEST_F(ReaderNarrationTest, TheContentsMoveTheBooksOwnNarration)
{
    const std::string book = narratedBook(home.path());
    ASSERT_FALSE(book.empty()) << "espeak-ng could not write the narration";
    openBook(book);
    command("audio.play");
    ASSERT_TRUE(waitUntil([&] { return markedPassage() == "lamp-first"; }, kSpeechMs));
    const QJsonObject state = awaitTask(bridge->state(), e2e::kPageMs);
    const QJsonArray contents = state["book"].toObject()["tableOfContents"].toArray();
    ASSERT_EQ(contents.size(), 2);
    command("navigation.chapter", {{"targetId", contents[1].toObject()["id"]}});
    ASSERT_TRUE(waitUntil([&] { return markedPassage().startsWith("boats-"); }, kSpeechMs))
        << markedPassage().toStdString();
    EXPECT_EQ(audio()["state"].toObject()["status"], "playing");
    EXPECT_FALSE(audio()["bringToView"].toBool());
    command("audio.pause");
}

// An overlay that names its passages without audio is read by the system voice, each passage
// marked in turn, into the next chapter.
TEST_F(ReaderNarrationTest, AnOverlayOfTextAloneIsReadPassageByPassage)
{
    const std::string book = narratedBook(home.path(), false);
    ASSERT_FALSE(book.empty());
    openBook(book);
    EXPECT_TRUE(audio()["embedded"].toBool());
    // Each mark names its passage; the system voice marks it again at every word.
    const auto passages = [&] {
        QStringList seen;
        for (const QString &passage : narrated()) {
            if (seen.isEmpty() || seen.constLast() != passage)
                seen << passage;
        }
        return seen;
    };
    command("audio.play");
    ASSERT_TRUE(waitUntil([&] { return passages().size() >= 3; }, kSpeechMs * 2))
        << passages().join(u' ').toStdString();
    EXPECT_EQ(passages().mid(0, 3), QStringList({"lamp-first", "lamp-second", "boats-first"}));
    EXPECT_GT(narrated().size(), 3) << "marked again at the words of the system voice";
    command("audio.pause");
}

// Opus audio in the book, as EPUB names it, is staged and served, and the page's player reads
// it: no error, its length known (a player that cannot play it stays at 0:00, greyed out).
TEST_F(ReaderNarrationTest, OpusAudioInTheBookPlays)
{
    openBook(e2e::packagedEpub(
        {{"page", "page.xhtml", "application/xhtml+xml",
          e2e::xhtmlPage("<p>Listen.</p><audio controls=\"controls\" src=\"voice.opus\"/>")},
         {"voice", "voice.opus", "audio/ogg; codecs=opus", silentOpus()}},
        {"page"}, "<li><a href=\"page.xhtml\">Listen</a></li>", "<dc:title>Opus</dc:title>"));
    const QString element = "[...document.querySelectorAll('iframe.reader-frame')]"
                            ".map((f) => f.contentDocument && "
                            "f.contentDocument.querySelector('audio')).find(Boolean)";
    const auto loaded = [&] {
        return evaluate("(() => { const a = " + element +
                        "; return Boolean(a) && !a.error && a.readyState >= 1 && "
                        "a.duration > 0.9 && a.duration < 1.1; })()")
            .toBool();
    };
    ASSERT_TRUE(waitUntil(loaded, kSpeechMs))
        << evaluate("(() => { const a = " + element +
                    "; return a ? `${a.readyState} ${a.duration} ${a.error?.message} ${a.src}` "
                    ": 'no audio'; })()")
               .toString()
               .toStdString();
}

// Run with a speech daemon that cannot open its audio output and no audio device for espeak-ng:
// Play is answered with the error within the bound, and narration is stopped, never left playing.
TEST_F(ReaderNarrationTest, NoAudioOutputPlayFailsAndNarrationStops)
{
    try {
        command("audio.play");
        ADD_FAILURE() << "narration that is never heard was answered as playing";
    } catch (const app::ReaderBridgeException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Speech cancelled or unavailable."));
    }
    EXPECT_EQ(lastStatus(), "idle");
    EXPECT_EQ(audio()["state"].toObject()["status"], "idle");
    EXPECT_FALSE(audio()["preparing"].toBool());
    EXPECT_TRUE(narrated().isEmpty()) << "no word is marked as heard";
}

} // namespace
