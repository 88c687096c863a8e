#include "account/account_delete_panel.h"

#include "account/account_failure.h"
#include "account/account_fields.h"
#include "account/account_settings.h"
#include "account/session/account_session.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/error_label.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <detach.h>

namespace app::account {

AccountDeletePanel::AccountDeletePanel(HalvoController &controller, const shell::TessikTheme &theme,
                                       QWidget *parent)
    : QWidget(parent)
    , session_(accountSessionOf(controller))
{
    setObjectName(QStringLiteral("account-delete-form"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    const QString email =
        session_ && session_->identity() ? session_->identity()->email : QString();
    QLabel *who = shell::plainLabel(email);
    who->setObjectName(QStringLiteral("account-delete-email"));
    shell::applyTextStyle(who, shell::TextRole::TitleMedium, theme);
    column->addWidget(who);
    column->addWidget(formText(
        QStringLiteral("This permanently deletes your Tessik Reader account and its cloud data: "
                       "the cloud library, and synced highlights, notes, bookmarks, reading "
                       "positions and vocabulary packs. Books and reading data saved on this "
                       "device stay. This cannot be undone."),
        theme));
    password_ =
        passwordField(QStringLiteral("account-delete-password"), QStringLiteral("password"));
    column->addWidget(fieldLabel(QStringLiteral("Password"), password_, theme));
    column->addWidget(password_);
    column->addWidget(formText(QStringLiteral("Enter your password to confirm."), theme));
    error_ = shell::errorLabel(QStringLiteral("account-delete-error"), theme);
    column->addWidget(error_);

    submit_ = shell::panelButton({}, QStringLiteral("filled"));
    submit_->setObjectName(QStringLiteral("account-delete-submit"));
    // The theme's error colours: this button destroys data.
    submit_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; }")
            .arg(shell::cssColor(theme.scheme.error), shell::cssColor(theme.scheme.onError)));
    column->addWidget(submit_);
    cancel_ = shell::panelButton(QStringLiteral("Cancel"), QStringLiteral("text"));
    cancel_->setObjectName(QStringLiteral("account-delete-cancel"));
    connect(cancel_, &QPushButton::clicked, this,
            [&controller] { shell::startAction(controller, controller.back()); });
    column->addWidget(cancel_);

    connect(submit_, &QPushButton::clicked, this, [this] {
        if (!deleting_)
            channels::detach(submit(), [](const QString &) {});
    });
    follow();
}

void AccountDeletePanel::follow()
{
    password_->setEnabled(!deleting_);
    submit_->setEnabled(!deleting_);
    submit_->setText(deleting_ ? QStringLiteral("Deleting…") : QStringLiteral("Delete account"));
    cancel_->setEnabled(!deleting_);
}

QCoro::Task<> AccountDeletePanel::submit()
{
    QPointer<AccountDeletePanel> self(this);
    QPointer<AccountSession> session = session_;
    if (!session || deleting_)
        co_return;
    deleting_ = true;
    showError(error_, std::nullopt);
    follow();
    std::optional<QString> error;
    try {
        QCoro::Task<> deleting = session->deleteAccount(password_->text());
        co_await deleting;
    } catch (const AccountFailure &failure) {
        error = failure.message();
    } catch (...) {
        error = QStringLiteral("The account could not be deleted. Nothing was changed.");
    }
    // On success the sign-out that ends the deletion replaces the workspace: nothing to reset.
    if (!self || !error)
        co_return;
    self->deleting_ = false;
    showError(self->error_, error);
    self->follow();
}

} // namespace app::account
