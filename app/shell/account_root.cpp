#include "shell/account_root.h"

#include "account/account_failure.h"
#include "account/workspace_accessibility.h"
#include "core/completer.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_transport.h"
#include "shell/reader_app.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QCryptographicHash>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <detach.h>

#include <exception>

namespace app::account {

namespace {

constexpr int kCoverTextWidth = 420;
const char kCoverError[] =
    "The account library could not be opened. Your saved data is unchanged. Retry or sign out.";

// The identical copy source always gets the same import id, so importing it twice adds nothing.
QString importIdOf(const QString &source)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Resumes once the event loop has drawn what was rebuilt before it.
QCoro::Task<> endOfFrame(QObject *context)
{
    Completer<bool> drawn;
    QTimer::singleShot(0, context, [drawn] { drawn.complete(true); });
    co_await drawn.settled();
}

void ignoreFailure(QCoro::Task<> task)
{
    // The cover or the session shows these failures; nothing more to report.
    channels::detach(std::move(task), [](const QString &) {});
}

} // namespace

AccountRoot::AccountRoot(AccountConfig config, AccountRootSetup setup, QWidget *parent)
    : QWidget(parent)
    , config_((checkAccountConfig(config), std::move(config)))
    , setup_(std::move(setup))
{
    setObjectName(QStringLiteral("account-root"));
    session_ = std::make_unique<AccountSession>(config_, std::move(setup_.persistence),
                                                setup_.scheduler, setup_.limits);
    connect(session_.get(), &AccountSession::changed, this, &AccountRoot::sessionChanged);
    session_->setWorkspaceOpener(
        [this](std::optional<AccountIdentity> identity, std::optional<QString> source) {
            return openWorkspace(std::move(identity), std::move(source));
        });
    session_->setCaptureLocal([this] { return captureLocal(); });

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    cover_ = buildCover();
    layout->addWidget(cover_, 0, 0);
    rebuild();
    ignoreFailure(start());
}

AccountRoot::~AccountRoot()
{
    disconnect(session_.get(), nullptr, this, nullptr);
    dropController();
    session_->dispose();
}

QWidget *AccountRoot::buildCover()
{
    auto *cover = new QWidget(this);
    cover->setObjectName(QStringLiteral("account-cover"));
    cover->setAutoFillBackground(true);
    cover->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // Its own application frame: the workspace's theme may not exist yet.
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
    shell::applyTheme(cover, theme);
    auto *column = new QVBoxLayout(cover);
    column->addStretch();
    progress_ = new QProgressBar(cover);
    progress_->setObjectName(QStringLiteral("account-cover-progress"));
    progress_->setRange(0, 0);
    column->addWidget(progress_, 0, Qt::AlignCenter);

    failure_ = new QWidget(cover);
    // A fixed width lets the wrapped text take the lines it needs.
    failure_->setFixedWidth(kCoverTextWidth);
    auto *failureColumn = new QVBoxLayout(failure_);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    failureColumn->setSpacing(16);
    errorText_ = shell::plainLabel(QString::fromLatin1(kCoverError), failure_);
    errorText_->setObjectName(QStringLiteral("account-cover-error"));
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    shell::applyTextStyle(errorText_, shell::TextRole::BodyLarge, theme);
    // Laid out before it is shown: the lines the wrapped text needs at its width.
    errorText_->setMinimumHeight(errorText_->heightForWidth(kCoverTextWidth));
    failureColumn->addWidget(errorText_);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton *retry = shell::panelButton(QStringLiteral("Retry"), QStringLiteral("filled"));
    retry->setObjectName(QStringLiteral("account-cover-retry"));
    QPushButton *signOut =
        shell::panelButton(QStringLiteral("Sign out"), QStringLiteral("outlined"));
    signOut->setObjectName(QStringLiteral("account-cover-sign-out"));
    buttons->addStretch(1);
    buttons->addWidget(retry);
    buttons->addWidget(signOut);
    buttons->addStretch(1);
    failureColumn->addLayout(buttons);
    column->addWidget(failure_, 0, Qt::AlignHCenter);
    column->addStretch();

    connect(retry, &QPushButton::clicked, this,
            [this] { ignoreFailure(openWorkspace(session_->identity(), std::nullopt)); });
    connect(signOut, &QPushButton::clicked, this, [this] { ignoreFailure(session_->signOut()); });
    return cover;
}

bool AccountRoot::covered() const
{
    return opening_ || error_ || !controller_ ||
           controller_->accountNamespace != session_->accountNamespace();
}

QCoro::Task<> AccountRoot::start()
{
    QPointer<AccountRoot> self(this);
    try {
        co_await session_->restore();
    } catch (...) {
        // A failed restore ends signed out or offline; the session records why.
    }
    if (!self)
        co_return;
    co_await openWorkspace(session_->identity(), std::nullopt);
}

QCoro::Task<> AccountRoot::openWorkspace(std::optional<AccountIdentity> identity,
                                         std::optional<QString> source)
{
    QPointer<AccountRoot> self(this);
    opening_ = true;
    error_.reset();
    rebuild();
    std::exception_ptr failure;
    try {
        co_await replaceWorkspace(std::move(identity), std::move(source));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (failure)
        error_ = QString::fromLatin1(kCoverError);
    opening_ = false;
    rebuild();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AccountRoot::replaceWorkspace(std::optional<AccountIdentity> identity,
                                            std::optional<QString> source)
{
    QPointer<AccountRoot> self(this);
    if (QPointer<HalvoController> old = controller_) {
        co_await old->closeWorkspace();
        if (!self)
            co_return;
        dropController();
        rebuild();
        co_await endOfFrame(this);
        if (!self)
            co_return;
    }
    std::optional<QString> accountNamespace;
    CloudHandler handler;
    if (identity) {
        accountNamespace = identity->accountNamespace();
        handler = cloudHandlerFor(*accountNamespace);
    }
    ReaderTransport *transport = co_await setup_.createTransport(accountNamespace, handler);
    if (!self) {
        delete transport;
        co_return;
    }
    HalvoControllerOptions options;
    options.accountNamespace = accountNamespace;
    options.accountSession = session_.get();
    // A child of the root, so that whoever looks for the window's controller finds this one.
    HalvoController *controller =
        createWorkspaceController(transport, std::move(options), setup_.scheduler, this);
    controller_ = controller;
    QCoro::Task<> startUp = controller->initialize();
    rebuild();
    co_await startUp;
    if (!self)
        co_return;
    if (controller_ != controller || controller->lastError)
        throw failures::workspaceNotOpened();
    if (!source)
        co_return;
    QJsonObject args;
    args.insert(QStringLiteral("source"), *source);
    args.insert(QStringLiteral("importId"), importIdOf(*source));
    // Straight through the bridge: the controller's command wrapper records a refusal as its
    // own error and carries on, which would open an account without the copy the user asked for.
    // A refusal fails the move, so the sign-in is rolled back and says why.
    bool imported = true;
    try {
        co_await controller->bridge->command(QStringLiteral("app.account.importLocal"),
                                             std::move(args));
    } catch (const std::exception &) {
        imported = false;
    }
    if (!imported)
        throw failures::copyFailed();
    if (!self)
        co_return;
    co_await controller->refreshTab();
}

QCoro::Task<std::optional<QString>> AccountRoot::captureLocal()
{
    if (!controller_ || controller_->accountNamespace)
        throw failures::copyNeedsLocalLibrary();
    QJsonObject args;
    args.insert(QStringLiteral("confirm"), true);
    const QJsonObject reply =
        co_await controller_->appRequest(QStringLiteral("app.account.captureLocal"), args);
    const QJsonValue source = reply.value(QLatin1String("source"));
    if (!source.isString())
        co_return std::nullopt;
    co_return source.toString();
}

CloudHandler AccountRoot::cloudHandlerFor(const QString &accountNamespace)
{
    QPointer<AccountSession> session(session_.get());
    return [session, accountNamespace](QString operation,
                                       QJsonObject options) -> QCoro::Task<QJsonValue> {
        if (!session)
            throw failures::workspaceChanged();
        co_return QJsonValue(
            co_await session->library(accountNamespace, std::move(operation), std::move(options)));
    };
}

void AccountRoot::sessionChanged()
{
    const bool nowReady = !session_->busy() && session_->identity().has_value();
    if (nowReady && !ready_ && controller_)
        ignoreFailure(controller_->refreshLibrary());
    ready_ = nowReady;
    rebuild();
}

void AccountRoot::dropController()
{
    delete appView_;
    delete std::exchange(controller_, nullptr);
}

void AccountRoot::rebuild()
{
    auto *layout = static_cast<QGridLayout *>(this->layout());
    if (controller_ && !appView_) {
        // The holder is marked before the view is built in it, so that assistive technology
        // asks the cover's rule for it from the first question on.
        auto *holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("account-workspace"));
        markCoverable(holder);
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(setup_.mount(controller_, holder));
        appView_ = holder;
        layout->addWidget(appView_, 0, 0);
    }
    const bool hide = covered();
    if (appView_) {
        // Under the cover the workspace is stale or half-built: it takes no pointer input and
        // assistive technology does not read it.
        appView_->setAttribute(Qt::WA_TransparentForMouseEvents, hide);
        setCovered(appView_, hide);
    }
    progress_->setVisible(!error_);
    failure_->setVisible(error_.has_value());
    cover_->setVisible(hide);
    cover_->raise();
    emit shownChanged();
}

} // namespace app::account
