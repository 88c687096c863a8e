#pragma once

#include "ui/tessik_theme.h"

#include <QFrame>

class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace app::account {

class AccountSession;

// The account session that account mode lends to a workspace's controller; null outside it.
AccountSession *accountSessionOf(const HalvoController &controller);

// The account card at the top of the settings page: who is signed in, whether the services are
// reachable, the session's last error, and the account's actions. It keeps no state: it is drawn
// afresh whenever the session or the controller changes.
class AccountSettings final : public QFrame
{
    Q_OBJECT

public:
    AccountSettings(HalvoController &controller, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr);

private:
    void scheduleRedraw();
    void redraw();
    void addButtons(QVBoxLayout *column);

    HalvoController &controller_;
    AccountSession &session_;
    shell::TessikTheme theme_;
    QWidget *content_ = nullptr;
    bool redrawQueued_ = false;
};

} // namespace app::account
