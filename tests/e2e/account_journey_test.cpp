// Account mode through the window: the harness program (the executable with the account root as
// its code library's root) driven by the executable's test script, against the account emulator
// that this test serves on loopback. The saved session lives in the private bus's secret store,
// which this test also reads and writes to set up a run and to check what a run kept.
#include "account/account_identity.h"
#include "account/account_persistence.h"
#include "account/session/account_session.h"
#include "account_emulator.h"
#include "account_emulator_config.h"
#include "account_emulator_library.h"
#include "account_harness_options.h"
#include "await_task.h"
#include "reader_database.h"
#include "sample_books.h"
#include "scripted_run_checks.h"
#include "secure_key_store_plugin.h"
#include "test_certificates.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using app::account::NativeAccountPersistence;
using app::account::SavedSession;
using testsupport::AccountEmulator;
using testsupport::AccountEmulatorLibrary;

constexpr int kRunMs = 120000;
const QString kUid = QStringLiteral("uid-reader");
const QString kEmail = QStringLiteral("reader@example.org");
const QString kTitle = QStringLiteral("The Keeper of the Light");
const QString kPassword = QStringLiteral("correct horse battery");
const QString kSignedOutCard =
    QStringLiteral("Account | Signed out — local library | Sign in to open a separate account "
                   "library. Your local library stays on this device.");
const QString kResetSent =
    QStringLiteral("If an account uses this address, a reset link is on its way. Open it, choose "
                   "a new password, then sign in.");

// A change of session replaces the workspace: the cover shows while the new one opens, and the
// new one starts on its library.
const QStringList kSwitched{"wait account-cover-progress", "gone account-cover", "books",
                            "click app-settings-button"};

// Whether the reader runtime answers the commands a workspace switch sends; until it does, a
// switch in the real page ends on the failure cover.
bool runtimeSwitchesWorkspaces()
{
    QFile contract(QStringLiteral(TESSIK_RUNTIME_CONTRACT));
    if (!contract.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject requests =
        QJsonDocument::fromJson(contract.readAll()).object().value("requests").toObject();
    return requests.contains("app.account.prepareSwitch");
}

class AccountJourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        emulator.addUser({kUid, kEmail, kPassword, 4});
    }

    QStringList arguments() const { return e2e::harnessOptions(emulator, emulator.origin()); }

    e2e::ProgramRun run(const QStringList &script) { return run(script, arguments()); }
    e2e::ProgramRun run(const QStringList &script, const QStringList &options)
    {
        return runAt(home.path(), script, options);
    }
    // `onStep` hears of each step as the window reports it.
    e2e::ProgramRun runAt(const QString &homePath, const QStringList &script,
                          const QStringList &options,
                          const std::function<void(const e2e::StepLine &)> &onStep = {})
    {
        e2e::ProgramRun done = e2e::runScriptedAlongside(QStringLiteral(TESSIK_ACCOUNT_HARNESS),
                                                         options, homePath, script, kRunMs, onStep);
        e2e::expectEndedWell(done, "harness");
        return done;
    }

    static QString shot(const QString &name)
    {
        return QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots/" + name;
    }

    // The account folder of the reader's own support folder in this run's home.
    QString accountFolder(const QString &uid) const
    {
        const QString accountNamespace =
            app::account::AccountIdentity{QString(), uid, QString()}.accountNamespace();
        return home.path() + "/data/" + TESSIK_APPLICATION_NAME + "/support/accounts/" +
               accountNamespace;
    }

    std::optional<QString> savedSession()
    {
        NativeAccountPersistence persistence(&keys, QString());
        return testsupport::awaitTask(persistence.read());
    }
    void saveSession(const QString &refreshToken)
    {
        NativeAccountPersistence persistence(&keys, QString());
        testsupport::awaitTask(
            persistence.write(SavedSession{{QString(), kUid, kEmail}, refreshToken}.text()));
    }
    // A sign-in made beside the window, as an earlier run would have made it: its refresh token
    // is one the emulator granted and is saved in the secret store.
    QString signInBeside()
    {
        app::account::AccountSession session(testsupport::plainEmulatorConfig(emulator),
                                             app::account::createAccountPersistence(&keys),
                                             std::make_shared<app::SystemScheduler>());
        testsupport::awaitTask(session.signIn(kEmail, kPassword, false, false));
        const std::optional<QString> saved = savedSession();
        EXPECT_TRUE(saved.has_value());
        return refreshTokenOf(saved.value_or(QString()));
    }
    static QString refreshTokenOf(const QString &saved)
    {
        return QJsonDocument::fromJson(saved.toUtf8()).object().value("refreshToken").toString();
    }
    // The files under this run's home that hold one of `secrets`.
    QStringList filesHolding(const QStringList &secrets) const
    {
        QStringList holding;
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            for (const QString &secret : secrets)
                if (bytes.contains(secret.toUtf8()))
                    holding.append(file.fileName());
        }
        return holding;
    }
    void forgetSession()
    {
        NativeAccountPersistence persistence(&keys, QString());
        testsupport::awaitTask(persistence.clear());
    }

    AccountEmulator emulator;
    SecureKeyStorePlugin keys;
    QTemporaryDir home;
};

} // namespace

