// A book read aloud through the real executable, offscreen, speaking to a private speech daemon
// whose sound goes to a null sink: play from the footer, each word marked on the page as it is
// spoken, the page turning with the words, the reader paging away and the return button
// bringing the word back, pause and play again, the speed and sleep timer panels, and closing
// the book ending speech.
#include "sample_books.h"
#include "scripted_run_checks.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kRunMs = 100000;
const QString kGuide =
    QStringLiteral("/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.tessikreader");
// No daemon can be reached there, nor started: its folder does not exist.
const QByteArray kDeadDaemon = "unix_socket:/nonexistent/tessik-speech/socket";

QJsonObject detailObject(const e2e::ProgramRun &run, const QString &step, qsizetype from = 0)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.detail(step, from))).object();
}

qsizetype indexOf(const e2e::ProgramRun &run, const QString &step)
{
    for (qsizetype i = 0; i < run.steps.size(); ++i) {
        if (run.steps[i].step.startsWith(step))
            return i;
    }
    return -1;
}

class NarrationJourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFile::exists(kGuide))
            GTEST_SKIP() << "ubuntu-packaging-guide-epub is not installed";
        if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS"))
            GTEST_SKIP() << "no speech daemon was started for this test";
    }

    e2e::ProgramRun run(const QStringList &script) const
    {
        e2e::ProgramRun result =
            e2e::runScripted(QStringLiteral(TESSIK_READER_EXE), home.path(), script, kRunMs);
        e2e::expectEndedWell(result, "executable");
        return result;
    }

    // The steps that import `file` and open it with the footer's buttons showing.
    static QStringList opened(const QString &file)
    {
        return {"ready",           "wait library-welcome", "click library-welcome-import",
                "file " + file,    "books",                "open *",
                "page",            "tap-until reader-audio-play"};
    }

    QString keeper() const
    {
        const std::string bytes = e2e::journeyEpub();
        QDir().mkpath(home.path() + "/Books");
        QFile file(home.path() + "/Books/keeper.epub");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return file.fileName();
    }

    static QString screenshot(const QString &name)
    {
        return QStringLiteral(TESSIK_BINARY_DIR) + "/" + name;
    }

    QTemporaryDir home;
};

TEST_F(NarrationJourneyTest, WordsAreMarkedAsSpokenAndThePagesFollowThem)
{
    const e2e::ProgramRun result = run({
        "ready",
        "wait library-welcome",
        "click library-welcome-import",
        "file " + kGuide,
        "books",
        "open *",
        "page",
        "tap-until reader-audio-play",
        "property reader-audio-play toolTip Play narration",
        "click reader-audio-play",
        // Every boundary the daemon reports reaches the page as a word mark.
        "narrated 1",
        "property reader-audio-play toolTip Pause narration",
        "narrated 12",
        "narrated-turn",
        "screenshot " + screenshot("narration-following.png"),
        // Paged away, narration goes on and the return button shows; it brings the word back.
        "turn PgDown",
        "wait narration-return",
        "screenshot " + screenshot("narration-return.png"),
        "click narration-return",
        "gone narration-return",
        "narrated 1",
        // Paused, the words stop; play goes on from the word.
        "click reader-audio-play",
        "property reader-audio-play toolTip Play narration",
        "click reader-audio-play",
        "property reader-audio-play toolTip Pause narration",
        "narrated 1",
        // The speed panel: 1.5× is heard from the current word on.
        "click reader-audio-speed",
        "wait playback-speed-rate",
        "click playback-speed-preset-1.5",
        "label playback-speed-rate 1.5",
        "screenshot " + screenshot("narration-panels.png"),
        "key Escape",
        "gone playback-speed-rate",
        "narrated 1",
        "key-until library Alt+Left workspace",
        "quit",
    });

    const QJsonObject first = detailObject(result, "narrated 1");
    EXPECT_GE(first["words"].toInt(), 1);
    EXPECT_FALSE(first["word"].toString().isEmpty());
    const QJsonObject many = detailObject(result, "narrated 12");
    EXPECT_GE(many["words"].toInt(), 12);
    const QJsonObject turned = detailObject(result, "narrated-turn");
    EXPECT_GT(turned["words"].toInt(), many["words"].toInt());
    EXPECT_TRUE(turned["page"] != many["page"] || turned["chapterId"] != many["chapterId"])
        << result.output.toStdString();
    // After the return button, the words go on where narration had got to.
    const qsizetype back = indexOf(result, "gone narration-return");
    ASSERT_GE(back, 0) << result.output.toStdString();
    const QJsonObject returned = detailObject(result, "narrated 1", back);
    EXPECT_GT(returned["words"].toInt(), turned["words"].toInt());
    for (const char *name : {"narration-following.png", "narration-return.png",
                             "narration-panels.png"})
        EXPECT_TRUE(QFile::exists(screenshot(name))) << name;
}

