#include "account/account_delete_panel.h"
#include "account/account_form.h"
#include "account/account_settings.h"
#include "account/password_reset_panel.h"
#include "account/session/account_session.h"
#include "await_task.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "emulated_reader_test.h"
#include "event_loop.h"
#include "fake_transport.h"
#include "settings/app_settings_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using app::account::AccountIdentity;
using app::account::AccountSession;
using testsupport::AccountEmulator;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// The account screens over a real session against the emulator, inside a workspace controller
// that borrows it, as the account root builds them.
class AccountScreensTest : public accounttest::EmulatedReaderTest
{
protected:
    void SetUp() override
    {
        EmulatedReaderTest::SetUp();
        build();
    }

    // A session as the account root builds it, and a workspace controller borrowing it.
    void build()
    {
        controller.reset();
        session.reset();
        session = std::make_unique<AccountSession>(
            config(), app::account::createAccountPersistence(&store), clock);
        session->setWorkspaceOpener(
            [this](std::optional<AccountIdentity>, std::optional<QString>) -> QCoro::Task<> {
                if (holdWorkspace)
                    co_await *holdWorkspace;
            });
        app::HalvoControllerOptions options;
        options.accountSession = session.get();
        controller = std::make_unique<app::HalvoController>(
            new app::ReaderBridge(new testsupport::FakeTransport, clock), std::move(options));
    }

    void TearDown() override
    {
        shown.reset();
        controller.reset();
        session.reset();
        testsupport::drainEvents();
    }

    template<typename T> T *find(const char *name) const
    {
        return shown->findChild<T *>(QString::fromLatin1(name));
    }
    QString text(const char *name) const
    {
        auto *label = find<QLabel>(name);
        return label && label->isVisibleTo(shown.get()) ? label->text() : QString();
    }
    void show(QWidget *widget)
    {
        shown.reset(widget);
        shown->resize(480, 640);
        shown->show();
        testsupport::drainEvents();
    }
    // The form's fields filled the way a person types them.
    void fill(const char *emailField, const QString &email, const char *passwordField = nullptr,
              const QString &password = {})
    {
        QTest::keyClicks(find<QLineEdit>(emailField), email);
        if (passwordField)
            QTest::keyClicks(find<QLineEdit>(passwordField), password);
    }

    std::optional<app::Completer<bool>> holdWorkspace;
    std::unique_ptr<AccountSession> session;
    std::unique_ptr<app::HalvoController> controller;
    std::unique_ptr<QWidget> shown;
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
};

} // namespace

TEST_F(AccountScreensTest, TheCardFollowsTheSessionAndTheControllersActions)
{
    show(new app::account::AccountSettings(*controller, theme));
    EXPECT_EQ(text("account-card-email"), "Signed out — local library");
    EXPECT_EQ(text("account-card-description"),
              "Sign in to open a separate account library. Your local library stays on this "
              "device.");
    EXPECT_EQ(shown->findChildren<QPushButton *>().size(), 1);
    ASSERT_NE(find<QPushButton>("account-card-signin"), nullptr);
    EXPECT_TRUE(find<QPushButton>("account-card-signin")->isEnabled());

    // While the sign-in switches workspaces the session is busy: "Sign in" waits.
    holdWorkspace.emplace();
    QCoro::Task<> signingIn = session->signIn(kEmail, kPassword, false, false);
    ASSERT_TRUE(waitUntil([&] {
        auto *button = find<QPushButton>("account-card-signin");
        return button && !button->isEnabled();
    }));
    holdWorkspace->complete(true);
    awaitTask(signingIn);
    ASSERT_TRUE(waitUntil([&] { return text("account-card-email") == kEmail; }));
    EXPECT_EQ(text("account-card-description"),
              "Books imported into this account are uploaded when storage is available. Other "
              "devices download books when opened. Highlights, notes, bookmarks and reading "
              "positions sync while this account has cloud access. ");
    EXPECT_EQ(text("account-card-offline"), "");
    const QStringList actions{"export",       "sync",    "recovery", "refresh",
                              "cloud-export", "signout", "delete"};
    QStringList names;
    for (QPushButton *button : shown->findChildren<QPushButton *>()) {
        names.append(button->objectName().mid(QStringLiteral("account-card-").size()));
        EXPECT_TRUE(button->isEnabled()) << qPrintable(button->objectName());
    }
    EXPECT_EQ(names, actions);

    // A mutating action leaves only "Sign out" usable.
    controller->mutating = true;
    emit controller->changed();
    ASSERT_TRUE(waitUntil([&] {
        auto *button = find<QPushButton>("account-card-export");
        return button && !button->isEnabled();
    }));
    for (QPushButton *button : shown->findChildren<QPushButton *>())
        EXPECT_EQ(button->isEnabled(), button->objectName() == "account-card-signout")
            << qPrintable(button->objectName());
}