TEST_F(AccountJourneyTest, TheSignedOutCardLeadsToAResetMailThatNeverTellsWhoHasAnAccount)
{
    forgetSession();
    const e2e::ProgramRun done = run({"ready",
                                      "click app-settings-button",
                                      "wait account-card-signin",
                                      "shown account-card",
                                      "screenshot " + shot("account-card.png"),
                                      "click account-card-signin",
                                      "click account-forgot",
                                      "label account-reset-text Enter your account email.",
                                      "type account-reset-email " + kEmail,
                                      "click account-reset-submit",
                                      "label account-reset-text If an account uses",
                                      "gone account-reset-email",
                                      "click account-reset-cancel",
                                      "gone account-reset-form",
                                      "click account-forgot",
                                      "label account-reset-text Enter your account email.",
                                      "type account-reset-email nobody@example.org",
                                      "click account-reset-submit",
                                      "label account-reset-text If an account uses",
                                      "quit"});
    EXPECT_EQ(done.detail("shown account-card"), kSignedOutCard.toStdString());
    EXPECT_EQ(done.detail("label account-reset-text If", 10), kResetSent.toStdString());
    EXPECT_EQ(done.detail("label account-reset-text If", 16), kResetSent.toStdString());
    // One mail, to the address that has an account; both requests reached the provider.
    EXPECT_EQ(emulator.mails(), QStringList{kEmail});
    EXPECT_EQ(emulator.requestsTo("sendOobCode").size(), 2);
    EXPECT_EQ(savedSession(), std::nullopt);
}

TEST_F(AccountJourneyTest, ASavedSessionWhoseLibraryCannotOpenShowsTheCoverUntilSignedOut)
{
    // Offline with a saved session: the account's workspace opens without the services, and its
    // folder is a link, which the page host refuses.
    saveSession(QStringLiteral("refresh-saved"));
    emulator.stop();
    const QString folder = accountFolder(kUid);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(QDir().mkpath(home.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::link(home.path() + "/elsewhere", folder));

    const e2e::ProgramRun done =
        run({"wait account-cover-error", "shown account-cover",
             "screenshot " + shot("account-cover-error.png"), "click account-cover-sign-out",
             "ready", "gone account-cover", "click app-settings-button", "wait account-card-signin",
             "shown account-card", "quit"});
    EXPECT_EQ(done.detail("shown account-cover"),
              "The account library could not be opened. Your saved data is unchanged. Retry or "
              "sign out.");
    EXPECT_EQ(done.detail("shown account-card"), kSignedOutCard.toStdString());
    EXPECT_EQ(savedSession(), std::nullopt);
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QDir(home.path() + "/elsewhere").isEmpty());
}

TEST_F(AccountJourneyTest, WithoutASecretStoreTheCardSaysSoAndTheLocalLibraryOpens)
{
    const e2e::ProgramRun done = run({"ready", "click app-settings-button",
                                      "wait account-card-signin", "shown account-card", "quit"});
    EXPECT_EQ(done.detail("shown account-card"),
              kSignedOutCard.toStdString() +
                  " | Secure account storage could not be opened. Please retry.");
}

TEST_F(AccountJourneyTest, SignInRestartsSignedInWithoutAPasswordAndSignsOutToTheLocalLibrary)
{
    if (!runtimeSwitchesWorkspaces())
        GTEST_SKIP() << "the reader runtime does not switch workspaces yet";
    forgetSession();
    const QString book = home.path() + "/keeper.epub";
    {
        QFile file(book);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(e2e::journeyEpub()));
    }
    // A book of the local library, then the account's own library.
    const e2e::ProgramRun first =
        run(QStringList{"ready", "click library-welcome-import", "file " + book, "books",
                        "click app-settings-button", "click account-card-signin",
                        "type account-email " + kEmail, "type account-password " + kPassword,
                        "click account-submit"} +
            kSwitched + QStringList{"wait account-card-signout", "shown account-card", "quit"});
    EXPECT_EQ(first.detail("books"), "1: " + kTitle.toStdString());
    EXPECT_EQ(first.detail("books", 4), "0: ");
    EXPECT_NE(first.detail("shown account-card").find(kEmail.toStdString()), std::string::npos)
        << first.detail("shown account-card");
    const std::optional<QString> saved = savedSession();
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->contains(kPassword));

    // The next start renews the saved session: no password is sent again.
    emulator.clearLog();
    const e2e::ProgramRun second =
        run(QStringList{"ready", "books", "click app-settings-button", "wait account-card-signout",
                        "shown account-card", "click account-card-signout"} +
            kSwitched + QStringList{"wait account-card-signin", "shown account-card", "quit"});
    EXPECT_NE(second.detail("shown account-card").find(kEmail.toStdString()), std::string::npos);
    EXPECT_TRUE(emulator.requestsTo("signIn").isEmpty());
    EXPECT_FALSE(emulator.requestsTo("token").isEmpty());
    // Back in the local library: its book is still there.
    EXPECT_EQ(second.detail("books"), "0: ");
    EXPECT_EQ(second.detail("books", 2), "1: " + kTitle.toStdString());
    EXPECT_EQ(second.detail("shown account-card", 5), kSignedOutCard.toStdString());
    EXPECT_EQ(savedSession(), std::nullopt);
}

