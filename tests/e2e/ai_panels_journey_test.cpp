// The AI screens around the chat, through the window: the AI section of an account's settings
// page, narration in the account's AI voice and a vocabulary pack the account service generates
// for a book. The harness is signed in against the account emulator; where the test changes
// what the services answer between steps, the script waits for the test's mark before it goes
// on.
#include "ai_journey_fixture.h"
#include "sample_books.h"

#include <QDirIterator>
#include <QJsonArray>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace {

using e2e::AiJourneyFixture;
using testsupport::AccountEmulator;

// Another writer holding the account's reader database, as a second program over the same
// files would: the reader's writes wait their time out and fail, its reads go on.
class HeldDatabase
{
public:
    explicit HeldDatabase(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
        else
            run("BEGIN IMMEDIATE");
    }
    ~HeldDatabase() { release(); }
    HeldDatabase(const HeldDatabase &) = delete;
    HeldDatabase &operator=(const HeldDatabase &) = delete;

    void release()
    {
        if (!db_)
            return;
        run("ROLLBACK");
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    void run(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }

    sqlite3 *db_ = nullptr;
};

// The reader database of the account's workspace under `home`; empty before it exists.
QString accountDatabase(const QString &home)
{
    QDirIterator files(home, {QStringLiteral("tessik-readerSQLite.db")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(u"/CapacitorDatabase/accounts/"))
            return path;
    }
    return {};
}

// Instructions of exactly the field's 500 characters, in words and with letters beyond ASCII.
QString fullInstructions()
{
    const QString sentence = QStringLiteral("Réponds brièvement, as a keeper of the light would. ");
    QString text;
    while (text.size() < 500)
        text += sentence;
    text.truncate(499);
    return text + u'.';
}

// The index of the last step that is `step`; -1 when none is.
qsizetype lastStep(const e2e::ProgramRun &done, const QString &step)
{
    for (qsizetype i = done.steps.size() - 1; i >= 0; --i) {
        if (done.steps[i].step == step)
            return i;
    }
    return -1;
}

class AiSettingsJourneyTest : public AiJourneyFixture
{
};

// The reasons AI cannot be used, each as the settings' access line says it.
struct AccessCase
{
    const char *name;
    bool allowance;
    // The AI status route fails once the account's workspace is open.
    bool offline;
    const char *line;
};

class AiAccessJourneyTest : public AiJourneyFixture,
                            public ::testing::WithParamInterface<AccessCase>
{
protected:
    bool readerHasAi() const override { return GetParam().allowance; }
};

TEST_P(AiAccessJourneyTest, TheAccessLineSaysWhyAiCannotBeUsed)
{
    const AccessCase &c = GetParam();
    QStringList script = signedIn() + QStringList{"wait ai-settings"};
    if (c.offline) {
        // Seen first as the service answered at sign-in; reopened once the service is gone.
        script << "label ai-access-status AI is available for this account."
               << "click app-settings-back"
               << "wait-file " + readyMark("offline") << "click app-settings-button"
               << "wait ai-settings";
    }
    script << QStringLiteral("label ai-access-status %1").arg(QString::fromUtf8(c.line)).trimmed()
           << "quit";
    const e2e::ProgramRun done = run(script, [this](const e2e::StepLine &line) {
        if (line.ok && line.step == QLatin1String("click app-settings-back")) {
            emulator.stop();
            markReady("offline");
        }
    });
    const qsizetype shown = lastStep(done, "wait ai-settings");
    ASSERT_GE(shown, 0);
    EXPECT_EQ(done.detail("label ai-access-status", shown), std::string(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, AiAccessJourneyTest,
    ::testing::Values(AccessCase{"no-allowance", false, false, ""},
                      AccessCase{"offline", true, true,
                                 "AI status could not be checked. Check your connection."}),
    [](const ::testing::TestParamInfo<AccessCase> &info) {
        return QString::fromLatin1(info.param.name).remove(u'-').toStdString();
    });

// A save that fails keeps what was typed for another try; the next one is saved and the
// settings page shows it when it is opened again.
TEST_F(AiSettingsJourneyTest, AFailedSaveKeepsTheTypedInstructionsForTheNextTry)
{
    const QString typed = fullInstructions();
    std::unique_ptr<HeldDatabase> held;
    const QStringList script =
        signedIn() + QStringList{"wait ai-settings",
                                 "label ai-access-status AI is available for this account.",
                                 "type ai-instructions " + typed,
                                 "wait-file " + readyMark("held"),
                                 "click ai-save-instructions",
                                 "label ai-settings-message AI settings could not be loaded.",
                                 "property ai-instructions plainText",
                                 "wait-file " + readyMark("released"),
                                 "click ai-save-instructions",
                                 "label ai-settings-message Saved.",
                                 "click app-settings-back",
                                 "click app-settings-button",
                                 "wait ai-settings",
                                 "label ai-access-status AI is available for this account.",
                                 "property ai-instructions plainText",
                                 "quit"};
    const e2e::ProgramRun done = run(script, [&](const e2e::StepLine &line) {
        if (!line.ok)
            return;
        if (line.step.startsWith(u"type ai-instructions")) {
            const QString database = accountDatabase(home.path());
            EXPECT_FALSE(database.isEmpty()) << "no account database under the home";
            held = std::make_unique<HeldDatabase>(database);
            markReady("held");
        } else if (held && line.step.startsWith(u"label ai-settings-message AI settings")) {
            held->release();
            markReady("released");
        }
    });
    EXPECT_EQ(done.detail("type ai-instructions"), typed.toStdString());
    EXPECT_EQ(done.detail("property ai-instructions plainText"), typed.toStdString())
        << "the failed save lost the text typed";
    // Opened again, the page shows the instructions kept by the second save.
    const qsizetype reopened = lastStep(done, "click app-settings-button");
    ASSERT_GT(reopened, 0);
    EXPECT_EQ(done.detail("property ai-instructions plainText", reopened), typed.toStdString());
}

class AiSpeechJourneyTest : public AiJourneyFixture
{
protected:
    // From the open book's first page: the AI voice Puck chosen in the audio settings, which
    // are closed again.
    static QStringList geminiChosen()
    {
        return {// Narration offered: the book's reader session is in place.
                "tap-until reader-audio-play", "property reader-audio-play toolTip Play narration",
                "click reader-audio-settings", "wait audio-settings", "click audio-choice-provider",
                // Each choice closes its list; the settings under it are used after.
                "overlay audio-provider", "click audio-choice-row-gemini", "overlay audio",
                "click audio-choice-gemini-voice", "overlay audio-gemini-voice",
                "click audio-choice-row-Puck", "overlay audio",
                "property audio-choice-provider accessibleName Gemini (online)",
                "property audio-choice-gemini-voice accessibleName Puck (upbeat)",
                "click overlay-close", "overlay none"};
    }
};

// Narration in the account's AI voice: chosen in the audio settings, each sentence is asked of
// the AI service and its WAV played in the page, the word mark following the clip's time.
TEST_F(AiSpeechJourneyTest, NarrationInTheAiVoicePlaysTheServicesAudioAndMarksItsWords)
{
    const QString book = writeFile("keeper.epub", QByteArray::fromStdString(e2e::journeyEpub()));
    // Two seconds of sound for the first sentence, for the mark to move through its words, and
    // a quarter of a second for each after it (24 kHz, 16 bits, one channel).
    ai.answerSpeech({200, "audio/wav", 44 + 2 * 48'000, {}});
    for (int sentence = 0; sentence < 8; ++sentence)
        ai.answerSpeech({200, "audio/wav", 44 + 12'000, {}});
    const e2e::ProgramRun done = run(
        signedIn() + bookOpened(book, kTitle) + geminiChosen() +
        QStringList{"tap-until reader-audio-play", "click reader-audio-play", "narrated 1",
                    "narrated 6", "screenshot " + shot("ai-narration.png"), "narrated 16", "quit"});

    // Each sentence was asked for in the voice chosen, with the model offered first.
    const QList<AccountEmulator::Request> spoken = ai.requestsTo("/v1/ai/speech");
    ASSERT_GE(spoken.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(spoken.at(0).body).object();
    EXPECT_EQ(first.value("voice").toString(), "Puck");
    EXPECT_EQ(first.value("model").toString(), "gemini-2.5-flash-preview-tts");
    EXPECT_EQ(first.value("whisper"), QJsonValue(false));
    EXPECT_FALSE(first.value("requestId").toString().isEmpty());
    // Sentence by sentence from the page's start: the chapter's first paragraph, then its next.
    const QString sentence = first.value("text").toString().simplified();
    EXPECT_TRUE(sentence.contains("The stair paragraph 1: the keeper climbed"))
        << sentence.toStdString();
    EXPECT_TRUE(sentence.endsWith("until morning came.")) << sentence.toStdString();
    const QString next =
        QJsonDocument::fromJson(spoken.at(1).body).object().value("text").toString().simplified();
    EXPECT_TRUE(next.startsWith("The stair paragraph 2:")) << next.toStdString();

    // The marks moved through the words of the sentences played.
    const QJsonObject many =
        QJsonDocument::fromJson(QByteArray::fromStdString(done.detail("narrated 6"))).object();
    EXPECT_GE(many.value("words").toInt(), 6);
}

// A sentence the AI service refuses stops narration, and the audio settings say why. The refusal
// is held until the window shows narration playing, and the settings are opened only once it
// has stopped: opening them interrupts narration.
TEST_F(AiSpeechJourneyTest, ARefusedSentenceStopsNarrationAndTheAudioSettingsSayWhy)
{
    const QString book = writeFile("keeper.epub", QByteArray::fromStdString(e2e::journeyEpub()));
    ai.answerSpeech({429, "application/json", 44, -1});
    const QString why = QStringLiteral("Your AI allowance is used up, or the service is busy.");
    const QString playing = QStringLiteral("property reader-audio-play toolTip Pause narration");
    // Sent once the refusal is held and the window has shown narration playing, whichever
    // comes last.
    QString heldKey;
    bool shownPlaying = false;
    const auto refuse = [&] {
        if (!heldKey.isEmpty() && shownPlaying)
            ai.resume(heldKey);
    };
    QObject::connect(&ai, &testsupport::AccountEmulatorAi::streamHeld, &ai,
                     [&](const QString &key) {
                         heldKey = key;
                         refuse();
                     });
    run(signedIn() + bookOpened(book, kTitle) + geminiChosen() +
            QStringList{"tap-until reader-audio-play", "click reader-audio-play", playing,
                        "property reader-audio-play toolTip Play narration",
                        "tap-until reader-audio-settings", "click reader-audio-settings",
                        "label audio-settings-error " + why,
                        "screenshot " + shot("ai-narration-refused.png"), "quit"},
        [&](const e2e::StepLine &line) {
            if (line.ok && line.step == playing) {
                shownPlaying = true;
                refuse();
            }
        });
    EXPECT_EQ(ai.requestsTo("/v1/ai/speech").size(), 1);
}

} // namespace

namespace {

const QByteArray kJobId = "job-7";
const QByteArray kPackPath = "/packs/job-7.json";

QByteArray packFile(const QString &bookName, int revision, const QJsonArray &entries)
{
    return QJsonDocument(QJsonObject{{"format", "tessik-vocabulary-pack"},
                                     {"version", 1},
                                     {"bookName", bookName},
                                     {"revision", revision},
                                     {"entries", entries}})
        .toJson();
}

QJsonObject packEntry(const char *id, const char *term, const char *meaning)
{
    return {{"id", id}, {"term", term}, {"definition", QJsonObject{{"definition", meaning}}}};
}

QJsonObject job(const QString &state, const QJsonObject &extra = {})
{
    QJsonObject value = extra;
    value.insert("jobId", QString::fromLatin1(kJobId));
    value.insert("state", state);
    return value;
}

AccountEmulator::Answer answerJob(const QJsonObject &value)
{
    return {200, QJsonDocument(QJsonObject{{"apiVersion", 1}, {"job", value}}).toJson(), {}};
}

// The account service's vocabulary jobs for one generated pack: a job is created queued, each
// status look answers the next of the states given (the last one from then on), and its
// download lookup hands out a signed address of the storage host, which serves the pack.
class GeneratedPackService
{
public:
    GeneratedPackService(AccountEmulator &account, QList<QJsonObject> states, QByteArray pack)
    {
        // The emulator keeps its routes as long as it lives.
        const auto left = std::make_shared<QList<QJsonObject>>(std::move(states));
        account.serve(kPackPath, std::move(pack));
        const auto service = [](const AccountEmulator::Request &request) {
            return request.host.isEmpty() ||
                   request.host == QByteArray(AccountEmulator::kAccountHost);
        };
        const QByteArray jobPath = "/v1/vocabulary/jobs/" + kJobId;
        account.addRoute(
            {"jobCreate",
             [service](const AccountEmulator::Request &request) {
                 return service(request) && request.method == "POST" &&
                        request.path == "/v1/vocabulary/jobs";
             },
             [](const AccountEmulator::Request &) { return answerJob(job("queued")); }});
        account.addRoute(
            {"jobStatus",
             [service, jobPath](const AccountEmulator::Request &request) {
                 return service(request) && request.method == "GET" && request.path == jobPath;
             },
             [left](const AccountEmulator::Request &) {
                 return answerJob(left->size() > 1 ? left->takeFirst() : left->first());
             }});
        account.addRoute(
            {"jobDownload",
             [service, jobPath](const AccountEmulator::Request &request) {
                 return service(request) && request.method == "GET" &&
                        request.path == jobPath + "/download";
             },
             [&account](const AccountEmulator::Request &) {
                 const QUrl address = account.signedUrl("GET", kPackPath);
                 const QJsonObject lookup{{"apiVersion", 1}, {"url", address.toString()}};
                 return AccountEmulator::Answer{200, QJsonDocument(lookup).toJson(), {}};
             }});
    }
};

// The account service and its storage host over TLS, as https://account.test and
// https://storage.test: the harness reaches them through the emulator as its proxy and trusts
// the emulator's test authority, its web view through the proxy flag and its home's NSS
// database.
class AiPackJourneyTest : public AiJourneyFixture
{
protected:
    void SetUp() override
    {
        AiJourneyFixture::SetUp();
        ASSERT_TRUE(e2e::serveOverTls(emulator, home.path()));
    }

    QStringList arguments() const override
    {
        return e2e::overTls(AiJourneyFixture::arguments(), emulator, home.path());
    }
};

// A pack generated for the open book: asked for in the pack panel, followed by its polls until
// it is done, downloaded from the storage host and imported over the pack the book had.
TEST_F(AiPackJourneyTest, AGeneratedPackIsPolledUntilDoneThenDownloadedAndShown)
{
    const QString book = writeFile("keeper.epub", QByteArray::fromStdString(e2e::journeyEpub()));
    const QString fromFile = writeFile(
        "keeper-pack.json", packFile("Keeper pack from a file", 1,
                                     {packEntry("f1", "lantern", "A lamp with a case.")}));
    const QJsonObject completed = job("completed", {{"result", QJsonObject{{"entries", 3}}}});
    GeneratedPackService service(
        emulator, {job("running"), completed},
        packFile("Keeper pack, generated", 3,
                 {packEntry("g1", "keeper", "One who tends the light."),
                  packEntry("g2", "wick", "The cord of a lamp that burns."),
                  packEntry("g3", "harbour", "A sheltered port.")}));
    const QStringList script =
        signedIn() + bookOpened(book, kTitle) +
        QStringList{// Without a pack the tools' row asks for a file; with one it opens the panel.
                    "tap-until reader-tools",
                    "click reader-tools",
                    "click reader-tools-vocabulary-pack",
                    "file " + fromFile,
                    "label-seen app-message Vocabulary pack imported successfully.",
                    "tap-until reader-tools",
                    "click reader-tools",
                    "click reader-tools-vocabulary-pack",
                    "label vocabulary-pack-name Keeper pack from a file",
                    "label cloud-pack-status Generate a pack for this book",
                    "click cloud-pack-create",
                    "label-seen cloud-pack-status Waiting to start generating the pack…",
                    "label-seen cloud-pack-status Generating the pack.",
                    "label cloud-pack-status A generated pack is ready (3 terms).",
                    "screenshot " + shot("ai-generated-pack-ready.png"),
                    "click cloud-pack-import",
                    "label-seen app-message Generated vocabulary pack imported successfully.",
                    "label vocabulary-pack-name Keeper pack, generated",
                    "label vocabulary-pack-revision Revision 3",
                    "screenshot " + shot("ai-generated-pack-imported.png"),
                    "quit"};
    run(script);

    // One job, for this book in the translation language, looked at until it was done.
    const QList<AccountEmulator::Request> created = emulator.requestsTo("jobCreate");
    ASSERT_EQ(created.size(), 1);
    const QJsonObject asked = QJsonDocument::fromJson(created.at(0).body).object();
    EXPECT_EQ(asked.value("language").toString(), "es");
    EXPECT_FALSE(asked.value("bookId").toString().isEmpty());
    EXPECT_EQ(asked.value("idempotencyKey"), asked.value("requestId"));
    EXPECT_EQ(emulator.requestsTo("jobStatus").size(), 2);
    // The pack itself came from the storage host's signed address.
    const QList<AccountEmulator::Request> downloads = emulator.requestsTo(kPackPath);
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads.at(0).host, QByteArray(AccountEmulator::kStorageHost));
    EXPECT_EQ(emulator.requestsTo("jobDownload").size(), 1);
}

} // namespace
