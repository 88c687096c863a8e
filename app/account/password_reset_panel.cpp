#include "account/password_reset_panel.h"

#include "account/account_failure.h"
#include "account/account_fields.h"
#include "account/account_settings.h"
#include "account/session/account_session.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/error_label.h"
#include "ui/panel_rows.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <detach.h>

namespace app::account {

PasswordResetForm::PasswordResetForm(AccountSession &session, std::function<void()> onDone,
                                     const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , session_(&session)
{
    setObjectName(QStringLiteral("account-reset-form"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    text_ = formText({}, theme);
    text_->setObjectName(QStringLiteral("account-reset-text"));
    column->addWidget(text_);

    request_ = new QWidget(this);
    auto *request = new QVBoxLayout(request_);
    request->setContentsMargins(0, 0, 0, 0);
    email_ = emailField(QStringLiteral("account-reset-email"));
    request->addWidget(fieldLabel(QStringLiteral("Email"), email_, theme));
    request->addWidget(email_);
    error_ = shell::errorLabel(QStringLiteral("account-reset-error"), theme);
    request->addWidget(error_);
    submit_ = shell::panelButton({}, QStringLiteral("filled"));
    submit_->setObjectName(QStringLiteral("account-reset-submit"));
    request->addWidget(submit_);
    column->addWidget(request_);

    done_ = shell::panelButton({}, QStringLiteral("text"));
    done_->setObjectName(QStringLiteral("account-reset-cancel"));
    connect(done_, &QPushButton::clicked, this, std::move(onDone));
    column->addWidget(done_);

    const auto start = [this] {
        if (!sending_)
            channels::detach(submit(), [](const QString &) {});
    };
    connect(submit_, &QPushButton::clicked, this, start);
    connect(email_, &QLineEdit::returnPressed, this, start);
    follow();
}

void PasswordResetForm::follow()
{
    text_->setText(sent_ ? QStringLiteral("If an account uses this address, a reset link is on "
                                          "its way. Open it, choose a new password, then sign in.")
                         : QStringLiteral("Enter your account email. We will send a link to "
                                          "choose a new password."));
    request_->setVisible(!sent_);
    email_->setEnabled(!sending_);
    submit_->setEnabled(!sending_);
    submit_->setText(sending_ ? QStringLiteral("Sending…") : QStringLiteral("Send reset link"));
    done_->setText(sent_ ? QStringLiteral("Back to sign in") : QStringLiteral("Cancel"));
}

QCoro::Task<> PasswordResetForm::submit()
{
    QPointer<PasswordResetForm> self(this);
    QPointer<AccountSession> session = session_;
    if (!session || sending_)
        co_return;
    sending_ = true;
    showError(error_, std::nullopt);
    follow();
    std::optional<QString> error;
    try {
        QCoro::Task<> sending = session->sendPasswordReset(email_->text());
        co_await sending;
    } catch (const AccountFailure &failure) {
        error = failure.message();
    } catch (...) {
        error = QStringLiteral("The reset email could not be sent.");
    }
    if (!self)
        co_return;
    self->sending_ = false;
    self->sent_ = !error;
    showError(self->error_, error);
    self->follow();
}

PasswordResetPanel::PasswordResetPanel(HalvoController &controller, const shell::TessikTheme &theme,
                                       QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (AccountSession *session = accountSessionOf(controller))
        layout->addWidget(new PasswordResetForm(
            *session, [&controller] { shell::startAction(controller, controller.back()); }, theme,
            this));
}

} // namespace app::account
