#pragma once

#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {
class HalvoController;
}

namespace app::account {

class AccountSession;

// The panel of "account-delete": deletes the account once its password is given again. The
// sign-out that ends a deletion replaces the workspace, and this panel with it.
class AccountDeletePanel final : public QWidget
{
    Q_OBJECT

public:
    AccountDeletePanel(HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent = nullptr);

    QCoro::Task<> submit();

private:
    void follow();

    QPointer<AccountSession> session_;
    bool deleting_ = false;
    QLineEdit *password_;
    QLabel *error_;
    QPushButton *submit_;
    QPushButton *cancel_;
};

} // namespace app::account
