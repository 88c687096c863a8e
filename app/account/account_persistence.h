#pragma once

#include "account/account_identity.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace channels {
class SecureKeyStore;
}

namespace app::account {

// The saved account session: the identity and its refresh token, kept between runs.
struct SavedSession
{
    AccountIdentity identity;
    QString refreshToken;

    // The stored JSON text, keys in the order version, project, uid, email, refreshToken.
    QString text() const;
    // Examines a stored text. Throws AccountFailure (storage) when it is too long or breaks a
    // rule, and std::invalid_argument when it is not JSON at all.
    static SavedSession parse(const QString &text);
};

// The one secure-store item of the saved session.
class AccountPersistence
{
public:
    virtual ~AccountPersistence() = default;

    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Stores the text, then reads it back to prove the store kept it.
    virtual QCoro::Task<> write(QString text) = 0;
    // Deletes the item, then reads it back to prove it is gone.
    virtual QCoro::Task<> clear() = 0;
};

// The saved session in the system's secure store. A store that cannot be reached fails every
// call; nothing is ever kept anywhere else.
class NativeAccountPersistence final : public AccountPersistence
{
public:
    NativeAccountPersistence(channels::SecureKeyStore *store, QString keySuffix);

    static QString service();
    QString key() const;

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(QString text) override;
    QCoro::Task<> clear() override;

private:
    QPointer<channels::SecureKeyStore> store_;
    QString keySuffix_;
};

std::unique_ptr<AccountPersistence> createAccountPersistence(channels::SecureKeyStore *store);

} // namespace app::account
