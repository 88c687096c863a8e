#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace app::account {

// The failure of every account operation: a short code and a finished sentence for the user.
// Never built from a server's text; a server's code or message only picks one of the values below.
class AccountFailure : public std::exception
{
public:
    AccountFailure(QString code, QString message)
        : code_(std::move(code))
        , message_(std::move(message))
        , text_((code_ + QStringLiteral(": ") + message_).toUtf8())
    {}

    const QString &code() const { return code_; }
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return text_.constData(); }

    friend bool operator==(const AccountFailure &a, const AccountFailure &b)
    {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    QString code_;
    QString message_;
    QByteArray text_;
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
AccountFailure workspaceNotOpened();

} // namespace failures

} // namespace app::account