TEST_F(AccountJourneyTest, DeletingTheAccountAsksForItsPasswordAndEndsInTheLocalLibrary)
{
    if (!runtimeSwitchesWorkspaces())
        GTEST_SKIP() << "the reader runtime does not switch workspaces yet";
    forgetSession();
    const e2e::ProgramRun done = run(
        QStringList{"ready", "click app-settings-button", "click account-card-signin",
                    "type account-email " + kEmail, "type account-password " + kPassword,
                    "click account-submit"} +
        kSwitched +
        QStringList{"click account-card-delete", "label account-delete-email " + kEmail,
                    "type account-delete-password wrong password", "click account-delete-submit",
                    "wait account-delete-error", "shown account-delete-error",
                    "type account-delete-password " + kPassword, "click account-delete-submit"} +
        kSwitched + QStringList{"wait account-card-signin", "shown account-card", "quit"});
    EXPECT_EQ(done.detail("shown account-delete-error"), "That password is incorrect.");
    EXPECT_EQ(done.detail("shown account-card"), kSignedOutCard.toStdString());
    EXPECT_FALSE(emulator.hasUser(kUid));
    EXPECT_EQ(savedSession(), std::nullopt);
}

TEST_F(AccountJourneyTest, LeavingTheSignInWhileItRunsKeepsTheLocalWorkspace)
{
    forgetSession();
    AccountEmulator::Fault hang;
    hang.kind = AccountEmulator::Fault::Kind::Hang;
    emulator.failNext("signIn", hang);
    // The copy option is turned on and off again: this sign-in copies nothing.
    const e2e::ProgramRun done =
        run({"ready", "click app-settings-button", "click account-card-signin",
             "type account-email " + kEmail, "type account-password " + kPassword,
             "check account-copy-local", "check account-copy-local", "click account-submit",
             "property account-submit text Signing in…", "click account-cancel",
             "gone account-signin", "wait account-card-signin", "shown account-card", "quit"});
    EXPECT_EQ(done.detail("check account-copy-local"), "checked");
    EXPECT_EQ(done.detail("check account-copy-local", 6), "unchecked");
    EXPECT_EQ(done.detail("shown account-card"), kSignedOutCard.toStdString());
    EXPECT_EQ(emulator.requestsTo("signIn").size(), 1);
    EXPECT_EQ(savedSession(), std::nullopt);
}