TEST_F(AccountScreensTest, TheCardShowsTheOfflineLineAndTheSessionsErrorAsPlainText)
{
    awaitTask(session->signIn(kEmail, kPassword, false, false));
    // The next run cannot reach the services: the saved identity opens offline.
    emulator.stop();
    build();
    awaitTask(session->restore());
    ASSERT_TRUE(session->offline());
    show(new app::account::AccountSettings(*controller, theme));
    EXPECT_EQ(text("account-card-email"), kEmail);
    EXPECT_EQ(text("account-card-offline"), "Offline — showing saved local data.");
    EXPECT_EQ(text("account-card-error"), "");

    try {
        awaitTask(
            session->signIn(QStringLiteral("<b>other</b>@example.org"), kPassword, false, false));
    } catch (...) {
    }
    ASSERT_TRUE(session->lastError().has_value());
    ASSERT_TRUE(waitUntil([&] { return text("account-card-error") == *session->lastError(); }));
    EXPECT_EQ(find<QLabel>("account-card-error")->textFormat(), Qt::PlainText);
}

TEST_F(AccountScreensTest, TheSignInFormShowsWhyASignInFailedAndOpensForUseAgain)
{
    struct Case
    {
        const char *name;
        QString email;
        QString password;
        // The form's fallback when the session refused before starting; none: the session's
        // own text of the failed sign-in.
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"wrong password", kEmail, QStringLiteral("wrong"), std::nullopt},
        {"no password", kEmail, QString(),
         QStringLiteral("The account request could not be completed.")},
        {"markup as address", QStringLiteral("<img src=x>"), QString(),
         QStringLiteral("The account request could not be completed.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build();
        show(new app::account::AccountForm(
            *session, false, [] {}, [] {}, theme));
        fill("account-email", c.email, "account-password", c.password);
        find<QPushButton>("account-submit")->click();
        ASSERT_TRUE(waitUntil([&] { return !text("account-error").isEmpty(); }));
        ASSERT_EQ(session->lastError().has_value(), !c.error.has_value());
        EXPECT_EQ(text("account-error"), c.error ? *c.error : *session->lastError());
        EXPECT_EQ(find<QLabel>("account-error")->textFormat(), Qt::PlainText);
        for (const char *name : {"account-email", "account-password", "account-submit",
                                 "account-copy-local", "account-forgot", "account-cancel"})
            EXPECT_TRUE(shown->findChild<QWidget *>(name)->isEnabled()) << name;
        EXPECT_EQ(find<QPushButton>("account-submit")->text(), "Sign in");
        EXPECT_FALSE(session->identity().has_value());
    }
}

TEST_F(AccountScreensTest, WhileASignInRunsOnlyCancelWorksAndEnterSendsNothingMore)
{
    bool cancelled = false;
    show(new app::account::AccountForm(
        *session, false, [&cancelled] { cancelled = true; }, [] {}, theme));
    fill("account-email", kEmail, "account-password", kPassword);
    holdWorkspace.emplace();
    QTest::keyClick(find<QLineEdit>("account-password"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return session->busy(); }));
    ASSERT_TRUE(waitUntil([&] { return !find<QPushButton>("account-submit")->isEnabled(); }));
    EXPECT_EQ(find<QPushButton>("account-submit")->text(), "Signing in…");
    for (const char *name :
         {"account-email", "account-password", "account-copy-local", "account-forgot"})
        EXPECT_FALSE(shown->findChild<QWidget *>(name)->isEnabled()) << name;
    // Even an Enter that reaches the field sends nothing more.
    find<QLineEdit>("account-password")->setEnabled(true);
    QTest::keyClick(find<QLineEdit>("account-password"), Qt::Key_Return);
    find<QPushButton>("account-cancel")->click();
    EXPECT_TRUE(cancelled);
    holdWorkspace->complete(true);
    ASSERT_TRUE(waitUntil([&] { return !session->busy(); }));
    EXPECT_EQ(emulator.requestsTo("signIn").size(), 1);
}

