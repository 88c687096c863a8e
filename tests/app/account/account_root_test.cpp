#include "account/account_failure.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "core/halvo_controller.h"
#include "emulated_reader_test.h"
#include "event_loop.h"
#include "fake_transport.h"
#include "shell/account_root.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using app::account::AccountRoot;
using testsupport::awaitTask;
using testsupport::FakeTransport;
using testsupport::waitUntil;

namespace {

const QString kLocal = QStringLiteral("local");
const QString kCoverError = QStringLiteral(
    "The account library could not be opened. Your saved data is unchanged. Retry or sign out.");

QJsonObject book(const QString &id)
{
    return {{"id", id}, {"title", "Book " + id}};
}

// One page host opened by the root, with what it was opened for.
struct Workspace
{
    QString name;
    bool hasCloudHandler = false;
    app::CloudHandler cloudHandler;
    QPointer<FakeTransport> page;
};

class AccountRootTest : public accounttest::EmulatedReaderTest
{
protected:
    void SetUp() override
    {
        EmulatedReaderTest::SetUp();
        libraries[kLocal] = QJsonArray{book("local-1")};
    }

    void TearDown() override
    {
        root.reset();
        testsupport::drainEvents();
    }

    // The reader page of one workspace: each workspace keeps its own library, as each account
    // folder keeps its own database, across the times it is opened.
    FakeTransport *page(const QString &name)
    {
        auto *transport = new FakeTransport;
        // The page reports ready once loaded, after the bridge over it exists.
        QTimer::singleShot(0, transport, [transport] { transport->ready(); });
        transport->evaluateResult = QJsonObject{};
        for (const char *type :
             {"close", "ui.controls", "ui.dismiss", "app.book.opened", "app.account.prepareSwitch"})
            transport->respond(QString::fromLatin1(type), QJsonValue());
        transport->respond("app.settings.get", QJsonObject{});
        transport->respond("state.get", QJsonObject{});
        transport->respond("bookmarks.list", QJsonArray{});
        transport->on("app.library", [this, name](const QJsonObject &) {
            return testsupport::FakeReply::value(QJsonObject{{"items", libraries[name]}});
        });
        transport->on("app.account.captureLocal", [this, name](const QJsonObject &) {
            captures.append(name);
            return testsupport::FakeReply::value(QJsonObject{{"source", "local reading data"}});
        });
        transport->on("app.account.importLocal", [this, name](const QJsonObject &command) {
            const QJsonObject &args = command;
            if (refusedImports)
                return testsupport::FakeReply::error("IMPORT", "The copy could not be imported.");
            const QString importId = args.value("importId").toString();
            if (!imports[name].contains(importId)) {
                imports[name].append(importId);
                libraries[name].append(book("copied-" + args.value("source").toString()));
            }
            return testsupport::FakeReply::value(QJsonObject{});
        });
        return transport;
    }

    void build(app::account::AccountConfig configuration)
    {
        app::account::AccountRootSetup setup;
        setup.persistence = app::account::createAccountPersistence(&store);
        setup.scheduler = clock;
        setup.mount = [](app::HalvoController *controller, QWidget *parent) {
            auto *view = new QLabel(controller->accountNamespace.value_or(kLocal), parent);
            view->setObjectName(QStringLiteral("workspace-view"));
            return view;
        };
        setup.createTransport =
            [this](std::optional<QString> accountNamespace,
                   app::CloudHandler handler) -> QCoro::Task<app::ReaderTransport *> {
            const QString name = accountNamespace.value_or(kLocal);
            if (failingWorkspaces.contains(name))
                throw std::runtime_error("The page host could not start.");
            FakeTransport *transport = page(name);
            workspaces.append({name, bool(handler), handler, transport});
            co_return transport;
        };
        root = std::make_unique<AccountRoot>(std::move(configuration), std::move(setup));
        root->resize(400, 300);
        root->show();
    }