TEST_F(AccountJourneyTest, AConfigurationThatCouldLeakATokenEndsOnTheStartFailurePage)
{
    struct Case
    {
        const char *option;
        const char *value;
        const char *refused;
    };
    const Case cases[] = {
        {"--account-api", "http://account.example.org", "accountApi"},
        {"--storage-host", "http://storage.example.org", "storageHost"},
        {"--identity-emulator", "http://10.0.0.2:9099", "identityEmulator"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        QStringList options = arguments();
        const qsizetype at = options.indexOf(QString::fromLatin1(c.option));
        ASSERT_GE(at, 0);
        options[at + 1] = QString::fromLatin1(c.value);
        const e2e::ProgramRun done =
            run({"wait start-failure-text", "shown start-failure", "quit"}, options);
        const QString shown = QString::fromStdString(done.detail("shown start-failure"));
        EXPECT_TRUE(shown.startsWith("Reader prototype could not start: Invalid account "
                                     "configuration: " +
                                     QString::fromLatin1(c.refused)))
            << shown.toStdString();
    }
    // Nothing was asked of the account service.
    EXPECT_TRUE(emulator.log().isEmpty());
}

namespace {

// The account's cloud library behind the same emulator, over TLS: the harness reaches
// https://account.test and https://storage.test through the emulator as its proxy and trusts
// the emulator's test authority, its web view through the proxy flag and its home's NSS
// database. The storage host's CORS policy takes the page server's origin on whatever port the
// system gave it.
class AccountLibraryJourneyTest : public AccountJourneyTest
{
protected:
    void SetUp() override
    {
        AccountJourneyTest::SetUp();
        ASSERT_TRUE(e2e::serveOverTls(emulator, home.path()));
        forgetSession();
        book = home.path() + "/keeper.epub";
        QFile file(book);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(e2e::journeyEpub()));
    }

    static QStringList signIn()
    {
        return QStringList{"ready",
                           "click app-settings-button",
                           "click account-card-signin",
                           "type account-email " + kEmail,
                           "type account-password " + kPassword,
                           "click account-submit"} +
               kSwitched;
    }

    // From the settings page to the book's information page, the book imported first.
    QStringList importAndShowInformation() const
    {
        return {"click app-settings-back",
                "click library-welcome-import",
                "file " + book,
                "books",
                "click library-book-info-*",
                "wait book-info"};
    }

    static QStringList contentsBookmarks()
    {
        return {"click reader-contents", "click contents-tab-bookmarks", "wait bookmark-row-*",
                "shown bookmark-row-*",  "click overlay-close",          "gone overlay-*-toc"};
    }

    void trustIn(const QString &homePath) const
    {
        testsupport::TestCertificateAuthority::shared().trustInNssDatabase(homePath);
    }

    QStringList overTls() const { return e2e::overTls(arguments(), emulator, home.path()); }

    e2e::ProgramRun runOverTls(const QString &homePath, const QStringList &script)
    {
        return runAt(homePath, script, overTls());
    }

    // From the settings page into the account's workspace, copying the local library's reading
    // data into it.
    static QStringList signInCopying()
    {
        return QStringList{"click account-card-signin", "type account-email " + kEmail,
                           "type account-password " + kPassword, "check account-copy-local",
                           "click account-submit"} +
               kSwitched;
    }

    // The reader database of the account's workspace in this run's home.
    QString accountDatabase() const
    {
        const QString accountNamespace =
            app::account::AccountIdentity{QString(), kUid, QString()}.accountNamespace();
        QDirIterator files(home.path(), {"tessik-readerSQLite.db"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith("/accounts/" + accountNamespace + "/tessik-readerSQLite.db"))
                return path;
        }
        return {};
    }

    // The books, bookmarks and highlights in the reader database of the account's workspace,
    // each named by its book's SHA-256; nothing that opening a book changes.
    QStringList accountReadingData() const
    {
        const QString database = accountDatabase();
        QStringList lines;
        for (const char *sql :
             {"SELECT 'book', source_hash FROM books ORDER BY 2",
              "SELECT 'bookmark', b.source_hash, m.block_id, m.chapter_id, m.page FROM bookmarks m "
              "JOIN books b ON b.id = m.book_id ORDER BY 2, 3",
              "SELECT 'highlight', b.source_hash, a.section, a.start_offset, a.end_offset, "
              "a.category, a.exact_text, a.note FROM annotations a JOIN books b ON b.id = "
              "a.book_id ORDER BY 2, 3, 4"})
            lines << e2e::databaseRows(database, QString::fromLatin1(sql));
        return lines;
    }

    AccountEmulatorLibrary library{emulator};
    QString book;
};

// The errors the window showed when its actions ended.
QStringList settledWithError(const e2e::ProgramRun &run)
{
    QStringList errors;
    for (const e2e::StepLine &line : run.steps) {
        if (line.step == QLatin1String("settled") && line.detail != QLatin1String("settled"))
            errors.append(line.detail);
    }
    return errors;
}

// The methods of the requests that reached the storage host through its TLS tunnel.
QStringList storageMethods(const AccountEmulator &emulator)
{
    QStringList methods;
    for (const AccountEmulator::Request &request : emulator.log()) {
        if (request.host == AccountEmulator::kStorageHost)
            methods.append(QString::fromLatin1(request.method));
    }
    return methods;
}

QJsonObject lastState(const e2e::ProgramRun &run)
{
    const QList<QJsonObject> states = run.states();
    return states.isEmpty() ? QJsonObject() : states.last();
}

} // namespace

