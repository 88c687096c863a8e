#pragma once

#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {
class HalvoController;
}

namespace app::account {

class AccountSession;

// Asks for a password-reset mail. Whether the address has an account is never told: a sent
// request always reads the same.
class PasswordResetForm final : public QWidget
{
    Q_OBJECT

public:
    PasswordResetForm(AccountSession &session, std::function<void()> onDone,
                      const shell::TessikTheme &theme, QWidget *parent = nullptr);

    QCoro::Task<> submit();

private:
    void follow();

    QPointer<AccountSession> session_;
    bool sending_ = false;
    bool sent_ = false;
    QLabel *text_;
    QLineEdit *email_;
    QWidget *request_;
    QLabel *error_;
    QPushButton *submit_;
    QPushButton *done_;
};

// The panel of "account-reset".
class PasswordResetPanel final : public QWidget
{
    Q_OBJECT

public:
    PasswordResetPanel(HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent = nullptr);
};

} // namespace app::account