// The voice preview, started over narration in the audio panel and left speaking when the panel
// closes, ends with the panel: reopened, the panel offers a new preview with no error, and the
// narration it paused goes on.
TEST_F(NarrationJourneyTest, ClosingTheAudioPanelEndsItsVoicePreview)
{
    QStringList script = opened(keeper());
    script << "click reader-audio-play"
           << "narrated 1"
           << "click reader-audio-settings"
           << "wait audio-preview"
           << "property reader-audio-play toolTip Play narration"
           << "property audio-preview text Preview voice"
           << "click audio-preview"
           << "property audio-preview text Stop preview"
           << "key Escape"
           << "gone audio-preview"
           << "property reader-audio-play toolTip Pause narration"
           << "click reader-audio-settings"
           << "property audio-preview text Preview voice"
           << "gone audio-settings-error"
           << "key Escape"
           << "gone audio-preview"
           << "key-until library Alt+Left workspace"
           << "quit";
    run(script);
}

// On a private session bus (the ctest entry runs it under dbus-run-session): the media controls
// show while narration is active; "End of section" pauses at the chapter's end; closing the book
// ends speech and gives the player's name back.
TEST_F(NarrationJourneyTest, OnTheBusSectionEndPausesAndClosingReleasesThePlayer)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    QStringList script = opened(keeper());
    script << "bus-name " + kPlayer + " free"
           << "state"
           // The chapter's last page: its end is a few sentences away.
           << "turn End"
           << "click reader-sleep-timer"
           << "click sleep-timer-section"
           << "gone sleep-timer-options"
           << "click reader-audio-play"
           << "narrated 1"
           << "bus-name " + kPlayer + " owned"
           << "property reader-audio-play toolTip Play narration"
           << "state"
           << "key-until library Alt+Left workspace"
           << "bus-name " + kPlayer + " free"
           << "quit";
    const e2e::ProgramRun result = run(script);
    const QList<QJsonObject> states = result.states();
    ASSERT_EQ(states.size(), 3) << result.output.toStdString();
    // Paused at the end of the chapter it started in.
    EXPECT_EQ(states[2]["chapterId"], states[1]["chapterId"]) << result.output.toStdString();
}

// With no daemon to reach, espeak-ng speaks inside the reader and the words are marked all the
// same; without its voice data, play fails with the reason and the button offers play again.
TEST_F(NarrationJourneyTest, WithoutTheDaemonTheReaderSpeaksItselfOrSaysWhyNot)
{
    const QByteArray savedDaemon = qgetenv("SPEECHD_ADDRESS");
    qputenv("SPEECHD_ADDRESS", kDeadDaemon);
    const QString book = keeper();
    QStringList script = opened(book);
    script << "click reader-audio-play"
           << "narrated 3"
           << "click reader-audio-play"
           << "property reader-audio-play toolTip Play narration"
           << "quit";
    const e2e::ProgramRun fallback = run(script);
    EXPECT_GE(detailObject(fallback, "narrated 3")["words"].toInt(), 3);

    const QTemporaryDir noVoices;
    qputenv("ESPEAK_DATA_PATH", noVoices.path().toUtf8());
    QStringList failing{"ready", "books", "open *", "page", "tap-until reader-audio-play",
                        "click reader-audio-play",
                        "label halvo-error Speech cancelled or unavailable.",
                        "property reader-audio-play toolTip Play narration", "quit"};
    run(failing);
    qunsetenv("ESPEAK_DATA_PATH");
    qputenv("SPEECHD_ADDRESS", savedDaemon);
}

} // namespace