// One account on two devices, each with its own home: the first uploads a book, reads on,
// bookmarks and syncs; the second finds the book in its cloud library, downloads it by opening
// it, and reads on at the first one's place with its bookmark.
TEST_F(AccountLibraryJourneyTest, ABookItsPlaceAndItsBookmarkReachASecondDevice)
{
    const e2e::ProgramRun first = runOverTls(
        home.path(),
        signIn() + importAndShowInformation() +
            QStringList{"label book-info-cloud-status Saved on this device.",
                        "click book-info-cloud-upload", "settled",
                        "label book-info-cloud-status A copy is saved",
                        "click book-information-back", "gone book-info", "open *", "page",
                        "turn PgDown", "turn PgDown", "click reader-bookmark",
                        "property reader-bookmark checked true", "state"} +
            contentsBookmarks() +
            QStringList{"key-until library Alt+Left workspace", "click app-settings-button",
                        "click account-card-sync", "settled", "quit"});
    EXPECT_EQ(settledWithError(first), QStringList());
    EXPECT_EQ(storageMethods(emulator), (QStringList{"OPTIONS", "PUT"}));
    const QList<AccountEmulatorLibrary::Book> books = library.books(kUid);
    ASSERT_EQ(books.size(), 1);
    EXPECT_EQ(books[0].title, kTitle);
    EXPECT_EQ(emulator.object(books[0].objectPath),
              std::optional<QByteArray>(QByteArray::fromStdString(e2e::journeyEpub())));
    const QJsonObject left = lastState(first);
    ASSERT_FALSE(left.isEmpty()) << first.output.toStdString();
    QStringList synced;
    for (const QJsonValue &operation : library.syncLog(kUid))
        synced.append(operation.toObject().value("kind").toString());
    EXPECT_TRUE(synced.contains("bookmark")) << synced.join(", ").toStdString();
    EXPECT_TRUE(synced.contains("position")) << synced.join(", ").toStdString();

    forgetSession();
    QTemporaryDir otherHome;
    trustIn(otherHome.path());
    const e2e::ProgramRun second = runOverTls(
        otherHome.path(),
        signIn() +
            QStringList{"click account-card-refresh", "settled", "click account-card-sync",
                        "settled", "click app-settings-back", "books", "open *", "page", "state"} +
            contentsBookmarks() + QStringList{"quit"});
    EXPECT_EQ(settledWithError(second), QStringList());
    EXPECT_EQ(storageMethods(emulator), (QStringList{"OPTIONS", "PUT", "GET"}));
    EXPECT_EQ(second.detail("books", 10), "1: " + kTitle.toStdString());
    const QJsonObject opened = lastState(second);
    EXPECT_EQ(opened.value("lastBlockId"), left.value("lastBlockId"))
        << second.output.toStdString();
    EXPECT_EQ(opened.value("page"), left.value("page"));
    EXPECT_EQ(second.detail("shown bookmark-row-*"), first.detail("shown bookmark-row-*"));
    EXPECT_EQ(library.books(kUid).size(), 1);
}

// A storage host whose CORS policy refuses the page: the upload fails with its error on the
// book's page, and the reservation it made is never completed.
TEST_F(AccountLibraryJourneyTest, ARefusedPreflightFailsTheUploadAndCompletesNothing)
{
    emulator.setPreflightRefused(true);
    const e2e::ProgramRun done = runOverTls(
        home.path(), signIn() + importAndShowInformation() +
                         QStringList{"click book-info-cloud-upload", "settled",
                                     "wait book-info-error", "shown book-info-error",
                                     "label book-info-cloud-status Saved on this device.", "quit"});
    EXPECT_EQ(done.detail("shown book-info-error")
                  .rfind("upload: The book could not be uploaded to your cloud library.", 0),
              0u)
        << done.detail("shown book-info-error");
    EXPECT_EQ(done.detail("settled"), "error: " + done.detail("shown book-info-error"));
    const QList<AccountEmulatorLibrary::Upload> uploads = library.uploads(kUid);
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_FALSE(uploads[0].completed);
    EXPECT_EQ(emulator.object(uploads[0].objectPath), std::nullopt);
    EXPECT_TRUE(emulator.requestsTo("complete").isEmpty());
    EXPECT_EQ(storageMethods(emulator), QStringList{"OPTIONS"});
    EXPECT_TRUE(library.books(kUid).isEmpty());
}

TEST_F(AccountJourneyTest, ARevokedSavedSignInOpensTheLocalLibraryAndAsksForTheCredentials)
{
    signInBeside();
    const std::optional<QString> saved = savedSession();
    emulator.revokeRefreshTokens(kUid);
    emulator.clearLog();
    const e2e::ProgramRun done = run({"ready", "books", "click app-settings-button",
                                      "wait account-card-signin", "shown account-card", "quit"});
    EXPECT_EQ(done.detail("shown account-card"),
              kSignedOutCard.toStdString() + " | Sign in again with your email and password.");
    // One renewal was tried and refused; nothing else was asked of the service.
    EXPECT_EQ(emulator.requestsTo("token").size(), 1);
    EXPECT_EQ(emulator.log().size(), 1);
    // The saved item is left for the user to replace by signing in again.
    EXPECT_EQ(savedSession(), saved);
}

