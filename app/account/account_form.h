#pragma once

#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app {
class HalvoController;
}

namespace app::account {

class AccountSession;

// The sign-in and account-creation form: e-mail, password and the copy option. It follows the
// session: while a change of session runs, everything but "Cancel" is disabled. A successful
// sign-in replaces the workspace, and this form with it.
class AccountForm final : public QWidget
{
    Q_OBJECT

public:
    AccountForm(AccountSession &session, bool create, std::function<void()> onCancel,
                std::function<void()> onForgot, const shell::TessikTheme &theme,
                QWidget *parent = nullptr);

    QCoro::Task<> submit();

private:
    void follow();

    QPointer<AccountSession> session_;
    const bool create_;
    QLineEdit *email_;
    QLineEdit *password_;
    QCheckBox *copyLocal_;
    QLabel *error_;
    QPushButton *submit_;
    QPushButton *forgot_ = nullptr;
};

// The panels of "account-signin" and "account-create".
class AccountPanel final : public QWidget
{
    Q_OBJECT

public:
    AccountPanel(HalvoController &controller, bool create, const shell::TessikTheme &theme,
                 QWidget *parent = nullptr);
};

} // namespace app::account
