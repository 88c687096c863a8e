#pragma once

#include "core/reader_bridge_exception.h"

#include <QString>

namespace app::account {

// The failure of every account operation: a short code and a finished sentence for the user.
// Never built from a server's text; a server's code or message only picks one of the values below.
class AccountFailure : public CodedFailure
{
public:
    using CodedFailure::CodedFailure;

    friend bool operator==(const AccountFailure &a, const AccountFailure &b)
    {
        return a.code() == b.code() && a.message() == b.message();
    }
};

// The values the session, the exchange and the token grants raise.
namespace failures {

AccountFailure cancelled();
AccountFailure signInToContinue();
AccountFailure accountChanged();
AccountFailure backendDidNotVerify();
AccountFailure responseMismatch();
AccountFailure incorrectPassword();
AccountFailure signInAgain();
AccountFailure enterEmailAndPassword();
AccountFailure enterEmail();
AccountFailure enterPassword();
AccountFailure copyOnlySignedOut();
AccountFailure signupClosed();
AccountFailure copyFailed();
AccountFailure savedSessionInvalid();
AccountFailure savedSessionUnreadable();
AccountFailure emailExists();
AccountFailure limited();
AccountFailure requestRefused();
AccountFailure serviceUnavailable();
AccountFailure noConnection();
AccountFailure invalidResponse();
AccountFailure quotaExceeded();
AccountFailure notFound();
AccountFailure cursorExpired();
AccountFailure conflict();
AccountFailure invalidRequest();
AccountFailure authRequired();
AccountFailure workspaceChanged();
AccountFailure copyNeedsLocalLibrary();
// The service deleted the account; what follows on this device failed.
AccountFailure deletedButStillSignedIn();
AccountFailure workspaceNotOpened();
// The AI interface's and the generated packs'.
AccountFailure aiCancelled();
AccountFailure aiUnreachable();
AccountFailure aiQuota();
AccountFailure aiSignIn();
AccountFailure aiUnavailable();
AccountFailure packNotDownloaded();

} // namespace failures

} // namespace app::account