TEST_F(AccountJourneyTest, AnUnreachableServiceAtStartShowsTheOfflineLineUntilACloudActionRenews)
{
    if (!runtimeSwitchesWorkspaces())
        GTEST_SKIP() << "the reader runtime does not switch workspaces yet";
    const QString before = signInBeside();
    // The renewal at start finds no service (its connection drops on the web client's retry
    // too); the next one goes through.
    AccountEmulator::Fault dropped;
    dropped.kind = AccountEmulator::Fault::Kind::Close;
    emulator.failNext("token", dropped);
    emulator.failNext("token", dropped);
    emulator.clearLog();
    const e2e::ProgramRun done =
        run({"ready", "books", "click app-settings-button", "wait account-card-offline",
             "shown account-card", "click account-card-refresh", "gone account-card-offline",
             "wait account-card-refresh", "shown account-card", "quit"});
    const std::string offline = done.detail("shown account-card");
    EXPECT_NE(offline.find("Offline — showing saved local data."), std::string::npos) << offline;
    EXPECT_NE(offline.find(kEmail.toStdString()), std::string::npos) << offline;
    const std::string online = done.detail("shown account-card", 5);
    EXPECT_EQ(online.find("Offline"), std::string::npos) << online;
    EXPECT_NE(online.find(kEmail.toStdString()), std::string::npos) << online;
    // The failed renewal at start (sent twice), then one renewal for the cloud action, which
    // then listed the account's library with the new identity token.
    EXPECT_EQ(emulator.requestsTo("token").size(), 3);
    const QList<AccountEmulator::Request> listed = emulator.requestsTo("/v1/library");
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_TRUE(emulator.authorizes(listed.last()));
    // The renewed session is saved with the refresh token the renewal handed out.
    const std::optional<QString> saved = savedSession();
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(refreshTokenOf(*saved).isEmpty());
    EXPECT_NE(refreshTokenOf(*saved), before);
    EXPECT_FALSE(saved->contains(kPassword));
    // Neither the password, the key nor a token was written to a file of the run.
    QStringList secrets{kPassword, QString::fromLatin1(AccountEmulator::kApiKey), before,
                        refreshTokenOf(*saved)};
    for (const AccountEmulator::Request &request : emulator.log())
        if (const auto bearer = request.header("authorization"))
            secrets.append(QString::fromLatin1(bearer->mid(7)));
    EXPECT_EQ(filesHolding(secrets), QStringList());
    // The run did write there: its libraries and the web view's storage, among others.
    QDirIterator written(home.path(), QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(written.hasNext());
}

TEST_F(AccountJourneyTest, TheLocalLibraryAndTwoAccountsKeepTheirBooksApart)
{
    if (!runtimeSwitchesWorkspaces())
        GTEST_SKIP() << "the reader runtime does not switch workspaces yet";
    forgetSession();
    const QString otherEmail = QStringLiteral("second@example.org");
    emulator.addUser({QStringLiteral("uid-second"), otherEmail, kPassword, 1});
    const QString book = home.path() + "/keeper.epub";
    {
        QFile file(book);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(e2e::journeyEpub()));
    }
    const auto signIn = [](const QString &email) {
        return QStringList{"click account-card-signin",
                           "type account-email " + email,
                           "type account-password " + kPassword,
                           "click account-submit",
                           "wait account-cover-progress",
                           "gone account-cover",
                           "books"};
    };
    // Local: one book. A: starts empty, gets its own copy. Out: the local one only. B: empty.
    const e2e::ProgramRun done =
        run(QStringList{"ready", "click library-welcome-import", "file " + book, "books",
                        "click app-settings-button"} +
            signIn(kEmail) +
            QStringList{"click library-welcome-import", "file " + book, "books",
                        "click app-settings-button", "click account-card-signout",
                        "wait account-cover-progress", "gone account-cover", "books",
                        "click app-settings-button"} +
            signIn(otherEmail) +
            QStringList{"click app-settings-button", "wait account-card-signout",
                        "shown account-card", "quit"});
    QStringList books;
    for (const e2e::StepLine &line : done.steps)
        if (line.step == QLatin1String("books"))
            books.append(line.detail);
    const QString one = "1: " + kTitle;
    EXPECT_EQ(books, (QStringList{one, "0: ", one, one, "0: "}));
    EXPECT_NE(done.detail("shown account-card").find(otherEmail.toStdString()), std::string::npos);
    // Each account's library lives in its own folder.
    EXPECT_TRUE(QDir(accountFolder(kUid)).exists());
    EXPECT_TRUE(QDir(accountFolder(QStringLiteral("uid-second"))).exists());
}

