#include "account/account_settings.h"

#include "account/account_fields.h"
#include "account/session/account_session.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/error_label.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/theme_style.h"
#include "ui/wrap_row.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <detach.h>

#include <functional>

namespace app::account {

namespace {

const char kSignedOut[] = "Signed out — local library";
const char kSignedOutLine[] =
    "Sign in to open a separate account library. Your local library stays on this device.";
// The trailing space is the card's own text.
const char kSignedInLine[] =
    "Books imported into this account are uploaded when storage is available. Other devices "
    "download books when opened. Highlights, notes, bookmarks and reading positions sync while "
    "this account has cloud access. ";
const char kOffline[] = "Offline — showing saved local data.";

QLabel *cardText(const QString &text, shell::TextRole role, const shell::TessikTheme &theme,
                 const char *name = nullptr)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    shell::applyTextStyle(label, role, theme);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

AccountSession *accountSessionOf(const HalvoController &controller)
{
    return dynamic_cast<AccountSession *>(controller.accountSession);
}

AccountSettings::AccountSettings(HalvoController &controller, const shell::TessikTheme &theme,
                                 QWidget *parent)
    : QFrame(parent)
    , controller_(controller)
    , session_(*accountSessionOf(controller))
    , theme_(theme)
{
    setObjectName(QStringLiteral("account-card"));
    setProperty(shell::kCardProperty, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    redraw();
    connect(&session_, &AccountSession::changed, this, &AccountSettings::scheduleRedraw);
    connect(&controller_, &HalvoController::changed, this, &AccountSettings::scheduleRedraw);
}

void AccountSettings::scheduleRedraw()
{
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    // On a later turn, so that a button whose click started an action is not deleted while its
    // own signal runs.
    QMetaObject::invokeMethod(this, &AccountSettings::redraw, Qt::QueuedConnection);
}

void AccountSettings::redraw()
{
    redrawQueued_ = false;
    delete content_;
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const std::optional<AccountIdentity> &identity = session_.identity();
    column->addWidget(cardText(QStringLiteral("Account"), shell::TextRole::TitleLarge, theme_,
                               "account-card-title"));
    column->addWidget(cardText(identity ? identity->email : QString::fromUtf8(kSignedOut),
                               shell::TextRole::TitleMedium, theme_, "account-card-email"));
    column->addWidget(cardText(QString::fromUtf8(identity ? kSignedInLine : kSignedOutLine),
                               shell::TextRole::BodyMedium, theme_, "account-card-description"));
    if (session_.offline())
        column->addWidget(cardText(QString::fromUtf8(kOffline), shell::TextRole::BodyMedium, theme_,
                                   "account-card-offline"));
    if (const std::optional<QString> &error = session_.lastError()) {
        QLabel *text = shell::errorLabel(QStringLiteral("account-card-error"), theme_);
        showError(text, error);
        column->addWidget(text);
    }
    addButtons(column);
}

void AccountSettings::addButtons(QVBoxLayout *column)
{
    auto *row = new shell::WrapRow(8);
    column->addSpacing(4);
    column->addLayout(row);
    const bool busy = session_.busy();
    auto add = [&](const char *action, const QString &text, const QString &variant, bool enabled,
                   std::function<void()> run) {
        QPushButton *button = shell::panelButton(text, variant);
        button->setObjectName(QStringLiteral("account-card-") + QString::fromLatin1(action));
        button->setEnabled(enabled);
        connect(button, &QPushButton::clicked, this, std::move(run));
        row->addWidget(button);
    };
    HalvoController &controller = controller_;
    if (!session_.identity()) {
        add("signin", QStringLiteral("Sign in"), QStringLiteral("filled"), !busy, [&controller] {
            shell::startAction(controller, controller.overlay(QStringLiteral("account-signin")));
        });
        return;
    }
    const bool free = !busy && !controller.mutating;
    const QString outlined = QStringLiteral("outlined");
    add("export", QStringLiteral("Export reading data"), outlined, free, [&controller] {
        shell::startAction(controller,
                           controller.appMutation(QStringLiteral("app.backup.export"), {}));
    });
    add("sync", QStringLiteral("Sync reading data"), outlined, free, [&controller] {
        shell::startAction(controller, controller.syncReadingData(QStringLiteral("run")));
    });
    add("recovery", QStringLiteral("Export recovered edits"), outlined, free, [&controller] {
        shell::startAction(controller, controller.syncReadingData(QStringLiteral("recovery")));
    });
    add("refresh", QStringLiteral("Refresh cloud library"), outlined, free, [&controller] {
        shell::startAction(controller, controller.cloudLibraryAction(QStringLiteral("refresh")));
    });
    add("cloud-export", QStringLiteral("Export cloud library metadata"), outlined, free,
        [&controller] {
            shell::startAction(controller, controller.cloudLibraryAction(QStringLiteral("export")));
        });
    AccountSession &session = session_;
    add("signout", QStringLiteral("Sign out"), outlined, !busy, [&session] {
        // The card shows the session's last error; nothing more to report here.
        channels::detach(session.signOut(), [](const QString &) {});
    });
    add("delete", QStringLiteral("Delete account"), QStringLiteral("text"), free, [&controller] {
        shell::startAction(controller, controller.overlay(QStringLiteral("account-delete")));
    });
}

} // namespace app::account
