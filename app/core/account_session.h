#pragma once

#include <QCoro/QCoroTask>

namespace app {

// The account session that the account root owns and lends to a workspace's controller. The
// controller only asks whether a session change is under way and abandons it.
class AccountSession
{
public:
    virtual ~AccountSession() = default;

    // True while a restore, sign-in, sign-out, cancel or account deletion is under way.
    virtual bool busy() const = 0;
    // Abandons the session change under way; nothing when the session is not busy.
    virtual QCoro::Task<> cancelPending() = 0;
};

} // namespace app