// Identity tokens are renewed before a cloud action uses one that expires within a minute, once
// for the actions that follow, and the renewal's refresh token is the one kept. The harness's
// steady clock stands still, so a token keeps the lifetime it was granted with however slowly
// the machine runs. Each run starts from a saved session, renewed at start with the lifetime of
// the case (later grants last an hour), then refreshes the cloud library and opens the book
// that is only there, which downloads it.
TEST_F(AccountLibraryJourneyTest, CloudActionsNearATokensExpiryShareOneRenewal)
{
    library.addBook(kUid, kTitle, QByteArray::fromStdString(e2e::journeyEpub()));
    struct Case
    {
        const char *lifetime;
        int renewals;
    };
    for (const Case &c : {Case{"59", 1}, Case{"61", 0}}) {
        SCOPED_TRACE(c.lifetime);
        forgetSession();
        signInBeside();
        emulator.setNextTokenLifetime(c.lifetime);
        emulator.clearLog();
        QTemporaryDir device;
        trustIn(device.path());
        const e2e::ProgramRun done =
            runAt(device.path(),
                  {"ready", "books", "click app-settings-button", "click account-card-refresh",
                   "settled", "click app-settings-back", "books", "open *", "page",
                   "key-until library Alt+Left workspace", "settled", "quit"},
                  overTls() + QStringList{"--held-steady-clock"});
        EXPECT_EQ(settledWithError(done), QStringList());
        EXPECT_EQ(done.detail("books", 6), "1: " + kTitle.toStdString());
        // The renewal at start, then one at most, however many cloud calls the run makes.
        EXPECT_EQ(emulator.requestsTo("token").size(), 1 + c.renewals);
        const QList<AccountEmulator::Request> verified = emulator.requestsTo("account");
        const QList<AccountEmulator::Request> listed = emulator.requestsTo("list");
        const QList<AccountEmulator::Request> downloads = emulator.requestsTo("download");
        ASSERT_FALSE(verified.isEmpty());
        ASSERT_EQ(listed.size(), 1);
        ASSERT_EQ(downloads.size(), 1);
        // Both actions carried one live token: the one granted at start, or the one renewed.
        const std::optional<QByteArray> atStart = verified[0].header("authorization");
        EXPECT_TRUE(emulator.authorizes(downloads[0]));
        EXPECT_EQ(listed[0].header("authorization"), downloads[0].header("authorization"));
        EXPECT_EQ(listed[0].header("authorization") != atStart, c.renewals == 1);
        // The newest refresh token is the saved one.
        const std::optional<QString> saved = savedSession();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(refreshTokenOf(*saved), emulator.lastRefreshToken());
        EXPECT_FALSE(saved->contains(kPassword));
    }
}

// Two cloud actions that start while the renewal they both need is on its way wait for that one
// renewal: a second refresh of the cloud library, and the opening of the book the first refresh
// found, which only the cloud has. Every token granted here is due for renewal at once, so each
// cloud action renews, and one that came after the shared renewal would renew again; the renewal
// the two share is held until both wait for it, and then answered or never answered.
class RenewalAtOnceJourneyTest : public AccountLibraryJourneyTest
{
protected:
    void SetUp() override
    {
        AccountLibraryJourneyTest::SetUp();
        library.addBook(kUid, kTitle, QByteArray::fromStdString(e2e::journeyEpub()));
        forgetSession();
        signInBeside();
        emulator.setTokenLifetime("59");
        // The renewals at start and for the first refresh pass; the next one is held.
        using Kind = AccountEmulator::Fault::Kind;
        for (const Kind kind : {Kind::Pass, Kind::Pass, Kind::Held})
            emulator.failNext("token", {kind, 0, {}, {}});
        emulator.clearLog();
    }

    // Both actions started, the second refresh first, and waiting for the held renewal (the
    // refresh's account check and listing, and the book's download); then `after`.
    e2e::ProgramRun runBoth(const QStringList &after,
                            const std::function<void(const e2e::StepLine &)> &onStep = {})
    {
        QTemporaryDir device;
        trustIn(device.path());
        return runAt(device.path(),
                     QStringList{"ready", "books", "click app-settings-button",
                                 "click account-card-refresh", "settled", "click app-settings-back",
                                 "books", "click app-settings-button", "click account-card-refresh",
                                 "click app-settings-back", "open *", "wait book-opening",
                                 "renewal-waiters 3"} +
                         after,
                     overTls() + QStringList{"--held-steady-clock"}, onStep);
    }
};

TEST_F(RenewalAtOnceJourneyTest, TwoCloudActionsAtOnceWaitForOneRenewal)
{
    int heldAtOpening = -1;
    qsizetype renewalsAtOpening = -1;
    int answered = -1;
    const auto releaseOnOpening = [&](const e2e::StepLine &line) {
        if (line.ok && line.step == QLatin1String("renewal-waiters 3")) {
            heldAtOpening = emulator.heldOpen();
            renewalsAtOpening = emulator.requestsTo("token").size();
            answered = emulator.releaseHeld();
        }
    };
    const e2e::ProgramRun done = runBoth(
        {"page", "key-until library Alt+Left workspace", "settled", "quit"}, releaseOnOpening);
    EXPECT_EQ(settledWithError(done), QStringList());
    EXPECT_EQ(done.detail("books", 6), "1: " + kTitle.toStdString());
    // The renewals at start and for the first refresh; then the held one, still out when both
    // actions waited for it, and answered then.
    EXPECT_EQ(heldAtOpening, 1);
    EXPECT_EQ(renewalsAtOpening, 3);
    EXPECT_EQ(answered, 1);
    // The second refresh and the download both went out with the token of the shared renewal,
    // and no renewal came between it and them.
    const QList<AccountEmulator::Request> log = emulator.log();
    const auto listing = [](const AccountEmulator::Request &r) { return r.path == "/v1/library"; };
    const auto listedFirst = std::find_if(log.begin(), log.end(), listing);
    ASSERT_NE(listedFirst, log.end());
    const auto listedAgain = std::find_if(std::next(listedFirst), log.end(), listing);
    const auto download =
        std::find_if(log.begin(), log.end(), [](const AccountEmulator::Request &r) {
            return r.path.endsWith("/download");
        });
    ASSERT_NE(listedAgain, log.end());
    ASSERT_NE(download, log.end());
    const auto last = std::max(listedAgain, download);
    EXPECT_EQ(std::count_if(
                  log.begin(), last,
                  [](const AccountEmulator::Request &r) { return r.path.endsWith("/v1/token"); }),
              3);
    EXPECT_TRUE(emulator.authorizes(*download));
    EXPECT_EQ(listedAgain->header("authorization"), download->header("authorization"));
    EXPECT_NE(listedAgain->header("authorization"), listedFirst->header("authorization"));
    // The newest refresh token is the saved one.
    const std::optional<QString> saved = savedSession();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(refreshTokenOf(*saved), emulator.lastRefreshToken());
}