TEST_F(AccountScreensTest, TheCreateFormHasNoForgotLinkAndNeverStartsASignIn)
{
    show(new app::account::AccountForm(
        *session, true, [] {}, {}, theme));
    EXPECT_EQ(find<QPushButton>("account-forgot"), nullptr);
    EXPECT_EQ(find<QPushButton>("account-submit")->text(), "Create account");
    EXPECT_EQ(find<QLineEdit>("account-password")->property("autofillHint"), "newPassword");
    EXPECT_EQ(find<QLineEdit>("account-password")->echoMode(), QLineEdit::Password);
    fill("account-email", QStringLiteral("new@example.org"), "account-password", kPassword);
    find<QPushButton>("account-submit")->click();
    ASSERT_TRUE(waitUntil([&] { return !text("account-error").isEmpty(); }));
    EXPECT_TRUE(emulator.requestsTo("signIn").isEmpty());
    EXPECT_FALSE(session->identity().has_value());
}

TEST_F(AccountScreensTest, AResetReadsTheSameForEveryAddressAndAFailureLetsTheUserRetry)
{
    struct Case
    {
        const char *name;
        QString email;
        std::optional<AccountEmulator::Fault> fault;
        QString error;
    };
    AccountEmulator::Fault down;
    down.status = 503;
    down.body = R"({"error":{"code":503,"message":"UNAVAILABLE"}})";
    const Case cases[] = {
        {"an account's address", kEmail, std::nullopt, QString()},
        {"an address without an account", QStringLiteral("nobody@example.org"), std::nullopt,
         QString()},
        {"service unavailable", kEmail, down, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        show(new app::account::PasswordResetForm(
            *session, [&done] { done = true; }, theme));
        EXPECT_EQ(text("account-reset-text"),
                  "Enter your account email. We will send a link to choose a new password.");
        EXPECT_EQ(find<QPushButton>("account-reset-cancel")->text(), "Cancel");
        if (c.fault)
            emulator.failNext("sendOobCode", *c.fault);
        fill("account-reset-email", c.email);
        QTest::keyClick(find<QLineEdit>("account-reset-email"), Qt::Key_Return);
        if (c.fault) {
            ASSERT_TRUE(waitUntil([&] { return !text("account-reset-error").isEmpty(); }));
            EXPECT_TRUE(find<QLineEdit>("account-reset-email")->isEnabled());
            EXPECT_EQ(find<QPushButton>("account-reset-submit")->text(), "Send reset link");
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return text("account-reset-text").startsWith("If"); }));
        EXPECT_EQ(text("account-reset-text"),
                  "If an account uses this address, a reset link is on its way. Open it, "
                  "choose a new password, then sign in.");
        EXPECT_FALSE(find<QLineEdit>("account-reset-email")->isVisibleTo(shown.get()));
        EXPECT_EQ(find<QPushButton>("account-reset-cancel")->text(), "Back to sign in");
        find<QPushButton>("account-reset-cancel")->click();
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(emulator.mails(), QStringList{kEmail});
}

TEST_F(AccountScreensTest, AWrongPasswordInTheDeletePanelKeepsTheAccountAndEnablesItAgain)
{
    awaitTask(session->signIn(kEmail, kPassword, false, false));
    show(new app::account::AccountDeletePanel(*controller, theme));
    EXPECT_EQ(text("account-delete-email"), kEmail);
    QTest::keyClicks(find<QLineEdit>("account-delete-password"), QStringLiteral("wrong"));
    find<QPushButton>("account-delete-submit")->click();
    EXPECT_EQ(find<QPushButton>("account-delete-submit")->text(), "Deleting…");
    EXPECT_FALSE(find<QPushButton>("account-delete-cancel")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !text("account-delete-error").isEmpty(); }));
    EXPECT_EQ(text("account-delete-error"), "That password is incorrect.");
    for (const char *name :
         {"account-delete-password", "account-delete-submit", "account-delete-cancel"})
        EXPECT_TRUE(shown->findChild<QWidget *>(name)->isEnabled()) << name;
    EXPECT_EQ(find<QPushButton>("account-delete-submit")->text(), "Delete account");
    EXPECT_TRUE(emulator.hasUser(kUid));
    EXPECT_EQ(session->identity()->uid, kUid);
}

TEST_F(AccountScreensTest, TheSettingsPageCarriesTheCardOnlyInAccountMode)
{
    show(new shell::AppSettingsView(*controller, theme));
    EXPECT_NE(find<QFrame>("account-card"), nullptr);

    auto *local =
        new app::HalvoController(new app::ReaderBridge(new testsupport::FakeTransport, clock), {});
    show(new shell::AppSettingsView(*local, theme));
    EXPECT_EQ(find<QFrame>("account-card"), nullptr);
    shown.reset();
    delete local;
}