    void waitOpen()
    {
        ASSERT_TRUE(waitUntil([this] { return !root->opening() && root->controller(); }))
            << qPrintable(workspaces.isEmpty() || !workspaces.last().page
                              ? QString()
                              : workspaces.last().page->types().join(','));
        testsupport::drainEvents();
        ASSERT_EQ(root->controller()->lastError, std::nullopt)
            << qPrintable(*root->controller()->lastError);
    }

    QString shownWorkspace() const
    {
        auto *view = root->findChild<QLabel *>(QStringLiteral("workspace-view"));
        return view ? view->text() : QString();
    }

    QStringList libraryIds() const
    {
        QStringList ids;
        for (const QJsonObject &item : root->controller()->libraryItems)
            ids.append(item.value("id").toString());
        return ids;
    }

    QString accountNamespace() const { return *root->session().accountNamespace(); }

    QHash<QString, QJsonArray> libraries;
    QHash<QString, QStringList> imports;
    QStringList captures;
    bool refusedImports = false;
    QStringList failingWorkspaces;
    QList<Workspace> workspaces;
    std::unique_ptr<AccountRoot> root;
};

} // namespace

TEST_F(AccountRootTest, ConfigurationsThatCouldLeakATokenAreRefusedBeforeAnythingStarts)
{
    struct Case
    {
        const char *name;
        std::function<void(app::account::AccountConfig &)> change;
    };
    const Case cases[] = {
        {"account interface in the clear",
         [](auto &c) { c.accountApi = QUrl("http://account.example.org"); }},
        {"AI interface in the clear", [](auto &c) { c.aiApi = QUrl("http://ai.example.org"); }},
        {"identity emulator off loopback",
         [](auto &c) { c.identityEmulator = QUrl("http://emulator.example.org:9099"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app::account::AccountConfig configuration = config();
        c.change(configuration);
        EXPECT_THROW(build(configuration), std::invalid_argument);
        EXPECT_EQ(root, nullptr);
    }
    testsupport::drainEvents();
    EXPECT_TRUE(workspaces.isEmpty());
    EXPECT_TRUE(emulator.log().isEmpty());
}

TEST_F(AccountRootTest, WithoutASavedSessionTheLocalWorkspaceOpensWithTheSession)
{
    build(config());
    EXPECT_TRUE(root->covered());
    waitOpen();
    ASSERT_EQ(workspaces.size(), 1);
    EXPECT_EQ(workspaces[0].name, kLocal);
    EXPECT_FALSE(workspaces[0].hasCloudHandler);
    EXPECT_EQ(root->controller()->accountNamespace, std::nullopt);
    EXPECT_EQ(root->controller()->accountSession, &root->session());
    EXPECT_FALSE(root->covered());
    EXPECT_EQ(shownWorkspace(), kLocal);
    EXPECT_EQ(libraryIds(), QStringList{"local-1"});
}

TEST_F(AccountRootTest, SigningInAndOutSwitchesWorkspacesAndLeavesTheLocalLibraryAlone)
{
    build(config());
    waitOpen();
    QPointer<FakeTransport> local = workspaces[0].page;

    awaitTask(root->session().signIn(kEmail, kPassword, false, false));
    waitOpen();
    ASSERT_EQ(workspaces.size(), 2);
    const QString accountSpace = accountNamespace();
    EXPECT_EQ(workspaces[1].name, accountSpace);
    EXPECT_TRUE(workspaces[1].hasCloudHandler);
    EXPECT_EQ(root->controller()->accountNamespace, accountSpace);
    EXPECT_FALSE(root->covered());
    EXPECT_EQ(shownWorkspace(), accountSpace);
    EXPECT_TRUE(libraryIds().isEmpty());
    // The local page was closed for the switch: its reading flushed, its sync stopped.
    EXPECT_EQ(local, nullptr);

    // The account workspace's cloud handler reaches the account service for its namespace.
    emulator.clearLog();
    const QJsonValue listed = awaitTask(workspaces[1].cloudHandler("list", {}));
    EXPECT_EQ(listed.toObject().value("path").toString(), QStringLiteral("/v1/library"));
    EXPECT_EQ(emulator.log().size(), 1);

    awaitTask(root->session().signOut());
    waitOpen();
    ASSERT_EQ(workspaces.size(), 3);
    EXPECT_EQ(workspaces[2].name, kLocal);
    EXPECT_FALSE(workspaces[2].hasCloudHandler);
    EXPECT_EQ(shownWorkspace(), kLocal);
    EXPECT_EQ(libraryIds(), QStringList{"local-1"});
    EXPECT_TRUE(imports.isEmpty());
    // The signed-out workspace's handler no longer reaches the account.
    EXPECT_THROW(awaitTask(workspaces[1].cloudHandler("list", {})), app::account::AccountFailure);
}

TEST_F(AccountRootTest, EveryWorkspaceIsClosedForTheSwitchBeforeTheNextOpens)
{
    build(config());
    waitOpen();
    QPointer<FakeTransport> local = workspaces[0].page;
    QStringList closingOrder;
    QObject::connect(local, &QObject::destroyed, [&] { closingOrder.append("local gone"); });
    local->on("app.account.prepareSwitch", [&](const QJsonObject &) {
        closingOrder.append("local prepared, workspaces " + QString::number(workspaces.size()));
        return testsupport::FakeReply::value(QJsonValue());
    });
    awaitTask(root->session().signIn(kEmail, kPassword, false, false));
    waitOpen();
    EXPECT_EQ(closingOrder, (QStringList{"local prepared, workspaces 1", "local gone"}));
}

TEST_F(AccountRootTest, CopyingTheLocalLibraryImportsItOnceIntoTheAccount)
{
    build(config());
    waitOpen();
    awaitTask(root->session().signIn(kEmail, kPassword, true, false));
    waitOpen();
    ASSERT_EQ(workspaces.size(), 2);
    EXPECT_EQ(captures, QStringList{kLocal});
    const QString accountSpace = accountNamespace();
    FakeTransport *account = workspaces[1].page;
    const auto imported = account->last("app.account.importLocal");
    ASSERT_TRUE(imported);
    const QString source = QStringLiteral("local reading data");
    const QString importId = QString::fromLatin1(
        QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(testsupport::argsOf(imported),
              (QJsonObject{{"source", source}, {"importId", importId}}));
    // The tab is loaded again after the import, so the copied book shows.
    ASSERT_TRUE(waitUntil([&] { return libraryIds() == QStringList{"copied-" + source}; }));

    // A second copy of the same local data brings nothing new.
    awaitTask(root->session().signOut());
    waitOpen();
    awaitTask(root->session().signIn(kEmail, kPassword, true, false));
    waitOpen();
    EXPECT_EQ(imports[accountSpace], QStringList{importId});
    ASSERT_TRUE(waitUntil([&] { return libraryIds() == QStringList{"copied-" + source}; }));
    EXPECT_EQ(libraries[kLocal], QJsonArray{book("local-1")});
}

TEST_F(AccountRootTest, ARefusedCopyRollsTheSignInBackAndKeepsTheLocalLibrary)
{
    build(config());
    waitOpen();
    refusedImports = true;
    EXPECT_THROW(awaitTask(root->session().signIn(kEmail, kPassword, true, false)), std::exception);
    waitOpen();
    EXPECT_EQ(root->session().identity(), std::nullopt);
    EXPECT_EQ(shownWorkspace(), kLocal);
    EXPECT_EQ(root->session().lastError(),
              std::optional<QString>(QStringLiteral("Local reading data could not be copied.")));
    EXPECT_EQ(libraries[kLocal], QJsonArray{book("local-1")});
    EXPECT_TRUE(imports.isEmpty());

    // The same copy, once the account takes it, arrives whole.
    refusedImports = false;
    awaitTask(root->session().signIn(kEmail, kPassword, true, false));
    waitOpen();
    ASSERT_TRUE(
        waitUntil([&] { return libraryIds() == QStringList{"copied-local reading data"}; }));
}

TEST_F(AccountRootTest, CopyingRefusesWhenTheLocalLibraryIsNotOpen)
{
    build(config());
    waitOpen();
    awaitTask(root->session().signIn(kEmail, kPassword, false, false));
    waitOpen();
    // Signed in, the session itself refuses the copy; the capture refuses any account workspace.
    const auto failure = [&]() -> std::optional<app::account::AccountFailure> {
        try {
            awaitTask(root->session().signIn(kEmail, kPassword, true, false));
        } catch (const app::account::AccountFailure &f) {
            return f;
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              QStringLiteral("Local data can only be copied while signed out."));
    EXPECT_TRUE(captures.isEmpty());
}

TEST_F(AccountRootTest, ASavedSessionReopensTheAccountWorkspaceAtStart)
{
    build(config());
    waitOpen();
    awaitTask(root->session().signIn(kEmail, kPassword, false, false));
    waitOpen();
    const QString accountSpace = accountNamespace();
    root.reset();
    workspaces.clear();

    build(config());
    waitOpen();
    ASSERT_EQ(workspaces.size(), 1);
    EXPECT_EQ(workspaces[0].name, accountSpace);
    EXPECT_TRUE(workspaces[0].hasCloudHandler);
    EXPECT_EQ(shownWorkspace(), accountSpace);

    // Offline at start: the account's workspace still opens, with its saved local data.
    root.reset();
    workspaces.clear();
    emulator.stop();
    build(config());
    waitOpen();
    ASSERT_EQ(workspaces.size(), 1);
    EXPECT_EQ(workspaces[0].name, accountSpace);
    EXPECT_TRUE(root->session().offline());
    EXPECT_FALSE(root->covered());
}

TEST_F(AccountRootTest, AWorkspaceThatCannotOpenShowsTheCoverAndRetryReopensIt)
{
    failingWorkspaces.append(kLocal);
    build(config());
    ASSERT_TRUE(waitUntil([&] { return !root->opening(); }));
    EXPECT_EQ(root->error(), kCoverError);
    EXPECT_EQ(root->controller(), nullptr);
    EXPECT_TRUE(root->covered());
    auto *cover = root->findChild<QWidget *>(QStringLiteral("account-cover"));
    auto *text = root->findChild<QLabel *>(QStringLiteral("account-cover-error"));
    ASSERT_TRUE(cover && text);
    EXPECT_TRUE(cover->isVisible());
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), kCoverError);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);

    failingWorkspaces.clear();
    root->findChild<QPushButton *>(QStringLiteral("account-cover-retry"))->click();
    waitOpen();
    EXPECT_EQ(root->error(), std::nullopt);
    ASSERT_EQ(workspaces.size(), 1);
    EXPECT_EQ(workspaces[0].name, kLocal);
    EXPECT_FALSE(root->covered());
    EXPECT_FALSE(cover->isVisible());
    EXPECT_EQ(shownWorkspace(), kLocal);
}

TEST_F(AccountRootTest, WhileCoveredTheWorkspaceTakesNoPointerAndIsNotReadOut)
{
    build(config());
    waitOpen();
    // What assistive technology and the pointer were told of the shown workspace at every
    // change of what the root shows.
    struct Seen
    {
        bool covered;
        bool invisible;
        int children;
        bool transparent;
    };
    QList<Seen> seen;
    QObject::connect(root.get(), &AccountRoot::shownChanged, [&] {
        auto *holder = root->findChild<QWidget *>(QStringLiteral("account-workspace"));
        if (!holder)
            return;
        QAccessibleInterface *readOut = QAccessible::queryAccessibleInterface(holder);
        ASSERT_NE(readOut, nullptr);
        seen.append({root->covered(), bool(readOut->state().invisible), readOut->childCount(),
                     holder->testAttribute(Qt::WA_TransparentForMouseEvents)});
    });
    awaitTask(root->session().signIn(kEmail, kPassword, false, false));
    waitOpen();
    bool wasCovered = false;
    for (const Seen &each : seen) {
        wasCovered = wasCovered || each.covered;
        EXPECT_EQ(each.invisible, each.covered);
        EXPECT_EQ(each.transparent, each.covered);
        if (each.covered)
            EXPECT_EQ(each.children, 0);
        else
            EXPECT_GT(each.children, 0);
    }
    EXPECT_TRUE(wasCovered);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.last().covered);
}
