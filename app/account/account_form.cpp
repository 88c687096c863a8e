#include "account/account_form.h"

#include "account/account_failure.h"
#include "account/account_fields.h"
#include "account/account_settings.h"
#include "account/session/account_session.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/error_label.h"
#include "ui/panel_rows.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <detach.h>

namespace app::account {

namespace {

const char kFallback[] = "The account request could not be completed.";

} // namespace

AccountForm::AccountForm(AccountSession &session, bool create, std::function<void()> onCancel,
                         std::function<void()> onForgot, const shell::TessikTheme &theme,
                         QWidget *parent)
    : QWidget(parent)
    , session_(&session)
    , create_(create)
{
    setObjectName(QStringLiteral("account-form"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    email_ = emailField(QStringLiteral("account-email"));
    column->addWidget(fieldLabel(QStringLiteral("Email"), email_, theme));
    column->addWidget(email_);
    password_ = passwordField(QStringLiteral("account-password"),
                              create ? QStringLiteral("newPassword") : QStringLiteral("password"));
    column->addWidget(fieldLabel(QStringLiteral("Password"), password_, theme));
    column->addWidget(password_);

    copyLocal_ =
        new QCheckBox(QStringLiteral("Copy local highlights, notes and reading positions"));
    copyLocal_->setObjectName(QStringLiteral("account-copy-local"));
    column->addWidget(copyLocal_);
    column->addWidget(formText(QStringLiteral("Keeps the source library. Book files stay in the "
                                              "local library; import them again in the account "
                                              "library. Nothing is uploaded."),
                               theme));
    error_ = shell::errorLabel(QStringLiteral("account-error"), theme);
    column->addWidget(error_);

    submit_ = shell::panelButton({}, QStringLiteral("filled"));
    submit_->setObjectName(QStringLiteral("account-submit"));
    column->addWidget(submit_);
    if (onForgot) {
        forgot_ = shell::panelButton(QStringLiteral("Forgot password?"), QStringLiteral("text"));
        forgot_->setObjectName(QStringLiteral("account-forgot"));
        connect(forgot_, &QPushButton::clicked, this, std::move(onForgot));
        column->addWidget(forgot_);
    }
    QPushButton *cancel = shell::panelButton(QStringLiteral("Cancel"), QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("account-cancel"));
    connect(cancel, &QPushButton::clicked, this, std::move(onCancel));
    column->addWidget(cancel);

    const auto start = [this] {
        if (session_ && !session_->busy())
            channels::detach(submit(), [](const QString &) {});
    };
    connect(submit_, &QPushButton::clicked, this, start);
    connect(password_, &QLineEdit::returnPressed, this, start);
    connect(&session, &AccountSession::changed, this, &AccountForm::follow);
    follow();
}

void AccountForm::follow()
{
    const bool busy = session_ && session_->busy();
    email_->setEnabled(!busy);
    password_->setEnabled(!busy);
    copyLocal_->setEnabled(!busy);
    submit_->setEnabled(!busy);
    submit_->setText(busy      ? QStringLiteral("Signing in…")
                     : create_ ? QStringLiteral("Create account")
                               : QStringLiteral("Sign in"));
    if (forgot_)
        forgot_->setEnabled(!busy);
}

QCoro::Task<> AccountForm::submit()
{
    QPointer<AccountForm> self(this);
    QPointer<AccountSession> session = session_;
    if (!session)
        co_return;
    showError(error_, std::nullopt);
    const QString email = email_->text();
    const QString password = password_->text();
    bool failed = false;
    try {
        QCoro::Task<> signingIn =
            session->signIn(email, password, copyLocal_->isChecked(), create_);
        co_await signingIn;
    } catch (...) {
        failed = true;
    }
    if (!failed || !self || !session)
        co_return;
    showError(self->error_, session->lastError().value_or(QString::fromLatin1(kFallback)));
}

AccountPanel::AccountPanel(HalvoController &controller, bool create,
                           const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AccountSession *session = accountSessionOf(controller);
    if (!session)
        return;
    std::function<void()> forgot;
    if (!create)
        forgot = [&controller] {
            shell::startAction(controller, controller.overlay(QStringLiteral("account-reset")));
        };
    layout->addWidget(new AccountForm(
        *session, create, [&controller] { shell::startAction(controller, controller.back()); },
        std::move(forgot), theme, this));
}

} // namespace app::account