// The shared renewal never answered: once the wait for it runs out, the actions waiting for it
// fail with the lost connection shown, and neither goes out.
TEST_F(RenewalAtOnceJourneyTest, TwoCloudActionsAtOnceFailWhenTheirRenewalIsNeverAnswered)
{
    const e2e::ProgramRun done = runBoth({"settled", "shown halvo-error", "books", "quit"});
    const std::string lost = "offline: Could not connect. Your local data is unchanged.";
    EXPECT_EQ(done.detail("settled", 12), "error: " + lost);
    EXPECT_EQ(done.detail("shown halvo-error"), lost);
    EXPECT_EQ(done.detail("books", 14), "1: " + kTitle.toStdString());
    EXPECT_EQ(emulator.requestsTo("token").size(), 3);
    EXPECT_EQ(emulator.requestsTo("list").size(), 1);
    EXPECT_TRUE(emulator.requestsTo("download").isEmpty());
}

// Copying the local library's reading data into the account twice: the first copy gives the
// account's copy of a book the local bookmark and highlight, the second adds nothing.
TEST_F(AccountLibraryJourneyTest, CopyingTheLocalReadingDataTwiceAddsNothingTheSecondTime)
{
    const QStringList readInAccount = QStringList{"open *", "page", "highlights #cfaa2c"} +
                                      contentsBookmarks() +
                                      QStringList{"key-until library Alt+Left workspace"};
    const e2e::ProgramRun first = runOverTls(
        home.path(),
        QStringList{"ready", "click library-welcome-import", "file " + book, "books", "open *",
                    "page", "turn PgDown", "turn PgDown", "click reader-bookmark",
                    "property reader-bookmark checked true", "turn PgUp", "turn PgUp",
                    "select-last-line", "click selected-text-color-Yellows", "highlights #cfaa2c",
                    "key-until library Alt+Left workspace", "click app-settings-button"} +
            signInCopying() +
            QStringList{"click app-settings-back", "click library-welcome-import", "file " + book,
                        "books"} +
            readInAccount + QStringList{"quit"});
    QStringList books;
    for (const e2e::StepLine &line : first.steps)
        if (line.step == QLatin1String("books"))
            books.append(line.detail);
    const QString one = "1: " + kTitle;
    EXPECT_EQ(books, (QStringList{one, "0: ", one}));
    const QStringList copied = accountReadingData();
    ASSERT_EQ(copied.filter(QRegularExpression("^book ")).size(), 1)
        << copied.join('\n').toStdString();
    EXPECT_EQ(copied.filter(QRegularExpression("^bookmark ")).size(), 1)
        << copied.join('\n').toStdString();
    EXPECT_EQ(copied.filter(QRegularExpression("^highlight ")).size(), 1)
        << copied.join('\n').toStdString();
    const QString imports = QStringLiteral("SELECT import_id FROM account_imports");
    EXPECT_EQ(e2e::databaseRows(accountDatabase(), imports).size(), 1);

    // The next start is in the account; out to the local library, read on there so that its
    // reading data is no longer what was copied, and in again, copying again.
    const e2e::ProgramRun second = runOverTls(
        home.path(),
        QStringList{"ready", "books", "click app-settings-button", "wait account-card-signout",
                    "click account-card-signout"} +
            kSwitched +
            QStringList{"click app-settings-back", "books", "open *", "page", "turn PgDown",
                        "turn PgDown", "key-until library Alt+Left workspace",
                        "click app-settings-button"} +
            signInCopying() + QStringList{"click app-settings-back", "books"} + readInAccount +
            QStringList{"quit"});
    books.clear();
    for (const e2e::StepLine &line : second.steps)
        if (line.step == QLatin1String("books"))
            books.append(line.detail);
    EXPECT_EQ(books, (QStringList{one, one, one, one, one}));
    // A second import of its own, which found everything already there.
    EXPECT_EQ(e2e::databaseRows(accountDatabase(), imports).size(), 2);
    EXPECT_EQ(accountReadingData(), copied);
}
