#pragma once

#include "account/session/account_session.h"
#include "platform/webview/native_reader_transport.h"
#include "shell/reader_app.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QProgressBar;

namespace app {
class HalvoController;
class ReaderTransport;
class Scheduler;
} // namespace app

namespace app::account {

// Starts the page host of one workspace: the local one has neither a namespace nor a handler.
using WorkspaceTransportFactory = std::function<QCoro::Task<ReaderTransport *>(
    std::optional<QString> accountNamespace, CloudHandler cloudHandler)>;

// What the account root is built from besides its configuration.
struct AccountRootSetup
{
    std::unique_ptr<AccountPersistence> persistence;
    WorkspaceTransportFactory createTransport;
    // The application's view around a workspace's controller.
    RootViewFactory mount;
    std::shared_ptr<Scheduler> scheduler;
    AccountTimeLimits limits;
};

// The root view of account mode: it owns the one account session and at most one workspace
// (page host, bridge, controller and its application view) at a time, the local one or an
// account's, and replaces it whenever the session changes. A cover hides the workspace while it
// is being replaced and when opening it failed.
class AccountRoot final : public QWidget
{
    Q_OBJECT

public:
    // Throws std::invalid_argument for a configuration that could leak a token.
    AccountRoot(AccountConfig config, AccountRootSetup setup, QWidget *parent = nullptr);
    ~AccountRoot() override;

    AccountSession &session() { return *session_; }
    HalvoController *controller() const { return controller_; }
    bool opening() const { return opening_; }
    const std::optional<QString> &error() const { return error_; }
    bool covered() const;

    // Replaces the workspace by the one of `identity` (the local one for none) and imports the
    // copied local reading data into it when a source is given.
    QCoro::Task<> openWorkspace(std::optional<AccountIdentity> identity,
                                std::optional<QString> source);

signals:
    // After every change of what the root shows.
    void shownChanged();

private:
    QCoro::Task<> start();
    QCoro::Task<> replaceWorkspace(std::optional<AccountIdentity> identity,
                                   std::optional<QString> source);
    QCoro::Task<std::optional<QString>> captureLocal();
    CloudHandler cloudHandlerFor(const QString &accountNamespace);
    void sessionChanged();
    void dropController();
    void rebuild();
    QWidget *buildCover();

    const AccountConfig config_;
    AccountRootSetup setup_;
    std::unique_ptr<AccountSession> session_;
    HalvoController *controller_ = nullptr;
    QPointer<QWidget> appView_;
    bool opening_ = true;
    std::optional<QString> error_;
    bool ready_ = false;
    QWidget *cover_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QWidget *failure_ = nullptr;
    QLabel *errorText_ = nullptr;
};

} // namespace app::account
